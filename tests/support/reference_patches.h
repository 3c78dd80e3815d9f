// reference_patches.h: a second reader of IPS, IPS32 and BPS patches for the tests,
// written plainly from the two formats and sharing no code with the
// program's: byte by byte, with a bitwise CRC32.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quibex::test {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t referenceCrc32(std::span<const std::uint8_t> bytes);

struct IpsRecord {
    std::size_t offset = 0, length = 0;
    bool rle = false;
    std::uint8_t value = 0; // rle only
    Bytes data;             // literal only
};

struct IpsContents {
    std::vector<IpsRecord> records;
    std::optional<std::size_t> newLength;
};

// The records of an IPS patch; nullopt when it is not a whole, well-formed
// one. "EOF" ends the records when nothing or three bytes (the length)
// follow it; followed by more, it is the offset of a record.
std::optional<IpsContents> readIps(std::span<const std::uint8_t> patch);
std::optional<Bytes> referenceApplyIps(std::span<const std::uint8_t> patch,
                                       std::span<const std::uint8_t> original);

// The records of an IPS32 patch: "IPS32", records of a four-byte offset, a
// two-byte size and the bytes (size 0: a two-byte count and one byte),
// "EEOF" and nothing after it. nullopt for anything else.
using Ips32Record = std::pair<std::uint64_t, Bytes>;
std::optional<std::vector<Ips32Record>> readIps32(std::span<const std::uint8_t> patch);
std::optional<Bytes> referenceApplyIps32(std::span<const std::uint8_t> patch,
                                         std::span<const std::uint8_t> original);

struct BpsAction {
    int kind = 0; // 0 SourceRead, 1 TargetRead, 2 SourceCopy, 3 TargetCopy
    std::uint64_t length = 0;
    std::int64_t move = 0; // copies: the signed change of the read position
    Bytes data;            // TargetRead
};

struct BpsContents {
    std::uint64_t sourceSize = 0, targetSize = 0;
    std::string metadata;
    std::vector<BpsAction> actions;
    std::uint32_t sourceCrc = 0, targetCrc = 0, patchCrc = 0;
};

// The fields and actions of a BPS patch; nullopt when malformed or when its
// own CRC32 is wrong.
std::optional<BpsContents> readBps(std::span<const std::uint8_t> patch);
// nullopt also when the source or the result does not have the CRC32 and
// length the patch names.
std::optional<Bytes> referenceApplyBps(std::span<const std::uint8_t> patch,
                                       std::span<const std::uint8_t> source);

// Either format, by its header.
std::optional<Bytes> referenceApply(std::span<const std::uint8_t> patch,
                                    std::span<const std::uint8_t> original);

} // namespace quibex::test
