// screen.h: the 80 x 25 text screen as a plain cell model.
// Every console operation of the program writes into this record; the
// terminal backend only copies it to the real terminal. It knows nothing of
// input or of any terminal.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quibex {

// The 16 text colours, by their numbers.
enum TextColour : std::uint8_t {
    black,
    blue,
    green,
    cyan,
    red,
    magenta,
    brown,
    lightGrey,
    darkGrey,
    lightBlue,
    lightGreen,
    lightCyan,
    lightRed,
    lightMagenta,
    yellow,
    white,
};

// A cell holds one glyph. A wide glyph (a kana, a kanji) covers two cells:
// its own, of width 2, and the next one, of width 0, which shows nothing of
// its own.
struct Cell {
    char32_t glyph = U' ';
    std::uint8_t fg = lightGrey, bg = black;
    std::uint8_t width = 1;
    bool operator==(const Cell&) const = default;
};

// The cells a glyph takes on a terminal: 2 for East Asian wide and
// full-width characters, 1 for every other one.
int glyphWidth(char32_t glyph);

struct Screen {
    static constexpr int rows = 25, columns = 80;
    std::array<Cell, rows * columns> cells{};
    int cursorRow = 1, cursorColumn = 1;  // 1-based; column 81 = after column 80
    int regionTop = 1, regionBottom = 24; // until the first reset
    std::uint8_t fg = lightGrey, bg = black;
    // Grows on every change; lets a backend skip presenting an unchanged model.
    std::uint64_t generation = 0;

    Cell& at(int row, int column) { return cells[(row - 1) * columns + (column - 1)]; }
    const Cell& at(int row, int column) const { return cells[(row - 1) * columns + (column - 1)]; }
};

// Blanks every cell of the scrolling region in the current colours and puts
// the text cursor on the region's first row, column 1.
void clearScreen(Screen& s);
void setPosition(Screen& s, int row, int column);
void setColour(Screen& s, TextColour foreground);
void setColour(Screen& s, TextColour foreground, TextColour background);
// Writes code page 437 text at the text cursor; character 13 is a line end.
void writeText(Screen& s, std::string_view cp437);
// As writeText, then a line end.
void writeLine(Screen& s, std::string_view cp437);
// Writes Unicode glyphs as they are (echo of typed characters that code page
// 437 cannot hold, such as those of a file name). A wide glyph that would
// cross column 80 goes to the next line, as on a terminal; a glyph written
// over half of a wide one blanks its other half.
void writeGlyph(Screen& s, char32_t glyph);
// Writes decoded text (table texts in the dialogues and menus).
void writeGlyphs(Screen& s, std::u32string_view glyphs);
// Writes UTF-8 text as its characters (file names as the terminal gave
// them); a byte that starts no valid sequence shows U+FFFD. Character 13 is
// a line end, as in writeText.
void writeUtf8(Screen& s, std::string_view utf8);
void lineEnd(Screen& s);
// Blanks the text cursor's row from the cursor to column 80 in the current
// colours; the cursor stays after column 80.
void blankToRowEnd(Screen& s);
void setScrollingRegion(Screen& s, int top, int bottom);
void resetScrollingRegion(Screen& s);

// The 25 rows as UTF-8 text, each row followed by "|" and a newline, so
// trailing blanks show. The cell a wide glyph covers adds nothing, so the
// text lines up on a terminal.
std::string screenText(const Screen& s);
// One row (1-based) as UTF-8 text without the frame.
std::string rowText(const Screen& s, int row);
// Foreground or background colours of one row, one hex digit per cell.
std::string foregroundRow(const Screen& s, int row);
std::string backgroundRow(const Screen& s, int row);

} // namespace quibex
