// utf8.cpp: encoding and strict decoding of UTF-8.
#include "text/utf8.h"

namespace quibex {

// The value is not checked: a surrogate gets three bytes that decodeUtf8 then refuses.
std::string utf8Encode(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+20AC splits into 2, 02 and 2C, giving E2 82 AC.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

Utf8Character decodeUtf8(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    // Read before any bounds check, so `at` must lie inside the text.
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1, true};
    const Utf8Lead first = utf8Lead(lead);
    const std::size_t length = first.length;
    // The default result has length 1, so a caller resumes at the very next byte: E2 82 cut off at
    // the end of a text gives two replacement characters, not one.
    if (length == 0) return {};
    char32_t value = first.value;
    // Must precede the loop, which reads the later bytes unchecked.
    if (at + length > text.size()) return {};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {};
        value = value << 6 | (byte(i) & 0x3Fu);
    }
    // Lead and continuation bytes can look right and still be wrong: E0 80 80 is overlong and ED
    // A0 80 is a surrogate.
    if (!utf8ValueAllowed(value, first.smallest)) return {};
    return {value, length, true};
}

bool isValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const Utf8Character c = decodeUtf8(text, i);
        if (!c.valid) return false;
        i += c.length;
    }
    return true;
}

} // namespace quibex
