// console_test.cpp: the screen model's rules and the console's input order.
#include <gtest/gtest.h>

#include "console/console.h"
#include "console/keys.h"
#include "console/screen.h"
#include "support/scripted_backend.h"

using namespace quibex;
using namespace std::string_view_literals;

namespace {

// Writes to a screen model and reads its cells, colours and cursor back, then feeds a console
// prepared events and checks what it returns, echoes and presents. The screen tests that write
// start from a default-built Screen, whose cursor is at row 1, column 1 and whose scrolling region
// is rows 1-24. The console tests build a backend first and hand it to Console, which keeps using
// that same object, so the backend has to outlive it. Two local backends serve where a poll must
// come back empty or where typed-ahead input must be announced.
Screen freshScreen() {
    return Screen{};
}

} // namespace

TEST(Screen, TextLongerThanARowContinuesOnTheNext) {
    Screen s = freshScreen();
    setPosition(s, 5, 1);
    writeText(s, std::string(90, 'x'));
    EXPECT_EQ(rowText(s, 5), std::string(80, 'x'));
    EXPECT_EQ(rowText(s, 6), std::string(10, 'x') + std::string(70, ' '));
    // The ten characters left over fill columns 1-10 of row 6, so the cursor stands in column 11.
    EXPECT_EQ(s.cursorRow, 6);
    EXPECT_EQ(s.cursorColumn, 11);
}

TEST(Screen, FullRowThenLineEndMovesOneRowOnly) {
    Screen s = freshScreen();
    writeLine(s, std::string(80, 'a'));
    // The 80th character fills the row and the line end follows at once; together they count as
    // one move, so the cursor is on row 2, not row 3.
    EXPECT_EQ(s.cursorRow, 2);
    EXPECT_EQ(s.cursorColumn, 1);
}

