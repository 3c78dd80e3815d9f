// classic_encoder.h: insertion through a classic table, behind
// insertion.h. The reader takes one character at a time, a character being
// one encoded character of the active table's encoding (a byte in cp437; a
// UTF-8 sequence; a Shift-JIS lead byte with the byte after it); "<" starts
// a mark chosen by the letter after it, and any other letter drops the
// "<". In pair mode, switched by "<D" marks, two characters that form the
// text of a one-byte entry are taken together before single characters.
// Scripts written on any system read the same: CR LF, a lone LF and a lone
// CR are each one line end.
//
// Most of a script is read by the readers of the bytes held in memory
// (classic_encoder_runs.h), the rest one character or mark at a time
// (classic_encoder.cpp), which is what those readers are tested against.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "scripts/byte_source.h"
#include "scripts/insertion.h"
#include "scripts/mark_bytes.h"
#include "text/utf8.h"

namespace quibex {

// The classic encoding of start..end (already clamped to the file), with
// the readers of the bytes held in memory unless `stepByStep`; with a
// `sink`, the block goes to it in pieces of about `blockSize` bytes.
EncodedScript encodeClassicScript(const TableSet& tables, const ByteSource& source,
                                  FilePosition start, FilePosition end, std::size_t blockSize,
                                  bool stepByStep, const BlockSink* sink = nullptr);

// Each piece (already inside the script) as encodeClassicScript encodes it
// on its own, the encoder's tables built once for all of them.
std::vector<EncodedScript> encodeClassicPieces(const TableSet& tables, std::string_view script,
                                               std::span<const ScriptRange> pieces);

// What a search looks for through a classic table: the classic encoding
// of `script`, step by step, where a character that no one-byte entry has
// gives the key of the pair or long entry that has it, as typing writes it.
EncodedScript encodeClassicSearchText(const TableSet& tables, std::string_view script);

// The classic encoding (never the compact one) taken one character or mark
// at a time, without the readers of the bytes held in memory: what those
// readers are checked against.
EncodedScript encodeScriptStepByStep(const TableSet& tables, const ByteSource& source,
                                     FilePosition start, FilePosition end);

namespace classic_encoding {

inline constexpr int noByte = ByteWindow::noByte;

// One encoded character and the number that stands for it: a character of
// one byte is that byte's value; a longer one is firstWideKey plus its code
// point (UTF-8) or its lead byte << 8 | its trail byte (Shift-JIS).
struct Character {
    std::uint32_t key = 0;
    int length = 1;
};

inline constexpr std::uint32_t firstWideKey = 0x100;
// Keys below this have a slot in the encoder's arrays; the rest (UTF-8
// characters past U+FFFF) are looked up in a map.
inline constexpr std::uint32_t arrayKeyLimit = firstWideKey + 0x10000;

// The character whose first byte `first` (not noByte) stands at `p`;
// `byteAt(i)` is the byte i places after it, noByte past the end. The same
// boundaries as characterLength: a byte that starts no valid UTF-8
// sequence, or a Shift-JIS lead byte with nothing after it, is a character
// of its own.
template <TextEncoding encoding, class ByteAt>
[[gnu::always_inline]] inline Character characterAt(int first, ByteAt byteAt) {
    if constexpr (encoding == TextEncoding::utf8) {
        if (first < 0x80) return {static_cast<std::uint32_t>(first), 1};
        const Utf8Lead lead = utf8Lead(static_cast<unsigned>(first));
        const int length = static_cast<int>(lead.length);
        if (length == 0) return {static_cast<std::uint32_t>(first), 1};
        std::uint32_t value = lead.value;
        for (int i = 1; i < length; ++i) {
            const int b = byteAt(i);
            if (b == noByte || (b & 0xC0) != 0x80) return {static_cast<std::uint32_t>(first), 1};
            value = value << 6 | (static_cast<std::uint32_t>(b) & 0x3Fu);
        }
        if (!utf8ValueAllowed(value, lead.smallest)) return {static_cast<std::uint32_t>(first), 1};
        return {firstWideKey + value, length};
    } else if constexpr (encoding == TextEncoding::shiftJis) {
        if ((first >= 0x81 && first <= 0x9F) || (first >= 0xE0 && first <= 0xFC)) {
            const int trail = byteAt(1);
            if (trail != noByte)
                return {firstWideKey + (static_cast<std::uint32_t>(first) << 8 |
                                        static_cast<std::uint32_t>(trail)),
                        2};
        }
        return {static_cast<std::uint32_t>(first), 1};
    } else {
        (void)byteAt;
        return {static_cast<std::uint32_t>(first), 1};
    }
}

// The character at `at` of a table text (not past its end).
template <TextEncoding encoding>
inline Character characterIn(std::string_view text, std::size_t at) {
    return characterAt<encoding>(static_cast<unsigned char>(text[at]), [&](int i) {
        const std::size_t q = at + static_cast<std::size_t>(i);
        return q < text.size() ? static_cast<int>(static_cast<unsigned char>(text[q])) : noByte;
    });
}

inline std::uint64_t pairKey(std::uint32_t first, std::uint32_t second) {
    return static_cast<std::uint64_t>(first) << 32 | second;
}

template <TextEncoding encoding> struct Encoder {
    static constexpr bool oneByteCharacters = encoding == TextEncoding::cp437;

    // The byte of a one-character entry, or -1: in cp437 by the byte; in
    // the other encodings by the character's key, up to arrayKeyLimit.
    std::array<std::int16_t, 256> byteForChar{};
    std::vector<std::int16_t> byteForKey;
    std::unordered_map<std::uint32_t, std::uint8_t> byteForRare; // the keys past those
    // Two one-byte characters: c1 << 8 | c2 -> byte, or -1 (cp437 only).
    std::vector<std::int16_t> byteForPair;
    // Two characters of any length, by pairKey (the other encodings).
    std::unordered_map<std::uint64_t, std::uint8_t> byteForCharacters;
    std::uint8_t lineEnd = blank;
    bool endDeclared = false;
    std::uint8_t endCode = 0;
    // For a search only: the table whose pairs and long entries give a
    // character that no one-byte entry has, as typing it would (an
    // insertion never writes them).
    const CharTable* longerCodes = nullptr;

    explicit Encoder(const TableSet& t) {
        const CharTable& table = t.active;
        byteForChar.fill(-1);
        if (oneByteCharacters)
            byteForPair.assign(65536, -1);
        else
            byteForKey.assign(arrayKeyLimit, -1);
        bool anyOneCharacter = false;
        // Ascending byte values, so the lowest of equal texts wins; bytes
        // without a key take no part.
        for (int b = 0; b < 256; ++b) {
            if (!table.isMapped(static_cast<std::uint8_t>(b))) continue;
            const std::string& text = table.byteText[b];
            if (text.empty()) continue;
            const auto value = static_cast<std::uint8_t>(b);
            const Character first = characterIn<encoding>(text, 0);
            const auto firstLength = static_cast<std::size_t>(first.length);
            if (firstLength == text.size()) {
                anyOneCharacter = true;
                claim(first.key, value);
            } else {
                const Character second = characterIn<encoding>(text, firstLength);
                if (firstLength + static_cast<std::size_t>(second.length) != text.size()) continue;
                if (oneByteCharacters)
                    claimSlot(byteForPair[first.key << 8 | second.key], value);
                else
                    byteForCharacters.emplace(pairKey(first.key, second.key), value);
            }
        }
        // A table without a line-break code gives 00 for a line end.
        if (anyOneCharacter) lineEnd = table.firstLineBreak ? table.firstLineBreak->code : 0;
        if (const auto end = declaredCode(table.firstEnd)) {
            endDeclared = true;
            endCode = *end;
        }
        for (std::uint32_t c = 0; c < 256; ++c) {
            const int b = byteFor(c);
            byteOrBlank[c] = b >= 0 ? static_cast<std::uint8_t>(b) : blank;
            byteMissing[c] = b < 0;
        }
    }

    // For a character of one byte (any in cp437, below 80 in the others):
    // the byte it gives, blank when it has none, and whether it has none.
    std::array<std::uint8_t, 256> byteOrBlank{};
    std::array<std::uint8_t, 256> byteMissing{};

    static void claimSlot(std::int16_t& slot, std::uint8_t value) {
        if (slot < 0) slot = value;
    }
    void claim(std::uint32_t key, std::uint8_t value) {
        if (oneByteCharacters)
            claimSlot(byteForChar[key], value);
        else if (key < arrayKeyLimit)
            claimSlot(byteForKey[key], value);
        else
            byteForRare.emplace(key, value);
    }

    // The byte for one character: its entry's, or -1 when none has it.
    int byteFor(std::uint32_t key) const {
        int b;
        if (oneByteCharacters) {
            b = byteForChar[key];
        } else if (key < arrayKeyLimit) {
            b = byteForKey[key];
        } else {
            const auto it = byteForRare.find(key);
            b = it == byteForRare.end() ? -1 : it->second;
        }
        return b;
    }

    // The key of the first pair of hex digits whose text is `text`, else
    // of the first long entry's; empty without longerCodes or without one.
    std::span<const std::uint8_t> longerCodeFor(std::string_view text) const {
        if (longerCodes == nullptr) return {};
        if (const auto pair = longerCodes->firstPairWithText(text)) {
            const PairEntry& entry = longerCodes->pairs[*pair];
            if (entry.keyForm == KeyForm::hexDigits) return entry.pairKey;
        }
        for (const LongEntry& entry : longerCodes->longEntries)
            if (entry.text == text) return entry.key;
        return {};
    }

    // The byte for two characters taken together, or -1.
    int byteForTwo(std::uint32_t first, std::uint32_t second) const {
        if (oneByteCharacters) return byteForPair[first << 8 | second];
        if (byteForCharacters.empty()) return -1;
        const auto it = byteForCharacters.find(pairKey(first, second));
        return it == byteForCharacters.end() ? -1 : it->second;
    }
};

// What a run of held bytes gave: how many bytes it read and wrote, the
// characters without an entry (the first at firstAt, firstLength bytes
// long, on line firstLine), the end codes, and the line after it.
struct HeldRun {
    std::size_t read = 0, written = 0;
    std::size_t withoutCode = 0, firstAt = 0, firstLength = 0, firstLine = 0;
    std::size_t endMarks = 0, line = 0;
};

} // namespace classic_encoding
} // namespace quibex
