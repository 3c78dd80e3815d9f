// screen.cpp: the cursor, wrapping, line-end and scrolling rules of the
// text screen.
#include "console/screen.h"

#include "console/cp437.h"

namespace quibex {
namespace {

void blankRow(Screen& s, int row) {
    for (int c = 1; c <= Screen::columns; ++c)
        s.at(row, c) = Cell{U' ', s.fg, s.bg};
    ++s.generation;
}

void scrollRegionUp(Screen& s) {
    for (int r = s.regionTop; r < s.regionBottom; ++r) {
        for (int c = 1; c <= Screen::columns; ++c)
            s.at(r, c) = s.at(r + 1, c);
        ++s.generation;
    }
    blankRow(s, s.regionBottom);
}

void putGlyph(Screen& s, char32_t glyph) {
    if (s.cursorColumn > Screen::columns) lineEnd(s);
    s.at(s.cursorRow, s.cursorColumn) = Cell{glyph, s.fg, s.bg};
    ++s.generation;
    ++s.cursorColumn;
}

} // namespace

void lineEnd(Screen& s) {
    s.cursorColumn = 1;
    const bool onRegionBottom = s.cursorRow == s.regionBottom;
    const bool onFixedLastRow = s.cursorRow == Screen::rows && s.regionBottom < Screen::rows;
    if (onRegionBottom || onFixedLastRow) {
        scrollRegionUp(s);
        s.cursorRow = s.regionBottom;
    } else if (s.cursorRow < Screen::rows) {
        ++s.cursorRow;
    }
    ++s.generation;
}

void clearScreen(Screen& s) {
    for (int r = s.regionTop; r <= s.regionBottom; ++r)
        blankRow(s, r);
    s.cursorRow = s.regionTop;
    s.cursorColumn = 1;
}

void setPosition(Screen& s, int row, int column) {
    s.cursorRow = row < 1 ? 1 : (row > Screen::rows ? Screen::rows : row);
    s.cursorColumn = column < 1 ? 1 : (column > Screen::columns ? Screen::columns : column);
    ++s.generation;
}

void setColour(Screen& s, int foreground) {
    s.fg = static_cast<std::uint8_t>(foreground & 15);
}

void setColour(Screen& s, int foreground, int background) {
    s.fg = static_cast<std::uint8_t>(foreground & 15);
    s.bg = static_cast<std::uint8_t>(background & 7);
}

void writeText(Screen& s, std::string_view cp437) {
    for (char ch : cp437) {
        const auto b = static_cast<std::uint8_t>(ch);
        if (b == 13)
            lineEnd(s);
        else
            putGlyph(s, cp437Glyph(b));
    }
}

void blankToRowEnd(Screen& s) {
    if (s.cursorColumn > Screen::columns) return;
    Cell* cell = &s.at(s.cursorRow, s.cursorColumn);
    for (; s.cursorColumn <= Screen::columns; ++s.cursorColumn)
        *cell++ = Cell{U' ', s.fg, s.bg};
    ++s.generation;
}

void writeLine(Screen& s, std::string_view cp437) {
    writeText(s, cp437);
    lineEnd(s);
}

void writeGlyph(Screen& s, char32_t glyph) {
    putGlyph(s, glyph);
}

void setScrollingRegion(Screen& s, int top, int bottom) {
    if (top < 1) top = 1;
    if (bottom > Screen::rows) bottom = Screen::rows;
    if (bottom < top) bottom = top;
    s.regionTop = top;
    s.regionBottom = bottom;
    s.cursorRow = top;
    s.cursorColumn = 1;
    ++s.generation;
}

void resetScrollingRegion(Screen& s) {
    setScrollingRegion(s, 1, Screen::rows);
}

std::string rowText(const Screen& s, int row) {
    std::string out;
    for (int c = 1; c <= Screen::columns; ++c)
        out += utf8Encode(s.at(row, c).glyph);
    return out;
}

std::string screenText(const Screen& s) {
    std::string out;
    for (int r = 1; r <= Screen::rows; ++r)
        out += rowText(s, r) + "|\n";
    return out;
}

namespace {
char hexDigit(int v) {
    return "0123456789ABCDEF"[v & 15];
}
} // namespace

std::string foregroundRow(const Screen& s, int row) {
    std::string out;
    for (int c = 1; c <= Screen::columns; ++c)
        out += hexDigit(s.at(row, c).fg);
    return out;
}

std::string backgroundRow(const Screen& s, int row) {
    std::string out;
    for (int c = 1; c <= Screen::columns; ++c)
        out += hexDigit(s.at(row, c).bg);
    return out;
}

} // namespace quibex
