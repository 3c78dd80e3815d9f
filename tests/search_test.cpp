// search_test.cpp: the forward scan against a plain byte-by-byte search,
// and what it tells its observer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "base/rom_file.h"
#include "search/scan.h"
#include "support/test_support.h"

using namespace quibex;
using Bytes = std::vector<std::uint8_t>;
using Outcome = ScanResult::Outcome;

namespace {

// The scan as plainly as it can be said: every position from findPosition
// on, every search byte compared, nothing past the end of the file.
std::optional<FilePosition> referenceScan(const Bytes& file, FilePosition findPosition,
                                          const Bytes& searchBytes, int stride) {
    // Positions count from 1, so the file's size is also the position of its last byte; position q
    // lives at index q - 1.
    const auto length = static_cast<std::int64_t>(file.size());
    // A start on the last byte already yields nothing: "Z" from position 1 has 1 > 0 and ends
    // here. An empty file ends here too for any start from 0 up.
    if (findPosition > length - 1 || searchBytes.empty()) return std::nullopt;
    // A start of 0 is raised to 1. The last byte can still be a hit when the start lies before it:
    // "xxxxZ" from 4 finds 5.
    for (FilePosition p = std::max<FilePosition>(findPosition, 1); p <= length; ++p) {
        bool all = true;
        for (std::size_t k = 0; k < searchBytes.size() && all; ++k) {
            // Stride 2 leaves one byte between compared bytes: from p = 2 the second search byte
            // is looked for at position 4.
            const FilePosition q = p + static_cast<std::int64_t>(k) * stride;
            // The bound is tested before the byte is read, so a pattern that runs past the end
            // counts as a mismatch and nothing outside the vector is touched.
            all = q <= length && file[static_cast<std::size_t>(q - 1)] == searchBytes[k];
        }
        if (all) return p;
    }
    return std::nullopt;
}

class ScanTest : public ::testing::Test {
  protected:
    RomFile makeFile(const Bytes& bytes) {
        const auto name = dir_.file("rom.bin");
        std::ofstream(name, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return RomFile::open(name);
    }

    test::TempDir dir_;
};

// Reduces a result to the form referenceScan returns, so the two compare directly. A stopped scan
// fails the test here and then counts as no hit.
std::optional<FilePosition> hitOf(const ScanResult& r) {
    EXPECT_NE(r.outcome, Outcome::stopped);
    if (r.outcome == Outcome::found) return r.position;
    return std::nullopt;
}

Bytes text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// The program's own block size, and a pace that reads `blockSize` bytes at
// a time and asks whether to stop (showing the position) before every block.
const std::size_t programBlock = ScanPace{}.blockSize;
ScanPace everyBlock(std::size_t blockSize) {
    return {blockSize, 1, std::chrono::hours{1}, std::chrono::milliseconds{0}};
}

} // namespace

TEST_F(ScanTest, FindsTheFirstHitInsideTheFile) {
    struct Case {
        const char* name;
        Bytes file;
        FilePosition findPosition;
        Bytes searchBytes;
        int stride;
        std::optional<FilePosition> hit;
    };
    // With stride 2, 41 at position 2 pairs with 42 at position 4; with stride 1 the first
    // adjacent pair is at 5 and 6.
    const Bytes between = {0x10, 0x41, 0x99, 0x42, 0x41, 0x42};
    const Case cases[] = {
        {"hit at the find position itself", text("xxABCxxABC"), 3, text("ABC"), 1, 3},
        {"next hit from the byte after", text("xxABCxxABC"), 4, text("ABC"), 1, 8},
        {"16-bit: a byte between", between, 1, {0x41, 0x42}, 2, 2},
        {"8-bit on the same bytes", between, 1, {0x41, 0x42}, 1, 5},
        {"16-bit never takes adjacent bytes", text("xABx"), 1, text("AB"), 2, std::nullopt},
        {"first byte 00 on the last byte",
         {0x41, 0x00, 0x41, 0x00},
         1,
         {0x00, 0x00},
         1,
         std::nullopt},
        {"16-bit: second byte past the end", {0x00, 0x41, 0x00}, 2, {0x00, 0x00}, 2, std::nullopt},
        {"16-bit hit ending on the last byte", {0x00, 0x41, 0x00, 0x42}, 1, {0x41, 0x42}, 2, 2},
        {"longer than the rest of the file", text("ABCD"), 3, text("CDE"), 1, std::nullopt},
        {"ending on the last byte", text("ABCD"), 3, text("CD"), 1, 3},
        {"empty search bytes", text("ABCD"), 1, {}, 1, std::nullopt},
        {"one byte, the very last", text("xxxxZ"), 4, text("Z"), 1, 5},
        {"find position on the last byte", text("xxxxZ"), 5, text("Z"), 1, std::nullopt},
        {"find position past the end", text("xxxxZ"), 9, text("x"), 1, std::nullopt},
        {"one-byte file", text("Z"), 1, text("Z"), 1, std::nullopt},
        {"not in the file", text("ABCABD"), 1, text("ABE"), 1, std::nullopt},
        {"repeated first byte", text("AAAAB"), 1, text("AAB"), 1, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Small blocks put block ends everywhere, inside the pattern too.
        for (std::size_t blockSize :
             {std::size_t{1}, std::size_t{2}, std::size_t{3}, programBlock}) {
            SCOPED_TRACE(blockSize);
            RomFile file = makeFile(c.file);
            const auto r = scanForward(file, c.findPosition, c.searchBytes, c.stride, {},
                                       {.blockSize = blockSize});
            EXPECT_EQ(hitOf(r), c.hit);
            // The reference is held to the same hand-written answers, since the random test below
            // relies on it alone.
            EXPECT_EQ(referenceScan(c.file, c.findPosition, c.searchBytes, c.stride), c.hit);
        }
    }
}

TEST_F(ScanTest, FindsPatternsAcrossBlockEnds) {
    // One pattern whose bytes lie on both sides of a block end, in both
    // modes. The program reads whole pages at page offsets, so a scan that
    // starts inside a page has a first block shorter than the others.
    struct Case {
        std::size_t fileSize, hitOffset, findOffset, blockSize;
    };
    const std::size_t big = 3 * programBlock + 100;
    const Case cases[] = {
        {64, 14, 0, 16},
        {64, 15, 0, 16},
        {64, 13, 3, 16},
        {big, programBlock - 3, 0, programBlock},
        {big, programBlock - 1, 0, programBlock},
        {big, 2 * programBlock - 2, 4097, programBlock},
        {big, 2 * programBlock - 2, 2 * programBlock - 2, programBlock},
        {big, programBlock + 4093, 5000, programBlock},
        // Found where the pattern ends on the last byte of the file.
        {big, big - 7, 1, programBlock},
        // Blocks shorter than the pattern.
        {64, 30, 0, 3},
    };
    const Bytes pattern = {0x51, 0x52, 0x53, 0x54};
    for (const auto& c : cases) {
        for (int stride : {1, 2}) {
            SCOPED_TRACE(testing::Message() << c.hitOffset << " from " << c.findOffset << " block "
                                            << c.blockSize << " stride " << stride);
            Bytes bytes(c.fileSize, 0x51);
            const std::size_t hit = std::min(c.hitOffset, c.fileSize - 1 - 3 * stride);
            for (std::size_t k = 0; k < pattern.size(); ++k)
                bytes[hit + k * static_cast<std::size_t>(stride)] = pattern[k];
            RomFile file = makeFile(bytes);
            // Block by block, shared between two threads from the start,
            // and shared after two blocks.
            for (const std::int64_t sharedFrom :
                 {std::int64_t{1} << 40, std::int64_t{0},
                  2 * static_cast<std::int64_t>(c.blockSize)}) {
                SCOPED_TRACE(testing::Message() << "shared from " << sharedFrom);
                const auto r =
                    scanForward(file, toPosition(static_cast<FileOffset>(c.findOffset)), pattern,
                                stride, {}, {.blockSize = c.blockSize, .sharedFrom = sharedFrom});
                EXPECT_EQ(hitOf(r), toPosition(static_cast<FileOffset>(hit)));
            }
        }
    }
}

TEST_F(ScanTest, AgreesWithThePlainSearchOnRandomFiles) {
    std::mt19937 rng(20240611);
    auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(rng);
    };
    for (int round = 0; round < 3000; ++round) {
        // Few distinct byte values, so candidates and partial matches abound.
        const int alphabet = pick(1, 4);
        Bytes bytes(static_cast<std::size_t>(pick(0, round % 10 == 0 ? 3000 : 200)));
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(pick(0, alphabet - 1) * 0x11);
        Bytes searchBytes(static_cast<std::size_t>(pick(0, 5)));
        for (auto& b : searchBytes)
            b = static_cast<std::uint8_t>(pick(0, alphabet - 1) * 0x11);
        const int stride = pick(1, 2);
        const FilePosition findPosition = pick(0, static_cast<int>(bytes.size()) + 1);
        const std::size_t blockSize =
            round % 3 == 0 ? programBlock : static_cast<std::size_t>(pick(1, 70));
        SCOPED_TRACE(testing::Message() << "round " << round << " size " << bytes.size() << " find "
                                        << findPosition << " length " << searchBytes.size()
                                        << " stride " << stride << " block " << blockSize);
        RomFile file = makeFile(bytes);
        // Block by block, or shared between two threads from the start or
        // after two blocks.
        const std::int64_t sharedFrom[] = {std::int64_t{1} << 40, 0,
                                           2 * static_cast<std::int64_t>(blockSize)};
        const ScanPace pace{.blockSize = blockSize, .sharedFrom = sharedFrom[(round / 3) % 3]};
        const auto r = scanForward(file, findPosition, searchBytes, stride, {}, pace);
        ASSERT_EQ(hitOf(r), referenceScan(bytes, findPosition, searchBytes, stride));
    }
}

TEST_F(ScanTest, AsksAndShowsAtItsPaceNeverPerCandidate) {
    struct Case {
        const char* name;
        ScanPace pace;
        std::vector<FilePosition> shown;
        int asked;
    };
    // 100 bytes 41 and a pattern 41 42: every position is a failed candidate;
    // the last candidate is position 99. A block of 10 bytes tries the
    // candidates whose second byte it holds too: the first block 1 to 9.
    const auto hour = std::chrono::hours{1};
    // With blocks of 40 the first block tries 1 to 39, so the next ones begin at 40 and 80. With a
    // question due after 20 positions, the blocks at 10 and 20 are too near to 1; 30 is the first
    // far enough, then 50, 70 and 90.
    const Case cases[] = {
        {"blocks of 10", everyBlock(10), {1, 10, 20, 30, 40, 50, 60, 70, 80, 90}, 10},
        {"blocks of 40", everyBlock(40), {1, 40, 80}, 3},
        {"one block", everyBlock(programBlock), {1}, 1},
        {"every 20 positions",
         {10, 20, hour, std::chrono::milliseconds{0}},
         {1, 30, 50, 70, 90},
         5},
        {"the position once in a while", {10, 1, hour, hour}, {1}, 10},
    };
    RomFile file = makeFile(Bytes(100, 0x41));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FilePosition> shown;
        int asked = 0;
        // The comma expression counts the question and then answers false, so the scan runs to the
        // end.
        ScanObserver observer{[&] { return ++asked, false; },
                              [&](FilePosition p) { shown.push_back(p); }};
        const auto r = scanForward(file, 1, Bytes{0x41, 0x42}, 1, observer, c.pace);
        EXPECT_EQ(r.outcome, Outcome::notFound);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(asked, c.asked);
    }
}

