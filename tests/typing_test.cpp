// typing_test.cpp: the typed-entry engine and the tile step, in whole
// sessions on the scripted backend (the insertion editor's dialogue).
#include <gtest/gtest.h>

#include "console/keys.h"
#include "support/golden.h"
#include "support/edit_session.h"
#include "support/session.h"
#include "tables/table_loader.h"
#include "typing/entry_engine.h"

using namespace quibex;
using namespace quibex::test;

using namespace quibex::test::k;

// These cases fix which tile wins when several match the letters just typed. Two-byte entries come
// before one-byte ones; among two-byte entries the shortest text wins, among one-byte entries the
// longest. So "the" with 8141=the and 8140=he leaves the t and gives 74 81 40, while 80=he and
// 81=the give 81. A placed tile can still be absorbed: 8140=th becomes 90 once the e completes
// "the".
TEST(TileStep, PlacesTilesAsTheTableAllows) {
    // Each case holds a name, a table, the keys, the offset and the bytes expected there. The
    // selection bounds what can be written: "ath" over three bytes gives 61 81 40, but over two
    // the pair has no room and the letters 61 74 stay. After "~" a match is asked about first: in
    // "thNSa" N declines 80, S accepts 82, and a is then typed as 61.
    expectWrites({
        {"th at once",
         tableText({"80=th"}),
         selectForward(3) + text("th") + Keys{esc},
         cursorOffset,
         {0x80}},
        {"asked, N keeps the letters (other keys ask again)",
         tableText({"80=th"}),
         selectForward(3) + Keys{tilde} + text("thxN") + Keys{esc},
         cursorOffset,
         {0x74, 0x68}},
        {"asked, S places it; the next key is typed",
         tableText({"80=th"}),
         selectForward(3) + Keys{tilde} + text("thsa") + Keys{esc},
         cursorOffset,
         {0x80, 0x61}},
        {"one-character pair at the first slot",
         tableText({"8140=@"}),
         selectForward(3) + text("@") + Keys{esc},
         cursorOffset,
         {0x81, 0x40}},
        {"one-character pair at a later slot: its code, as no one-byte entry has the text",
         tableText({"8140=@"}),
         selectForward(3) + text("A@") + Keys{esc},
         cursorOffset,
         {0x41, 0x81, 0x40}},
        {"two-byte before one-byte",
         tableText({"80=th", "8140=th"}),
         selectForward(3) + text("th") + Keys{esc},
         cursorOffset,
         {0x81, 0x40}},
        {"shortest two-byte combination",
         tableText({"8141=the", "8140=he"}),
         selectForward(4) + text("the") + Keys{esc},
         cursorOffset,
         {0x74, 0x81, 0x40}},
        {"longest one-byte combination",
         tableText({"80=he", "81=the"}),
         selectForward(4) + text("the") + Keys{esc},
         cursorOffset,
         {0x81}},
        {"lowest of equal one-byte texts first",
         tableText({"80=th", "82=th"}),
         selectForward(3) + text("th") + Keys{esc},
         cursorOffset,
         {0x80}},
        {"declining it proposes the next",
         tableText({"80=th", "82=th"}),
         selectForward(3) + Keys{tilde} + text("thNSa") + Keys{esc},
         cursorOffset,
         {0x82, 0x61}},
        {"the replaces a two-byte th",
         tableText({"8140=th", "90=the"}),
         selectForward(3) + text("the") + Keys{esc},
         cursorOffset,
         {0x90}},
        {"a letter after a two-byte code takes the next slot",
         tableText({"8140=th"}),
         selectForward(3) + text("tha") + Keys{esc},
         cursorOffset,
         {0x81, 0x40, 0x61}},
        {"no match across a line break",
         tableText({"80=ab"}),
         selectForward(3) + Keys{"a", enter, "b", esc},
         cursorOffset,
         {0x61, 0x00, 0x62}},
        {"Backspace deletes a whole tile",
         tableText({"80=th"}),
         selectForward(3) + text("th") + Keys{backspace, "e", esc},
         cursorOffset,
         {0x65}},
        {"a two-byte tile fits in the last two slots",
         tableText({"8140=th"}),
         selectForward(3) + text("ath") + Keys{esc},
         cursorOffset,
         {0x61, 0x81, 0x40}},
        {"no two-byte tile past the selection",
         tableText({"8140=th"}),
         selectForward(2) + text("ath") + Keys{esc},
         cursorOffset,
         {0x61, 0x74}},
        {"none in a one-byte selection",
         tableText({"8140=th"}),
         selectForward(1) + text("th") + Keys{esc},
         cursorOffset,
         {0x74}},
    });
}

