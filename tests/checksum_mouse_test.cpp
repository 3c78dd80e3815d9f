// checksum_mouse_test.cpp: the F command and the mouse commands in whole
// sessions on the scripted backend.
#include <gtest/gtest.h>

#include "console/keys.h"
#include "support/scripted_backend.h"
#include "support/test_support.h"

using namespace quibex;
using namespace quibex::test;
namespace fs = std::filesystem;

namespace {

// A 32 KiB image whose stored checksum is `stored`; its true sum is 0x1234
// plus whatever the bytes add up to.
std::vector<std::uint8_t> gameBoyRom(std::uint16_t stored) {
    std::vector<std::uint8_t> rom(32768, 0);
    rom[0x200] = 0x12;
    rom[0x201] = 0x34;
    rom[0x14E] = static_cast<std::uint8_t>(stored >> 8);
    rom[0x14F] = static_cast<std::uint8_t>(stored & 0xFF);
    return rom;
}

struct Session {
    ScriptedBackend backend;
    RunResult result;
    Session(const std::string& rom, std::vector<InputEvent> events, bool mouse = false,
            std::vector<std::string> extra = {})
        : backend(std::move(events), mouse) {
        backend.keepHistory = true;
        std::vector<std::string> args = {rom, "game.tbl"};
        args.insert(args.end(), extra.begin(), extra.end());
        result = runScripted(args, backend);
    }
    // The screen that was shown when the run waited for its event number `n` (0-based).
    const Screen& before(std::size_t n) const { return backend.history().at(n); }
};

std::vector<InputEvent> keysOf(std::initializer_list<std::string_view> k) {
    std::vector<InputEvent> out;
    for (auto key : k)
        out.push_back(keyEvent(std::string(key)));
    return out;
}

MouseEvent at(int buttons, int row, int column) {
    return MouseEvent{buttons, 8 * (column - 1), 8 * (row - 1)};
}

} // namespace

TEST(Checksum, WrongChecksumIsCorrectedInTwoBytes) {
    TempDir dir;
    writeFile("game.tbl", asciiTableText());
    writeFile("game.gb", gameBoyRom(0xABCD));
    Session run("game.gb", keysOf({"F", "s", keys::enter, " ", "Q"}));
    EXPECT_EQ(run.result.status, 0) << run.result.err;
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
    auto expected = gameBoyRom(0x0046);
    EXPECT_EQ(readBytes("game.gb"), expected);
}

TEST(Checksum, RightChecksumWritesNothing) {
    TempDir dir;
    writeFile("game.tbl", asciiTableText());
    writeFile("game.GBC", gameBoyRom(0x0046));
    Session run("game.GBC", keysOf({"f", "S", keys::enter, " "}));
    const Screen& s = run.before(3);
    EXPECT_EQ(rowText(s, 5).substr(0, 38), "Checksum corrente: 0046 debe ser 0046 ");
    EXPECT_EQ(rowText(s, 6).substr(0, 47), "Il Checksum e' corretto, non serve correggerlo.");
    EXPECT_EQ(readBytes("TMPROM.$$$"), gameBoyRom(0x0046));
}

