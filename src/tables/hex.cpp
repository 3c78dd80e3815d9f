// hex.cpp: the number readers of table files, scripts and answers.
#include "tables/hex.h"

namespace quibex {
namespace {

bool isDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

// One more digit, never past the limit.
std::int64_t appendDigit(std::int64_t value, int base, int digit) {
    if (value > (numberLimit - digit) / base) return numberLimit;
    return value * base + digit;
}

} // namespace

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::int64_t hexValue(std::string_view text) {
    std::int64_t value = 0;
    for (const char c : text) {
        const int digit = hexDigit(c);
        if (digit < 0) break;
        value = appendDigit(value, 16, digit);
    }
    return value;
}

std::string byteHex(std::uint8_t value) {
    constexpr char digits[] = "0123456789ABCDEF";
    return {digits[value >> 4], digits[value & 0x0F]};
}

std::int64_t decimalValue(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::int64_t value = 0;
    while (i < text.size() && isDecimalDigit(text[i])) {
        value = appendDigit(value, 10, text[i] - '0');
        ++i;
    }
    // Rounding to the nearest integer, halves away from zero, depends on
    // the first fraction digit alone.
    if (i + 1 < text.size() && text[i] == '.' && isDecimalDigit(text[i + 1]) &&
        text[i + 1] >= '5' && value < numberLimit)
        ++value;
    return negative ? -value : value;
}

std::int64_t listNumber(std::string_view text) {
    if (!text.empty() && (text.back() == 'H' || text.back() == 'h'))
        return hexValue(text.substr(0, text.size() - 1));
    return decimalValue(text);
}

} // namespace quibex
