// console_test.cpp: the screen model's rules and the console's input order.
#include <gtest/gtest.h>

#include "console/console.h"
#include "console/cp437.h"
#include "console/keys.h"
#include "console/scripted_backend.h"
#include "console/screen.h"

using namespace quibex;
using namespace std::string_view_literals;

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
    EXPECT_EQ(cp437Byte(U'\u4E00'), std::nullopt);
    for (int b = 0x80; b < 0xFF; ++b) EXPECT_EQ(cp437Byte(cp437Glyph(static_cast<std::uint8_t>(b))), b);
}