// One session is replayed and its screens are read back at chosen keys, to check the question, the
// repeat after a wrong answer, and the two stages of placing a tile.
TEST(TileStep, QuestionAndPlacementAreShown) {
    const Keys keys = selectForward(3) + Keys{tilde} + text("thxSa") + Keys{esc};
    Edit s(keys, tableText({"80=th"}));
    // Keys count from 0, and before(n) is the screen while key n was awaited, so the effect of key
    // n shows in before(n + 1). Here t and h are keys 5 and 6, x is 7, S is 8, a is 9 and Esc is
    // 10. Changing the selection length moves all of these.
    const std::size_t firstKey = 4; // "~", after Space, Right, Right, Space
    EXPECT_EQ(rowText(s.before(firstKey + 1), 1).substr(0, 9), "Sugerir:S");
    const std::string question = "Suggerisco usare il tile \"th\"... Scriverlo? ";
    // The extra blank compared after the question shows that the rejected "x" leaves no echo
    // behind.
    for (std::size_t answer : {firstKey + 3, firstKey + 4}) { // the question, and again after "x"
        EXPECT_EQ(rowText(s.before(answer), 1).substr(9, question.size() + 1), question + " ");
    }
    const Screen& placed = s.before(firstKey + 5); // waiting for the key after S
    EXPECT_EQ(rowText(placed, 2).substr(0, 2), "80");
    EXPECT_EQ(rowText(placed, 3).substr(0, 4), " 1  ");
    // The waiting key is typed after the redraw.
    const Screen& typed = s.before(firstKey + 6);
    // The tile 80 and the letter 61 fill two of the three selected bytes; the last one is still
    // blank.
    EXPECT_EQ(rowText(typed, 4).substr(0, 8), "[8061  ]");
    // The text row is wider than the bytes it stands for: 80 draws two characters and 61 one, with
    // the "_" after them.
    EXPECT_EQ(rowText(typed, 15).substr(0, 4), "tha_");
    // One colour digit per cell: C for both cells of the tile, 4 for the plain letter, F for the
    // "_".
    EXPECT_EQ(foregroundRow(typed, 15).substr(0, 4), "CC4F");

    struct Shown {
        std::size_t key; // the screen while the program waited for this key
        const char* golden;
    };
    for (const Shown& shown :
         {Shown{firstKey + 1, "tile_suggest_mode_on"}, Shown{firstKey + 3, "tile_question"},
          Shown{firstKey + 4, "tile_question_asked_again"},
          Shown{firstKey + 5, "tile_placed_waits_for_a_key"},
          Shown{firstKey + 6, "tile_placed_then_typed"}}) {
        SCOPED_TRACE(shown.golden);
        EXPECT_TRUE(matchesGolden(s.before(shown.key), shown.golden));
    }
    // A second "~" switches the questions off again.
    Edit off(selectForward(3) + Keys{tilde, tilde, esc}, tableText({"80=th"}));
    // The second "~" is key 5, so its effect is first seen while key 6, Esc, is awaited.
    EXPECT_EQ(rowText(off.before(firstKey + 2), 1).substr(0, 9), "Sugerir:N");
    EXPECT_TRUE(matchesGolden(off.before(firstKey + 2), "tile_suggest_mode_off"));
}

// The bytes a key stands for and how the code line shows them, where a
// table's key is blanks or missing.
TEST(EntryEngine, EnterAndKeysOfBlanks) {
    // The bytes and the shown text are separate expectations because a code of blanks is stored as
    // 00 yet displayed as two blanks, unlike a 00 written in digits.
    struct Case {
        const char* name;
        std::string_view table;
        std::string key;
        Bytes bytes;
        std::string shown;
    };
    // With two line-break lines the first one counts, and its lower-case digits are shown as "0A".
    // A bare "*" at the file end gives a code of no bytes, which differs from the 00 of a missing
    // or blank one. In "4G" reading stops at the G, leaving 04.
    const Case cases[] = {
        {"Enter gives the first line-break code", "*0a\r\n*0B\r\n", enter, {0x0A}, "0A"},
        {"Enter without a line-break code: 00 under blanks", "41=A\r\n", enter, {0x00}, "  "},
        {"Enter after a line-break line of blanks", "*  \r\n", enter, {0x00}, "  "},
        {"Enter after a line-break line cut off by the file end", "*", enter, {}, ""},
        {"an entry keyed with blanks", "  =q\r\n", "q", {0x00}, "  "},
        {"an entry keyed with other characters", "4G=x\r\n", "x", {0x04}, "04"},
        {"F10", "", keys::functionKey(10), {0x00}, "00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh table and loader state for each case keep one case's entries from answering the
        // next one's key.
        TableSet t;
        LoaderState state;
        parseTableFile(c.table, t, TableSlot::Active, state);
        const auto slot = singleKeyEncoding(t, c.key);
        // The assertion must come before the uses of slot below, since reading an empty optional
        // is undefined. It also states that Enter and F10 have an encoding even when the table
        // offers none.
        ASSERT_TRUE(slot.has_value());
        // Kept in one variable so that begin and end below belong to the same object.
        const auto bytes = slot->code.bytes();
        EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), c.bytes);
        EXPECT_EQ(codeText(slot->code), c.shown);
        // Enter is recorded as a carriage return, whatever the table says; the other keys keep
        // their own text.
        EXPECT_EQ(slot->text, c.key == enter ? "\r" : c.key);
    }
}
