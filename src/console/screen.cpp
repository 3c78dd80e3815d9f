// screen.cpp: the cursor, wrapping, line-end and scrolling rules of the
// text screen.
#include "console/screen.h"

#include "text/cp437.h"
#include "text/numbers.h"
#include "text/utf8.h"

namespace quibex {
namespace {

// Cell's default width of 1 also ends any wide glyph on the row, so no half of one survives.
void blankRow(Screen& s, int row) {
    for (int c = 1; c <= Screen::columns; ++c)
        s.at(row, c) = Cell{U' ', s.fg, s.bg};
    ++s.generation;
}

// Copies from the top down, so each row is read before it is overwritten; the other direction
// would spread the bottom row over the whole region. A one-row region skips the loop and is just
// blanked. The cursor is left to lineEnd.
void scrollRegionUp(Screen& s) {
    for (int r = s.regionTop; r < s.regionBottom; ++r) {
        for (int c = 1; c <= Screen::columns; ++c)
            s.at(r, c) = s.at(r + 1, c);
        ++s.generation;
    }
    blankRow(s, s.regionBottom);
}

// Before a cell is written: the wide glyph it belongs to loses its other
// half, which becomes a blank in that glyph's colours.
void breakWideGlyphAt(Screen& s, int row, int column) {
    // This cell keeps its old width here, so the caller must overwrite it straight away.
    Cell& cell = s.at(row, column);
    if (cell.width == 0 && column > 1 && s.at(row, column - 1).width == 2) {
        Cell& owner = s.at(row, column - 1);
        owner.glyph = U' ';
        owner.width = 1;
    } else if (cell.width == 2 && column < Screen::columns && s.at(row, column + 1).width == 0) {
        Cell& covered = s.at(row, column + 1);
        covered.glyph = U' ';
        covered.width = 1;
    }
}

// Wrapping is put off: a glyph in column 80 leaves the cursor at 81, and the line ends only when
// the next glyph comes, so filling the last row doesn't scroll by itself.
void putGlyph(Screen& s, char32_t glyph) {
    const int width = glyph < 0x1100 ? 1 : glyphWidth(glyph);
    // Width 1 at column 81 gives 81 and wraps. Width 2 fits at column 79 (80) but wraps at 80
    // (81), with nothing written in column 80.
    if (s.cursorColumn + width - 1 > Screen::columns) lineEnd(s);
    const int row = s.cursorRow, column = s.cursorColumn;
    breakWideGlyphAt(s, row, column);
    if (width == 2) {
        // The second cell may be the first half of another wide glyph, whose covered cell must
        // then be blanked too.
        breakWideGlyphAt(s, row, column + 1);
        s.at(row, column) = Cell{glyph, s.fg, s.bg, 2};
        s.at(row, column + 1) = Cell{U' ', s.fg, s.bg, 0};
    } else {
        s.at(row, column) = Cell{glyph, s.fg, s.bg, 1};
    }
    ++s.generation;
    s.cursorColumn += width;
}

} // namespace

int glyphWidth(char32_t c) {
    // East Asian Wide and Fullwidth ranges.
    struct Range {
        char32_t first, last;
    };
    // The search below needs these ranges in ascending order without overlap.
    static constexpr Range wide[] = {
        {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
        {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
        {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
        {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
        {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
        {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
        {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
        {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
        {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
        {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
        {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
        {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
        {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
        {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251}, {0x1F300, 0x1F320},
        {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA},
        {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E},
        {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E},
        {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4},
        {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2},
        {0x1F6D5, 0x1F6D7}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB},
        {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAFF},
        {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
    };
    if (c < 0x1100) return 1;
    std::size_t lo = 0, hi = std::size(wide);
    // Candidates run from lo up to, but not including, hi. A value in a gap, such as 0x303F
    // between 0x303E and 0x3041, empties that span and has width 1.
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (c < wide[mid].first)
            hi = mid;
        else if (c > wide[mid].last)
            lo = mid + 1;
        else
            return 2;
    }
    return 1;
}

void lineEnd(Screen& s) {
    s.cursorColumn = 1;
    // With the region at 1-24, row 10 goes to 11, row 24 scrolls and stays, and row 25 scrolls the
    // region and brings the cursor back to 24. Below a shorter region the cursor steps down until
    // it reaches row 25.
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

// Rows outside the region keep their cells. The generation is raised by blankRow, which also
// covers the cursor move.
void clearScreen(Screen& s) {
    for (int r = s.regionTop; r <= s.regionBottom; ++r)
        blankRow(s, r);
    s.cursorRow = s.regionTop;
    s.cursorColumn = 1;
}

// Clamps instead of refusing: (0, 90) gives row 1, column 80. The region is ignored, so a row
// outside it can be reached.
void setPosition(Screen& s, int row, int column) {
    s.cursorRow = row < 1 ? 1 : (row > Screen::rows ? Screen::rows : row);
    s.cursorColumn = column < 1 ? 1 : (column > Screen::columns ? Screen::columns : column);
    ++s.generation;
}

// Only cells written later take the colour, so the generation stays as it is.
void setColour(Screen& s, TextColour foreground) {
    s.fg = static_cast<std::uint8_t>(foreground & 15);
}

void setColour(Screen& s, TextColour foreground, TextColour background) {
    s.fg = static_cast<std::uint8_t>(foreground & 15);
    // Backgrounds keep three bits: yellow (14) becomes brown (6).
    s.bg = static_cast<std::uint8_t>(background & 7);
}

void writeText(Screen& s, std::string_view cp437) {
    for (char ch : cp437) {
        const auto b = static_cast<std::uint8_t>(ch);
        // After text that fills column 80 the cursor waits at 81, so a 13 gives one line end and
        // no empty row.
        if (b == 13)
            lineEnd(s);
        else
            putGlyph(s, cp437Glyph(b));
    }
}

void blankToRowEnd(Screen& s) {
    // Column 81 would index the next row's first cell, or lie past the array on row 25.
    if (s.cursorColumn > Screen::columns) return;
    // One check is enough, since every later cell of the row is overwritten.
    breakWideGlyphAt(s, s.cursorRow, s.cursorColumn);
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

// Here 13 is no line end, unlike in writeText; it goes to putGlyph like any other value.
void writeGlyphs(Screen& s, std::u32string_view glyphs) {
    for (char32_t g : glyphs)
        putGlyph(s, g);
}

void writeUtf8(Screen& s, std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size();) {
        const Utf8Character c = decodeUtf8(utf8, i);
        i += c.length;
        if (c.value == 13)
            lineEnd(s);
        else
            putGlyph(s, c.value);
    }
}

void setScrollingRegion(Screen& s, int top, int bottom) {
    if (top < 1) top = 1;
    if (bottom > Screen::rows) bottom = Screen::rows;
    // Top wins over bottom: (10, 5) becomes the single row 10, while (0, 30) becomes 1-25.
    if (bottom < top) bottom = top;
    s.regionTop = top;
    s.regionBottom = bottom;
    s.cursorRow = top;
    s.cursorColumn = 1;
    ++s.generation;
}

// Row 25 joins the region, so a line end on row 24 then moves to 25 instead of scrolling.
void resetScrollingRegion(Screen& s) {
    setScrollingRegion(s, 1, Screen::rows);
}

std::string rowText(const Screen& s, int row) {
    std::string out;
    for (int c = 1; c <= Screen::columns; ++c)
        if (s.at(row, c).width != 0) out += utf8Encode(s.at(row, c).glyph);
    return out;
}

std::string screenText(const Screen& s) {
    std::string out;
    for (int r = 1; r <= Screen::rows; ++r)
        out += rowText(s, r) + "|\n";
    return out;
}

// Covered cells count too, so digits match columns even where rowText has fewer characters.
std::string foregroundRow(const Screen& s, int row) {
    std::string out;
    for (int c = 1; c <= Screen::columns; ++c)
        out += hexDigitText(s.at(row, c).fg);
    return out;
}

std::string backgroundRow(const Screen& s, int row) {
    std::string out;
    for (int c = 1; c <= Screen::columns; ++c)
        out += hexDigitText(s.at(row, c).bg);
    return out;
}

} // namespace quibex
