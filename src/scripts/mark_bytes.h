// mark_bytes.h: what the marks of a script give, the same in both
// encoders: the byte of an "<L....HH>" mark before its value, the blank of
// a character no entry has, and the value of a mark's two digits.
#pragma once

#include <cstdint>

#include "text/numbers.h"

namespace quibex {

inline constexpr std::uint8_t blank = 0x20;
inline constexpr std::uint8_t lMarkByte = 0x18;

// The value of the leading hex digits of one or two script bytes (negative
// for one past the end of the script); no digits gives 0.
inline std::uint8_t twoDigitValue(int first, int second) {
    const int high = first < 0 ? -1 : hexDigitValues[static_cast<std::uint8_t>(first)];
    if (high < 0) return 0;
    const int low = second < 0 ? -1 : hexDigitValues[static_cast<std::uint8_t>(second)];
    return static_cast<std::uint8_t>(low < 0 ? high : high << 4 | low);
}

} // namespace quibex