TEST_F(ScanTest, AStopRequestEndsTheScan) {
    Bytes bytes(100, 0x00);
    bytes[94] = 0x41; // position 95
    RomFile file = makeFile(bytes);
    struct Case {
        const char* name;
        FilePosition findPosition;
        Bytes searchBytes;
        int stopAtCall; // the stop request that says yes
        Outcome outcome;
        std::size_t shown;
    };
    const Case cases[] = {
        {"before the hit's block", 1, {0x41}, 3, Outcome::stopped, 2},
        {"before the first block, hit at hand", 95, {0x41}, 1, Outcome::stopped, 0},
        {"hit found before the stop", 1, {0x41}, 11, Outcome::found, 10},
        {"empty search bytes are tested first", 1, {}, 1, Outcome::notFound, 0},
        {"find position past the end is tested first", 100, {0x41}, 1, Outcome::notFound, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int asked = 0;
        std::size_t shown = 0;
        ScanObserver observer{[&] { return ++asked == c.stopAtCall; },
                              [&](FilePosition) { ++shown; }};
        const auto r =
            scanForward(file, c.findPosition, c.searchBytes, 1, observer, everyBlock(10));
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(shown, c.shown);
        if (c.outcome == Outcome::found) {
            EXPECT_EQ(r.position, 95);
        }
    }
}

TEST_F(ScanTest, ASharedScanTurnsToTheObserverFromTheCallingThreadOnly) {
    // 64 blocks of 16 bytes, the hit in the last one: both threads search.
    Bytes bytes(1024, 0x41);
    bytes[1000] = 0x42;
    RomFile file = makeFile(bytes);
    const ScanPace shared{.blockSize = 16,
                          .stopEvery = 1,
                          .stopInterval = std::chrono::milliseconds{0},
                          .showInterval = std::chrono::milliseconds{0},
                          .sharedFrom = 0};
    const auto caller = std::this_thread::get_id();
    bool elsewhere = false;
    int asked = 0;
    ScanObserver observer{[&] {
                              elsewhere = elsewhere || std::this_thread::get_id() != caller;
                              ++asked;
                              return false;
                          },
                          [&](FilePosition) {
                              elsewhere = elsewhere || std::this_thread::get_id() != caller;
                          }};
    const auto r = scanForward(file, 1, Bytes{0x41, 0x42}, 1, observer, shared);
    EXPECT_EQ(hitOf(r), 1000);
    EXPECT_FALSE(elsewhere);
    EXPECT_GE(asked, 1);
    // A stop asked at the first look stops it, whatever the other thread found.
    ScanObserver stopAtOnce{[] { return true; }, {}};
    EXPECT_EQ(scanForward(file, 1, Bytes{0x41, 0x42}, 1, stopAtOnce, shared).outcome,
              Outcome::stopped);
}
