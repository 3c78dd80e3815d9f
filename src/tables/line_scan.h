// line_scan.h: finding line ends and reading hex digits in a table file's
// text, eight bytes at a time where the lines are long enough.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace quibex {

// The first CR or LF at or after `p`, or `end`.
inline const char* findLineEnd(const char* p, const char* end) {
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        const std::uint64_t lf = w ^ (ones * '\n'), cr = w ^ (ones * '\r');
        // A high bit for each byte that is 00 in `lf` or `cr`; the lowest
        // one is exact, which is the one taken.
        const std::uint64_t hit = ((lf - ones) & ~lf & highs) | ((cr - ones) & ~cr & highs);
        if (hit != 0) return p + (__builtin_ctzll(hit) >> 3);
        p += 8;
    }
    while (p < end && *p != '\n' && *p != '\r')
        ++p;
    return p;
}

// The value of each character as a hex digit (either case), -1 for others.
inline constexpr std::array<std::int8_t, 256> hexDigitValues = [] {
    std::array<std::int8_t, 256> v{};
    for (int c = 0; c < 256; ++c)
        v[c] = c >= '0' && c <= '9'   ? static_cast<std::int8_t>(c - '0')
               : c >= 'A' && c <= 'F' ? static_cast<std::int8_t>(c - 'A' + 10)
               : c >= 'a' && c <= 'f' ? static_cast<std::int8_t>(c - 'a' + 10)
                                      : std::int8_t{-1};
    return v;
}();

inline int hexDigitValue(char c) {
    return hexDigitValues[static_cast<unsigned char>(c)];
}

} // namespace quibex
