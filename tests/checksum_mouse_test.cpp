// checksum_mouse_test.cpp: the F command and the mouse commands in whole
// sessions on the scripted backend.
#include <gtest/gtest.h>

#include "support/golden.h"
#include "support/session.h"

using namespace quibex;
using namespace quibex::test;
namespace fs = std::filesystem;

namespace {

// A 32 KiB image whose stored checksum is `stored`; its true sum is 0x1234
// plus whatever the bytes add up to.
Bytes gameBoyRom(std::uint16_t stored) {
    Bytes rom(32768, 0);
    // The expected checksum comes from these two bytes added one at a time, not read as one 16-bit
    // number: 0x12 + 0x34 = 0x46, which the sessions show as 0046. The stored checksum below stays
    // out of the sum, for the result is 0046 whether it holds ABCD or 0046.
    rom[0x200] = 0x12;
    rom[0x201] = 0x34;
    rom[0x14E] = static_cast<std::uint8_t>(stored >> 8);
    rom[0x14F] = static_cast<std::uint8_t>(stored & 0xFF);
    return rom;
}

// A session on the ROM `name` with the ASCII table.
struct Played : Session {
    // The whole session runs inside the constructor, so a test only looks at what it left behind:
    // the screens, the files and the result. All keys must therefore be known beforehand.
    Played(const std::string& name, const Bytes& romBytes, const Keys& ks) {
        rom(romBytes, name).keys(ks).run();
    }
};

// A mouse session on 1000 bytes of 41 ("A").
struct Clicked : Session {
    // The strings in extra go to the program as further arguments, as -noback does in the menu bar
    // test.
    explicit Clicked(const std::vector<InputEvent>& es, std::vector<std::string> extra = {}) {
        rom(Bytes(1000, 0x41)).mouse().args(extra).events(es).run();
    }
};

MouseEvent at(int buttons, int row, int column) {
    // Events carry pixels, not cells, and a cell is 8 by 8 counted from 0: row 5, column 36 gives
    // x = 280 and y = 32. Buttons are bits, 1 left and 2 right, so 3 is both and 0 is a release.
    return MouseEvent{buttons, 8 * (column - 1), 8 * (row - 1)};
}

} // namespace

TEST(Checksum, WrongChecksumIsCorrectedInTwoBytes) {
    Played run("game.gb", gameBoyRom(0xABCD), {"F", "s", k::enter, " ", "Q"});
    EXPECT_EQ(run.result().status, 0) << run.result().err;
    // Keys count from 0 in before, so 3 is the space: F, s and Enter have been taken and the
    // correction is done.
    const Screen& s = run.before(3); // waiting for the key after the result
    // The lengths given to substr are bytes of UTF-8: 40 for the question, 3 for the arrow and 1
    // for the typed s make 44.
    EXPECT_EQ(rowText(s, 1).substr(0, 44), "Calcolare e correggiere checksum? (S/N) \u25BAs");
    EXPECT_EQ(rowText(s, 3).substr(0, 33), "Calcolando checksum, attendere...");
    EXPECT_EQ(rowText(s, 5).substr(0, 38), "Checksum corrente: ABCD debe ser 0046 ");
    EXPECT_EQ(rowText(s, 6).substr(0, 19), "Checksum sbagliato.");
    EXPECT_EQ(foregroundRow(s, 6).substr(0, 1), "C");
    EXPECT_EQ(rowText(s, 7).substr(0, 23), "Correggendo checksum...");
    EXPECT_EQ(rowText(s, 9).substr(0, 18), "Checksum corretto!");
    EXPECT_EQ(foregroundRow(s, 9).substr(0, 1), "F");
    EXPECT_EQ(rowText(s, 10).substr(0, 50), "Premere un tasto qualsiasi per tornare all'editor.");
    EXPECT_TRUE(matchesGolden(run.before(1), "checksum_question"));
    EXPECT_TRUE(matchesGolden(run.before(2), "checksum_question_answered"));
    EXPECT_TRUE(matchesGolden(s, "checksum_wrong_corrected"));
    EXPECT_TRUE(matchesGolden(run.before(4), "page_after_the_checksum"));
    // Comparing the whole image shows that only the two checksum bytes changed. This looks at
    // game.gb itself after Q, where the tests below that end without Q look at the working copy.
    EXPECT_EQ(run.bytes("game.gb"), gameBoyRom(0x0046));
}

