// text_test.cpp: the text floor's rules: code page 437, and hexadecimal
// and decimal numbers read and written.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "text/cp437.h"
#include "text/numbers.h"

using namespace quibex;

// Both directions of the mapping are checked. 0x00 and 0xFF share the space glyph, so the mapping
// from byte to glyph is not one to one.
TEST(Cp437, MapsPicturesAndAccents) {
    EXPECT_EQ(cp437Glyph(0x00), U' ');
    EXPECT_EQ(cp437Glyph(0xFF), U' ');
    EXPECT_EQ(cp437Glyph(0x10), U'\u25BA');
    EXPECT_EQ(cp437Glyph(0x7F), U'\u2302');
    EXPECT_EQ(cp437Glyph(0x82), U'\u00E9');
    EXPECT_EQ(cp437Glyph(0xA3), U'\u00FA');
    EXPECT_EQ(cp437Glyph(0xFE), U'\u25A0');
    EXPECT_EQ(cp437Byte(U'\u00E9'), 0x82);
    EXPECT_EQ(cp437Byte(U'A'), 0x41);
    // A character outside the code page gives an empty optional, not a substitute byte.
    EXPECT_EQ(cp437Byte(U'\u4E00'), std::nullopt);
    // The round trip stops at 0xFE because 0xFF has the same glyph as 0x00, so the reverse lookup
    // could not give both back. Two bytes sharing a glyph within this range would fail here.
    for (int b = 0x80; b < 0xFF; ++b)
        EXPECT_EQ(cp437Byte(cp437Glyph(static_cast<std::uint8_t>(b))), b);
}

TEST(HexValue, ReadsLeadingDigitsExactly) {
    struct Case {
        std::string_view text;
        std::int64_t value;
    };
    // Reading stops at the first character that is not a hex digit: "1F=x" gives 1*16 + 15 = 31,
    // and "G1" has no leading digit, so 0. The last three rows fix numberLimit at 2^62: one below
    // it is still exact, while 24 digits saturate instead of overflowing 64 bits.
    const Case cases[] = {
        {"1f", 31},
        {"1F", 31},
        {"1F=x", 31},
        {"ffZ", 255},
        {"", 0},
        {"G1", 0},
        {"0041", 65},
        {"1000001", 16777217},
        {"FFFFFFFF", 4294967295},
        {"3FFFFFFFFFFFFFFF", numberLimit - 1},
        {"4000000000000000", numberLimit},
        {"FFFFFFFFFFFFFFFFFFFFFFFF", numberLimit},
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(hexValue(text), value);
    }
}

TEST(ByteHex, TwoUpperCaseDigits) {
    EXPECT_EQ(byteHex(0x0A), "0A");
    EXPECT_EQ(byteHex(0x00), "00");
    EXPECT_EQ(byteHex(0xFF), "FF");
    EXPECT_EQ(byteHex(0x10), "10");
}

TEST(DecimalValue, RoundsHalvesAwayFromZeroAndSaturates) {
    struct Case {
        std::string_view text;
        std::int64_t value;
    };
    // A half moves away from zero, so "-2.5" gives -3, while "2.49" stays 2. A sign counts only
    // directly before the number: "- 5" gives 0. Exponents are not read, so "1E3" stops at the E
    // and gives 1.
    const Case cases[] = {
        {".7", 1},
        {"2.5", 3},
        {"-2.5", -3},
        {"2.49", 2},
        {"-0.4", 0},
        {"0.5", 1},
        {"  42abc", 42},
        {"+7", 7},
        {"12.", 12},
        {"1E3", 1},
        {"", 0},
        {"-", 0},
        {".", 0},
        {"abc", 0},
        {"- 5", 0},
        {"99999999999999999999999", numberLimit},
        {"-99999999999999999999999.9", -numberLimit},
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(decimalValue(text), value);
    }
}

// The closing h selects the base: "10H" is 16 and "10" is 10. Without it "1F" is read as decimal
// and stops at the F, giving 1.
TEST(ListNumber, LastHMeansHexadecimal) {
    struct Case {
        std::string_view text;
        std::int64_t value;
    };
    // Only blanks come before a number: a tab ends it at once.
    const Case cases[] = {
        {"1Fh", 31}, {"1FH", 31}, {"10", 10},       {"10H", 16}, {" 10.5", 11}, {"h", 0},
        {"", 0},     {"1F", 1},   {"FFFFh", 65535}, {"\t10", 0}, {" \t10", 0},
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(listNumber(text), value);
    }
}

TEST(NumberTexts, HexWithAndWithoutLeadingZerosAndDecimalWithItsSign) {
    struct Case {
        std::uint64_t value;
        int digits;
        std::string_view text;
    };
    // The digit count is a minimum width: 0xAB is padded to eight digits, but 0x123456789 keeps
    // all nine.
    const Case cases[] = {{0, 1, "0"},
                          {0, 8, "00000000"},
                          {0x454F46, 1, "454F46"},
                          {0xAB, 8, "000000AB"},
                          {0x1234ABCD, 8, "1234ABCD"},
                          {0x123456789, 8, "123456789"},
                          {~std::uint64_t{0}, 1, "FFFFFFFFFFFFFFFF"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(hexText(c.value, c.digits), c.text);
    }
    EXPECT_EQ(hexText(std::int64_t{0}), "0");
    EXPECT_EQ(hexText(std::int64_t{0x97}), "97");
    // A negative value is written as its 64-bit two's complement pattern, without a minus sign.
    EXPECT_EQ(hexText(std::int64_t{-1}), "FFFFFFFFFFFFFFFF");
    // Zero and positive numbers carry a blank where a negative one has its minus.
    EXPECT_EQ(decimalText(0), " 0");
    EXPECT_EQ(decimalText(151), " 151");
    EXPECT_EQ(decimalText(-5), "-5");
}
