// page_view.cpp: one page row, 16 bytes as hex beside their decoded text.
// A pair entry that starts in the last column borrows the look-ahead byte,
// which is shown again as the first byte of the next row. Texts too long
// for the row are cut at column 80, so the page keeps its 18 rows.
#include "view/page_view.h"

#include <string>

#include "console/cp437.h"
#include "tables/hex.h"

namespace quibex {
namespace {

// Writes text but never past column 80.
void writeClipped(Screen& s, std::string_view text) {
    for (char ch : text) {
        if (s.cursorColumn > Screen::columns) return;
        writeGlyph(s, cp437Glyph(static_cast<std::uint8_t>(ch)));
    }
}

void piece(Screen& s, std::string_view text, TextColour fg, TextColour bg) {
    setColour(s, fg, bg);
    writeClipped(s, text);
    setColour(s, lightGrey, black);
}

// Colour of a mapped byte's text by its length.
TextColour lengthColour(std::size_t length) {
    switch (length) {
    case 1:
        return red;
    case 2:
        return lightRed;
    case 3:
        return magenta;
    default:
        return lightMagenta;
    }
}

// The highlighted cell is white on light grey.
TextColour foreground(bool lit, TextColour colour) {
    return lit ? white : colour;
}
TextColour background(bool lit) {
    return lit ? lightGrey : black;
}

} // namespace

void drawRow(Screen& s, const TableSet& tables, std::span<const std::uint8_t, 16> row,
             std::uint8_t lookAhead, int highlightColumn) {
    const CharTable& table = tables.active;
    piece(s, "[", red, black);
    for (int c = 1; c <= 16; ++c) {
        const bool lit = c == highlightColumn;
        piece(s, byteHex(row[c - 1]), foreground(lit, lightGrey), background(lit));
    }
    piece(s, "] ", red, black);

    for (int c = 1; c <= 16; ++c) {
        const std::uint8_t b = row[c - 1];
        const std::uint8_t n = c < 16 ? row[c] : lookAhead;
        const bool lit = c == highlightColumn;
        if (const PairEntry* pair = findPairByBytes(tables, b, n)) {
            const bool pairLit = lit || c + 1 == highlightColumn;
            piece(s, pair->pairText, white, background(pairLit));
            ++c; // the second byte is part of this text
            continue;
        }
        if (isLineBreakCode(tables, b)) {
            piece(s, table.byteText[b], foreground(lit, yellow), background(lit));
        } else if (isEndCode(tables, b)) {
            piece(s, table.byteText[b], white, background(lit));
        } else if (table.isMapped(b)) {
            const std::string& text = table.byteText[b];
            if (!text.empty())
                piece(s, text, foreground(lit, lengthColour(text.size())), background(lit));
        } else {
            piece(s, "#", foreground(lit, lightGrey), background(lit));
        }
    }
}

} // namespace quibex