TEST(Checksum, RightChecksumWritesNothing) {
    Played run("game.GBC", gameBoyRom(0x0046), {"f", "S", k::enter, " "});
    const Screen& s = run.before(3);
    EXPECT_EQ(rowText(s, 5).substr(0, 38), "Checksum corrente: 0046 debe ser 0046 ");
    EXPECT_EQ(rowText(s, 6).substr(0, 47), "Il Checksum e' corretto, non serve correggerlo.");
    EXPECT_TRUE(matchesGolden(s, "checksum_right"));
    EXPECT_EQ(run.workingCopy(), gameBoyRom(0x0046));
}

TEST(Checksum, RefusalsWriteNothing) {
    struct Case {
        const char* name;
        std::string rom;
        std::size_t size;
        Keys keys;
        int row;
        std::string text;
        const char* golden; // the screen while the last key is awaited
    };
    // A file of 0x14F bytes ends at offset 0x14E, so it lacks just the low checksum byte. The
    // answer si begins with s but is not S alone, and counts as a refusal; the last key of that
    // case is Enter, so the screen compared still shows the question.
    const Case cases[] = {
        {"other extension",
         "game.gba",
         32768,
         {"F", " "},
         1,
         "Questa opzione e' usabile solo con ROMs del Game Boy / Game Boy Color.",
         "checksum_refused_extension"},
        {"too short for a header",
         "tiny.gb",
         0x14F,
         {"F", " "},
         1,
         "La ROM e' troppo corta",
         "checksum_refused_too_short"},
        {"answer other than S",
         "game.gb",
         32768,
         {"F", "s", "i", k::enter},
         1,
         "Calcolare e correggiere checksum? (S/N) \u25BAsi",
         "checksum_declined_answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rom = gameBoyRom(0xABCD);
        rom.resize(c.size);
        Played run(c.rom, rom, c.keys);
        const Screen& s = run.before(c.keys.size() - 1);
        EXPECT_EQ(rowText(s, c.row).substr(0, c.text.size()), c.text);
        EXPECT_TRUE(matchesGolden(s, c.golden));
        EXPECT_EQ(run.workingCopy(), rom);
    }
    Played run("game.bg", gameBoyRom(0), {"F", " "});
    EXPECT_EQ(rowText(run.before(1), 4).substr(0, 52),
              "Premi un qualsiasi tasto per tornare all'editor. . .");
    // After the key the page is back.
    EXPECT_EQ(rowText(run.screen(), 23).substr(0, 10), "97 ( 151 )");
    // A declined answer goes straight back to the page (drawn over a cleared
    // screen, so its blank cells keep the white of the question).
    Played declined("game.gb", gameBoyRom(0xABCD), {"F", "n", k::enter});
    EXPECT_EQ(screenText(declined.screen()), screenText(declined.before(0)));
    EXPECT_TRUE(matchesGolden(declined.screen(), "page_after_a_declined_checksum"));
}

TEST(Mouse, ClicksOnThePageMoveTheCursor) {
    struct Case {
        const char* name;
        std::vector<InputEvent> events;
        std::string position;
        bool selecting;
    };
    // The expected positions follow 16 bytes to a row from column 36 on: row 5 starts at (5 - 1) *
    // 16 = 64, hex 40, and column 51 adds 15 for 79, hex 4F. Where nothing happens, the starting
    // 97 ( 151 ) stays. The held button moves to row 8, column 40, which as a second click would
    // give 7 * 16 + 4 = 116.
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
        // The result of find is 0 only when the message starts the row; comparing with selecting
        // also makes its absence a condition in the other cases.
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
        Clicked run({at(1, 20, 65), at(0, 20, 65)}, {"-noback"});
        EXPECT_EQ(rowText(run.screen(), 23).substr(0, 10), "97 ( 151 )");
    }
    {
        // Events count like keys: press 0, release 1, space 2. Screen 2 is thus the one the click
        // led to, before the space is taken.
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
        // Event 2 is the Escape that leaves the dialogue, so the release, event 1, was taken
        // without closing it.
        EXPECT_EQ(rowText(run.before(2), 2).substr(0, 29), "Scrivere il testo da cercare.");
        EXPECT_EQ(rowText(run.screen(), 23).substr(0, 9), "4F ( 79 )");
        EXPECT_EQ(rowText(run.screen(), 22).substr(0, 18), "Selezionando testo");
    }
    {
        // Columns 77-80 of row 20 are outside every zone.
        Clicked run({at(1, 20, 78), at(0, 20, 78)});
        EXPECT_EQ(rowText(run.screen(), 1).substr(0, 1), "[");
        EXPECT_EQ(rowText(run.screen(), 22), std::string(80, ' '));
    }
}
