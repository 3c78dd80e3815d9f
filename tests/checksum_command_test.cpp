// checksum_command_test.cpp: the F command in whole sessions on the
// scripted backend.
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
    rom[0x200] = 0x12;
    rom[0x201] = 0x34;
    rom[0x14E] = static_cast<std::uint8_t>(stored >> 8);
    rom[0x14F] = static_cast<std::uint8_t>(stored & 0xFF);
    return rom;
}

// A session on the ROM `name` with the ASCII table.
struct Played : Session {
    Played(const std::string& name, const Bytes& romBytes, const Keys& ks) {
        rom(romBytes, name).keys(ks).run();
    }
};

} // namespace

TEST(Checksum, WrongChecksumIsCorrectedInTwoBytes) {
    Played run("game.gb", gameBoyRom(0xABCD), {"F", "s", k::enter, " ", "Q"});
    EXPECT_EQ(run.result().status, 0) << run.result().err;
    const Screen& s = run.before(3); // waiting for the key after the result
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
