// editing_test.cpp: the insertion editor in whole editor sessions on the
// scripted backend: the bytes that reach the working copy, the dialogue's
// screen, and the refused selections.
#include <gtest/gtest.h>

#include <cstring>

#include <sstream>

#include "console/keys.h"
#include "editing/insertion_editor.h"
#include "support/golden.h"
#include "support/scripted_backend.h"
#include "support/edit_session.h"
#include "support/session.h"
#include "tables/table_loader.h"

using namespace quibex;
using namespace quibex::test;

using namespace quibex::test::k;

// Plays key lists into the insertion editor and compares the bytes in the working copy, the text
// and colours of the dialogue, and the state left behind. An Edit takes the keys, with table text
// and a ROM size where a test needs them, and runs them as a session; before(n) then gives the
// screen with n keys consumed. Checks on the open dialogue therefore stop one key short of Esc.
// Esc is what writes the typed bytes, so a session that ends without it must leave the working
// copy as it was given.
TEST(InsertionEditor, WritesTheTypedBytes) {
    // These write 01, 09 and 00, so F10 counts as zero. F11 has no such code and is passed over
    // like any key without an encoding.
    const std::string fKeys[] = {keys::functionKey(1), keys::functionKey(9), keys::functionKey(10)};
    // Each case gives a name, table text, the keys, the offset of the first written byte and the
    // bytes expected from there. A backward selection of 3 ends at the cursor, so it starts at
    // cursorOffset - 2, and the fourth letter finds no room. With 8140=XY, typing XYZ makes 81 40
    // and then Z; the first Backspace removes Z and the second the whole pair, so "A" lands in the
    // first slot.
    expectWrites({
        {"one-byte selection takes one key",
         "",
         selectForward(1) + text("AB") + Keys{esc},
         cursorOffset,
         {0x41}},
        {"backward selection writes at the lower mark",
         "",
         selectBackward(3) + text("ABCD") + Keys{esc},
         cursorOffset - 2,
         {0x41, 0x42, 0x43}},
        {"fewer characters than the selection",
         "",
         selectForward(5) + text("Hi") + Keys{esc},
         cursorOffset,
         {0x48, 0x69}},
        {"Esc at once writes nothing", "", selectForward(4) + Keys{esc}, cursorOffset, {}},
        {"equal texts give the higher byte",
         tableText({"90=A"}),
         selectForward(2) + text("A") + Keys{esc},
         cursorOffset,
         {0x90}},
        {"keys without an encoding are ignored",
         "",
         selectForward(3) + Keys{"@", keys::functionKey(11), "b"} + Keys{keys::extended(118), esc},
         cursorOffset,
         {0x62}},
        {"F1, F9 and F10",
         "",
         selectForward(3) + Keys{fKeys[0], fKeys[1], fKeys[2], esc},
         cursorOffset,
         {0x01, 0x09, 0x00}},
        {"Enter writes the first line-break code",
         tableText({"*0A", "*0B"}),
         selectForward(3) + Keys{"A", enter, "B", esc},
         cursorOffset,
         {0x41, 0x0A, 0x42}},
        {"Enter without a line-break code writes 00",
         "",
         selectForward(2) + Keys{enter, esc},
         cursorOffset,
         {0x00}},
        {"hex 41", "", selectForward(2) + Keys{altH, "4", "1", esc}, cursorOffset, {0x41}},
        {"hex af, G ignored",
         "",
         selectForward(2) + Keys{altH, "a", "G", "f", esc},
         cursorOffset,
         {0xAF}},
        {"hex then back to text",
         "",
         selectForward(3) + Keys{altH, "4", "1", altH, "z", esc},
         cursorOffset,
         {0x41, 0x7A}},
        {"hex 4 then Backspace drops it and the slot before",
         "",
         selectForward(3) + Keys{"A", "B", altH, "4", backspace, esc},
         cursorOffset,
         {0x41}},
        {"Backspace over a two-byte code",
         tableText({"8140=XY"}),
         selectForward(4) + text("XYZ") + repeat(backspace, 2) + Keys{"A", esc},
         cursorOffset,
         {0x41}},
        {"Backspace at the first slot does nothing",
         "",
         selectForward(2) + Keys{backspace, "A", esc},
         cursorOffset,
         {0x41}},
        {"~ is never typed",
         tableText({"7E=~"}),
         selectForward(3) + Keys{"A", tilde, "B", tilde, esc},
         cursorOffset,
         {0x41, 0x42}},
    });
}

