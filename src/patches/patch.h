// patch.h: patches that turn an original ROM image into a modified one, in
// the two formats translators publish: IPS (records of bytes at offsets) and
// BPS (copy and read actions, with the CRC32s of the source, the target and
// the patch). Everything works on whole files in memory; the caller reads and
// writes the files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace quibex {

enum class PatchFormat { ips, bps };

// A patch that cannot be made or applied. The message is the Italian text
// the program shows as it is.
class PatchError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Told how far the work is: `done` bytes of `total` (the target's length).
// Called at most once per mebibyte of target and once at the end.
using PatchProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// The format a patch file name asks for: its extension, ".ips" or ".bps" in
// any letter case.
std::optional<PatchFormat> patchFormatForName(std::string_view fileName);
// The format of a patch by its first bytes: "PATCH" or "BPS1".
std::optional<PatchFormat> detectPatchFormat(std::span<const std::uint8_t> patch);

// The CRC32 of the bytes (the one of zip files and of BPS patches).
std::uint32_t crc32Of(std::span<const std::uint8_t> bytes);

// An IPS patch: records of the changed runs (a run of one repeated byte as an
// RLE record where that is shorter), at most FFFFh bytes each, none starting
// at offset 454F46h (which would read as "EOF"), and after "EOF" the new
// length when the modified file is shorter. Throws PatchError when a
// difference lies past offset FFFFFFh or the new length does not fit in the
// three bytes of the length field.
std::vector<std::uint8_t> createIps(std::span<const std::uint8_t> original,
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

} // namespace quibex
