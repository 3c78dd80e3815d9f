// checksum.cpp: summing the image and correcting its global checksum.
#include "gameboy/checksum.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace quibex {
namespace {

constexpr std::size_t sumBlockSize = std::size_t{1} << 20;

std::uint64_t byteSum(const std::uint8_t* data, std::size_t count) {
    // A 32-bit total per block cannot overflow (255 x 1 MiB) and lets the
    // compiler add many bytes at once.
    std::uint32_t total = 0;
    for (std::size_t i = 0; i < count; ++i)
        total += data[i];
    return total;
}

} // namespace

bool isGameBoyName(std::string_view romFileName) {
    if (romFileName.size() < 3) return false;
    std::string ending(romFileName.substr(romFileName.size() - 3));
    for (char& c : ending)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return ending == "GBC" || ending == ".GB";
}

bool hasCartridgeHeader(const RomFile& file) {
    return file.length() >= cartridgeHeaderEnd;
}

GlobalChecksum computeGlobalChecksum(const RomFile& file, const ChecksumProgress& progress) {
    const std::int64_t length = file.length();
    std::vector<std::uint8_t> block(static_cast<std::size_t>(
        std::clamp<std::int64_t>(length, 1, static_cast<std::int64_t>(sumBlockSize))));
    std::uint64_t total = 0;
    for (FileOffset offset = 0; offset < length;) {
        const auto count = static_cast<std::size_t>(
            std::min<std::int64_t>(length - offset, static_cast<std::int64_t>(block.size())));
        file.read(toPosition(offset), std::span<std::uint8_t>(block.data(), count));
        total += byteSum(block.data(), count);
        offset += static_cast<std::int64_t>(count);
        if (progress) progress(offset);
    }
    std::array<std::uint8_t, 2> stored{};
    file.read(toPosition(globalChecksumOffset), stored);
    GlobalChecksum checksum;
    checksum.storedHigh = stored[0];
    checksum.storedLow = stored[1];
    checksum.computed = static_cast<std::uint16_t>(total - stored[0] - stored[1]);
    return checksum;
}

bool correctGlobalChecksum(RomFile& file, const GlobalChecksum& checksum) {
    // Never lengthen a file that has no complete header.
    if (checksum.isCorrect() || !hasCartridgeHeader(file)) return false;
    file.write(toPosition(globalChecksumOffset), checksum.computedBytes());
    return true;
}

HeaderChecksum computeHeaderChecksum(const RomFile& file) {
    // The covered bytes and, right after them, the stored checksum.
    constexpr auto covered = static_cast<std::size_t>(headerChecksumLast - headerChecksumFirst + 1);
    static_assert(headerChecksumLast + 1 == headerChecksumOffset);
    const std::vector<std::uint8_t> bytes = file.read(toPosition(headerChecksumFirst), covered + 1);
    std::uint8_t x = 0;
    for (std::size_t i = 0; i < covered; ++i)
        x = static_cast<std::uint8_t>(x - bytes[i] - 1);
    return HeaderChecksum{bytes[covered], x};
}

bool correctHeaderChecksum(RomFile& file, const HeaderChecksum& checksum) {
    if (checksum.isCorrect() || !hasCartridgeHeader(file)) return false;
    const std::array<std::uint8_t, 1> byte = {checksum.computed};
    file.write(toPosition(headerChecksumOffset), byte);
    return true;
}

GlobalChecksum withCorrectedHeader(const GlobalChecksum& global, const HeaderChecksum& header) {
    GlobalChecksum after = global;
    after.computed = static_cast<std::uint16_t>(global.computed - header.stored + header.computed);
    return after;
}

} // namespace quibex
