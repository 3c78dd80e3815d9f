// modern_decoder_runs.h: the modern decoder's fast reading of runs of
// characters straight from the bytes held in memory, checked against the
// rules of modern_decoder.cpp, which includes it so that the run is
// compiled beside the moves that call it.
#pragma once

#include "scripts/modern_decoder.h"

#include <algorithm>
#include <cstring>

namespace quibex::modern_decoding {

// Decodes the run of characters from `p` whose bytes are all held: texts,
// pairs, long entries, line breaks, control codes with their arguments and
// the ends of strings after which another starts before `end`. Returns
// where it stopped: at the end of the range, at the end code of the last
// string the range starts, or at a character that the full rules decode.
// Without `throughEnds` it stops at every end code, for the full rules to
// tell the string's end.
inline FilePosition decodeRun(const ModernDecoder& d, HeldBytes& bytes, FilePosition p,
                              FilePosition end, ScriptBlock& out, bool throughEnds = true) {
    const char* const pool = d.pool.data();
    const RunPiece* const pieces = d.runPieces.data();
    // How far after a character's first byte a run may look.
    const auto ahead = static_cast<FilePosition>(std::max<std::size_t>(d.keys.longestLongKey(), 2));
    for (;;) {
        if (bytes.at(p) == noByte) return p;
        const ByteWindow::Held& held = bytes.held();
        const std::uint8_t* const heldEnd = held.data + held.count;
        const FilePosition last =
            std::min(end, held.first + static_cast<FilePosition>(held.count) - ahead);
        if (p > last) return p;
        const std::uint8_t* const from = held.data + (p - held.first);
        const std::uint8_t* q = from;
        const std::uint8_t* const qLast = held.data + (last - held.first);
        const std::ptrdiff_t lastEnd = end - 2 - held.first; // a string starts after it
        char* w = out.cursor();
        char* const wLimit = out.limit();
        while (q <= qLast && w < wLimit) {
            const std::uint32_t row = d.runRow[q[0]];
            if (row & ModernDecoder::specialRow) [[unlikely]] {
                if (row & ModernDecoder::longRow) {
                    std::size_t length = 0;
                    const int entry = longestEntryIn(d.keys, q, length);
                    if (entry >= 0) {
                        const Piece text = d.longText[static_cast<std::size_t>(entry)];
                        if (text.length > ModernDecoder::runTextLimit) break;
                        w = copyText(w, pool + text.offset, text.length);
                        q += length;
                        continue;
                    }
                    // No long entry: a pair or the byte's own text.
                } else if (row & ModernDecoder::controlRow) {
                    const int arguments = d.arguments[q[0]];
                    if (heldEnd - q <= arguments) break;
                    const Piece label = d.written[q[0]];
                    w = copyText(w, pool + label.offset, label.length);
                    for (int i = 1; i <= arguments; ++i, w += 5)
                        std::memcpy(w, d.rawMark8[q[i]].data(), 8);
                    q += 1 + arguments;
                    continue;
                } else if ((row & ModernDecoder::endRow) && throughEnds &&
                           q - held.data <= lastEnd) {
                    const Piece close = d.endWritten[q[0]];
                    w = copyText(w, pool + close.offset, close.length);
                    ++q;
                    continue;
                } else {
                    break;
                }
            }
            RunPiece piece;
            unsigned width = 1;
            if (row & ModernDecoder::pairRow) {
                piece = pieces[(row & ModernDecoder::rowMask) + q[1]];
                if (piece.width == 0) [[unlikely]]
                    break;
                width = 2;
            } else {
                piece = pieces[row & ModernDecoder::rowMask];
            }
            w = copyText(w, pool + piece.offset, piece.length);
            q += width;
        }
        p += q - from;
        const bool full = w >= wLimit;
        out.moveTo(w);
        if (!full) return p;
    }
}

} // namespace quibex::modern_decoding
