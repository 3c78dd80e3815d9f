// script_insert.cpp: the insertion core. The reader takes one character
// at a time; "<" starts a mark chosen by the letter after it, and any
// other letter drops the "<". In pair mode, switched by "<D" marks, two
// characters that form the text of a one-byte entry are taken together
// before single characters. Scripts written on any system read the same:
// CR LF, a lone LF and a lone CR are each one line end.
#include "scripts/script_insert.h"

#include "scripts/compact_encoder.h"

#include <array>

namespace quibex {
namespace {

constexpr int noByte = ByteWindow::noByte;
constexpr std::uint8_t blank = 0x20;
constexpr std::uint8_t lMarkByte = 0x18;

int hexDigit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The value of the leading hex digits of one or two characters (noByte
// for a missing one); no digits gives 0.
std::uint8_t twoDigitValue(int first, int second) {
    const int high = first == noByte ? -1 : hexDigit(first);
    if (high < 0) return 0;
    const int low = second == noByte ? -1 : hexDigit(second);
    return static_cast<std::uint8_t>(low < 0 ? high : high << 4 | low);
}

struct Encoder {
    std::array<std::int16_t, 256> byteForChar{}; // -1: no one-character entry
    std::vector<std::int16_t> byteForPair;       // c1 << 8 | c2 -> byte, or -1
    std::uint8_t lineEnd = blank;
    bool endDeclared = false;
    std::uint8_t endCode = 0;

    explicit Encoder(const TableSet& t) : byteForPair(65536, -1) {
        const CharTable& table = t.active;
        byteForChar.fill(-1);
        bool anyOneCharacter = false;
        // Ascending byte values, so the lowest of equal texts wins; bytes
        // without a key take no part.
        for (int b = 0; b < 256; ++b) {
            if (!table.isMapped(static_cast<std::uint8_t>(b))) continue;
            const std::string& text = table.byteText[b];
            const auto value = static_cast<std::int16_t>(b);
            if (text.size() == 1) {
                anyOneCharacter = true;
                auto& slot = byteForChar[static_cast<unsigned char>(text[0])];
                if (slot < 0) slot = value;
            } else if (text.size() == 2) {
                auto& slot = byteForPair[static_cast<unsigned char>(text[0]) << 8 |
                                         static_cast<unsigned char>(text[1])];
                if (slot < 0) slot = value;
            }
        }
        // A table without a line-break code gives 00 for a line end.
        if (anyOneCharacter) lineEnd = table.firstLineBreak ? table.firstLineBreak->code : 0;
        if (const auto end = declaredCode(table.firstEnd)) {
            endDeclared = true;
            endCode = *end;
        }
    }
};

} // namespace

std::vector<std::uint8_t> encodeScript(const TableSet& tables, const ByteSource& source,
                                       FilePosition start, FilePosition end,
                                       std::size_t blockSize) {
    if (usesCompactEncoding(tables)) return encodeScriptCompact(tables, source, start, end).bytes;
    std::vector<std::uint8_t> block;
    if (start < 1) start = 1;
    if (end > source.length) end = source.length;
    if (start > end) return block;
    block.reserve(static_cast<std::size_t>(end - start + 1));

    const Encoder enc(tables);
    ByteWindow in(source, blockSize);
    bool pairMode = false;

    // One line end at `p`, if one is there.
    auto skipLineEnd = [&](FilePosition& p) {
        const int c = in.at(p);
        if (c == '\n') {
            ++p;
        } else if (c == '\r') {
            ++p;
            if (in.at(p) == '\n') ++p;
        }
    };

    FilePosition p = start;
    int current = in.at(p);
    while (p <= end) {
        ++p;
        const int c = current;
        if (c == '\r' || c == '\n') {
            if (c == '\r' && in.at(p) == '\n') ++p;
            block.push_back(enc.lineEnd);
        } else if (c != '<') {
            const int b = enc.byteForChar[static_cast<std::size_t>(c)];
            block.push_back(b < 0 ? blank : static_cast<std::uint8_t>(b));
        }
        current = in.at(p);

        if (c == '<') {
            // A mark cut off by the end of the file yields what it has read.
            switch (current) {
            case 'L':
                if (in.at(p + 7) != noByte) {
                    block.push_back(lMarkByte);
                    block.push_back(twoDigitValue(in.at(p + 5), in.at(p + 6)));
                }
                p += 8;
                break;
            case 'E':
                if (in.at(p + 3) != noByte && enc.endDeclared) block.push_back(enc.endCode);
                p += 4;
                skipLineEnd(p);
                break;
            case '$':
                if (in.at(p + 1) != noByte)
                    block.push_back(twoDigitValue(in.at(p + 1), in.at(p + 2)));
                p += 4;
                break;
            case 'D':
                pairMode = !pairMode;
                p += 4;
                skipLineEnd(p);
                break;
            default:
                // Not a mark: the "<" is dropped and the letter read as text.
                break;
            }
            current = in.at(p);
        }

        while (pairMode) {
            const int first = in.at(p), second = in.at(p + 1);
            if (first == noByte || second == noByte) break;
            const int b = enc.byteForPair[static_cast<std::size_t>(first << 8 | second)];
            if (b < 0) break;
            block.push_back(static_cast<std::uint8_t>(b));
            p += 2;
            current = in.at(p);
        }
    }
    return block;
}

} // namespace quibex