TEST(Screen, LineEndOnTheBottomRowScrollsOnlyTheRegion) {
    struct Case {
        const char* name;
        bool reset;
        int expectedRow;
        bool scrolled;
    };
    // Row 24 is the bottom of the region in the second case but not in the first, where the line
    // end just moves down to row 25.
    const Case cases[] = {{"region 1-25", true, 25, false}, {"region 1-24", false, 24, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Screen s = freshScreen();
        if (c.reset) resetScrollingRegion(s);
        setPosition(s, 1, 1);
        writeText(s, "top");
        setPosition(s, 25, 1);
        writeText(s, "fixed");
        setPosition(s, 24, 1);
        writeLine(s, "row24");
        EXPECT_EQ(s.cursorRow, c.expectedRow);
        // One comparison serves both cases: a scroll pushes "top" off row 1 and lifts "row24" to
        // row 23, while without one both stay where they were written.
        EXPECT_EQ(rowText(s, 1).substr(0, 3) == "top", !c.scrolled);
        EXPECT_EQ(rowText(s, 23).substr(0, 5) == "row24", c.scrolled);
        EXPECT_EQ(rowText(s, 25).substr(0, 5), "fixed"); // row 25 never moves with the region
    }
}

TEST(Screen, LineEndOnRow25OutsideTheRegionScrollsTheRegion) {
    Screen s = freshScreen(); // region rows 1-24
    setPosition(s, 2, 1);
    writeText(s, "second");
    setPosition(s, 25, 1);
    writeLine(s, "last");
    // The cursor does not stay on row 25: it lands on the region's bottom row, after "second" has
    // moved up from row 2 to row 1.
    EXPECT_EQ(s.cursorRow, 24);
    EXPECT_EQ(rowText(s, 1).substr(0, 6), "second");
    EXPECT_EQ(rowText(s, 25).substr(0, 4), "last");
}

TEST(Screen, CarriageReturnInTextIsALineEnd) {
    Screen s = freshScreen();
    setPosition(s, 3, 5);
    writeText(s, "ab\rcd");
    EXPECT_EQ(rowText(s, 3).substr(4, 2), "ab");
    // The text after the line end starts in column 1, not under column 5 where "ab" began.
    EXPECT_EQ(rowText(s, 4).substr(0, 2), "cd");
}

TEST(Screen, ClearBlanksOnlyTheRegionInTheCurrentColours) {
    Screen s = freshScreen();
    resetScrollingRegion(s);
    for (int r = 1; r <= 25; ++r) {
        setPosition(s, r, 1);
        writeText(s, "keep");
    }
    // Narrowing the region after all 25 rows are filled leaves text on both sides of its edge: row
    // 20 must go blank and row 21 must survive.
    setScrollingRegion(s, 1, 20);
    setColour(s, yellow, lightGrey);
    clearScreen(s);
    EXPECT_EQ(s.cursorRow, 1);
    EXPECT_EQ(s.cursorColumn, 1);
    EXPECT_EQ(rowText(s, 20), std::string(80, ' '));
    // backgroundRow gives one hex digit per cell, here 7 for light grey, so the blanked cells took
    // the new background as well.
    EXPECT_EQ(backgroundRow(s, 20), std::string(80, '7'));
    EXPECT_EQ(rowText(s, 21).substr(0, 4), "keep");
    EXPECT_EQ(rowText(s, 25).substr(0, 4), "keep");
}

TEST(Screen, ColoursApplyUntilChangedAndForegroundAloneKeepsTheBackground) {
    Screen s = freshScreen();
    setColour(s, white, lightGrey);
    writeText(s, "A");
    setColour(s, red);
    writeText(s, "B");
    EXPECT_EQ(foregroundRow(s, 1).substr(0, 2), "F4");
    EXPECT_EQ(backgroundRow(s, 1).substr(0, 2), "77");
}

TEST(Screen, BytesShowAsTheirCodePageGlyphs) {
    Screen s = freshScreen();
    writeText(s, "\x10\x82\x01\xFF");
    // substr counts UTF-8 bytes, not cells: the three glyphs take 3, 2 and 3 bytes and the blank
    // for FF takes one, which makes 9.
    EXPECT_EQ(rowText(s, 1).substr(0, 9), "\u25BA\u00E9\u263A ");
}

TEST(Console, LineInputEchoesAfterThePromptAndEditsWithBackspace) {
    ScriptedBackend backend;
    // The sv suffix gives the letters the same type as the key constants, which a braced list in a
    // range-for needs.
    for (auto k : {"1"sv, "2"sv, "x"sv, keys::backspace, "h"sv, keys::up, keys::enter})
        backend.add(keyEvent(std::string(k)));
    Console console(backend);
    setPosition(console.screen(), 4, 1);
    const std::string answer = console.lineInput("Posizione?");
    // Backspace removes the "x", "h" takes its place, Up adds nothing to the answer and Enter ends
    // it.
    EXPECT_EQ(answer, "12h");
    EXPECT_EQ(rowText(console.screen(), 4).substr(0, 14), "Posizione?12h ");
    EXPECT_EQ(console.screen().cursorRow, 5);
    EXPECT_EQ(console.screen().cursorColumn, 1);
}

TEST(Console, FileNameAnswersKeepTheTypedBytes) {
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        // The first member is the key as a code page byte and the second the same character in
        // UTF-8. The flag selects which of them the answer holds, while the echo shows é either
        // way.
        ScriptedBackend backend({KeyEvent{"\x82", "\xC3\xA9"}, keyEvent("\r")});
        Console console(backend);
        EXPECT_EQ(console.lineInput("Nome?", keep), keep ? "\xC3\xA9" : "\x82");
        EXPECT_EQ(rowText(console.screen(), 1).substr(0, 7), "Nome?\u00E9");
    }
}

TEST(Console, MouseChangesAreNeverKeysAndKeepTheirOrder) {
    ScriptedBackend backend({MouseEvent{1, 16, 152}, keyEvent("\xFE"), MouseEvent{0, 16, 152}});
    Console console(backend);
    // A key-only poll passes over the mouse change but still records it.
    EXPECT_EQ(console.pollKey(), "\xFE");
    // The release is still queued here. Had the key poll read ahead past its key, the buttons
    // would already be 0.
    EXPECT_EQ(console.mouseRead().buttons, 1);
    EXPECT_EQ(console.mouseRead().y, 152);
    // An event poll sees the release as its own event.
    auto event = console.pollEvent();
    // ASSERT stops the test here, because the next check dereferences the optional.
    ASSERT_TRUE(event.has_value());
    EXPECT_TRUE(std::holds_alternative<MouseEvent>(*event));
    EXPECT_EQ(console.mouseRead().buttons, 0);
}

