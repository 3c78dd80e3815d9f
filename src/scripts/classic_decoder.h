// classic_decoder.h: extraction through a table of the classic format,
// behind extraction.h. Each byte is decoded by its one-byte entry first
// and only then, when it has none, as the first byte of a two-byte entry;
// line-break codes become CR LF, unmapped bytes and control codes with
// their arguments become raw-byte marks, and a voiced or semi-voiced mark
// byte changes the second byte of the entry text before or after it. No
// byte of the range is lost: a mark that has no entry text to change (a
// raw-byte mark, a line break, a control code, another mark byte, a text
// too short or whose byte would pass FF, the end of the range) is written
// as its own raw-byte mark, and a control code or a mark byte never starts
// a two-byte entry. Every lookup is an index built once per run.
//
// Most characters of a script are a text and nothing more: no mark waits
// for them, none follows them, they are no control code. A run of those is
// decoded straight from the bytes held in memory into the output block
// (classic_decoder_runs.h), one table lookup a character; every other
// character takes the full rules, one at a time (classic_decoder.cpp),
// which is what the runs are tested against.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "scripts/extraction.h"
#include "scripts/script_block.h"

namespace quibex {

// As extractScript, for a classic active table; the range already clamped
// to the file.
void extractClassicScript(const TableSet& tables, const ByteSource& source, FilePosition start,
                          FilePosition end, const ScriptSink& sink,
                          const ExtractionOptions& options);

namespace classic_decoding {

inline constexpr int noByte = ByteWindow::noByte;

// What a character of a run writes and how many bytes it takes; `room`
// tells whether a mark after it changes its text: 0 when it cannot (no
// entry text, or shorter than two bytes), otherwise how much its second
// byte may grow plus one, at most 3.
struct RunPiece {
    std::uint32_t offset = 0;
    std::uint16_t length = 0;
    std::uint8_t width = 1;
    std::uint8_t room = 0;
};

// Everything the decoder asks of the table, as arrays indexed by byte,
// with every text it writes in one pool.
struct Decoder : TextPool {
    // Bytes readable past the end of any piece, so short pieces can be
    // copied in one fixed-size move.
    static constexpr std::size_t slack = 16;
    // The longest text a run copies; a byte with a longer text (or that
    // starts a pair with one) takes the full rules.
    static constexpr std::size_t runTextLimit = 4096;

    // The text of a byte that starts no pair: CR LF for a line-break code,
    // its one-byte entry's text, or its raw-byte mark (nothing while
    // unmapped bytes are hidden).
    std::array<Piece, 256> single{};
    std::array<Piece, 256> raw{}; // the byte's raw-byte mark
    // b1 << 8 | b2 -> 1 + the index of the first pair with that key, 0: none.
    std::vector<std::uint32_t> pairSlot;
    std::vector<std::uint32_t> pairStart; // pair i's text is pool[pairStart[i], pairStart[i + 1])
    // Pair i has an empty text and writes its bytes' raw-byte marks, which
    // no mark byte changes.
    std::vector<bool> pairRaw;
    Piece empty;
    std::array<int, 256> controlArguments{}; // -1: not a control code
    // Whether a mark can change the byte's text: it has a one-byte entry
    // and is no line break, control code or mark byte.
    std::array<bool, 256> entryText{};
    // Per byte + 1 (so that noByte has a place): is it a control code, a
    // mark, the first byte of some pair that it may start (it has no
    // one-byte entry and is no control code or mark byte).
    static constexpr std::uint8_t controlBit = 1, markBit = 2, pairBit = 4;
    std::array<std::uint8_t, 257> flags{};
    // Per byte + 1: what a mark byte adds to a text, 1 for the voiced mark,
    // 2 for the semi-voiced one; a byte that is both codes is the voiced.
    std::array<std::uint8_t, 257> markAmount{};
    std::uint8_t nextMarkMask = 0; // markBit when a mark after a character counts
    // The end code, or a value no byte has when the table declares none.
    int stopChar = 256;
    bool hideUnmapped = false;

    // For runs. The pieces of a byte: runPieces[b] for a byte that starts
    // no pair, runPieces[row + b2] for a pair's first byte and the byte
    // after it (the pair's text; width 0 when there is no such pair, which
    // the full rules decode).
    // runRow[b] holds that row (or b) in its low bits and says what else
    // the byte is: a pair's first byte, a control code whose arguments a
    // run writes, the end code, or a byte that takes the full rules (a mark
    // byte, a text too long, a control code with many arguments).
    static constexpr std::uint32_t pairRow = 1u << 24, controlRow = 1u << 25, stopRow = 1u << 26,
                                   outOfRuns = 1u << 27;
    static constexpr std::uint32_t rowMask = pairRow - 1;
    static constexpr std::uint32_t specialRow = controlRow | stopRow | outOfRuns;
    static constexpr int runArgumentLimit = 16;
    std::array<std::uint32_t, 256> runRow{};
    std::vector<RunPiece> runPieces;
    // Per byte: what it adds to the text before it as a mark after a
    // character, 0 when it is none.
    std::array<std::uint8_t, 256> markAfter{};
    // Raw-byte marks in eight bytes each, for fixed-size moves; five count.
    std::array<std::array<char, 8>, 256> rawMark{};

    explicit Decoder(const TableSet& t);
    void buildRuns();

    Piece pairText(std::uint32_t slot) const {
        return Piece{pairStart[slot - 1], pairStart[slot] - pairStart[slot - 1]};
    }
    std::uint32_t pairAt(int b1, int b2) const {
        return pairSlot[static_cast<std::size_t>(b1 << 8 | b2)];
    }
};

// Decodes the character at `p` by every rule; returns the position after
// it (and after its marks and arguments). `pending` is the mark byte that
// waits for the next character, or noByte.
FilePosition decodeCharacter(const Decoder& d, HeldBytes& bytes, FilePosition p, int& pending,
                             ScriptBlock& out);

} // namespace classic_decoding
} // namespace quibex
