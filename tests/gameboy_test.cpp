// gameboy_test.cpp: the global checksum against a plain sum, its correction,
// and which files the command takes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/rom_file.h"
#include "gameboy/checksum.h"
#include "support/test_support.h"

using namespace quibex;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The high byte lies at the lower address, so the checksum is stored big-endian, 0x1234 as 0x12
// then 0x34.
constexpr std::size_t high = 0x014E, low = 0x014F;

// Every byte but the two checksum bytes, added up modulo 65536.
std::uint16_t referenceSum(const Bytes& image) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < image.size(); ++i)
        if (i != high && i != low) sum = (sum + image[i]) & 0xFFFF;
    return static_cast<std::uint16_t>(sum);
}

// The output of mt19937 is fixed by the standard for a given seed, so each image is the same on
// every run and platform. Each byte keeps the low 8 bits of one draw.
Bytes randomImage(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(size);
    for (auto& x : b)
        x = static_cast<std::uint8_t>(rng());
    return b;
}

// The tests of this fixture work on one path in a temporary directory, and each makeFile call
// replaces the image there. A RomFile from an earlier call must therefore not be used after the
// next one.
class ChecksumTest : public ::testing::Test {
  protected:
    void SetUp() override { name_ = dir_.file("rom.gb"); }

    RomFile makeFile(const Bytes& bytes) {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // it before the file is opened again. Truncating matters when a shorter image follows a
        // longer one in a loop.
        std::ofstream(name_, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return RomFile::open(name_);
    }
    // Reads through a separate stream rather than through RomFile, so the tests compare what
    // reached the file itself.
    Bytes contents() const {
        std::ifstream in(name_, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    test::TempDir dir_;
    std::string name_;
};

} // namespace

TEST_F(ChecksumTest, SumsEveryByteButTheChecksum) {
    struct Case {
        const char* name;
        Bytes image;
        // A value worked out by hand guards against referenceSum and the tested sum making the
        // same mistake.
        std::optional<std::uint16_t> computed; // when the case fixes it
    };
    // The checksum bytes are not zero here, so counting them would show: 0x77 + 0x12 + 0x34 gives
    // 0xBD instead of 0x77.
    Bytes lastByteOnly(32768, 0x00);
    lastByteOnly[high] = 0x12;
    lastByteOnly[low] = 0x34;
    lastByteOnly.back() = 0x77;
    Bytes oddLength(0x150 + 77, 0x00);
    oddLength.back() = 0x05;
    Bytes small(0x200, 0x00);
    small[0x100] = 0xFF;
    small[0x134] = 0x24; // 0xFF + 0x24 = 0x123
    small[high] = 0xAB;
    // The sizes aim at the ends of a sum taken in chunks: 0x150 + 77 = 413 leaves 29 bytes after
    // three times 128, and 0x150 + 0x75 = 453 leaves 69. The last image adds up to over 5.3
    // thousand million, past 2^32.
    const Case cases[] = {
        {"32,768 bytes", randomImage(32768, 1), std::nullopt},
        {"32,768 bytes, only the last one set", lastByteOnly, 0x0077},
        {"length not a multiple of 128", randomImage(0x150 + 77, 2), std::nullopt},
        {"more than 64 bytes past the last whole 128", randomImage(0x150 + 0x75, 4), std::nullopt},
        {"odd length, only the last byte set", oddLength, 0x0005},
        {"below 0x1000", small, 0x0123},
        {"header only", randomImage(0x150, 3), std::nullopt},
        {"several blocks, total past 32 bits", Bytes((std::size_t{20} << 20) + 5, 0xFF),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RomFile file = makeFile(c.image);
        const GlobalChecksum sum = computeGlobalChecksum(file);
        EXPECT_EQ(sum.computed, referenceSum(c.image));
        if (c.computed) {
            EXPECT_EQ(sum.computed, *c.computed);
        }
        EXPECT_EQ(sum.storedHigh, c.image[high]);
        EXPECT_EQ(sum.storedLow, c.image[low]);
        EXPECT_EQ(sum.computedHigh(), sum.computed >> 8);
        EXPECT_EQ(sum.computedLow(), sum.computed & 0xFF);
    }
}

TEST_F(ChecksumTest, StoredBytesTakeNoPartInTheComputedValue) {
    Bytes image = randomImage(0x8000, 4);
    // The temporary RomFile is gone at the end of this statement, before the second makeFile
    // rewrites the same path.
    const auto before = computeGlobalChecksum(makeFile(image));
    // The two changes cannot cancel out in a sum that counted them: this one shifts it by an even
    // amount, the XOR below by an odd one.
    image[high] = static_cast<std::uint8_t>(image[high] + 0x40);
    image[low] = static_cast<std::uint8_t>(image[low] ^ 0xFF);
    const auto after = computeGlobalChecksum(makeFile(image));
    EXPECT_EQ(after.computed, before.computed);
    EXPECT_EQ(after.storedHigh, image[high]);
    EXPECT_EQ(after.storedLow, image[low]);
}

TEST_F(ChecksumTest, WritesOnlyAWrongChecksum) {
    struct Case {
        const char* name;
        // The sums are cut to 8 bits, so 0xFF makes the stored byte one less than the right one.
        int highDelta, lowDelta; // added to the right stored bytes
    };
    const Case cases[] = {
        {"already right", 0, 0},
        {"both bytes wrong", 1, 0x80},
        {"low byte wrong", 0, 1},
        {"high byte wrong", 0xFF, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image = randomImage(0x8000 + 3, 5);
        const std::uint16_t right = referenceSum(image);
        image[high] = static_cast<std::uint8_t>((right >> 8) + c.highDelta);
        image[low] = static_cast<std::uint8_t>((right & 0xFF) + c.lowDelta);
        RomFile file = makeFile(image);
        // An old modification time shows whether the file was written at all.
        const auto old = std::filesystem::last_write_time(name_) - std::chrono::hours(24 * 365);
        // Must come after makeFile, which writes the file itself, and before the correction, whose
        // write would bring the time back to the present.
        std::filesystem::last_write_time(name_, old);

        const GlobalChecksum sum = computeGlobalChecksum(file);
        const bool wrong = c.highDelta != 0 || c.lowDelta != 0;
        EXPECT_EQ(sum.isCorrect(), !wrong);
        EXPECT_EQ(correctGlobalChecksum(file, sum), wrong);

        // Comparing the whole file also shows that no byte outside the checksum changed.
        Bytes expected = image;
        expected[high] = static_cast<std::uint8_t>(right >> 8);
        expected[low] = static_cast<std::uint8_t>(right & 0xFF);
        EXPECT_EQ(contents(), expected);
        EXPECT_EQ(std::filesystem::last_write_time(name_) == old, !wrong);
        EXPECT_TRUE(computeGlobalChecksum(file).isCorrect());
    }
}

TEST_F(ChecksumTest, NeedsAWholeHeader) {
    struct Case {
        std::size_t size;
        bool header;
    };
    // The header's last byte is at 0x14F, so 0x150 is the smallest size that holds it, and 0x14F
    // bytes lack just the low checksum byte.
    for (const auto& [size, header] : {Case{0, false}, Case{0x14F, false}, Case{0x150, true}}) {
        SCOPED_TRACE(size);
        RomFile file = makeFile(Bytes(size, 0x11));
        EXPECT_EQ(hasCartridgeHeader(file), header);
        if (!header) {
            // Even when asked, a short file is never lengthened.
            EXPECT_FALSE(correctGlobalChecksum(file, computeGlobalChecksum(file)));
            EXPECT_EQ(file.length(), static_cast<std::int64_t>(size));
        }
    }
}

TEST(GameBoyName, TakesTheLastThreeCharacters) {
    struct Case {
        std::string_view name;
        bool accepted;
    };
    // Accepted endings are ".gb" and "gbc" in any case: "xgbc" passes without a dot, while "agb"
    // fails for want of one.
    constexpr Case cases[] = {
        {"game.gb", true},      {"GAME.GBC", true},    {"xgbc", true},     {"rom.Gb", true},
        {"GBC", true},          {"dir/rom.gBc", true}, {"rom.GBA", false}, {"rom.bg", false},
        {"rom.gbc.bak", false}, {"gb", false},         {"", false},        {"agb", false},
    };
    for (const auto& [name, accepted] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(isGameBoyName(name), accepted);
    }
}

TEST_F(ChecksumTest, HeaderChecksumOverTheTitleAndCartridgeBytes) {
    constexpr std::size_t stored = 0x014D;
    struct Case {
        const char* name;
        std::size_t at; // a header byte set to `value`, the rest of 134h-14Ch zero
        std::uint8_t value;
        std::uint8_t expected;
    };
    // Each of the 25 bytes is subtracted along with one more, modulo 256. All zero gives 256 - 25
    // = 0xE7, and 0xF0 at one place gives 0xE7 - 0xF0 = 0xF7.
    const Case cases[] = {
        {"all zero: 25 times minus one", 0x134, 0x00, 0xE7},
        {"the first covered byte", 0x134, 0x01, 0xE6},
        {"the last covered byte", 0x14C, 0x10, 0xD7},
        {"a byte that wraps", 0x140, 0xF0, 0xF7},
        {"the byte before the range counts not", 0x133, 0x55, 0xE7},
        {"the stored byte counts not", stored, 0x55, 0xE7},
        {"the global checksum counts not", 0x14E, 0x55, 0xE7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image = randomImage(0x8000, 6);
        std::fill(image.begin() + 0x134, image.begin() + 0x14D, std::uint8_t{0});
        image[stored] = 0x00;
        // Set last, or clearing the range and the stored byte would undo the case's value.
        image[c.at] = c.value;
        RomFile file = makeFile(image);
        const HeaderChecksum header = computeHeaderChecksum(file);
        EXPECT_EQ(header.computed, c.expected);
        EXPECT_EQ(header.stored, image[stored]);
    }
}

TEST_F(ChecksumTest, CorrectingTheHeaderFirstKeepsTheGlobalSumExact) {
    for (unsigned seed : {7u, 8u, 9u}) {
        SCOPED_TRACE(seed);
        Bytes image = randomImage(0x8000 + seed, seed);
        RomFile file = makeFile(image);
        const HeaderChecksum header = computeHeaderChecksum(file);
        // Taken before the correction, since the prediction starts from the sum over the old
        // header byte. That byte counts in the global sum, so changing it from 0x10 to 0x30 raises
        // the sum by 0x20.
        const GlobalChecksum global = computeGlobalChecksum(file);
        ASSERT_EQ(correctHeaderChecksum(file, header), !header.isCorrect());
        // The global sum predicted for the corrected header is the one summed after it.
        const GlobalChecksum predicted = withCorrectedHeader(global, header);
        EXPECT_EQ(predicted.computed, computeGlobalChecksum(file).computed);
        EXPECT_TRUE(computeHeaderChecksum(file).isCorrect());
        EXPECT_FALSE(correctHeaderChecksum(file, computeHeaderChecksum(file)));
        // Only the header byte may differ; the global checksum bytes in the file stay as they
        // were.
        image[0x014D] = header.computed;
        EXPECT_EQ(contents(), image);
    }
}

TEST_F(ChecksumTest, TheSumTellsItsProgressAfterEveryBlock) {
    // Two blocks of 1 MiB and a rest of 10 bytes give three calls, each with the running total and
    // not the size of the block.
    RomFile file = makeFile(Bytes((std::size_t{2} << 20) + 10, 0x01));
    std::vector<std::int64_t> reported;
    computeGlobalChecksum(file, [&](std::int64_t done) { reported.push_back(done); });
    EXPECT_EQ(reported, (std::vector<std::int64_t>{1 << 20, 2 << 20, (2 << 20) + 10}));
}