namespace {

// Plays events in order; an empty step is a poll that waits and gets nothing.
class StepBackend : public Backend {
  public:
    explicit StepBackend(std::vector<std::optional<InputEvent>> steps) : steps_(std::move(steps)) {}
    void present(const Screen&) override {}
    std::optional<InputEvent> nextEvent(std::chrono::milliseconds) override {
        // The wait time is ignored, so an empty step returns at once. at() throws when the console
        // polls past the last step, instead of reading outside the vector.
        return steps_.at(next_++);
    }
    bool mouseReset() override { return true; }
    void mouseShow(bool) override {}

  private:
    std::vector<std::optional<InputEvent>> steps_;
    std::size_t next_ = 0;
};

} // namespace

TEST(Console, ReportsEachPressOnceForTheEventThatMadeIt) {
    struct Step {
        const char* name;
        std::optional<InputEvent> event;
        int pressButtons; // 0: no press
    };
    // A press needs a change from no button to some button. Going from 1 to 3 or from 3 to 2 is
    // none, since a button was held throughout; the right button counts at 2 once a 0 has come
    // between.
    const Step steps[] = {
        {"left button down", MouseEvent{1, 80, 16}, 1},
        {"nothing came", std::nullopt, 0},
        {"a key while it is held", keyEvent("a"), 0},
        {"right button down too", MouseEvent{3, 80, 16}, 0},
        {"left up, right still held", MouseEvent{2, 80, 16}, 0},
        {"all up", MouseEvent{0, 88, 24}, 0},
        {"right button down alone", MouseEvent{2, 96, 32}, 2},
        {"all up again", MouseEvent{0, 96, 32}, 0},
    };
    std::vector<std::optional<InputEvent>> events;
    for (const Step& step : steps)
        events.push_back(step.event);
    StepBackend backend(events);
    Console console(backend);
    EXPECT_EQ(console.lastPress(), std::nullopt);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // One poll consumes one step, and a poll without a press must also clear the press
        // reported before it.
        console.pollEvent();
        const auto press = console.lastPress();
        EXPECT_EQ(press ? press->buttons : 0, step.pressButtons);
        if (press) {
            const auto& m = std::get<MouseEvent>(*step.event);
            // The two presses lie at different positions, with a release at a third between them,
            // so a position kept from an older event would show.
            EXPECT_EQ(press->x, m.x);
            EXPECT_EQ(press->y, m.y);
        }
    }
}

namespace {

// Keys typed ahead: all of them are there at once, and the backend says so.
class TypedAheadBackend : public Backend {
  public:
    explicit TypedAheadBackend(std::vector<std::string> keys) {
        for (auto& k : keys)
            waiting_.push_back(keyEvent(std::move(k)));
    }
    void present(const Screen& screen) override {
        shown.push_back(rowText(screen, 1).substr(0, 4));
    }
    std::optional<InputEvent> nextEvent(std::chrono::milliseconds) override {
        // Running dry throws instead of returning an empty result, which ends a poll that would
        // otherwise keep waiting.
        if (waiting_.empty()) throw InputExhausted{};
        InputEvent event = waiting_.front();
        waiting_.erase(waiting_.begin());
        return event;
    }
    bool inputWaiting() override { return !waiting_.empty(); }
    bool mouseReset() override { return false; }
    void mouseShow(bool) override {}

    std::vector<std::string> shown; // row 1 of every screen presented

  private:
    std::vector<InputEvent> waiting_;
};

} // namespace

