// text_format.cpp: decimal and hexadecimal number texts.
#include "console/text_format.h"

namespace quibex {

// Builds decimal and hexadecimal texts as strings; the screen writer adds a trailing blank to the
// decimal one, so 5 goes out as " 5 ".
std::string decimalText(std::int64_t value) {
    std::string out;
    if (value >= 0) out.push_back(' ');
    out.append(std::to_string(value));
    return out;
}

std::string hexText(std::int64_t value) {
    auto v = static_cast<std::uint64_t>(value);
    // The loop below would leave an empty text for zero.
    if (v == 0) return "0";
    std::string out;
    while (v != 0) {
        out.insert(out.begin(), "0123456789ABCDEF"[v & 15]);
        v >>= 4;
    }
    return out;
}

void writeNumber(Screen& s, std::int64_t value) {
    std::string text = decimalText(value);
    text.push_back(' ');
    writeText(s, text);
}

} // namespace quibex
