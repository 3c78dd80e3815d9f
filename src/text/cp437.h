// cp437.h: the one seam between the program's 8-bit text and Unicode.
// Every byte the editor shows and every text it writes is code page 437;
// the screen holds Unicode glyphs, so text passes through this map when
// written, and typed characters pass back through it when read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/utf8.h"

namespace quibex {

// The glyph shown for a byte. 0x01-0x1F and 0x7F are their picture glyphs;
// 0x00 and 0xFF show as a blank.
char32_t cp437Glyph(std::uint8_t byte);

// The byte whose glyph is the given character, if code page 437 has one.
// ASCII maps to itself (control characters included).
std::optional<std::uint8_t> cp437Byte(char32_t character);

// Code page 437 bytes as UTF-8, for line mode on a UTF-8 terminal.
std::string cp437ToUtf8(std::string_view bytes);

} // namespace quibex