TEST(Console, KeysTypedAheadAreAllTakenBeforeTheScreenIsShown) {
    TypedAheadBackend backend({"a", "b", "c"});
    Console console(backend);
    for (const char* key : {"a", "b", "c"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(console.pollKey(), key);
        writeText(console.screen(), key);
    }
    // Each poll found a key waiting before it took one, so the console put off presenting, even
    // for "c", the last key.
    EXPECT_TRUE(backend.shown.empty());
    // Nothing more waits: the screen shows where the keys led, once.
    EXPECT_THROW(console.pollKey(), InputExhausted);
    // The fourth poll presents first and asks for input second, so the screen is recorded although
    // the call ends in an exception.
    EXPECT_EQ(backend.shown, std::vector<std::string>{"abc "});
}

TEST(Console, ReadKeyPassesOverCharactersWithoutAKey) {
    // The euro sign arrives with an empty key and only its UTF-8 bytes, so readKey goes on to "a".
    ScriptedBackend backend({KeyEvent{"", "\xE2\x82\xAC"}, keyEvent("a")});
    Console console(backend);
    EXPECT_EQ(console.readKey(), "a");
}

TEST(Console, WaitForKeyLeavesTheKeyPending) {
    ScriptedBackend backend({keyEvent("a"), keyEvent("b")});
    Console console(backend);
    console.waitForKey();
    EXPECT_EQ(console.pollKey(), "a");
    EXPECT_EQ(console.readKey(), "b");
    // "a" and "b" each came out once; a key both left pending and delivered again would make this
    // poll succeed.
    EXPECT_THROW(console.pollKey(), InputExhausted);
}

TEST(Screen, GlyphWidths) {
    // The cast makes a failure print the code point as a number, as C++20 streams refuse a
    // char32_t.
    for (char32_t narrow : {U'A', U'\u00E8', U'\u042F', U'\u2500', U'\uFF61'})
        EXPECT_EQ(glyphWidth(narrow), 1) << static_cast<std::uint32_t>(narrow);
    for (char32_t wide : {U'\u3042', U'\u30AB', U'\u6F22', U'\uFF21', U'\uAC00', U'\U0001F600'})
        EXPECT_EQ(glyphWidth(wide), 2) << static_cast<std::uint32_t>(wide);
}

TEST(Screen, WideGlyphsTakeTwoCellsAndOverwritesKeepRowsWhole) {
    // Gives one digit per cell: 2 for the first half of a wide glyph, 0 for the half it covers, 1
    // for a narrow cell.
    auto widths = [](const Screen& s, int row, int from, int count) {
        std::string out;
        for (int c = from; c < from + count; ++c)
            out += static_cast<char>('0' + s.at(row, c).width);
        return out;
    };
    Screen s = freshScreen();
    writeGlyph(s, U'\u3042');
    writeGlyph(s, U'\u3044');
    writeGlyph(s, U'x');
    EXPECT_EQ(rowText(s, 1).substr(0, 7), "\u3042\u3044x");
    EXPECT_EQ(widths(s, 1, 1, 6), "202011");
    EXPECT_EQ(s.cursorColumn, 6);

    // Over the covered half, and over the first half: the other half blanks.
    setPosition(s, 1, 2);
    writeGlyph(s, U'b');
    setPosition(s, 1, 3);
    writeGlyph(s, U'c');
    // "b" in column 2 hits the covered half of the first kana, so column 1 blanks; "c" in column 3
    // hits the first half of the second, so column 4 blanks.
    EXPECT_EQ(rowText(s, 1).substr(0, 5), " bc x");
    EXPECT_EQ(widths(s, 1, 1, 5), "11111");

    // A wide glyph that would cross column 80 starts the next row.
    setPosition(s, 3, 80);
    writeGlyph(s, U'\u6F22');
    EXPECT_EQ(s.at(3, 80).glyph, U' ');
    EXPECT_EQ(s.at(4, 1).glyph, U'\u6F22');
    EXPECT_EQ(widths(s, 4, 1, 2), "20");

    // Blanking a row end from a covered cell leaves no half glyph.
    setPosition(s, 4, 2);
    // The blanking starts in column 2, yet the glyph's first half in column 1 has to go too.
    blankToRowEnd(s);
    EXPECT_EQ(rowText(s, 4), std::string(80, ' '));
}

TEST(Screen, Utf8TextShowsItsCharacters) {
    Screen s = freshScreen();
    writeUtf8(s, "citt\xC3\xA0 \xD0\x9F \xE3\x81\x82\xFF\rx");
    // The stray FF becomes U+FFFD without disturbing its neighbours. The 16 bytes are
    // 4+2+1+2+1+3+3.
    EXPECT_EQ(rowText(s, 1).substr(0, 16), "citt\u00E0 \u041F \u3042\uFFFD");
    EXPECT_EQ(rowText(s, 2).substr(0, 1), "x");
}
