// utf8.h: UTF-8, the form of what the terminal sends and of today's table
// files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quibex {

inline constexpr char32_t replacementCharacter = U'\uFFFD';

// One Unicode character as UTF-8.
std::string utf8Encode(char32_t character);

struct Utf8Character {
    char32_t value = replacementCharacter;
    std::size_t length = 1; // bytes taken, at least 1
    bool valid = false;     // a well-formed sequence (no overlong form, no surrogate)
};

// What a byte of 80 or more says as the first byte of a sequence: its
// length (0: it starts none), the value bits it carries, and the smallest
// value a sequence of that length may hold (below it, an overlong form).
struct Utf8Lead {
    std::size_t length = 0;
    char32_t value = 0;
    char32_t smallest = 0;
};

constexpr Utf8Lead utf8Lead(unsigned lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return {2, lead & 0x1Fu, 0x80};
    if (lead >= 0xE0 && lead <= 0xEF) return {3, lead & 0x0Fu, 0x800};
    if (lead >= 0xF0 && lead <= 0xF4) return {4, lead & 0x07u, 0x10000};
    return {};
}

// A decoded value that a well-formed sequence of its length may hold: no
// overlong form, no surrogate, nothing past U+10FFFF.
constexpr bool utf8ValueAllowed(char32_t value, char32_t smallest) {
    return value >= smallest && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
}

// The character that starts at `text[at]`. A byte that starts no valid
// sequence is a character of its own: length 1, the replacement character.
Utf8Character decodeUtf8(std::string_view text, std::size_t at);

// Every byte belongs to a well-formed sequence.
bool isValidUtf8(std::string_view text);

} // namespace quibex
