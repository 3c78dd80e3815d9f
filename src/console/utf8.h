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

// The character that starts at `text[at]`. A byte that starts no valid
// sequence is a character of its own: length 1, the replacement character.
Utf8Character decodeUtf8(std::string_view text, std::size_t at);

// Every byte belongs to a well-formed sequence.
bool isValidUtf8(std::string_view text);

} // namespace quibex
