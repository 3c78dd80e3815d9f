// modern_decoder.h: extraction through a table of the modern format,
// behind extraction.h. At each byte the codes come first (an end code ends
// the string, a line-break code writes its label and a line end, a control
// code its label and its argument bytes as raw-byte marks); then the
// longest entry whose bytes are there; a byte that starts none is a
// raw-byte mark. No byte of the range is left out.
//
// As with classic tables, runs of characters whose bytes are all held in
// memory are decoded straight into the output block
// (modern_decoder_runs.h); a character near the end of the held bytes,
// or with a text too long for a run, is decoded one at a time through the
// byte window (modern_decoder.cpp), by the rules the runs are tested
// against.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "scripts/extraction.h"
#include "scripts/script_block.h"
#include "tables/byte_trie.h"

namespace quibex {

// As extractScript, for a modern active table: strings end at any of its
// end codes, which write their labels ("<END>" without one) and then a line
// end unless the label ends with one; line-break codes write their label
// and a line end; control codes their label ("<$HH>" without one) and each
// argument byte as "<$HH>"; the longest entry at each byte gives the text;
// a byte that starts no entry is "<$HH>". A string cut off by the range is
// closed as the first end code closes one. The range is already clamped to
// the file.
void extractModernScript(const TableSet& tables, const ByteSource& source, FilePosition start,
                         FilePosition end, const ScriptSink& sink,
                         const ExtractionOptions& options);

namespace modern_decoding {

inline constexpr int noByte = ByteWindow::noByte;

// A character of a run: its text and its bytes (0 for a first byte of
// pairs that has no pair with the byte after it).
struct RunPiece {
    std::uint32_t offset = 0;
    std::uint16_t length = 0;
    std::uint16_t width = 1;
};

// What the table gives extraction, by byte, with every text in one pool.
struct ModernDecoder : TextPool {
    // Bytes readable past the end of any text of the pool.
    static constexpr std::size_t slack = 16;
    // The longest text a run copies.
    static constexpr std::size_t runTextLimit = 4096;
    static constexpr int runArgumentLimit = 16;

    enum class Kind : std::uint8_t { text, end, lineBreak, control };
    std::array<Kind, 256> kind{};
    std::array<int, 256> arguments{};
    std::array<Piece, 256> written{};    // text, label, or raw-byte mark
    std::array<Piece, 256> endWritten{}; // what an end code closes its string with
    std::array<Piece, 256> raw{};
    Piece firstEndClose; // closes a string cut off by the range
    std::array<bool, 256> startsLong{};
    std::array<bool, 256> startsPair{};  // the first byte of a pair found by its bytes
    const ByteTrie& keys;                // the table's, for the long entries
    std::vector<Piece> longText;         // by long entry
    std::vector<std::uint32_t> pairSlot; // b1 << 8 | b2 -> 1 + pair index, 0: none
    std::vector<Piece> pairText;         // by pair

    // For runs: runRow[b] holds the index of the byte's piece in its low
    // bits (its own, or the row of 256 pieces of the pairs it starts) and
    // says what else it is.
    static constexpr std::uint32_t pairRow = 1u << 24, longRow = 1u << 25, controlRow = 1u << 26,
                                   endRow = 1u << 27, outOfRuns = 1u << 28;
    static constexpr std::uint32_t rowMask = pairRow - 1;
    static constexpr std::uint32_t specialRow = longRow | controlRow | endRow | outOfRuns;
    std::array<std::uint32_t, 256> runRow{};
    std::vector<RunPiece> runPieces;
    std::array<std::array<char, 8>, 256> rawMark8{}; // raw-byte marks; five bytes count

    explicit ModernDecoder(const TableSet& t);
    void buildRuns();
};

// Copies a text of the pool to `w`, which has room for it and `slack` more.
inline char* copyText(char* w, const char* text, std::size_t length) {
    std::memcpy(w, text, ModernDecoder::slack);
    if (length > ModernDecoder::slack) std::memcpy(w, text, length);
    return w + length;
}

// The long entry with the longest key that the bytes at `bytes` start, or
// -1, of which the longest key of a long entry can be read; `length` gets
// its key's length.
inline int longestEntryIn(const ByteTrie& keys, const std::uint8_t* bytes, std::size_t& length) {
    std::uint32_t node = 0;
    int found = -1;
    for (std::size_t k = 0; k < keys.longestLongKey(); ++k) {
        node = keys.next(node, bytes[k]);
        if (node == 0) break;
        if (const int entry = keys.longEntry(node); entry >= 0) {
            found = entry;
            length = k + 1;
        }
    }
    return found;
}

// Decodes the character at `p` (not an end code) through the window;
// returns the position after it.
FilePosition decodeCharacter(const ModernDecoder& d, HeldBytes& bytes, FilePosition p,
                             ScriptBlock& out);

} // namespace modern_decoding
} // namespace quibex
