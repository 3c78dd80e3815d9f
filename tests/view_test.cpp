// view_test.cpp: one page row as drawRow writes it (texts, colours, the
// cursor highlight, the look-ahead byte, the cut at column 80), and the
// page draw that blanks each row to its end.
#include <gtest/gtest.h>

#include <array>
#include <sstream>

#include "editor/editor.h"
#include "support/scripted_backend.h"
#include "support/test_support.h"
#include "tables/table_loader.h"
#include "view/page_draw.h"
#include "view/page_view.h"

using namespace quibex;
using namespace quibex::test;

namespace {

using Row = std::array<std::uint8_t, 16>;

// Letters, a line break "*", an end code "/", texts of two, three, five
// and no characters, and a pair.
TableSet richTables() {
    TableSet t;
    LoaderState state;
    parseTableFile(asciiTableText() +
                       tableText({"*0A", "/00", "80=th", "81=the", "82=Hero!", "83=", "8140=XY"}),
                   t, TableSlot::Active, state);
    return t;
}

// Sixteen bytes: `first` as given, then `fill`.
Row row(std::initializer_list<std::uint8_t> first, std::uint8_t fill = 0x41) {
    Row r;
    r.fill(fill);
    std::copy(first.begin(), first.end(), r.begin());
    return r;
}

// Fifteen letters, then `last`.
Row endingWith(std::uint8_t last) {
    Row r = row({});
    r[15] = last;
    return r;
}

// The colours of the hex half, "[" to "] ": plain, or with the digits of
// column `lit` (1-16) in `litColour`.
std::string hexHalf(char bracket, char plain, int lit = 0, char litColour = 'F') {
    std::string out(1, bracket);
    for (int c = 1; c <= 16; ++c)
        out += std::string(2, c == lit ? litColour : plain);
    return out + std::string(2, bracket);
}

struct Case {
    const char* name;
    Row bytes;
    std::uint8_t lookAhead;
    int highlight;
    std::string text; // the row as drawn, from column 1 to where drawing stopped
    std::string fg, bg;
};

} // namespace

