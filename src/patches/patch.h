// patch.h: patches that turn an original ROM image into a modified one, in
// the formats translators publish: IPS (records of bytes at offsets), its
// wide form IPS32 (four-byte offsets, for images past 16 MiB) and BPS (copy
// and read actions, with the CRC32s of the source, the target and the
// patch). Everything works on whole files in memory; the caller reads and
// writes the files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quibex {

enum class PatchFormat { ips, ips32, bps };

// A patch that cannot be made or applied. The message is the Italian text
// the program shows as it is.
class PatchError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A difference past the last offset an IPS patch reaches (FFFFFFh), at
// `offset`. The message names the ways out of the command line.
class PatchReachError : public PatchError {
  public:
    PatchReachError(const std::string& message, std::uint64_t at)
        : PatchError(message), offset(at) {}
    std::uint64_t offset;
};

// Told how far the work is: `done` bytes of `total` (the target's length).
// Called at most once per mebibyte of target and once at the end.
using PatchProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// The format a patch file name asks for: its extension, ".ips", ".ips32" or
// ".bps" in any letter case.
std::optional<PatchFormat> patchFormatForName(std::string_view fileName);
// The format of a patch by its first bytes: "PATCH", "IPS32" or "BPS1".
std::optional<PatchFormat> detectPatchFormat(std::span<const std::uint8_t> patch);
// "IPS", "IPS32" or "BPS".
std::string_view patchFormatName(PatchFormat format);

// The CRC32 of the bytes (the one of zip files and of BPS patches).
std::uint32_t crc32Of(std::span<const std::uint8_t> bytes);

class PatchSource;
// The CRC32 of every byte of the source, read a block at a time.
std::uint32_t crc32Of(PatchSource& source);

// An IPS patch: records of the changed runs (a run of one repeated byte as an
// RLE record where that is shorter), at most FFFFh bytes each, none starting
// at offset 454F46h (which would read as "EOF"), and after "EOF" the new
// length when the modified file is shorter. Throws PatchError when a
// difference lies past offset FFFFFFh or the new length does not fit in the
// three bytes of the length field.
std::vector<std::uint8_t> createIps(std::span<const std::uint8_t> original,
                                    std::span<const std::uint8_t> modified,
                                    const PatchProgress& progress = {});

// An IPS32 patch: "IPS32", the records of createIps with four-byte offsets,
// none starting at 45454F46h (which would read as "EEOF"), then "EEOF".
// IPS32 has no length field: throws PatchError when the modified file is
// shorter or a difference lies past offset FFFFFFFFh.
std::vector<std::uint8_t> createIps32(std::span<const std::uint8_t> original,
                                      std::span<const std::uint8_t> modified,
                                      const PatchProgress& progress = {});

// A BPS patch: bytes unchanged in place are read from the source, moved or
// repeated bytes are copied from the source or from the target already
// written, the rest is carried in the patch. `metadata` is stored as it is.
std::vector<std::uint8_t> createBps(std::span<const std::uint8_t> source,
                                    std::span<const std::uint8_t> target,
                                    std::string_view metadata = {},
                                    const PatchProgress& progress = {});

std::vector<std::uint8_t> createPatch(PatchFormat format, std::span<const std::uint8_t> original,
                                      std::span<const std::uint8_t> modified,
                                      const PatchProgress& progress = {});

// The original a patch is applied to, read a block at a time: whole files
// need not be in memory.
class PatchSource {
  public:
    // The longest block view() gives.
    static constexpr std::size_t viewLimit = std::size_t{256} << 10;

    virtual ~PatchSource() = default;
    virtual std::uint64_t size() const = 0;
    // The `length` bytes from `from` (length <= viewLimit, within size()),
    // valid until the next call.
    virtual std::span<const std::uint8_t> view(std::uint64_t from, std::size_t length) = 0;
    // Reads bytes within size() into `out`; may be called from another
    // thread while view() is in use.
    virtual void read(std::uint64_t from, std::span<std::uint8_t> out) const = 0;
};

// Where an applied patch puts its result. A BPS patch writes it from the
// first byte to the last; an IPS patch copies the original, then writes
// its records over it wherever they go.
class PatchOutput {
  public:
    virtual ~PatchOutput() = default;
    // The result's bytes from `at` are the original's from `from`.
    virtual void copyOriginal(std::uint64_t at, std::uint64_t from, std::uint64_t length) = 0;
    // Writes at `at`; bytes skipped past the end so far are 00.
    virtual void write(std::uint64_t at, std::span<const std::uint8_t> bytes) = 0;
    // Bytes of the result already written.
    virtual void read(std::uint64_t at, std::span<std::uint8_t> out) = 0;
    // Cuts the result or lengthens it with 00 bytes.
    virtual void resize(std::uint64_t length) = 0;
};

