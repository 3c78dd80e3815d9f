// numbers.cpp: the number readers and writers.
#include "text/numbers.h"

namespace quibex {
namespace {

bool isDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

// One more digit, never past the limit.
std::int64_t appendDigit(std::int64_t value, int base, int digit) {
    // Compares by division, so the product is never formed when it would pass the limit. In base
    // 16 with digit 0, a value of 2^58 still gives exactly 2^62, and anything larger gives the
    // limit. Once there, the value stays there whatever digits follow.
    if (value > (numberLimit - digit) / base) return numberLimit;
    return value * base + digit;
}

} // namespace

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
    // hexDigitText keeps only the low four bits, so the second digit needs no mask.
    return {hexDigitText(value >> 4), hexDigitText(value)};
}

std::string hexText(std::int64_t value) {
    // The minimum of one digit is what makes zero show as "0".
    return hexText(static_cast<std::uint64_t>(value), 1);
}

std::string hexText(std::uint64_t value, int digits) {
    std::string out;
    // Digits come out lowest first and go in at the front: 0x1A with four digits grows as "A",
    // "1A", "01A", "001A". A value with more digits than asked for is not cut.
    while (value != 0 || static_cast<int>(out.size()) < digits) {
        out.insert(out.begin(), hexDigitText(static_cast<int>(value & 15)));
        value >>= 4;
    }
    return out;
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
    // The sign comes last, after rounding the magnitude, so "-2.5" becomes 3 and then -3.
    return negative ? -value : value;
}

std::string decimalText(std::int64_t value) {
    std::string out;
    if (value >= 0) out.push_back(' ');
    out.append(std::to_string(value));
    return out;
}

std::int64_t listNumber(std::string_view text) {
    // "10H" gives 16 and "10" gives 10; a lone "H" leaves no digits and gives 0.
    if (!text.empty() && (text.back() == 'H' || text.back() == 'h'))
        return hexValue(text.substr(0, text.size() - 1));
    return decimalValue(text);
}

} // namespace quibex
