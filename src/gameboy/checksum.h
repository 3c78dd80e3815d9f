// checksum.h: the two checksums of a Game Boy cartridge header. The global
// checksum is the 16-bit sum of every byte of the image except the two
// checksum bytes themselves, stored high byte first at offsets 0x014E and
// 0x014F. The header checksum at 0x014D covers the header bytes 0x0134 to
// 0x014C; the global sum includes it, so it is corrected first.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "base/file_position.h"
#include "base/rom_file.h"

namespace quibex {

inline constexpr FileOffset globalChecksumOffset = 0x014E;
inline constexpr FileOffset headerChecksumOffset = 0x014D;
inline constexpr FileOffset headerChecksumFirst = 0x0134, headerChecksumLast = 0x014C;
// A file this long holds the whole cartridge header.
inline constexpr std::int64_t cartridgeHeaderEnd = 0x0150;

struct GlobalChecksum {
    std::uint8_t storedHigh = 0, storedLow = 0;
    std::uint16_t computed = 0;

    std::uint8_t computedHigh() const { return static_cast<std::uint8_t>(computed >> 8); }
    std::uint8_t computedLow() const { return static_cast<std::uint8_t>(computed & 0xFF); }
    bool isCorrect() const { return storedHigh == computedHigh() && storedLow == computedLow(); }
    // The two bytes as they are stored, high byte first.
    std::array<std::uint8_t, 2> computedBytes() const { return {computedHigh(), computedLow()}; }
};

struct HeaderChecksum {
    std::uint8_t stored = 0, computed = 0;
    bool isCorrect() const { return stored == computed; }
};

// True when the last three characters of the name, upper-cased, are "GBC"
// or ".GB"; a name of fewer than three characters is no Game Boy image.
bool isGameBoyName(std::string_view romFileName);
// True when the file is long enough to hold the cartridge header.
bool hasCartridgeHeader(const RomFile& file);

// The checksums of an image given a piece at a time, for images that are
// not a file yet (the result of a patch before it is written). The sum
// counts every byte; the global checksum leaves out its own two.
std::uint64_t byteSumOf(std::span<const std::uint8_t> bytes);
GlobalChecksum globalChecksumOf(std::uint64_t sumOfEveryByte, std::uint8_t storedHigh,
                                std::uint8_t storedLow);
// `bytes` holds offsets 0x0134 to 0x014D: the covered bytes and the stored one.
HeaderChecksum headerChecksumOf(std::span<const std::uint8_t, 0x1A> bytes);

// Told after each block of a long computation how many bytes are done.
using ChecksumProgress = std::function<void(std::int64_t bytesDone)>;

// Sums the whole file, from its first byte to its last, and reads the
// stored checksum.
GlobalChecksum computeGlobalChecksum(const RomFile& file, const ChecksumProgress& progress = {});
// Writes the computed checksum over the stored one, both bytes in one
// write, when they differ and the file holds a whole header. Returns true
// when it wrote.
bool correctGlobalChecksum(RomFile& file, const GlobalChecksum& checksum);

// Starting from 0, each header byte from 0x0134 to 0x014C is subtracted
// together with 1 (x = x - byte - 1, modulo 256); reads the stored byte.
// The file must hold a whole header.
HeaderChecksum computeHeaderChecksum(const RomFile& file);
// Writes the computed byte over the stored one when they differ and the
// file holds a whole header. Returns true when it wrote.
bool correctHeaderChecksum(RomFile& file, const HeaderChecksum& checksum);
// The global checksum as it becomes once the header checksum byte holds
// its computed value: that byte is one of the bytes summed.
GlobalChecksum withCorrectedHeader(const GlobalChecksum& global, const HeaderChecksum& header);

} // namespace quibex