TEST(InsertionEditor, EscWritesOnceShowsCompletionAndDropsTheMarks) {
    TempDir dir;
    writeFile("game.gb", fillerRom(64));
    writeFile("game.tbl", asciiTableText());
    ScriptedBackend backend;
    backend.addKeys({"O", "k", keys::escape});
    Console console(backend);
    Editor e(console);
    std::ostringstream out;
    loadTables(e.tables, "game.tbl", "", out);
    e.romFile = RomFile::open("game.gb");
    // Set by hand to match the 64-byte ROM, since the editor is called directly here.
    e.state.fileLength = 64;
    // The marks count from 1 and may be in either order: the lower one, 11, is offset 10, where
    // the "O" must land.
    e.state.selectionStart = 20;
    e.state.selectionEnd = 11;
    insertionEditor(e);
    EXPECT_EQ(readBytes("game.gb"), patched(fillerRom(64), 10, {'O', 'k'}));
    // Marks count from 1, so 0 stands for no selection.
    EXPECT_EQ(e.state.selectionStart, 0);
    EXPECT_EQ(e.state.selectionEnd, 0);
    const Screen& s = console.screen();
    EXPECT_EQ(rowText(s, 1).substr(0, 21), "Processo completato! ");
    // In a session the page draw covers the message at once; this is the
    // screen the editor leaves for it.
    EXPECT_TRUE(matchesGolden(s, "insertion_completed"));
    // The dialogue narrows the region to rows 1-20, so it has to be widened again on the way out.
    EXPECT_EQ(s.regionBottom, 25);
    // The editor took Esc and asked for nothing after it; waiting for a key at the completion
    // message would have run the script dry.
    EXPECT_EQ(backend.eventsLeft(), 0u);
}

TEST(InsertionEditor, ThePageShowsTheNewText) {
    Edit s(selectForward(5) + text("Hello") + Keys{esc});
    // The text column starts after 35 cells, and the selection starts 7 bytes into its row.
    EXPECT_EQ(rowText(s.screen(), 10).substr(35 + 7, 5), "Hello");
    // The byte counter stood on this row while the dialogue was open and must not stay behind on
    // the page.
    EXPECT_EQ(rowText(s.screen(), 22), std::string(80, ' '));
    EXPECT_EQ(s.screen().regionBottom, 25);
}

