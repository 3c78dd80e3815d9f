// navigation_test.cpp: whole sessions on the scripted backend for the
// navigation commands: cursor moves and paging, go-to-position, clicks on
// the page and on the menu bar.
#include <gtest/gtest.h>

#include "console/keys.h"
#include "navigation/movement.h"
#include "support/golden.h"
#include "support/session.h"
#include "support/test_support.h"

using namespace quibex;
using namespace quibex::test;
namespace fs = std::filesystem;

namespace {

// A mouse session on 1000 bytes of 41 ("A").
struct Clicked : Session {
    // The session has already been played when the constructor returns, so a test builds a Clicked
    // and then just reads its screens. extra becomes further command-line arguments, such as
    // -noback.
    explicit Clicked(const std::vector<InputEvent>& es, std::vector<std::string> extra = {}) {
        // Equal bytes tell nothing about where the cursor is, so these tests read the position
        // line and the messages. run comes last, as it plays what the other calls have set up.
        rom(Bytes(1000, 0x41)).mouse().args(extra).events(es).run();
    }
};

// Turns a screen cell, counted from 1, into the pixel position of its top left corner, with cells
// of 8 by 8: at(1, 5, 36) gives 280 across and 32 down. buttons is a bit mask: 1 is left, 2 right,
// 3 both and 0 a release.
MouseEvent at(int buttons, int row, int column) {
    return MouseEvent{buttons, 8 * (column - 1), 8 * (row - 1)};
}
} // namespace

