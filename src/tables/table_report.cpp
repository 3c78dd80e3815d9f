// table_report.cpp: the format detection and the summary line.
#include "tables/table_report.h"

#include <algorithm>
#include <cstdint>

#include "tables/line_scan.h"

namespace quibex {
namespace {

// The hex digits from `p` on; a line end or the end of the text stops them.
std::size_t hexRun(const char* p, const char* end) {
    const char* q = p;
    while (q < end && hexDigitValue(*q) >= 0)
        ++q;
    return static_cast<std::size_t>(q - p);
}

// The line from `p`, which ends before `end` or at a CR or LF.
bool isModernLine(const char* p, const char* end) {
    if (p == end) return false;
    if (p[0] == '*' || p[0] == '/') {
        const std::size_t digits = hexRun(p + 1, end);
        return digits > 0 && p + 1 + digits < end && p[1 + digits] == '=';
    }
    if (p[0] == '$') {
        const std::size_t digits = hexRun(p + 1, end);
        return digits > 0 && p + 2 + digits < end && p[1 + digits] == '=' && p[2 + digits] == '[';
    }
    // Six hex digits or more, then "=": a line of a classic entry ("41=",
    // "8140=") fails at its third or fifth byte.
    if (end - p < 7 || hexDigitValue(p[4]) < 0 || hexDigitValue(p[2]) < 0) return false;
    const std::size_t digits = hexRun(p, end);
    return digits >= 6 && p + digits < end && p[digits] == '=';
}

} // namespace

std::string quotedLine(std::string_view line) {
    constexpr std::size_t shown = 40;
    std::string out = "\"";
    out += line.substr(0, shown);
    if (line.size() > shown) out += "...";
    return out + "\"";
}

std::string warningSummary(const TableFileReport& report) {
    const std::size_t n = report.warnings.size();
    if (n == 0) return {};
    return report.fileName + ": " + std::to_string(n) + (n == 1 ? " avviso" : " avvisi") +
           " (quibexr tabella " + report.fileName + ")";
}

namespace {

// For 64 bytes of a text (fewer at its end): bit i of each mask tells of
// byte i.
struct BlockMasks {
    std::uint64_t lineEnds = 0;  // CR or LF
    std::uint64_t hexDigits = 0; // 0-9, A-F, a-f
    std::uint64_t markers = 0;   // "*", "/", "$": code lines
};

BlockMasks blockMasks(const char* p, std::size_t n) {
    BlockMasks m;
#if defined(__SSE2__)
    if (n == 64) {
        const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
        const __m128i star = _mm_set1_epi8('*'), slash = _mm_set1_epi8('/'),
                      dollar = _mm_set1_epi8('$');
        for (int i = 0; i < 4; ++i) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
            const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr));
            // Digits move to -128..-119, letters (in lower case) to -128..-123.
            const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(0x50)),
                                                 _mm_set1_epi8(static_cast<char>(0x8A)));
            const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
            const __m128i letter = _mm_cmplt_epi8(_mm_add_epi8(lower, _mm_set1_epi8(0x1F)),
                                                  _mm_set1_epi8(static_cast<char>(0x86)));
            const __m128i marker =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, star), _mm_cmpeq_epi8(v, slash)),
                             _mm_cmpeq_epi8(v, dollar));
            auto bits = [i](__m128i x) {
                return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(x))} << (16 * i);
            };
            m.lineEnds |= bits(ends);
            m.hexDigits |= bits(_mm_or_si128(digit, letter));
            m.markers |= bits(marker);
        }
        return m;
    }
#endif
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        if (p[i] == '\n' || p[i] == '\r') m.lineEnds |= bit;
        if (hexDigitValue(p[i]) >= 0) m.hexDigits |= bit;
        if (p[i] == '*' || p[i] == '/' || p[i] == '$') m.markers |= bit;
    }
    return m;
}

} // namespace

// Only lines that start with a marker or with six hex digits can be modern
// lines; they are found 64 bytes at a time, then looked at one by one.
TableFormat detectTableFormat(std::string_view text) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const std::size_t size = text.size();
    BlockMasks next = blockMasks(begin, std::min<std::size_t>(size, 64));
    bool afterLineEnd = true; // the text starts a line
    for (std::size_t block = 0; block < size; block += 64) {
        const BlockMasks here = next;
        const std::size_t n = std::min<std::size_t>(size - block, 64);
        next = block + 64 < size
                   ? blockMasks(begin + block + 64, std::min<std::size_t>(size - block - 64, 64))
                   : BlockMasks{};
        std::uint64_t starts = here.lineEnds << 1 | (afterLineEnd ? 1 : 0);
        afterLineEnd = (here.lineEnds >> 63) != 0;
        if (n < 64) starts &= (std::uint64_t{1} << n) - 1;
        // Six hex digits from each place on, the next block's first five
        // bytes included.
        std::uint64_t six = here.hexDigits;
        for (int k = 1; k <= 5; ++k)
            six &= here.hexDigits >> k | next.hexDigits << (64 - k);
        for (std::uint64_t candidates = starts & (here.markers | six); candidates != 0;
             candidates &= candidates - 1) {
            const std::size_t at = block + static_cast<std::size_t>(__builtin_ctzll(candidates));
            if (isModernLine(begin + at, end)) return TableFormat::modern;
        }
    }
    return TableFormat::classic;
}

} // namespace quibex
