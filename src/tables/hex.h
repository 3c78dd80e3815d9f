// hex.h: reading and writing numbers in table files, scripts and answers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quibex {

// Values stop growing here, so no answer can overflow.
inline constexpr std::int64_t numberLimit = std::int64_t{1} << 62;

// The value of the leading hexadecimal digits of a text (0-9, A-F, a-f);
// the first other character ends it; no digits gives 0. Saturates at
// numberLimit.
std::int64_t hexValue(std::string_view text);
// The value of one hexadecimal digit (0-9, A-F, a-f), -1 for any other
// character.
int hexDigit(char c);
// Two upper-case hexadecimal digits with a leading zero.
std::string byteHex(std::uint8_t value);
// A decimal number: leading blanks (spaces only) skipped, an optional sign,
// digits, an optional "." and fraction digits; rounded to the nearest
// integer, halves away from zero; no digits gives 0. Saturates at +-numberLimit.
std::int64_t decimalValue(std::string_view text);
// A number field of a table-file list: hexValue of the text before a last
// "H" or "h", otherwise decimalValue.
std::int64_t listNumber(std::string_view text);

} // namespace quibex