TEST(InsertionEditor, RefusesTooLongAndPastTheEnd) {
    struct Case {
        const char* name;
        std::size_t romSize;
        Keys keys;
        const char* message; // nullptr: the dialogue opens
        const char* golden;  // the screen after the second Space
    };
    // PgDn moves the page by 288 bytes, Down by 16, with the cursor cell kept.
    const Keys to498 = repeat(pageDown, 1) + repeat(down, 13) + repeat(right, 2);
    // The backward case marks two pages down and returns two pages, a distance of 576 bytes. In
    // the 160-byte ROM one Down is enough to carry the second mark past the end.
    const Case cases[] = {
        {"499 bytes open the dialogue", 1000, Keys{" "} + to498 + Keys{" "}, nullptr,
         "insertion_dialogue_499_bytes"},
        {"500 bytes are refused", 1000, Keys{" "} + to498 + Keys{right, " "},
         "Selezione troppo lunga (max. 499).", "insertion_refused_too_long"},
        {"backwards over 499 too", 1000, Keys{pageDown, pageDown, " ", pageUp, pageUp, " "},
         "Selezione troppo lunga (max. 499).", "insertion_refused_too_long_backwards"},
        {"past the end of the file", 160, Keys{" ", down, " "}, "Selezione oltre la fine del file.",
         "insertion_refused_past_the_end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // After the selection: a letter, then a Space that must start a new selection.
        Edit s(c.keys + Keys{"A", " "}, "", c.romSize);
        // The session has to end because its keys ran out; if it ended otherwise, the screens
        // checked below would mean little.
        ASSERT_TRUE(s.result().exhausted) << s.result().err;
        // This holds for the accepted selection too: "A" and the Space go into its open dialogue,
        // but no Esc follows to write them.
        EXPECT_EQ(s.workingCopy(), s.romGiven());
        // Keys are indexed from 0, so this is the screen after the second Space and before the
        // "A".
        const Screen& after = s.before(c.keys.size());
        EXPECT_TRUE(matchesGolden(after, c.golden));
        if (c.message == nullptr) {
            EXPECT_EQ(rowText(after, 2).substr(0, 31), "Scrivere il testo da inserire. ");
            continue;
        }
        const std::string message(c.message);
        // The whole row is compared, so leftovers of a longer text would fail as well.
        EXPECT_EQ(rowText(after, 22), message + std::string(80 - message.size(), ' '));
        EXPECT_EQ(foregroundRow(after, 22).substr(0, message.size()),
                  std::string(message.size(), 'E'));
        EXPECT_EQ(rowText(after, 1).substr(0, 1), "[") << "the page is drawn";
        // The last Space began a new selection, which shows that the refusal dropped the old first
        // mark.
        EXPECT_EQ(rowText(s.screen(), 22).substr(0, 35), "Selezionando testo (ESC annulla)...");
    }
}

TEST(InsertionEditor, DialogueScreenMatchesTheGolden) {
    const Keys keys = selectForward(12) + text("Hi") + Keys{enter} + text("th") +
                      Keys{keys::functionKey(2), altH, "4", "1", esc};
    Edit s(keys, tableText({"*0A", "80=th"}));
    EXPECT_TRUE(matchesGolden(s.before(selectForward(12).size()), "insertion_dialogue_opened"));
    // Esc is still to come here, so everything typed is on screen and the dialogue is open.
    const Screen& dialogue = s.before(keys.size() - 1);
    EXPECT_TRUE(matchesGolden(dialogue, "insertion_dialogue"));

    EXPECT_EQ(dialogue.regionTop, 1);
    // Rows 22 and 24, with the byte counter and the help, lie below the region and so stay put
    // when the text area scrolls.
    EXPECT_EQ(dialogue.regionBottom, 20);
    // Code line: white, "]" at column 2 x entryLimit = 26.
    EXPECT_EQ(rowText(dialogue, 4).substr(0, 27), "[48690A800241            ] ");
    EXPECT_EQ(foregroundRow(dialogue, 4).substr(0, 26), std::string(26, 'F'));
    // Text area: one-character texts red, the count of the finished line in
    // the colour of its line break, two characters light red, "_" white.
    EXPECT_EQ(rowText(dialogue, 15).substr(0, 6), "Hi 2  ");
    EXPECT_EQ(foregroundRow(dialogue, 15).substr(0, 5), "44444");
    // The first two cells are "th", the next two the code from F2, then comes the "A" entered as
    // hex 41, and last the "_".
    EXPECT_EQ(foregroundRow(dialogue, 16).substr(0, 6), "CCCC4F");
    // Help row and the hex indicator.
    EXPECT_EQ(foregroundRow(dialogue, 24).substr(0, 7), "EEEEEEE");
    EXPECT_EQ(foregroundRow(dialogue, 24).substr(7, 43), std::string(43, 'F'));
    EXPECT_EQ(rowText(dialogue, 24).substr(69, 4), "Hex ");
    EXPECT_EQ(foregroundRow(dialogue, 24).substr(69, 3), "DDD");

    // In typing order: H is 48, i is 69, Enter takes the line-break code 0A, "th" is the single
    // byte 80, F2 is 02, and the hex digits give 41. The other six bytes of the selection keep
    // their old values.
    EXPECT_EQ(s.workingCopy(),
              patched(s.romGiven(), cursorOffset, {0x48, 0x69, 0x0A, 0x80, 0x02, 0x41}));
    // Alt+H again hides the indicator.
    Edit off(selectForward(2) + Keys{altH, altH, esc});
    // The selection takes three keys, so four keys include the first Alt+H and five include both.
    EXPECT_EQ(rowText(off.before(4), 24).substr(69, 3), "Hex");
    EXPECT_EQ(rowText(off.before(5), 24).substr(69, 3), "   ");
    EXPECT_TRUE(matchesGolden(off.before(5), "insertion_dialogue_hex_off"));
}

TEST(InsertionEditor, ALongSelectionWrapsTheCodeLine) {
    // 100 bytes: the code line runs over three screen rows.
    const Keys keys = selectForward(100) + text("Hello") + Keys{esc};
    Edit s(keys);
    ASSERT_TRUE(s.result().exhausted) << s.result().err;
    const Screen& dialogue = s.before(keys.size() - 1);
    // The code line starts on row 4 with "[", and 100 bytes take 200 digits, so "]" is its 202nd
    // character. Two full rows hold 160, which leaves it in column 42 of row 6.
    EXPECT_EQ(rowText(dialogue, 6).substr(39, 4), "  ] ");
    EXPECT_TRUE(matchesGolden(dialogue, "insertion_dialogue_long_selection"));
}

// Row 22 counts the bytes the typed text takes against the selection's: a
// two-byte entry counts two, Backspace takes its bytes back, a hex byte one.
TEST(InsertionEditor, TheByteCounterFollowsTyping) {
    // With no Esc at the end, the dialogue is still open when the keys run out, and the counter
    // can be read after the last digit.
    const Keys typing =
        selectForward(6) + Keys{"X", "A", "B", backspace, backspace, backspace, altH, "4", "1"};
    Edit s(typing, tableText({"8140=X"}));
    const std::size_t opened = selectForward(6).size();
    struct Step {
        std::size_t after; // keys typed since the dialogue opened
        const char* counter;
    };
    // X is 8140 and counts 2, then A and B bring it to 3 and 4. The Backspaces give 3, 2 and then
    // 0, since removing X takes both its bytes. The next step is 9 because Alt+H and the first
    // digit do not complete a byte; the second digit does.
    for (const Step& step :
         {Step{0, "Byte: 0 di 6"}, Step{1, "Byte: 2 di 6"}, Step{2, "Byte: 3 di 6"},
          Step{3, "Byte: 4 di 6"}, Step{4, "Byte: 3 di 6"}, Step{5, "Byte: 2 di 6"},
          Step{6, "Byte: 0 di 6"}, Step{9, "Byte: 1 di 6"}}) {
        SCOPED_TRACE(step.counter);
        // For the last step the index equals the number of keys, which asks for the screen after
        // the final one.
        const Screen& shown = s.before(opened + step.after);
        EXPECT_EQ(rowText(shown, 22),
                  step.counter + std::string(80 - std::strlen(step.counter), ' '));
        EXPECT_EQ(foregroundRow(shown, 22).substr(0, 5), "FFFFF");
    }
}