TEST(Checksum, RefusalsWriteNothing) {
    struct Case {
        const char* name;
        std::string rom;
        std::size_t size;
        std::vector<InputEvent> keys;
        int row;
        std::string text;
    };
    const Case cases[] = {
        {"other extension", "game.gba", 32768, keysOf({"F", " "}), 1,
         "Questa opzione e' usabile solo con ROMs del Game Boy / Game Boy Color."},
        {"too short for a header", "tiny.gb", 0x14F, keysOf({"F", " "}), 1,
         "La ROM e' troppo corta"},
        {"answer other than S", "game.gb", 32768, keysOf({"F", "s", "i", keys::enter}), 1,
         "Calcolare e correggiere checksum? (S/N) \u25BAsi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile("game.tbl", asciiTableText());
        auto rom = gameBoyRom(0xABCD);
        rom.resize(c.size);
        writeFile(c.rom, rom);
        Session run(c.rom, c.keys);
        const Screen& s = run.before(c.keys.size() - 1);
        EXPECT_EQ(rowText(s, c.row).substr(0, c.text.size()), c.text);
        EXPECT_EQ(readBytes("TMPROM.$$$"), rom);
    }
    TempDir dir;
    writeFile("game.tbl", asciiTableText());
    writeFile("game.bg", gameBoyRom(0));
    Session run("game.bg", keysOf({"F", " "}));
    EXPECT_EQ(rowText(run.before(1), 4).substr(0, 52),
              "Premi un qualsiasi tasto per tornare all'editor. . .");
    // After the key the page is back.
    EXPECT_EQ(rowText(run.backend.lastScreen(), 23).substr(0, 10), "97 ( 151 )");
}

TEST(Mouse, ClicksOnThePageMoveTheCursor) {
    TempDir dir;
    writeFile("game.tbl", asciiTableText());
    writeFile("game.gb", std::vector<std::uint8_t>(1000, 0x41));
    struct Case {
        const char* name;
        std::vector<InputEvent> events;
        std::string position;
        bool selecting;
    };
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
        Session run("game.gb", c.events, true);
        const Screen& s = run.backend.lastScreen();
        EXPECT_EQ(rowText(s, 23).substr(0, c.position.size()), c.position);
        EXPECT_EQ(rowText(s, 22).find("Selezionando testo") == 0, c.selecting);
    }
}

TEST(Mouse, MenuBarZonesGiveTheirKeys) {
    TempDir dir;
    writeFile("game.tbl", asciiTableText());
    writeFile("game.gb", std::vector<std::uint8_t>(1000, 0x41));
    {
        Session run("game.gb", {at(1, 20, 12), at(0, 20, 12)}, true);
        EXPECT_EQ(rowText(run.backend.lastScreen(), 22).substr(0, 18), "Selezionando testo");
    }
    {
        Session run("game.gb", {at(1, 20, 65), at(0, 20, 65)}, true);
        EXPECT_EQ(rowText(run.backend.lastScreen(), 1).substr(0, 30),
                  "Annullare TUTTI i cambiamenti?");
    }
    {
        Session run("game.gb", {at(1, 20, 65), at(0, 20, 65)}, true, {"-noback"});
        EXPECT_EQ(rowText(run.backend.lastScreen(), 23).substr(0, 10), "97 ( 151 )");
    }
    {
        Session run("game.gb", {at(1, 21, 60), at(0, 21, 60), keyEvent(" ")}, true);
        EXPECT_EQ(rowText(run.before(2), 1).substr(0, 33), "Calcolare e correggiere checksum?");
    }
    {
        Session run("game.gb", {at(1, 24, 70), at(0, 24, 70)}, true);
        EXPECT_EQ(run.result.status, 0);
        EXPECT_FALSE(fs::exists("TMPROM.$$$"));
    }
    {
        // The release of a click on "[S]" is read by the search dialogue; the
        // next click after the dialogue still counts.
        Session run("game.gb",
                    {at(1, 20, 2), at(0, 20, 2), keyEvent("\x1B"), at(2, 5, 51), at(0, 5, 51)},
                    true);
        EXPECT_EQ(rowText(run.before(2), 2).substr(0, 29), "Scrivere il testo da cercare.");
        EXPECT_EQ(rowText(run.backend.lastScreen(), 23).substr(0, 9), "4F ( 79 )");
        EXPECT_EQ(rowText(run.backend.lastScreen(), 22).substr(0, 18), "Selezionando testo");
    }
    {
        // Columns 77-80 of row 20 are outside every zone.
        Session run("game.gb", {at(1, 20, 78), at(0, 20, 78)}, true);
        EXPECT_EQ(rowText(run.backend.lastScreen(), 1).substr(0, 1), "[");
        EXPECT_EQ(rowText(run.backend.lastScreen(), 22), std::string(80, ' '));
    }
}