// A patch checked against its original and ready to write its result.
// The refusals of applyPatch come while it is prepared, before anything is
// written, but two: the BPS target's CRC32, known once the result is made,
// and the CRC32 of an original of a mebibyte or more, which a thread of its
// own computes while the result is written, so that the writing starts at
// once. write() stops with the original's refusal as soon as it is known,
// and ends with either (the output then holds bytes that must not be used);
// whatever else stops it, a wrong original is refused first, as it is when
// it is found at once. The patch and the source must stay while it is in
// use.
struct PreparedPatch {
    std::uint64_t resultLength = 0;
    std::function<void(PatchOutput& out, const PatchProgress& progress)> write;
    // Throws the original's refusal (PatchError) when the patch is not for
    // it; for the caller to ask before its own failures, which come after
    // it. Waits for the thread that computes it.
    std::function<void()> checkOriginal;
};

PreparedPatch preparePatch(std::span<const std::uint8_t> patch, PatchSource& original);
// An IPS or an IPS32 patch, by its header.
PreparedPatch prepareIps(std::span<const std::uint8_t> patch, PatchSource& original);
PreparedPatch prepareBps(std::span<const std::uint8_t> patch, PatchSource& source);

// Applies a patch of either format, recognised by its header, to the
// original and returns the result. A BPS patch must carry its own CRC32, be
// made for this original (CRC32 and length) and give the target it names.
// Throws PatchError for a patch that is not one of the two, is damaged,
// truncated or malformed, or is made for another file; it never reads past
// the patch or the original.
std::vector<std::uint8_t> applyPatch(std::span<const std::uint8_t> patch,
                                     std::span<const std::uint8_t> original,
                                     const PatchProgress& progress = {});

std::vector<std::uint8_t> applyIps(std::span<const std::uint8_t> patch,
                                   std::span<const std::uint8_t> original,
                                   const PatchProgress& progress = {});
std::vector<std::uint8_t> applyBps(std::span<const std::uint8_t> patch,
                                   std::span<const std::uint8_t> source,
                                   const PatchProgress& progress = {});

// ---- what a patch holds ----------------------------------------------------

// One record of an IPS or IPS32 patch: `length` bytes of the patch from
// `data` written at `offset`, or (rle) `length` times the byte at `data`.
struct IpsRecord {
    std::uint64_t offset = 0;
    std::size_t length = 0;
    std::size_t data = 0;
    bool rle = false;
    std::uint64_t end() const { return offset + length; }
};

// The records of an IPS or IPS32 patch, in the patch's order (a later
// record writes over an earlier one), and the length field after "EOF".
struct IpsContents {
    PatchFormat format = PatchFormat::ips;
    std::vector<IpsRecord> records;
    std::optional<std::uint64_t> lengthField;

    // The result's length on an original of `originalSize` bytes. Throws
    // PatchError when the length field would lengthen it: the field only
    // cuts.
    std::uint64_t resultLength(std::uint64_t originalSize) const;
};

// Reads an IPS or IPS32 patch. Throws PatchError for one that is damaged
// or truncated: an RLE record with a count of 0, one or two bytes after
// "EOF", any byte after "EEOF". In IPS, "EOF" followed by more than three
// bytes is a record at 454F46h, as some creators write it.
IpsContents readIpsContents(std::span<const std::uint8_t> patch);

// The result an IPS or IPS32 patch gives on an original, read a piece at a
// time without making it. The patch, its contents and the original must
// stay while it is in use.
class IpsResult {
  public:
    struct Stretch {
        std::uint64_t start, end;
    };

    // Throws PatchError as resultLength() does.
    IpsResult(const IpsContents& contents, std::span<const std::uint8_t> patch,
              const PatchSource& original);
    std::uint64_t size() const { return size_; }
    // The bytes of the result from `from` (within size()).
    void read(std::uint64_t from, std::span<std::uint8_t> out) const;
    // The stretches of the result that records write, in offset order,
    // joined where they meet or overlap, cut at the result's end.
    const std::vector<Stretch>& written() const { return written_; }
    // True when records write every byte from `from` to before `to`.
    bool writes(std::uint64_t from, std::uint64_t to) const;

  private:
    const IpsContents& contents_;
    std::span<const std::uint8_t> patch_;
    const PatchSource& original_;
    std::uint64_t size_ = 0;
    std::vector<std::size_t> byOffset_; // record numbers by offset
    std::vector<Stretch> written_;
};

// The fields of a BPS patch before its actions, and its CRC32s.
struct BpsSummary {
    std::uint64_t sourceSize = 0, targetSize = 0;
    std::span<const std::uint8_t> metadata;
    std::uint32_t sourceCrc = 0, targetCrc = 0;
    std::uint32_t patchCrc = 0;      // as the patch declares it
    std::uint32_t patchBytesCrc = 0; // of its bytes before it
};

// Reads the header and the CRC32s of a BPS patch (not its actions).
// Throws PatchError for one too short or whose numbers do not fit.
BpsSummary readBpsSummary(std::span<const std::uint8_t> patch);

} // namespace quibex