TEST(DrawRow, TextsColoursAndHighlight) {
    const TableSet tables = richTables();
    const std::string plainBg = hexHalf('0', '0');
    const Case cases[] = {
        {"each kind of text in its colour", row({0x41, 0x0A, 0x00, 0x07, 0x80, 0x81, 0x82, 0x83}),
         0x00, 0, "[410A0007808182834141414141414141] A*/#ththeHero!AAAAAAAA",
         hexHalf('4', '7') + "4EF7CC555DDDDD44444444", plainBg + std::string(22, '0')},
        {"the highlight on a one-byte text, in both halves",
         row({0x41, 0x0A, 0x00, 0x07, 0x80, 0x81, 0x82, 0x83}), 0x00, 5,
         "[410A0007808182834141414141414141] A*/#ththeHero!AAAAAAAA",
         hexHalf('4', '7', 5) + "4EF7FF555DDDDD44444444",
         hexHalf('0', '0', 5, '7') + "000077" + std::string(16, '0')},
        {"the highlight on a line break", row({0x41, 0x0A, 0x07}), 0x00, 2,
         "[410A0741414141414141414141414141] A*#AAAAAAAAAAAAA",
         hexHalf('4', '7', 2) + "4F74444444444444", hexHalf('0', '0', 2, '7') + "0700000000000000"},
        {"a pair is one white text; its second byte is not drawn again", row({0x41, 0x81, 0x40}),
         0x00, 0, "[41814041414141414141414141414141] AXYAAAAAAAAAAAAA",
         hexHalf('4', '7') + "4FF4444444444444", plainBg + std::string(16, '0')},
        {"the highlight on a pair's first byte lights the pair", row({0x41, 0x81, 0x40}), 0x00, 2,
         "[41814041414141414141414141414141] AXYAAAAAAAAAAAAA",
         hexHalf('4', '7', 2) + "4FF4444444444444", hexHalf('0', '0', 2, '7') + "0770000000000000"},
        {"the highlight on a pair's second byte lights the pair too", row({0x41, 0x81, 0x40}), 0x00,
         3, "[41814041414141414141414141414141] AXYAAAAAAAAAAAAA",
         hexHalf('4', '7', 3) + "4FF4444444444444", hexHalf('0', '0', 3, '7') + "0770000000000000"},
        {"the byte after a pair is drawn plainly next to it", row({0x41, 0x81, 0x40}), 0x00, 4,
         "[41814041414141414141414141414141] AXYAAAAAAAAAAAAA",
         hexHalf('4', '7', 4) + "4FFF444444444444", hexHalf('0', '0', 4, '7') + "0007000000000000"},
        {"a pair starting in the last column takes the look-ahead byte", endingWith(0x81), 0x40, 0,
         "[41414141414141414141414141414181] AAAAAAAAAAAAAAAXY",
         hexHalf('4', '7') + "444444444444444FF", plainBg + std::string(17, '0')},
        {"without a partner the last byte is drawn alone", endingWith(0x81), 0x41, 0,
         "[41414141414141414141414141414181] AAAAAAAAAAAAAAAthe",
         hexHalf('4', '7') + "444444444444444555", plainBg + std::string(18, '0')},
        {"texts past column 80 are cut there", row({0x41}, 0x82), 0x00, 0,
         "[41828282828282828282828282828282] AHero!Hero!Hero!Hero!Hero!Hero!Hero!Hero!Hero",
         hexHalf('4', '7') + "4" + std::string(44, 'D'), plainBg + std::string(45, '0')},
        {"a highlight past the cut shows in the hex half only", row({0x41}, 0x82), 0x00, 16,
         "[41828282828282828282828282828282] AHero!Hero!Hero!Hero!Hero!Hero!Hero!Hero!Hero",
         hexHalf('4', '7', 16) + "4" + std::string(44, 'D'),
         hexHalf('0', '0', 16, '7') + std::string(45, '0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Screen s;
        // Marks show what drawRow leaves alone: it blanks nothing itself.
        for (int r = 1; r <= 2; ++r)
            for (int col = 1; col <= Screen::columns; ++col)
                s.at(r, col) = Cell{U'.', 2, 1};
        drawRow(s, tables, c.bytes, c.lookAhead, c.highlight);
        const auto drawn = c.text.size(); // every glyph here is one byte of UTF-8
        const std::string text = rowText(s, 1);
        EXPECT_EQ(text.substr(0, drawn), c.text);
        EXPECT_EQ(text.substr(drawn), std::string(80 - drawn, '.'));
        EXPECT_EQ(foregroundRow(s, 1).substr(0, drawn), c.fg);
        EXPECT_EQ(backgroundRow(s, 1).substr(0, drawn), c.bg);
        // The row is not ended: the text cursor stays on it, after the last
        // cell drawn (81 after a full row), and the next row is untouched.
        EXPECT_EQ(s.cursorRow, 1);
        EXPECT_EQ(s.cursorColumn, static_cast<int>(drawn) + 1);
        EXPECT_EQ(rowText(s, 2), std::string(80, '.'));
        EXPECT_EQ(s.fg, 7);
        EXPECT_EQ(s.bg, 0);
    }
}

TEST(DrawRow, AnEmptyTableShowsAHashForEveryByte) {
    Screen s;
    drawRow(s, TableSet{}, row({0x00, 0x0A, 0x81, 0x40}), 0x00, 0);
    EXPECT_EQ(rowText(s, 1).substr(0, 51), "[000A8140414141414141414141414141] ################");
    EXPECT_EQ(foregroundRow(s, 1).substr(35, 16), std::string(16, '7'));
}

TEST(PageDraw, BlanksEachPageRowToColumn80) {
    TempDir dir;
    std::vector<std::uint8_t> rom(400, 0x41);
    rom[0] = 0x0A; // row 1: the shortest text column, "*" and 15 letters
    writeFile("game.gb", rom);
    ScriptedBackend backend;
    Console console(backend);
    Editor e(console);
    LoaderState state;
    parseTableFile(asciiTableText() + tableText({"*0A"}), e.tables, TableSlot::Active, state);
    e.romFile = RomFile::open("game.gb");
    e.state.fileLength = e.romFile.length();
    // Whatever the screen showed before, in other colours.
    Screen& s = e.screen();
    for (int r = 1; r <= Screen::rows; ++r)
        for (int col = 1; col <= Screen::columns; ++col)
            s.at(r, col) = Cell{U'x', 2, 1};
    pageDraw(e);
    for (int r = 1; r <= 18; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(rowText(s, r).substr(51), std::string(29, ' '));
        EXPECT_EQ(foregroundRow(s, r).substr(51), std::string(29, '7'));
        EXPECT_EQ(backgroundRow(s, r).substr(51), std::string(29, '0'));
    }
    EXPECT_EQ(rowText(s, 1).substr(0, 52), "[0A414141414141414141414141414141] *AAAAAAAAAAAAAAA ");
}
