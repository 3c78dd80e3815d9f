// classic_decoder_runs.h: the classic decoder's fast reading of runs of
// plain characters straight from the bytes held in memory, checked against
// the step-by-step rules of classic_decoder.cpp, which includes it so
// that the run is compiled beside the moves that call it.
#pragma once

#include "scripts/classic_decoder.h"

#include <algorithm>
#include <cstring>

namespace quibex::classic_decoding {

// Decodes the run of characters from `p` that need no mark waiting before
// them, no control code with a mark after it and no byte past the bytes
// held in memory: texts, pairs, marks after them, control codes with their
// arguments and string ends. Returns where it stopped: at the end of the
// range, at the end code of the last string the range starts, or at a
// character that takes the full rules (the next byte may be any of those).
// Without `throughEnds` it stops at every end code, for the full rules to
// tell the string's end.
inline FilePosition decodeRun(const Decoder& d, HeldBytes& bytes, FilePosition p, FilePosition end,
                              ScriptBlock& out, bool throughEnds = true) {
    const char* const pool = d.pool.data();
    const RunPiece* const pieces = d.runPieces.data();
    static constexpr char endLine[8] = "<END>\r\n";
    for (;;) {
        if (bytes.at(p) == noByte) return p;
        const ByteWindow::Held& held = bytes.held();
        const std::uint8_t* const heldEnd = held.data + held.count;
        // A character, its second byte and the byte after them are held.
        const FilePosition last =
            std::min(end, held.first + static_cast<FilePosition>(held.count) - 3);
        if (p > last) return p;
        const std::uint8_t* const from = held.data + (p - held.first);
        const std::uint8_t* q = from;
        const std::uint8_t* const qLast = held.data + (last - held.first);
        // The last string end at which a run goes on: a string starts after
        // it only while that is before `end`.
        const std::ptrdiff_t lastStop = end - 2 - held.first;
        char* w = out.cursor();
        char* const wLimit = out.limit();
        while (q <= qLast && w < wLimit) {
            const std::uint32_t row = d.runRow[q[0]];
            if (row & Decoder::specialRow) [[unlikely]] {
                if (row & Decoder::controlRow) {
                    const int arguments = d.controlArguments[q[0]];
                    if (heldEnd - q < arguments + 2) break;
                    // A mark after a control code without arguments is
                    // kept as a raw byte by the full rules.
                    if (arguments == 0 && d.markAfter[q[1]]) break;
                    if (!d.hideUnmapped) {
                        for (int i = 0; i <= arguments; ++i, w += 5)
                            std::memcpy(w, d.rawMark[q[i]].data(), 8);
                    }
                    q += 1 + arguments;
                    continue;
                }
                if ((row & Decoder::stopRow) && throughEnds && q - held.data <= lastStop) {
                    std::memcpy(w, endLine, 8);
                    w += 7;
                    ++q;
                    continue;
                }
                break;
            }
            RunPiece piece;
            unsigned width = 1;
            if (row & Decoder::pairRow) {
                piece = pieces[(row & Decoder::rowMask) + q[1]];
                if (piece.width == 0) [[unlikely]]
                    break;
                width = 2;
            } else {
                piece = pieces[row];
            }
            std::memcpy(w, pool + piece.offset, Decoder::slack);
            if (piece.length > Decoder::slack) std::memcpy(w, pool + piece.offset, piece.length);
            if (const std::uint8_t amount = d.markAfter[q[width]]) [[unlikely]] {
                // The mark changes the text's second byte, or is kept as a
                // raw byte after it.
                if (amount < piece.room) {
                    w[1] = static_cast<char>(static_cast<unsigned char>(w[1]) + amount);
                    w += piece.length;
                } else {
                    w += piece.length;
                    if (!d.hideUnmapped) {
                        std::memcpy(w, d.rawMark[q[width]].data(), 8);
                        w += 5;
                    }
                }
                ++q;
            } else {
                w += piece.length;
            }
            q += width;
        }
        p += q - from;
        const bool full = w >= wLimit;
        out.moveTo(w);
        if (!full) return p;
    }
}

} // namespace quibex::classic_decoding
