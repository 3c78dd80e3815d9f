// checksum.h: the global checksum of a Game Boy cartridge header, the 16-bit
// sum of every byte of the image except the two checksum bytes themselves,
// stored high byte first at offsets 0x014E and 0x014F.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/file_position.h"
#include "base/rom_file.h"

namespace quibex {

inline constexpr FileOffset globalChecksumOffset = 0x014E;
// A file this long holds the whole cartridge header.
inline constexpr std::int64_t cartridgeHeaderEnd = 0x0150;

struct GlobalChecksum {
    std::uint8_t storedHigh = 0, storedLow = 0;
    std::uint16_t computed = 0;

    std::uint8_t computedHigh() const { return static_cast<std::uint8_t>(computed >> 8); }
    std::uint8_t computedLow() const { return static_cast<std::uint8_t>(computed & 0xFF); }
    bool isCorrect() const { return storedHigh == computedHigh() && storedLow == computedLow(); }
};

// True when the last three characters of the name, upper-cased, are "GBC"
// or ".GB"; a name of fewer than three characters is no Game Boy image.
bool isGameBoyName(std::string_view romFileName);
// True when the file is long enough to hold the cartridge header.
bool hasCartridgeHeader(const RomFile& file);

// Sums the whole file, from its first byte to its last, and reads the
// stored checksum.
GlobalChecksum computeGlobalChecksum(const RomFile& file);
// Writes the computed checksum over the stored one, both bytes in one
// write, when they differ and the file holds a whole header. Returns true
// when it wrote.
bool correctGlobalChecksum(RomFile& file, const GlobalChecksum& checksum);

} // namespace quibex
