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

// The caller's part in a long scan: the scan asks whether to stop (the
// editor looks for Esc) before its first block and then as often as
// ScanPace says, and after a stop request that said no it may show the
// position it has reached. It never calls them for a single failed
// candidate. Either may be left empty.
struct ScanObserver {
    std::function<bool()> stopRequested;
    std::function<void(FilePosition)> showPosition;
};

// How the scan reads and how often it turns to its observer. The defaults
// are the program's; tests make them small to see block ends and reports.
struct ScanPace {
    // Bytes read from the file at a time, and searched in memory.
    std::size_t blockSize = std::size_t{256} << 10;
    // A stop request after at most this many positions scanned ...
    std::size_t stopEvery = std::size_t{1} << 20;
    // ... and after at most this long, when the scan is slow.
    std::chrono::milliseconds stopInterval{1};
    // The position is shown at the first stop request and then at one
    // whenever this long has passed since it was last shown.
    std::chrono::milliseconds showInterval{100};
    // After this many positions searched, the rest of the file is shared
    // with a second thread (when the process may run on two processors):
    // each thread takes the next block not yet taken, reads it and
    // searches it, so the kernel's copies of two blocks run side by side
    // and no block is handed from one thread to the other.
    std::int64_t sharedFrom = std::int64_t{8} << 20;
};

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
// `stride` is 1 or 2.
ScanResult scanForward(const RomFile& file, FilePosition findPosition,
                       std::span<const std::uint8_t> searchBytes, int stride,
                       const ScanObserver& observer, const ScanPace& pace = {});

// A search of the caller's own over the same blocks: the scan reads the
// file, keeps what a candidate near a block's end needs, and turns to its
// observer as scanForward does; `find` decides in memory. Every candidate
// in data[0, count) (at file offsets from `offset` on) has `span` bytes
// after it in data; `find` returns the index of the first hit, where the
// scan ends, or count to go on. A search that wants every hit can note
// them and return count.
struct BlockSearch {
    std::size_t span = 0;
    std::function<std::size_t(const std::uint8_t* data, std::size_t count, std::int64_t offset)>
        find;
};

// The candidates from `from` to the last one whose `span` bytes after it
// are inside the file, searched by `search`.
ScanResult scanBlocks(const RomFile& file, FilePosition from, const BlockSearch& search,
                      const ScanObserver& observer, const ScanPace& pace = {});

} // namespace quibex