// A session starts at offset 97h, row 10 and column 8 of a page with 16 bytes to the row. A step
// up or down therefore changes the position by 16 (151 - 16 = 135), a step sideways by 1.
TEST(Movement, CursorMovesShowThePositionAndLeaveTheTextCursorBelow) {
    struct Case {
        const char* name;
        std::string key;
        std::string position;
        // The same for the four moves, though the highlighted cell ends in row 9, 10 or 11: the
        // text cursor does not follow it.
        int textCursorRow;
    };
    const Case cases[] = {
        {"up", k::up, "87 ( 135 )", 11},
        {"down", k::down, "A7 ( 167 )", 11},
        {"left", k::left, "96 ( 150 )", 11},
        {"right", k::right, "98 ( 152 )", 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CountingSession s({c.key});
        EXPECT_EQ(s.position(), c.position);
        EXPECT_EQ(s.screen().cursorRow, c.textCursorRow);
        EXPECT_EQ(s.screen().cursorColumn, 1);
    }
}

TEST(Movement, TheHighlightFollowsTheCursor) {
    CountingSession s({k::up});
    // A row begins with a bracket and two digits follow for each byte, so column 8 starts at index
    // 1 + 2 * 7 = 15. The text cells start at index 35, which puts the eighth at 42.
    EXPECT_EQ(backgroundRow(s.screen(), 9).substr(15, 2), "77"); // hex digits of column 8
    EXPECT_EQ(backgroundRow(s.screen(), 9).substr(42, 1), "7");  // its text cell
    // Row 10, where the cursor stood at the start, must have lost its highlight.
    EXPECT_EQ(backgroundRow(s.screen(), 10), std::string(80, '0'));
}

// The position is the offset of the page top plus the cursor's place in the page. Paging shifts
// the top by 18 rows, 288 bytes, and leaves the cursor in its cell. Page down stops with the last
// byte as top: with 1000 bytes that is 999, and 999 + 151 = 1150.
TEST(Movement, EdgesAndPaging) {
    struct Case {
        const char* name;
        Keys keys;
        std::size_t romSize;
        std::string position;
        // The bytes count up, so the first digits show where the page starts: 101112 after one row
        // of scrolling, and zeros where the row runs past the end of the ROM.
        std::string firstRow; // the start of screen row 1
    };
    // From row 10, column 8 to row 18, column 16: 151 + 8 * 16 + 8 = 287, the last cell of the
    // first page. One more step right gives 288 and scrolls.
    const Keys toBottomRight = repeat(k::down, 8) + repeat(k::right, 8);
    const Case cases[] = {
        {"right at row 18 column 16 scrolls up a row", toBottomRight + Keys{k::right}, 1000,
         "120 ( 288 )", "[101112"},
        {"down at row 18 scrolls up a row", repeat(k::down, 9), 1000, "127 ( 295 )", "[101112"},
        {"up at row 1 scrolls down a row", repeat(k::up, 9) + Keys{k::pageDown, k::up}, 1000,
         "117 ( 279 )", "[1011"},
        {"left at row 1 column 1 of the first page", toTopLeft() + Keys{k::left}, 1000, "F ( 15 )",
         "[000102"},
        {"left at row 1 column 1 goes to the row above", toTopLeft() + Keys{k::pageDown, k::left},
         1000, "11F ( 287 )", "[1011"},
        {"page down repeated stops at the last byte", repeat(k::pageDown, 6), 1000, "47E ( 1150 )",
         "[E7000000"},
        {"page up from within the first page goes to 1",
         {k::pageDown, k::up, k::pageUp},
         1000,
         "87 ( 135 )",
         "[000102"},
        {"end on 32768 bytes", toTopLeft() + Keys{k::end}, 32768, "7FFF ( 32767 )", "[FF000000"},
        {"home", {k::end, k::home}, 32768, "97 ( 151 )", "[000102"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CountingSession s(c.keys, c.romSize);
        EXPECT_EQ(s.position(), c.position);
        EXPECT_EQ(rowText(s.screen(), 1).substr(0, std::string(c.firstRow).size()), c.firstRow);
    }
}

// The whole screen after each kind of move, text cursor included: the
// page rows, the highlight, the position line.
TEST(Movement, EveryMoveMatchesItsGolden) {
    struct Case {
        const char* golden;
        Keys keys;
        std::size_t romSize = 1000;
    };
    const Keys toBottomRight = repeat(k::down, 8) + repeat(k::right, 8);
    const Case cases[] = {
        {"move_up", {k::up}},
        {"move_down", {k::down}},
        {"move_left", {k::left}},
        {"move_right", {k::right}},
        {"move_left_wraps_to_the_row_above", repeat(k::left, 8)},
        {"move_right_wraps_to_the_next_row", repeat(k::right, 9)},
        {"move_up_at_the_top_row_scrolls", repeat(k::up, 9) + Keys{k::pageDown, k::up}},
        {"move_up_at_the_top_of_the_file", repeat(k::up, 10)},
        {"move_down_at_the_bottom_row_scrolls", repeat(k::down, 9)},
        {"move_left_at_the_first_byte", toTopLeft() + Keys{k::left}},
        {"move_left_at_the_top_row_scrolls", toTopLeft() + Keys{k::pageDown, k::left}},
        {"move_right_at_the_last_cell_scrolls", toBottomRight + Keys{k::right}},
        {"move_page_down", {k::pageDown}},
        {"move_page_up", {k::pageDown, k::pageDown, k::pageUp}},
        {"move_page_up_within_the_first_page", {k::pageDown, k::up, k::pageUp}},
        {"move_page_down_to_the_last_byte", repeat(k::pageDown, 6)},
        {"move_end", toTopLeft() + Keys{k::end}, 32768},
        {"move_home", {k::end, k::home}, 32768},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.golden);
        CountingSession s(c.keys, c.romSize);
        // ASSERT leaves the test here, before the screen of a session that stopped early could be
        // held against the golden.
        ASSERT_TRUE(s.result().exhausted) << s.result().err;
        EXPECT_TRUE(matchesGolden(s.screen(), c.golden));
    }
}

TEST(Movement, KeysTypedAheadAreAllHandled) {
    // Five steps of 16 from 151 give 231. A lost key would show as a position 16 lower.
    CountingSession s(repeat(k::down, 5));
    EXPECT_EQ(s.position(), "E7 ( 231 )");
}

TEST(Movement, GoToPositionAnswers) {
    struct Case {
        const char* answer;
        std::int64_t fileLength;
        // Counted from 1, so offset 1F0h, which is 496, gives 497. Answers with no number in them
        // give 1.
        FilePosition pageTop;
    };
    // A hex answer beyond the length gives the length, even with more digits than 64 bits hold;
    // one equal to the length gives the length plus 1. The decimal 1000 is expected as 1001 in a
    // file of 256 bytes.
    const Case cases[] = {{"200h", 256, 256},
                          {"100h", 256, 257},
                          {"1000", 256, 1001},
                          {"h", 256, 1},
                          {"", 256, 1},
                          {"1F0h", 1000, 497},
                          {"496", 1000, 497},
                          {"abc", 256, 1},
                          {"  12", 256, 13},
                          {"2.5", 256, 4},
                          {"FFFFFFFFFFFFFFFFFFFFh", 256, 256}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(positionFromAnswer(c.answer, c.fileLength), c.pageTop);
    }
}

// The text cells are in columns 36 to 51, so row 5, column 36 is 4 * 16 = 64 and column 51 is 79.
// Where a click has no effect, the position stays at the starting 151.
TEST(Mouse, ClicksOnThePageMoveTheCursor) {
    struct Case {
        const char* name;
        std::vector<InputEvent> events;
        std::string position;
        bool selecting;
    };
    // The press counts and the release does not: with the button held, a move to row 8 leaves the
    // cursor at the cell pressed first. The byte FEh sent as a key must not pass for a mouse
    // event.
    const Case cases[] = {
        {"left click on row 5 column 36", {at(1, 5, 36), at(0, 5, 36)}, "40 ( 64 )", false},
        {"right click on row 5 column 51 marks a selection",
         {at(2, 5, 51), at(0, 5, 51)},
         "4F ( 79 )",
         true},
        {"hex digits do nothing", {at(1, 5, 20), at(0, 5, 20)}, "97 ( 151 )", false},
        {"column 52 does nothing", {at(1, 5, 52), at(0, 5, 52)}, "97 ( 151 )", false},
        {"row 19 does nothing", {at(1, 19, 40), at(0, 19, 40)}, "97 ( 151 )", false},
        {"both buttons give nothing", {at(3, 5, 36), at(0, 5, 36)}, "97 ( 151 )", false},
        {"held button clicks once", {at(1, 5, 36), at(1, 8, 40), at(0, 8, 40)}, "40 ( 64 )", false},
        {"a typed 254 is no click", {keyEvent("\xFE")}, "97 ( 151 )", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Clicked run(c.events);
        const Screen& s = run.screen();
        EXPECT_EQ(rowText(s, 23).substr(0, c.position.size()), c.position);
        // Comparing with selecting also catches the message when it appears after a click that
        // should not select.
        EXPECT_EQ(rowText(s, 22).find("Selezionando testo") == 0, c.selecting);
    }
}

TEST(Mouse, ClicksOnThePageMatchTheirGoldens) {
    // Counting bytes, so that the clicked byte shows where it is.
    struct Case {
        std::vector<InputEvent> events;
        const char* golden;
    };
    const Case cases[] = {
        {{at(1, 5, 36), at(0, 5, 36)}, "click_left_on_the_page"},
        {{at(2, 5, 51), at(0, 5, 51)}, "click_right_on_the_page"},
        {{at(1, 18, 51), at(0, 18, 51)}, "click_left_on_the_last_cell"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.golden);
        Session s;
        s.mouse().events(c.events).run();
        ASSERT_TRUE(s.result().exhausted) << s.result().err;
        EXPECT_TRUE(matchesGolden(s.screen(), c.golden));
    }
}

TEST(Mouse, MenuBarZonesGiveTheirKeys) {
    {
        Clicked run({at(1, 20, 12), at(0, 20, 12)});
        EXPECT_EQ(rowText(run.screen(), 22).substr(0, 18), "Selezionando testo");
    }
    {
        Clicked run({at(1, 20, 65), at(0, 20, 65)});
        EXPECT_EQ(rowText(run.screen(), 1).substr(0, 30), "Annullare TUTTI i cambiamenti?");
    }
    {
        // The same click as above with -noback: no question comes up, and the page keeps its
        // position line.
        Clicked run({at(1, 20, 65), at(0, 20, 65)}, {"-noback"});
        EXPECT_EQ(rowText(run.screen(), 23).substr(0, 10), "97 ( 151 )");
    }
    {
        Clicked run({at(1, 21, 60), at(0, 21, 60), keyEvent(" ")});
        EXPECT_EQ(rowText(run.before(2), 1).substr(0, 33), "Calcolare e correggiere checksum?");
    }
    {
        Clicked run({at(1, 24, 70), at(0, 24, 70)});
        EXPECT_EQ(run.result().status, 0);
        EXPECT_FALSE(fs::exists("TMPROM.$$$"));
    }
    {
        // The release of a click on "[S]" is read by the search dialogue; the
        // next click after the dialogue still counts.
        Clicked run({at(1, 20, 2), at(0, 20, 2), keyEvent("\x1B"), at(2, 5, 51), at(0, 5, 51)});
        // The dialogue has opened; Esc closes it, and the right click after it must mark offset 79
        // as it does without a search.
        EXPECT_EQ(rowText(run.before(2), 2).substr(0, 29), "Scrivere il testo da cercare.");
        EXPECT_EQ(rowText(run.screen(), 23).substr(0, 9), "4F ( 79 )");
        EXPECT_EQ(rowText(run.screen(), 22).substr(0, 18), "Selezionando testo");
    }
    {
        // Columns 77-80 of row 20 are outside every zone.
        Clicked run({at(1, 20, 78), at(0, 20, 78)});
        // The page is still shown, since its first row opens with the bracket, and no command has
        // left a message in row 22.
        EXPECT_EQ(rowText(run.screen(), 1).substr(0, 1), "[");
        EXPECT_EQ(rowText(run.screen(), 22), std::string(80, ' '));
    }
}
