// numbers.h: reading and writing numbers, hexadecimal and decimal, in
// table files, scripts, answers and on the screen. Each rule is written
// here once.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quibex {

// Values stop growing here, so no answer can overflow.
inline constexpr std::int64_t numberLimit = std::int64_t{1} << 62;

// The value of each character as a hexadecimal digit (0-9, A-F, a-f), -1
// for every other character.
inline constexpr std::array<std::int8_t, 256> hexDigitValues = [] {
    std::array<std::int8_t, 256> v{};
    for (int c = 0; c < 256; ++c)
        v[c] = c >= '0' && c <= '9'   ? static_cast<std::int8_t>(c - '0')
               : c >= 'A' && c <= 'F' ? static_cast<std::int8_t>(c - 'A' + 10)
               : c >= 'a' && c <= 'f' ? static_cast<std::int8_t>(c - 'a' + 10)
                                      : std::int8_t{-1};
    return v;
}();

// The value of one hexadecimal digit (0-9, A-F, a-f), -1 for any other
// character.
constexpr int hexDigit(char c) {
    return hexDigitValues[static_cast<unsigned char>(c)];
}

// The upper-case digit of a value 0-15.
constexpr char hexDigitText(int value) {
    return "0123456789ABCDEF"[value & 15];
}

// The value of the leading hexadecimal digits of a text; the first other
// character ends it; no digits gives 0. Saturates at numberLimit.
std::int64_t hexValue(std::string_view text);
// Upper-case hexadecimal without leading zeros ("0" for zero); a negative
// value shows as its 64-bit two's complement.
std::string hexText(std::int64_t value);
// The same with leading zeros up to `digits` digits.
std::string hexText(std::uint64_t value, int digits);
// Two upper-case hexadecimal digits with a leading zero.
std::string byteHex(std::uint8_t value);

// A decimal number: leading blanks (spaces only) skipped, an optional sign,
// digits, an optional "." and fraction digits; rounded to the nearest
// integer, halves away from zero; no digits gives 0. Saturates at +-numberLimit.
std::int64_t decimalValue(std::string_view text);
// The digits, preceded by a blank for zero and positive values and by "-"
// for negative ones.
std::string decimalText(std::int64_t value);

// A number field of a table-file list: hexValue of the text before a last
// "H" or "h", otherwise decimalValue.
std::int64_t listNumber(std::string_view text);

} // namespace quibex
