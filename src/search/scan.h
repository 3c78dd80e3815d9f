// scan.h: the forward scan behind search and find next. It looks for the
// search bytes one after another (8-bit mode) or in every second byte
// (16-bit mode), reading the file in large blocks.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "base/file_position.h"
#include "base/rom_file.h"

namespace quibex {

// The caller's part in a long scan: before every block, and at least every
// scanReportInterval while a block is being searched, the scan asks whether
// to stop (the caller polls for Esc) and then shows the position it has
// reached. It never calls them for a single failed candidate. Either may
// be left empty.
struct ScanObserver {
    std::function<bool()> stopRequested;
    std::function<void(FilePosition)> showPosition;
};

inline constexpr std::chrono::milliseconds scanReportInterval{20};
// Bytes read from the file at a time, and searched in memory.
inline constexpr std::size_t scanBlockSize = std::size_t{1} << 20;

struct ScanResult {
    enum class Outcome { found, notFound, stopped };
    Outcome outcome = Outcome::notFound;
    FilePosition position = 0; // the hit, when found
};

// The first position p >= findPosition whose byte is searchBytes[0] and whose
// file bytes at p + (k - 1) * stride equal searchBytes[k - 1] for every k,
// all of them inside the file. Nothing is found when findPosition is past the
// file length minus 1 (the very last byte never starts a scan) or when
// searchBytes is empty; those two tests come before the first stop request.
// `stride` is 1 or 2. `blockSize` is only made small by tests.
ScanResult scanForward(const RomFile& file, FilePosition findPosition,
                       std::span<const std::uint8_t> searchBytes, int stride,
                       const ScanObserver& observer, std::size_t blockSize = scanBlockSize);

} // namespace quibex
