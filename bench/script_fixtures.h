// script_fixtures.h: the game-shaped table and ROM the script benchmarks
// share. A kanji-style table: all one-byte slots but the pair lead bytes,
// 7,000 two-byte entries, 20 control codes, a voiced and a semi-voiced
// mark, marks after; the same table in the modern format; and a ROM of
// game text through it.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "text/utf8.h"

namespace bench::scripts {

inline constexpr int pairEntries = 7000;
// Pair lead bytes from 81 on have no one-byte entry; second bytes 40-FC.
inline constexpr int leadFirst = 0x81, secondFirst = 0x40, secondCount = 0xFD - 0x40;
inline constexpr int leadCount = (pairEntries + secondCount - 1) / secondCount;
inline constexpr int controlFirst = 0xE0, controlCount = 20;
inline constexpr int voiced = 0xDE, semiVoiced = 0xDF, lineBreak = 0xFE, endCode = 0xFF;

inline std::string hex2(int b) {
    static constexpr char d[] = "0123456789ABCDEF";
    return {d[(b >> 4) & 15], d[b & 15]};
}

// The table; in UTF-8, the kana are hiragana and each pair's text is one
// kanji.
inline std::string tableText(bool utf8) {
    std::string t = "*" + hex2(lineBreak) + "\r\n/" + hex2(endCode) + "\r\n!" + hex2(voiced) +
                    "\r\n@" + hex2(semiVoiced) + "\r\n>\r\n";
    for (int i = 0; i < controlCount; ++i)
        t += "$" + hex2(controlFirst + i) + "=" + std::to_string(i % 4) + "\r\n";
    for (int b = 0; b < 256; ++b) {
        if (b >= leadFirst && b < leadFirst + leadCount) continue;
        if (b == lineBreak || b == endCode) continue;
        // Letters, and two-byte texts as in a kana table, so marks have a
        // byte to change (or not).
        if (b >= 0x20 && b < 0x50)
            t += hex2(b) + "=" + std::string(1, static_cast<char>(b + 0x20)) + "\r\n";
        else if (utf8)
            t += hex2(b) + "=" + quibex::utf8Encode(static_cast<char32_t>(0x3041 + b % 80)) +
                 "\r\n";
        else
            t += hex2(b) + "=\x82" + std::string(1, static_cast<char>(0x9F + b % 80)) + "\r\n";
    }
    for (int i = 0; i < pairEntries; ++i)
        t += hex2(leadFirst + i / secondCount) + hex2(secondFirst + i % secondCount) + "=" +
             (utf8 ? quibex::utf8Encode(static_cast<char32_t>(0x4E00 + i))
                   : "kanji" + std::to_string(i)) +
             "\r\n";
    return t;
}

// The same table in the modern format: labelled codes, control codes with
// named arguments; the mark lines of the classic format have no place there.
inline std::string modernTableText() {
    std::string t = "*" + hex2(lineBreak) + "\n/" + hex2(endCode) + "\n";
    for (int i = 0; i < controlCount; ++i) {
        t += "$" + hex2(controlFirst + i) + "=[c" + std::to_string(i) + "]";
        for (int a = 0; a < i % 4; ++a)
            t += ",p" + std::to_string(a);
        t += "\n";
    }
    for (int b = 0; b < 256; ++b) {
        if (b >= leadFirst && b < leadFirst + leadCount) continue;
        if (b == lineBreak || b == endCode) continue;
        if (b >= controlFirst && b < controlFirst + controlCount) continue;
        if (b >= 0x20 && b < 0x50)
            t += hex2(b) + "=" + std::string(1, static_cast<char>(b + 0x20)) + "\n";
        else
            t += hex2(b) + "=\x82" + std::string(1, static_cast<char>(0x9F + b % 80)) + "\n";
    }
    for (int i = 0; i < pairEntries; ++i)
        t += hex2(leadFirst + i / secondCount) + hex2(secondFirst + i % secondCount) + "=kanji" +
             std::to_string(i) + "\n";
    return t;
}

inline std::uint64_t nextRandom(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Game text: mostly characters, pairs, marks after characters, control
// codes, line breaks every few dozen bytes and end codes.
inline void writeRom(const std::string& name, std::size_t size) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    std::vector<char> chunk;
    std::uint64_t state = 42;
    std::size_t written = 0;
    while (written < size) {
        chunk.clear();
        while (chunk.size() < (1 << 20)) {
            const std::uint64_t r = nextRandom(state);
            const int kind = static_cast<int>(r % 100);
            const int value = static_cast<int>((r >> 8) & 0xFF);
            auto put = [&](int b) { chunk.push_back(static_cast<char>(b)); };
            if (kind < 60)
                put(0x20 + value % 0x60);
            else if (kind < 80) {
                const int i = static_cast<int>((r >> 16) % pairEntries);
                put(leadFirst + i / secondCount);
                put(secondFirst + i % secondCount);
            } else if (kind < 86) {
                put(0x20 + value % 0x60);
                put(kind % 2 ? voiced : semiVoiced);
            } else if (kind < 90) {
                put(controlFirst + value % controlCount);
            } else if (kind < 96)
                put(lineBreak);
            else if (kind < 98)
                put(endCode);
            else
                put(0xC0 + value % 0x10);
        }
        const std::size_t n = std::min(chunk.size(), size - written);
        out.write(chunk.data(), static_cast<std::streamsize>(n));
        written += n;
    }
}

} // namespace bench::scripts
