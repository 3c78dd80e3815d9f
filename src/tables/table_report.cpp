// table_report.cpp: the format detection and the summary line.
#include "tables/table_report.h"

#include <algorithm>
#include <cstdint>

#include "tables/byte_vectors.h"
#include "text/numbers.h"

namespace quibex {
namespace {

// The hex digits from `p` on; a line end or the end of the text stops them.
std::size_t hexRun(const char* p, const char* end) {
    const char* q = p;
    while (q < end && hexDigit(*q) >= 0)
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
    if (end - p < 7 || hexDigit(p[4]) < 0 || hexDigit(p[2]) < 0) return false;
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

// For 64 bytes of a text: bit i of each mask tells of byte i.
struct BlockMasks {
    std::uint64_t lineEnds = 0;  // CR or LF
    std::uint64_t hexDigits = 0; // 0-9, A-F, a-f
    std::uint64_t markers = 0;   // "*", "/", "$": code lines
};

// Fewer than 64 bytes, at the end of a text.
BlockMasks lastBlockMasks(const char* p, std::size_t n) {
    BlockMasks m;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        if (p[i] == '\n' || p[i] == '\r') m.lineEnds |= bit;
        if (hexDigit(p[i]) >= 0) m.hexDigits |= bit;
        if (p[i] == '*' || p[i] == '/' || p[i] == '$') m.markers |= bit;
    }
    return m;
}

#if defined(__SSE2__)
namespace narrow {
using Ops = byte_vectors::Sse2;
#include "tables/detection_blocks.inc"
} // namespace narrow
#endif

#if defined(QUIBEX_WIDE_BYTE_VECTORS)
// The same with 32 bytes at a time, where the processor has them.
#pragma GCC push_options
#pragma GCC target("avx2")
namespace wide {
using Ops = byte_vectors::Avx2;
#include "tables/detection_blocks.inc"
} // namespace wide
#pragma GCC pop_options
#endif

#if !defined(__SSE2__)
// Without vector instructions: one byte at a time, a true lane all ones.
namespace plain {
struct Ops {
    using Vector = unsigned char;
    static constexpr int width = 1;
    static Vector load(const char* p) { return static_cast<unsigned char>(*p); }
    static std::uint64_t bits(Vector x) { return x >> 7; }
    static Vector is(Vector v, char c) { return v == static_cast<unsigned char>(c) ? 0xFF : 0; }
    static Vector below(Vector v, int limit) {
        return static_cast<signed char>(v) < limit ? 0xFF : 0;
    }
    static Vector plus(Vector v, int n) { return static_cast<Vector>(v + n); }
    static Vector withBits(Vector v, int n) { return static_cast<Vector>(v | n); }
    static Vector either(Vector a, Vector b) { return a | b; }
};
#include "tables/detection_blocks.inc"
} // namespace plain
#endif

} // namespace

// Only lines that start with a marker or with six hex digits can be modern
// lines; they are found 64 bytes at a time, then looked at one by one.
TableFormat detectTableFormat(std::string_view text) {
#if defined(QUIBEX_WIDE_BYTE_VECTORS)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return wide::detectInBlocks(text);
#endif
#if defined(__SSE2__)
    return narrow::detectInBlocks(text);
#else
    return plain::detectInBlocks(text);
#endif
}

} // namespace quibex
