// terminal_test.cpp: the built binary in a real terminal (tmux, 80 x 25).
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "patches/patch.h"
#include "support/scripted_backend.h"

#include "support/test_support.h"
#include "support/tmux_session.h"

using namespace quibex::test;
namespace fs = std::filesystem;

namespace {

#define REQUIRE_TMUX()                                                                             \
    if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed"

// game.gb and game.tbl in a fresh folder, and the editor opened on them
// (or `command` run there).
struct Game {
    TempDir dir;
    TmuxSession tmux;
    explicit Game(const std::vector<std::uint8_t>& rom, const std::string& table = asciiTableText(),
                  const std::string& command = quibexBinary() + " game.gb game.tbl")
        : tmux(prepare(dir, rom, table), command) {}

    static std::string prepare(const TempDir& dir, const std::vector<std::uint8_t>& rom,
                               const std::string& table) {
        writeFile(dir.file("game.gb"), rom);
        writeFile(dir.file("game.tbl"), table);
        return dir.path().string();
    }
};

} // namespace

TEST(Terminal, FirstPageThenQuitWritesTheRomBack) {
    REQUIRE_TMUX();
    Game game(countingRom(1000));
    auto& dir = game.dir;
    auto& tmux = game.tmux;
    ASSERT_TRUE(tmux.waitFor("97 ( 151 )")) << tmux.capture();
    const std::string screen = tmux.capture();
    EXPECT_NE(
        screen.find("[S]-Trova... [SPAZIO]-Sel. testo da mod. [R]-Trova seguente... [U]-Annulla"),
        std::string::npos)
        << screen;
    EXPECT_NE(
        screen.find("[D]-Estrarre Script [I]-Inserire Script  [J]-Vai a pos.  [F]-Correggi GCS"),
        std::string::npos);
    EXPECT_NE(screen.find("Tabella # 1"), std::string::npos);
    EXPECT_NE(screen.find("[000102030405060708090A0B0C0D0E0F] "), std::string::npos);
    EXPECT_TRUE(fs::exists(dir.file("TMPROM.$$$")));
    tmux.sendKeys({"q"});
    ASSERT_TRUE(tmux.waitForExit());
    EXPECT_EQ(tmux.exitStatus(), 0);
    EXPECT_FALSE(fs::exists(dir.file("TMPROM.$$$")));
    EXPECT_EQ(readBytes(dir.file("game.gb")), countingRom(1000));
}

TEST(Terminal, HelpIsPrinted) {
    REQUIRE_TMUX();
    TempDir dir;
    TmuxSession tmux(dir.path().string(), quibexBinary() + " -?");
    ASSERT_TRUE(tmux.waitForExit());
    const std::string screen = tmux.capture();
    EXPECT_NE(screen.find("Sintassi: QUIBEXR [rom] [tabella] [tabella2] [-?] [-noback] [-t]"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("all'inizio del programma."), std::string::npos);
    EXPECT_EQ(tmux.exitStatus(), 0);
}

// The demo table and ROM, made in a fresh folder as ./run makes them; the
// test is skipped when they cannot be made.
class Demo : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string examples = std::string(QUIBEX_SOURCE_DIR) + "/examples/";
        fs::copy_file(examples + "demo.tbl", dir.file("demo.tbl"));
        const std::string make =
            "python3 '" + examples + "make_demo_rom.py' '" + dir.file("demo.gb") + "'";
        if (std::system(make.c_str()) != 0)
            GTEST_SKIP() << "the demo ROM could not be made (python3?)";
        rom = readBytes(dir.file("demo.gb"));
    }
    // The editor on the demo, as a user opens it.
    static std::string editorCommand() { return quibexBinary() + " demo.gb demo.tbl"; }

    TempDir dir;
    std::vector<std::uint8_t> rom; // the demo ROM as made
};

// T on the demo: the word "Welcome" found without a table, its hit
// chosen, the starter table written; then the editor opened with that table
// finds the word with S.
TEST_F(Demo, RelativeSearchWritesATableThatSFindsTheWordWith) {
    REQUIRE_TMUX();
    {
        TmuxSession tmux(dir.path().string(), editorCommand());
        ASSERT_TRUE(tmux.waitFor("Tabella # 1")) << tmux.capture();
        tmux.sendKeys({"t"});
        ASSERT_TRUE(tmux.waitFor("Lettere ripetute (8 bit)")) << tmux.capture();
        tmux.sendKeys({"Enter"});
        ASSERT_TRUE(tmux.waitFor("Parola da cercare?:")) << tmux.capture();
        tmux.sendLiteral("Welcome");
        tmux.sendKeys({"Enter"});
        ASSERT_TRUE(tmux.waitFor("         0x4000 A=80 a=9A Welcome\u00B7to\u00B7\u00B7\u00B7"
                                 "\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7The"))
            << tmux.capture();
        tmux.sendKeys({"Enter"});
        ASSERT_TRUE(tmux.waitFor("Nome della tabella iniziale (Invio: nessuna)?:"))
            << tmux.capture();
        EXPECT_NE(tmux.capture().find("4000 ( 16384 )"), std::string::npos) << tmux.capture();
        tmux.sendLiteral("t.tbl");
        tmux.sendKeys({"Enter"});
        ASSERT_TRUE(tmux.waitFor("Tabella scritta: 52 voci.")) << tmux.capture();
        EXPECT_NE(tmux.capture().find("[969EA59CA8A69E50ADA850C050F0036B] Welcome to the"),
                  std::string::npos)
            << tmux.capture();
        tmux.sendKeys({"q"});
        ASSERT_TRUE(tmux.waitForExit());
        EXPECT_EQ(tmux.exitStatus(), 0);
    }
    const std::string table = readFile(dir.file("t.tbl"));
    EXPECT_TRUE(table.starts_with("80=A\n81=B\n")) << table;
    EXPECT_TRUE(table.ends_with("B3=z\n(4000h)Ricerca: Welcome\n")) << table;

    TmuxSession tmux(dir.path().string(), quibexBinary() + " demo.gb t.tbl");
    ASSERT_TRUE(tmux.waitFor("Tabella # 1")) << tmux.capture();
    tmux.sendKeys({"s"});
    ASSERT_TRUE(tmux.waitFor("Scrivere il testo da cercare.")) << tmux.capture();
    tmux.sendLiteral("Welcome");
    tmux.sendKeys({"Escape"});
    ASSERT_TRUE(tmux.waitFor("4000 ( 16384 )")) << tmux.capture();
    // The starter table decodes the letters; what it does not know is "#".
    EXPECT_NE(tmux.capture().find("[969EA59CA8A69E50ADA850C050F0036B] Welcome#to######"),
              std::string::npos)
        << tmux.capture();
    tmux.sendKeys({"q"});
    ASSERT_TRUE(tmux.waitForExit());
}

// The demo table and ROM, copied into the test's folder: D writes the
// dialogue list entry into a script, one line is edited, I writes the
// script back, and the page shows the new text.
TEST_F(Demo, ExtractEditAndInsertAScript) {
    REQUIRE_TMUX();

    TmuxSession tmux(dir.path().string(), editorCommand());
    ASSERT_TRUE(tmux.waitFor("Tabella # 1")) << tmux.capture();
    tmux.sendKeys({"d"});
    ASSERT_TRUE(tmux.waitFor("Dialoghi del castello")) << tmux.capture();
    tmux.sendKeys({"Down", "Enter"});
    ASSERT_TRUE(tmux.waitFor("Nome del file di uscita?:"))
        << tmux.capture(); // the pane drops trailing blanks
    tmux.sendLiteral("dialoghi.txt");
    tmux.sendKeys({"Enter"});
    ASSERT_TRUE(tmux.waitFor("0 ( 0 )")) << tmux.capture();

    // The list entry covers the five strings of the dialogue, up to its last end code.
    const std::string firstLine = "Welcome to the Castle, Hero!\r\n";
    const std::string rest = "The Princess is waiting.<END>\r\n"
                             "<$F7>Have you seen the Dragon?\r\nIt lives in the north.<END>\r\n"
                             "<$F5><$20>Take this Potion.\r\nYou will need it.<END>\r\n"
                             "<$F6><$01><$02>Thank you, Hero!\r\nThe kingdom is saved!<END>\r\n"
                             "Shopkeeper: Buying or selling?<END>\r\n";
    ASSERT_EQ(readFile(dir.file("dialoghi.txt")), firstLine + rest);

    writeFile(dir.file("dialoghi.txt"), "Benvenuto al Castello, Eroe!\r\n" + rest);
    tmux.sendKeys({"i"});
    ASSERT_TRUE(tmux.waitFor("Inserire nel File")) << tmux.capture();
    tmux.sendKeys({"Down", "Enter"});
    // Two-byte names and tiles come back letter by letter: the block is
    // longer than the dialogue's space, and the insertion asks first.
    ASSERT_TRUE(tmux.waitFor("Inserire comunque? (S/N)")) << tmux.capture();
    EXPECT_NE(tmux.capture().find("Il testo occupa 215 byte, lo spazio e' di 172 (43 byte oltre)."),
              std::string::npos)
        << tmux.capture();
    tmux.sendKeys({"s"});
    ASSERT_TRUE(tmux.waitFor("Inseriti 215 byte da 0x4000 a 0x40D6.")) << tmux.capture();
    tmux.sendKeys({"j"});
    ASSERT_TRUE(tmux.waitFor("Aggiungere Posizione")) << tmux.capture();
    tmux.sendKeys({"Down", "Down", "Enter"});
    ASSERT_TRUE(tmux.waitFor("4000 ( 16384 )")) << tmux.capture();
    EXPECT_NE(tmux.capture().find("Benvenuto al Cas"), std::string::npos) << tmux.capture();

    tmux.sendKeys({"q"});
    ASSERT_TRUE(tmux.waitForExit());
    EXPECT_EQ(tmux.exitStatus(), 0);
    const std::vector<std::uint8_t> saved = readBytes(dir.file("demo.gb"));
    // B e n v: the demo table's codes for the letters.
    EXPECT_EQ(std::vector<std::uint8_t>(saved.begin() + 0x4000, saved.begin() + 0x4004),
              (std::vector<std::uint8_t>{0x81, 0x9E, 0xA7, 0xAF}));
    EXPECT_EQ(std::vector<std::uint8_t>(saved.begin(), saved.begin() + 0x4000),
              std::vector<std::uint8_t>(rom.begin(), rom.begin() + 0x4000));
}

namespace {

// A 32 KiB Game Boy image whose stored checksum is wrong; F corrects it.
std::vector<std::uint8_t> wrongChecksumRom() {
    std::vector<std::uint8_t> rom = countingRom(32768);
    rom[0x14E] = 0xAB;
    rom[0x14F] = 0xCD;
    return rom;
}

// Runs the checksum correction: an edit of two bytes in the working copy.
void correctChecksum(TmuxSession& tmux) {
    tmux.sendKeys({"F"});
    ASSERT_TRUE(tmux.waitFor("Calcolare e correggiere checksum? (S/N)"));
    tmux.sendKeys({"s", "Enter"});
    ASSERT_TRUE(tmux.waitFor("Checksum corretto!")) << tmux.capture();
    tmux.sendKeys({"Space"});
    ASSERT_TRUE(tmux.waitFor("Tabella # 1"));
}

} // namespace

TEST(Terminal, MovementKeys) {
    REQUIRE_TMUX();
    Game game(countingRom(32768));
    auto& tmux = game.tmux;
    ASSERT_TRUE(tmux.waitFor("97 ( 151 )"));
    struct Step {
        const char* key;
        const char* position;
    };
    const Step steps[] = {
        {"Up", "87 ( 135 )"},    {"Down", "97 ( 151 )"},    {"Down", "A7 ( 167 )"},
        {"Left", "A6 ( 166 )"},  {"Right", "A7 ( 167 )"},   {"NPage", "1C7 ( 455 )"},
        {"PPage", "A7 ( 167 )"}, {"End", "80A6 ( 32934 )"}, {"Home", "A7 ( 167 )"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.key);
        tmux.sendKeys({step.key});
        EXPECT_TRUE(tmux.waitFor("\n" + std::string(step.position) + "\n")) << tmux.capture();
    }
    tmux.sendKeys({"q"});
    ASSERT_TRUE(tmux.waitForExit());
}

// A held key's repeats arrive faster than pages can be shown: every one of
// them still moves the page.
TEST(Terminal, AThousandPageDownsTypedAtOnceAllCount) {
    REQUIRE_TMUX();
    Game game(countingRom(300000));
    auto& tmux = game.tmux;
    ASSERT_TRUE(tmux.waitFor("97 ( 151 )"));
    tmux.sendKeysAtOnce(std::vector<std::string>(1000, "NPage"));
    // 1000 pages of 288 bytes on: offset 288000 + 151.
    EXPECT_TRUE(tmux.waitFor("\n46597 ( 288151 )\n")) << tmux.capture();
    tmux.sendKeys({"Up"});
    EXPECT_TRUE(tmux.waitFor("\n46587 ( 288135 )\n")) << tmux.capture();
    tmux.sendKeys({"q"});
    ASSERT_TRUE(tmux.waitForExit());
}

TEST(Terminal, KilledDuringAnEditLeavesTheRomUnchanged) {
    REQUIRE_TMUX();
    Game game(wrongChecksumRom());
    auto& dir = game.dir;
    auto& tmux = game.tmux;
    ASSERT_TRUE(tmux.waitFor("97 ( 151 )"));
    correctChecksum(tmux);
    const int pid = tmux.panePid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(tmux.waitForExit());
    EXPECT_EQ(readBytes(dir.file("game.gb")), wrongChecksumRom());
    const auto copy = readBytes(dir.file("TMPROM.$$$"));
    ASSERT_EQ(copy.size(), 32768u);
    EXPECT_NE(copy[0x14E], 0xAB); // the edit is in the working copy
}

TEST(Terminal, UndoAfterAnEditRestoresTheRom) {
    REQUIRE_TMUX();
    Game game(wrongChecksumRom());
    auto& dir = game.dir;
    auto& tmux = game.tmux;
    ASSERT_TRUE(tmux.waitFor("97 ( 151 )"));
    correctChecksum(tmux);
    EXPECT_NE(readBytes(dir.file("TMPROM.$$$")), wrongChecksumRom());
    tmux.sendKeys({"u"});
    ASSERT_TRUE(tmux.waitFor("Annullare TUTTI i cambiamenti? (S/N)"));
    tmux.sendKeys({"s", "Enter"});
    ASSERT_TRUE(tmux.waitFor("97 ( 151 )"));
    EXPECT_EQ(readBytes(dir.file("TMPROM.$$$")), wrongChecksumRom());
    tmux.sendKeys({"q"});
    ASSERT_TRUE(tmux.waitForExit());
    EXPECT_EQ(readBytes(dir.file("game.gb")), wrongChecksumRom());
}

TEST(Terminal, MouseClicks) {
    REQUIRE_TMUX();
    Game game(countingRom(1000));
    auto& tmux = game.tmux;
    ASSERT_TRUE(tmux.waitFor("97 ( 151 )"));
    // A left click on "[S]" opens the search, as the key would.
    tmux.sendLiteral("\x1b[<0;2;20M");
    tmux.sendLiteral("\x1b[<0;2;20m");
    ASSERT_TRUE(tmux.waitFor("Scrivere il testo da cercare.  Premere ESC per iniziare la ricerca."))
        << tmux.capture();
    tmux.sendKeys({"Escape"});
    ASSERT_TRUE(tmux.waitFor("97 ( 151 )"));
    // A right click on row 5, column 51: the cursor goes to that byte and a selection starts.
    tmux.sendLiteral("\x1b[<2;51;5M");
    tmux.sendLiteral("\x1b[<2;51;5m");
    EXPECT_TRUE(tmux.waitFor("4F ( 79 )")) << tmux.capture();
    EXPECT_TRUE(tmux.waitFor("Selezionando testo (ESC annulla)..."));
    // A left click on the quit label leaves the editor.
    tmux.sendLiteral("\x1b[<0;70;24M");
    tmux.sendLiteral("\x1b[<0;70;24m");
    ASSERT_TRUE(tmux.waitForExit()) << tmux.capture();
    EXPECT_EQ(tmux.exitStatus(), 0);
}

TEST(Terminal, TableCreatorTakesPipedAnswers) {
    TempDir dir;
    const std::string command = "cd " + dir.path().string() +
                                " && printf 'basic.tbl\\n0A\\n24\\n' | " + quibexBinary() +
                                " -t > out.txt 2> err.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string table = readFile(dir.file("basic.tbl"));
    EXPECT_EQ(table.substr(0, 12), "0A=A\r\n0B=B\r\n");
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 52);
    EXPECT_EQ(table.substr(table.size() - 6), "3D=z\r\n");
    const std::string out = readFile(dir.file("out.txt"));
    EXPECT_NE(out.find("Nome del file tabella da creare? (includere l'estensione .TBL) \u25BA"),
              std::string::npos);
    EXPECT_NE(out.find("Introdurre il valore HEX della 'A' (may\u00FAscula) \u25BA"),
              std::string::npos);
    EXPECT_NE(out.find("Tabella generata."), std::string::npos);
    // A name that cannot be created: a message on standard error, status 1.
    const std::string bad = "cd " + dir.path().string() +
                            " && printf 'no/such/dir.tbl\\n41\\n\\n' | " + quibexBinary() +
                            " -T > /dev/null 2> err.txt";
    EXPECT_EQ(WEXITSTATUS(std::system(bad.c_str())), 1);
    EXPECT_NE(readFile(dir.file("err.txt")).find("no/such/dir.tbl"), std::string::npos);
}

TEST(Terminal, TypeOverASelectionThenQuit) {
    REQUIRE_TMUX();
    // E0 is the code page 437 letter e with an acute accent.
    Game game(countingRom(1000), asciiTableText() + tableText({"E0=\x82"}));
    auto& dir = game.dir;
    auto& tmux = game.tmux;
    ASSERT_TRUE(tmux.waitFor("97 ( 151 )"));
    tmux.sendKeys({"Space", "Right", "Right", "Right", "Right", "Right", "Space"});
    ASSERT_TRUE(tmux.waitFor(
        "Scrivere il testo da inserire.  Premere ESC per salvare e tornare all'editor."))
        << tmux.capture();
    ASSERT_TRUE(tmux.waitFor("ALT + H = Attiva/Disattiva inserzione esadecimale"));
    tmux.sendLiteral("Hello\u00E9");
    ASSERT_TRUE(tmux.waitFor("[48656C6C6FE0]")) << tmux.capture();
    ASSERT_TRUE(tmux.waitFor("Hello\u00E9_"));
    tmux.sendKeys({"Escape"});
    // The page again, with the new bytes decoded at the cursor.
    ASSERT_TRUE(tmux.waitFor("9C ( 156 )")) << tmux.capture();
    EXPECT_NE(tmux.capture().find("[9091929394959648656C6C6FE09D9E9F] "), std::string::npos)
        << tmux.capture();
    EXPECT_NE(tmux.capture().find("Hello\u00E9"), std::string::npos);
    tmux.sendKeys({"q"});
    ASSERT_TRUE(tmux.waitForExit());
    EXPECT_EQ(tmux.exitStatus(), 0);
    std::vector<std::uint8_t> expected = countingRom(1000);
    const std::uint8_t typedBytes[] = {0x48, 0x65, 0x6C, 0x6C, 0x6F, 0xE0};
    std::copy(std::begin(typedBytes), std::end(typedBytes), expected.begin() + 151);
    EXPECT_EQ(readBytes(dir.file("game.gb")), expected);
}

TEST(Terminal, SearchMovesThePageThenFindNext) {
    REQUIRE_TMUX();
    std::vector<std::uint8_t> rom = countingRom(4000);
    for (const std::size_t at : {600u, 3000u})
        std::copy_n("Quest", 5, rom.begin() + at);
    Game game(rom);
    auto& dir = game.dir;
    auto& tmux = game.tmux;
    ASSERT_TRUE(tmux.waitFor("97 ( 151 )"));
    tmux.sendKeys({"s"});
    ASSERT_TRUE(tmux.waitFor("Scrivere il testo da cercare.  Premere ESC per iniziare la ricerca."))
        << tmux.capture();
    ASSERT_TRUE(tmux.waitFor("{ = Attiva/Disattiva modo 16 bits"));
    tmux.sendLiteral("Quest");
    ASSERT_TRUE(tmux.waitFor("[5175657374"));
    tmux.sendKeys({"Escape"});
    // The hit is the first byte of the page, under the cursor.
    ASSERT_TRUE(tmux.waitFor("\n258 ( 600 )")) << tmux.capture();
    EXPECT_NE(tmux.capture().find("[5175657374"), std::string::npos) << tmux.capture();
    tmux.sendKeys({"r"});
    ASSERT_TRUE(tmux.waitFor("\nBB8 ( 3000 )")) << tmux.capture();
    // No further hit: the page stays, and the row under it says so.
    tmux.sendKeys({"R"});
    ASSERT_TRUE(tmux.waitFor("\nTesto non trovato.\nBB8 ( 3000 )")) << tmux.capture();
    tmux.sendKeys({"Down"});
    ASSERT_TRUE(tmux.waitFor("\nBC8 ( 3016 )")) << tmux.capture();
    tmux.sendKeys({"q"});
    ASSERT_TRUE(tmux.waitForExit());
    EXPECT_EQ(readBytes(dir.file("game.gb")), rom);
}

// A search through a large file of zeros for a byte it lacks, stopped by
// an Esc byte: a lone Esc, an Esc with a key right behind it in the same
// burst, or a cursor key (its sequence begins with Esc). The page comes
// back where it was; the key that held the Esc is gone, the keys after it
// move the cursor.
TEST(Terminal, AnEscByteStopsALongSearchAndTheKeysAfterItCount) {
    REQUIRE_TMUX();
    struct Case {
        const char* name;
        std::vector<std::string> stop; // sent at once
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {"Esc, then Right", {"Escape"}, {"Right"}},
        {"Esc and Right together", {"Escape", "Right"}, {}},
        {"Down, then Right", {"Down"}, {"Right"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir.file("game.tbl"), asciiTableText());
        // Holes read as zeros; the scan cannot be over before the Esc comes.
        writeFile(dir.file("game.gb"), std::vector<std::uint8_t>{});
        ASSERT_EQ(::truncate(dir.file("game.gb").c_str(), std::int64_t{64} << 30), 0);
        TmuxSession tmux(dir.path().string(), quibexBinary() + " game.gb game.tbl");
        ASSERT_TRUE(tmux.waitFor("97 ( 151 )")) << tmux.capture();
        tmux.sendKeys({"s"});
        ASSERT_TRUE(tmux.waitFor("Premere ESC per iniziare la ricerca."));
        tmux.sendLiteral("Z");
        ASSERT_TRUE(tmux.waitFor("[5A"));
        tmux.sendKeys({"Escape"});
        ASSERT_TRUE(tmux.waitFor("Cercando... Premere ESC per annullare la ricerca"));
        tmux.sendKeys(c.stop);
        if (!c.after.empty()) {
            ASSERT_TRUE(tmux.waitFor("\n97 ( 151 )")) << tmux.capture();
            tmux.sendKeys(c.after);
        }
        ASSERT_TRUE(tmux.waitFor("\n98 ( 152 )")) << tmux.capture();
        tmux.sendKeys({"q"});
        ASSERT_TRUE(tmux.waitForExit());
    }
}

// Z takes the write of the insertion editor back in the working copy, Y
// makes it again, each saying so under the page; Q then keeps the state.
TEST(Terminal, ZAndYStepThroughAnEdit) {
    REQUIRE_TMUX();
    const std::vector<std::uint8_t> rom = countingRom(1000);
    std::vector<std::uint8_t> edited = rom;
    std::copy_n("ABC", 3, edited.begin() + 151);
    Game game(rom);
    auto& dir = game.dir;
    auto& tmux = game.tmux;
    ASSERT_TRUE(tmux.waitFor("97 ( 151 )"));
    tmux.sendKeys({"Space", "Right", "Right", "Space"});
    ASSERT_TRUE(tmux.waitFor("Scrivere il testo da inserire.")) << tmux.capture();
    tmux.sendLiteral("ABC");
    ASSERT_TRUE(tmux.waitFor("[414243]")) << tmux.capture();
    tmux.sendKeys({"Escape"});
    ASSERT_TRUE(tmux.waitFor("\n99 ( 153 )")) << tmux.capture();
    EXPECT_EQ(readBytes(dir.file("TMPROM.$$$")), edited);
    struct Step {
        const char* key;
        const char* message;
        const std::vector<std::uint8_t>* copy;
    };
    for (const Step& step :
         {Step{"z", "Annullata la modifica 1 di 1.", &rom}, Step{"Z", "Niente da annullare.", &rom},
          Step{"y", "Ripristinata la modifica 1 di 1.", &edited},
          Step{"Y", "Niente da ripristinare.", &edited},
          Step{"z", "Annullata la modifica 1 di 1.", &rom}}) {
        SCOPED_TRACE(std::string(step.key) + " " + step.message);
        tmux.sendKeys({step.key});
        ASSERT_TRUE(tmux.waitFor("\n" + std::string(step.message) + "\n99 ( 153 )"))
            << tmux.capture();
        EXPECT_EQ(readBytes(dir.file("TMPROM.$$$")), *step.copy);
    }
    tmux.sendKeys({"q"});
    ASSERT_TRUE(tmux.waitForExit());
    EXPECT_EQ(tmux.exitStatus(), 0);
    EXPECT_EQ(readBytes(dir.file("game.gb")), rom);
}

// "?" opens the help, PgDn turns its page, ESC brings the page back as it
// was (the message under it too); F1 opens it as well.
TEST(Terminal, TheHelpPagesAndBack) {
    REQUIRE_TMUX();
    Game game(countingRom(1000));
    auto& tmux = game.tmux;
    ASSERT_TRUE(tmux.waitFor("97 ( 151 )"));
    tmux.sendKeys({"Down", "Space"});
    ASSERT_TRUE(tmux.waitFor("Selezionando testo (ESC annulla)..."));
    const std::string page = tmux.capture();
    tmux.sendLiteral("?");
    ASSERT_TRUE(tmux.waitFor("QuibexR - Aiuto: Tasti dell'editor")) << tmux.capture();
    EXPECT_NE(tmux.capture().find("Pagina 1 di "), std::string::npos);
    EXPECT_NE(tmux.capture().find(" J              Va a un segnalibro delle tabelle"),
              std::string::npos)
        << tmux.capture();
    tmux.sendKeys({"NPage"});
    ASSERT_TRUE(tmux.waitFor("Pagina 2 di ")) << tmux.capture();
    EXPECT_NE(tmux.capture().find(" P              Scrive una patch (.ips, .ips32 o .bps)"),
              std::string::npos)
        << tmux.capture();
    EXPECT_NE(
        tmux.capture().find(" Z              Annulla l'ultima modifica non ancora annullata."),
        std::string::npos)
        << tmux.capture();
    tmux.sendKeys({"NPage"});
    ASSERT_TRUE(tmux.waitFor("Pagina 3 di ")) << tmux.capture();
    tmux.sendKeys({"PPage"});
    ASSERT_TRUE(tmux.waitFor("Pagina 2 di ")) << tmux.capture();
    tmux.sendKeys({"Escape"});
    ASSERT_TRUE(tmux.waitFor("[Q]-Esci")) << tmux.capture();
    // The terminal may still be taking the last rows in.
    for (int tries = 0; tries < 100 && tmux.capture() != page; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(tmux.capture(), page);
    // The selection goes on: ESC now cancels it.
    tmux.sendKeys({"F1"});
    ASSERT_TRUE(tmux.waitFor("Pagina 1 di ")) << tmux.capture();
    tmux.sendKeys({"Escape"});
    ASSERT_TRUE(tmux.waitFor("A7 ( 167 )")) << tmux.capture();
    tmux.sendKeys({"Escape"});
    ASSERT_TRUE(tmux.waitFor("Selezione annullata.")) << tmux.capture();
    tmux.sendKeys({"q"});
    ASSERT_TRUE(tmux.waitForExit());
    EXPECT_EQ(tmux.exitStatus(), 0);
}

TEST_F(Demo, SearchAWordOfTheDemoThenFindNext) {
    REQUIRE_TMUX();
    TmuxSession tmux(dir.path().string(), editorCommand());
    ASSERT_TRUE(tmux.waitFor("97 ( 151 )"));
    // "Hero" is a two-byte entry: typed letter by letter it becomes its code.
    tmux.sendKeys({"S"});
    ASSERT_TRUE(tmux.waitFor("Scrivere il testo da cercare."));
    tmux.sendLiteral("Hero");
    ASSERT_TRUE(tmux.waitFor("[F001")) << tmux.capture();
    tmux.sendKeys({"Escape"});
    ASSERT_TRUE(tmux.waitFor("\n4011 ( 16401 )")) << tmux.capture();
    EXPECT_NE(tmux.capture().find("[F0016CFE"), std::string::npos) << tmux.capture();
    EXPECT_NE(tmux.capture().find("] Hero!*The Princess"), std::string::npos) << tmux.capture();
    tmux.sendKeys({"R"});
    ASSERT_TRUE(tmux.waitFor("\n407A ( 16506 )")) << tmux.capture();
    EXPECT_NE(tmux.capture().find("] Hero!*The kingdom"), std::string::npos) << tmux.capture();
    tmux.sendKeys({"q"});
    ASSERT_TRUE(tmux.waitForExit());
}

namespace {

// True once the process has ended (a zombie nobody has reaped yet counts).
bool processEnds(int pid, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        const auto close = line.rfind(')');
        if (close != std::string::npos && line.substr(close + 2, 1) == "Z") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// What each thread of a process is waiting in, for a failure message.
std::string whereProcessWaits(int pid) {
    std::string out;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::string wchan, syscall;
        std::getline(std::ifstream(task.path() / "wchan"), wchan);
        std::getline(std::ifstream(task.path() / "syscall"), syscall);
        out += task.path().filename().string() + ": " + wchan + " (" + syscall + "); ";
    }
    return out;
}

// True when no process holds a lock on the file.
bool lockIsFree(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

std::vector<std::string> paneRows(const std::string& capture) {
    std::vector<std::string> rows;
    std::istringstream in(capture);
    for (std::string row; std::getline(in, row);)
        rows.push_back(row);
    rows.resize(25);
    return rows;
}

} // namespace

// The terminal goes away while hang-ups are ignored (under nohup, or with
// standard input at its end): the editor ends at once instead of spinning,
// leaves the ROM and the working copy as they are and gives up its locks.
TEST(Terminal, AnEditorWhoseTerminalIsGoneEnds) {
    REQUIRE_TMUX();
    struct Case {
        const char* name;
        std::string command;
        bool editThenClose; // otherwise the input ends at once
    };
    const std::string binary = quibexBinary();
    const Case cases[] = {
        {"standard input at its end", binary + " game.gb game.tbl < /dev/null 2> err.txt", false},
        {"the terminal closed while hang-ups are ignored",
         "sh -c \"trap '' HUP; exec " + binary + " game.gb game.tbl 2> err.txt\"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Game game(wrongChecksumRom(), asciiTableText(), c.command);
        auto& dir = game.dir;
        auto& tmux = game.tmux;
        if (c.editThenClose) {
            ASSERT_TRUE(tmux.waitFor("97 ( 151 )")) << tmux.capture();
            correctChecksum(tmux);
            const int pid = tmux.panePid();
            ASSERT_GT(pid, 0);
            tmux.closeTerminal();
            const bool ended = processEnds(pid, std::chrono::seconds(10));
            const std::string where = ended ? std::string() : whereProcessWaits(pid);
            if (!ended) ::kill(pid, SIGKILL);
            ASSERT_TRUE(ended) << "the editor still runs without its terminal: " << where;
            const auto copy = readBytes(dir.file("TMPROM.$$$"));
            ASSERT_EQ(copy.size(), 32768u);
            EXPECT_NE(copy[0x14E], 0xAB); // the edit stays in the working copy
        } else {
            ASSERT_TRUE(tmux.waitForExit()) << tmux.capture();
            EXPECT_EQ(tmux.exitStatus(), 1);
            EXPECT_EQ(readBytes(dir.file("TMPROM.$$$")), wrongChecksumRom());
        }
        EXPECT_NE(readFile(dir.file("err.txt"))
                      .find("Il terminale si e' chiuso: QuibexR termina senza uscire con Q. La ROM "
                            "non e' stata cambiata; le modifiche restano in TMPROM.$$$."),
                  std::string::npos)
            << readFile(dir.file("err.txt"));
        EXPECT_EQ(readBytes(dir.file("game.gb")), wrongChecksumRom());
        EXPECT_TRUE(lockIsFree(dir.file("TMPROM.$$$")));
        EXPECT_TRUE(lockIsFree(dir.file("game.gb")));
    }
}

// While one editor has a ROM open, a second one on the same file is
// refused, in either mode and by any name, link or folder, and touches
// nothing; the first editor's edit reaches the ROM at its exit.
TEST(Terminal, ASecondEditorOnTheSameRomIsRefused) {
    REQUIRE_TMUX();
    struct Second {
        const char* name;
        const char* folder;
        std::vector<std::string> args;
        const char* romName;
    };
    const Second seconds[] = {
        {"without backup by the same name", ".", {"-noback", "game.gb", "game.tbl"}, "game.gb"},
        {"in backup mode from another folder through a symbolic link",
         "altra",
         {"link.gb", "../game.tbl"},
         "link.gb"},
        {"without backup through a hard link",
         "altra",
         {"-noback", "hard.gb", "../game.tbl"},
         "hard.gb"},
    };
    for (const bool firstNoBackup : {false, true}) {
        SCOPED_TRACE(firstNoBackup ? "the first editor without backup"
                                   : "the first in backup mode");
        Game game(wrongChecksumRom(), asciiTableText(),
                  quibexBinary() + (firstNoBackup ? " -noback" : "") + " game.gb game.tbl");
        auto& dir = game.dir;
        auto& tmux = game.tmux;
        ASSERT_TRUE(tmux.waitFor("97 ( 151 )")) << tmux.capture();
        correctChecksum(tmux);
        fs::create_directory(dir.file("altra"));
        fs::create_symlink("../game.gb", dir.file("altra/link.gb"));
        fs::create_hard_link(dir.file("game.gb"), dir.file("altra/hard.gb"));
        const auto rom = readBytes(dir.file("game.gb"));
        const auto copy = readBytes(dir.file("TMPROM.$$$"));
        for (const auto& second : seconds) {
            SCOPED_TRACE(second.name);
            fs::current_path(dir.file(second.folder));
            quibex::ScriptedBackend backend;
            const RunResult run = runScripted(second.args, backend);
            fs::current_path(dir.path());
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, std::string("Il file \"") + second.romName +
                                   "\" e' gia' aperto in un altro QuibexR. Chiuderlo prima di "
                                   "aprire di nuovo questa ROM.\n");
            EXPECT_EQ(readBytes(dir.file("game.gb")), rom);
            EXPECT_EQ(readBytes(dir.file("TMPROM.$$$")), copy);
            EXPECT_EQ(fs::exists(dir.file("TMPROM.$$$")), !firstNoBackup);
            EXPECT_FALSE(fs::exists(dir.file("altra/TMPROM.$$$")));
        }
        tmux.sendKeys({"q"});
        ASSERT_TRUE(tmux.waitForExit());
        EXPECT_EQ(tmux.exitStatus(), 0);
        EXPECT_NE(readBytes(dir.file("game.gb"))[0x14E], 0xAB);
    }
}

// A ROM that is no regular file is refused at once (the open of a FIFO
// would wait for a writer for ever), in both modes, naming the file.
TEST(Terminal, ARomThatIsNoRegularFileIsRefusedAtOnce) {
    TempDir dir;
    writeFile(dir.file("game.tbl"), asciiTableText());
    ASSERT_EQ(::mkfifo(dir.file("coda.gb").c_str(), 0644), 0);
    fs::create_directory(dir.file("cartella.gb"));
    struct Case {
        const char* args;
        const char* romName;
    };
    const Case cases[] = {{"coda.gb game.tbl", "coda.gb"},
                          {"-noback coda.gb game.tbl", "coda.gb"},
                          {"cartella.gb game.tbl", "cartella.gb"},
                          {"/dev/null game.tbl", "/dev/null"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string command = "cd " + dir.path().string() + " && timeout 10 " +
                                    quibexBinary() + " " + c.args + " > out.txt 2> err.txt";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(readFile(dir.file("err.txt")),
                  std::string("Il file \"") + c.romName +
                      "\" non e' un file regolare: non puo' essere modificato come ROM.\n");
        EXPECT_FALSE(fs::exists(dir.file("TMPROM.$$$")));
    }
}

// A long answer at "Posizione?" wraps over the rows below the page; the
// page draw that follows, and the moves after it, leave nothing of it.
TEST(Terminal, ALongAnswerLeavesNothingBelowThePage) {
    REQUIRE_TMUX();
    Game game(countingRom(4000));
    auto& tmux = game.tmux;
    ASSERT_TRUE(tmux.waitFor("97 ( 151 )"));
    tmux.sendKeys({"j"});
    ASSERT_TRUE(tmux.waitFor("Aggiungere Posizione"));
    tmux.sendKeys({"Enter"});
    ASSERT_TRUE(tmux.waitFor("Posizione?"));
    tmux.sendLiteral(std::string(2000, '7'));
    tmux.sendKeys({"Enter"});
    for (const char* position : {"F9F ( 3999 )", "FA0 ( 4000 )"}) {
        SCOPED_TRACE(position);
        ASSERT_TRUE(tmux.waitFor(position)) << tmux.capture();
        const auto rows = paneRows(tmux.capture());
        EXPECT_EQ(rows[18], "");
        EXPECT_EQ(rows[19],
                  "[S]-Trova... [SPAZIO]-Sel. testo da mod. [R]-Trova seguente... [U]-Annulla");
        EXPECT_EQ(rows[20],
                  "[D]-Estrarre Script [I]-Inserire Script  [J]-Vai a pos.  [F]-Correggi GCS");
        EXPECT_EQ(rows[21], "");
        EXPECT_EQ(rows[22], position);
        EXPECT_EQ(rows[23], "Tabella # 1" + std::string(56, ' ') + "[Q]-Esci");
        EXPECT_EQ(rows[24], "");
        tmux.sendKeys({"Right"});
    }
    tmux.sendKeys({"q"});
    ASSERT_TRUE(tmux.waitForExit());
}

// Tables in UTF-8 and Shift-JIS as a terminal shows them: accented letters,
// Cyrillic, kana and kanji in two cells each, the encoding on the table line.
// A Shift-JIS table whose voiced kana and kanji are pairs: every character
// typed, all at once as a paste sends them, writes its code.
TEST(Terminal, TypedPairCodedKanaAndShiftJisCharactersAllGoIn) {
    REQUIRE_TMUX();
    // か is one byte; が and ぎ pairs of their own; 亜, 唖 and 娃 pairs whose
    // keys are their Shift-JIS bytes, as kanji tables write them.
    const std::string table = "15=\x82\xA9\n0521=\x82\xAA\n0522=\x82\xAC\n"
                              "889F=\x88\x9F\n88A0=\x88\xA0\n88A1=\x88\xA1\n*fe\n/ff\n";
    Game game(countingRom(1000), table, quibexBinary() + " game.gb game.tbl --codifica=sjis");
    auto& tmux = game.tmux;
    ASSERT_TRUE(tmux.waitFor("Tabella # 1 (shift-jis)")) << tmux.capture();
    tmux.sendKeys({"Space"});
    for (int i = 0; i < 11; ++i)
        tmux.sendKeys({"Right"});
    tmux.sendKeys({"Space"});
    ASSERT_TRUE(tmux.waitFor("ALT + H = Attiva/Disattiva inserzione esadecimale"))
        << tmux.capture();
    tmux.sendLiteral("\u304B\u304C\u304E\u4E9C\u5516\u5A03");
    ASSERT_TRUE(tmux.waitFor("[150521052288" "9F88A088A1  ]")) << tmux.capture();
    ASSERT_TRUE(tmux.waitFor("Byte: 11 di 12")) << tmux.capture();
    tmux.sendKeys({"Escape"});
    ASSERT_TRUE(tmux.waitFor("A2 ( 162 )")) << tmux.capture();
    tmux.sendKeys({"q"});
    ASSERT_TRUE(tmux.waitForExit());
    EXPECT_EQ(tmux.exitStatus(), 0);
    std::vector<std::uint8_t> expected = countingRom(1000);
    const std::uint8_t typedBytes[] = {0x15, 0x05, 0x21, 0x05, 0x22, 0x88,
                                       0x9F, 0x88, 0xA0, 0x88, 0xA1};
    std::copy(std::begin(typedBytes), std::end(typedBytes), expected.begin() + 151);
    EXPECT_EQ(readBytes(game.dir.file("game.gb")), expected);
}

TEST(Terminal, TablesInOtherEncodingsShowTheirLetters) {
    REQUIRE_TMUX();
    struct Case {
        const char* name;
        std::string table;
        std::vector<std::uint8_t> rom;
        std::string options;
        std::string shown;
        std::string label;
    };
    const std::string kana = "20= \na1=\xE3\x81\x82\na2=\xE3\x81\x84\n8140=\xE6\xBC\xA2\n*fe\n/ff";
    const std::string kanaSjis = "20= \na1=\x82\xA0\na2=\x82\xA2\n8140=\x8A\xBF\n*fe\n/ff";
    const Case cases[] = {
        {"italian",
         asciiTableText() + "80=\xC3\xA0\n82=\xC3\xA9",
         {'c', 'i', 't', 't', 0x80, ' ', 0x82},
         "",
         "citt\xC3\xA0 \xC3\xA9",
         "Tabella # 1 (utf-8)"},
        {"cyrillic",
         "cf=\xD0\x9F\ne8=\xD0\xB8",
         {0xCF, 0xE8},
         "",
         "\xD0\x9F\xD0\xB8",
         "Tabella # 1 (utf-8)"},
        {"kana",
         kana,
         {0xA1, 0xA2, 0x81, 0x40, 0xA1},
         "",
         "\xE3\x81\x82\xE3\x81\x84\xE6\xBC\xA2\xE3\x81\x82",
         "Tabella # 1 (utf-8)"},
        {"shift-jis",
         kanaSjis,
         {0xA1, 0xA2, 0x81, 0x40, 0xA1},
         " --codifica=sjis",
         "\xE3\x81\x82\xE3\x81\x84\xE6\xBC\xA2\xE3\x81\x82",
         "Tabella # 1 (shift-jis)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> rom = c.rom;
        rom.resize(1000, 0x20);
        Game game(rom, c.table, quibexBinary() + " game.gb game.tbl" + c.options);
        ASSERT_TRUE(game.tmux.waitFor(c.label)) << game.tmux.capture();
        const std::string screen = game.tmux.capture();
        const std::string firstRow = screen.substr(0, screen.find('\n'));
        EXPECT_NE(firstRow.find("] " + c.shown), std::string::npos) << firstRow;
        game.tmux.sendKeys({"q"});
        EXPECT_TRUE(game.tmux.waitForExit());
    }
}

// The demo: a line of the castle dialogue typed over in the editor, then P
// writes a patch of each format; applied to the original ROM, each gives
// the ROM that Q then leaves, byte for byte.
TEST_F(Demo, PatchOfTheEditsInBothFormats) {
    REQUIRE_TMUX();

    TmuxSession tmux(dir.path().string(), editorCommand());
    ASSERT_TRUE(tmux.waitFor("Tabella # 1")) << tmux.capture();
    // To 4000h, the dialogue's first byte, then "Salve" over "Welco" of "Welcome".
    tmux.sendKeys({"j"});
    ASSERT_TRUE(tmux.waitFor("Aggiungere Posizione")) << tmux.capture();
    tmux.sendKeys({"Down", "Down", "Enter"});
    ASSERT_TRUE(tmux.waitFor("4000 ( 16384 )")) << tmux.capture();
    tmux.sendKeys({"Space", "Right", "Right", "Right", "Right", "Space"});
    ASSERT_TRUE(tmux.waitFor("Scrivere il testo da inserire.")) << tmux.capture();
    tmux.sendLiteral("Salve");
    tmux.sendKeys({"Escape"});
    ASSERT_TRUE(tmux.waitFor("Salveme to the")) << tmux.capture();

    for (const char* name : {"traduzione.ips", "traduzione.bps"}) {
        SCOPED_TRACE(name);
        tmux.sendKeys({"p"});
        ASSERT_TRUE(tmux.waitFor("Nome della patch (.ips o .bps)?:")) << tmux.capture();
        tmux.sendLiteral(name);
        tmux.sendKeys({"Enter"});
        ASSERT_TRUE(tmux.waitFor("Patch scritta: ")) << tmux.capture();
        const std::vector<std::uint8_t> patch = readBytes(dir.file(name));
        EXPECT_NE(tmux.capture().find("Patch scritta: " + std::to_string(patch.size()) + " byte."),
                  std::string::npos)
            << tmux.capture();
        // The page is back, with the edit.
        EXPECT_NE(tmux.capture().find("Salveme to the"), std::string::npos) << tmux.capture();
        EXPECT_EQ(readBytes(dir.file("demo.gb")), rom) << "P only reads the ROM file";
    }
    tmux.sendKeys({"q"});
    ASSERT_TRUE(tmux.waitForExit());
    EXPECT_EQ(tmux.exitStatus(), 0);
    const std::vector<std::uint8_t> saved = readBytes(dir.file("demo.gb"));
    ASSERT_NE(saved, rom);
    for (const char* name : {"traduzione.ips", "traduzione.bps"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(quibex::applyPatch(readBytes(dir.file(name)), rom), saved);
    }
}

// The demo dialogue, extracted and inserted back unchanged: classic
// insertion writes names and tiles letter by letter and asks before its
// longer block; with --compatto the block is the bytes it came from.
TEST_F(Demo, TheDemoDialogueComesBackWholeWithTheCompactEncoding) {
    const std::string q = quibexBinary();
    const std::string in = "cd '" + dir.path().string() + "' && ";
    ASSERT_EQ(std::system((in + q + " estrai demo.gb demo.tbl --voce 1 -o dialoghi.txt").c_str()),
              0);
    struct Case {
        const char* options;
        int status;
        std::size_t differing;
    };
    for (const Case& c : {Case{"", 1, 0}, Case{" --forza", 0, 198}, Case{" --compatto", 0, 0}}) {
        SCOPED_TRACE(c.options);
        std::filesystem::remove(dir.file("out.gb"));
        const int status = std::system(
            (in + q + " inserisci demo.gb demo.tbl --voce 1 -o out.gb" + c.options + " 2>/dev/null")
                .c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        if (c.status != 0) {
            EXPECT_FALSE(std::filesystem::exists(dir.file("out.gb")));
            continue;
        }
        const std::vector<std::uint8_t> out = readBytes(dir.file("out.gb"));
        ASSERT_EQ(out.size(), rom.size());
        std::size_t differing = 0;
        for (std::size_t i = 0; i < rom.size(); ++i)
            differing += rom[i] != out[i];
        EXPECT_EQ(differing, c.differing);
    }
}

// Through a pointer table: I places the longer texts and repoints, Z takes
// the whole insertion back in one step and Y makes it again; D through the
// table shows each state.
TEST(Terminal, PointerTableInsertionUndoneAndRedone) {
    REQUIRE_TMUX();
    TempDir dir;
    fs::copy_file(std::string(QUIBEX_SOURCE_DIR) + "/examples/demo.tbl", dir.file("demo.tbl"));
    const std::string make = "python3 '" + std::string(QUIBEX_SOURCE_DIR) +
                             "/tests/data/make_pointer_rom.py' '" + dir.path().string() + "'";
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "python3 is not installed";
    const std::string original = "<#0,2>\r\nCiao<END>\r\n<#1>\r\nAddio<END>\r\n<#3>\r\nFine<END>\r\n";
    const std::string edited = "<#0,2>\r\nCiao a tutti<END>\r\n<#1>\r\nAddio, amici cari<END>\r\n"
                               "<#3>\r\nFine della storia<END>\r\n";
    writeFile(dir.file("d.txt"), edited);

    TmuxSession tmux(dir.path().string(), quibexBinary() + " p.gb demo.tbl");
    ASSERT_TRUE(tmux.waitFor("Tabella # 1")) << tmux.capture();
    auto extract = [&](const std::string& name) {
        tmux.sendKeys({"d"});
        EXPECT_TRUE(tmux.waitFor("Puntatori: dialoghi")) << tmux.capture();
        tmux.sendKeys({"Down", "Down", "Down", "Enter"});
        EXPECT_TRUE(tmux.waitFor("Nome del file di uscita?:")) << tmux.capture();
        tmux.sendLiteral(name);
        tmux.sendKeys({"Enter"});
        EXPECT_TRUE(tmux.waitFor("Tabella # 1")) << tmux.capture();
        for (int i = 0; i < 100 && !fs::exists(dir.file(name)); ++i)
            ::usleep(20000);
        return readFile(dir.file(name));
    };
    EXPECT_EQ(extract("prima.txt"), original);

    tmux.sendKeys({"i"});
    ASSERT_TRUE(tmux.waitFor("Puntatori: dialoghi")) << tmux.capture();
    tmux.sendKeys({"Down", "Down", "Enter"});
    ASSERT_TRUE(tmux.waitFor("Nome dello script?:")) << tmux.capture();
    tmux.sendLiteral("d.txt");
    tmux.sendKeys({"Enter"});
    ASSERT_TRUE(tmux.waitFor("Inseriti 3 testi in 49 byte, 4 puntatori riscritti; restano liberi "
                             "207 byte."))
        << tmux.capture();
    EXPECT_EQ(extract("dopo.txt"), edited);

    tmux.sendKeys({"z"});
    ASSERT_TRUE(tmux.waitFor("Annullata la modifica 1 di 1.")) << tmux.capture();
    EXPECT_EQ(extract("annullata.txt"), original);
    tmux.sendKeys({"y"});
    ASSERT_TRUE(tmux.waitFor("Ripristinata la modifica 1 di 1.")) << tmux.capture();
    EXPECT_EQ(extract("ripristinata.txt"), edited);

    tmux.sendKeys({"q"});
    ASSERT_TRUE(tmux.waitForExit()) << tmux.capture();
    EXPECT_EQ(tmux.exitStatus(), 0);
    // The ROM file holds the insertion after Q.
    const std::vector<std::uint8_t> rom = readBytes(dir.file("p.gb"));
    EXPECT_EQ(rom[0x4001], 0x50);
    EXPECT_EQ(rom[0x4000], rom[0x4004]);
}

// A long file name at P's and D's name prompts whose error message scrolls
// the screen: the page that comes back, and the moves after it, show
// nothing of the answer or of the message below the page.
TEST(Terminal, ALongNameWhoseErrorScrollsLeavesNothingBelowThePage) {
    REQUIRE_TMUX();
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> keys; // each group waits for its text
        std::vector<std::string> waits;
        std::string extension;
    };
    const Case cases[] = {
        {"P", {{"p"}}, {"Nome della patch (.ips o .bps)?:"}, ".ips"},
        {"D", {{"d"}, {"Enter"}, {"d"}},
         {"Selezione Manuale del Testo", "97 ( 151 )", "Nome del file di uscita?:"}, ".txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game game(countingRom(4000));
        auto& tmux = game.tmux;
        ASSERT_TRUE(tmux.waitFor("97 ( 151 )"));
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            tmux.sendKeys(c.keys[i]);
            ASSERT_TRUE(tmux.waitFor(c.waits[i])) << tmux.capture();
        }
        tmux.sendLiteral("manca/" + std::string(1500, 'a') + c.extension);
        tmux.sendKeys({"Enter"});
        ASSERT_TRUE(tmux.waitFor("Premi un qualsiasi tasto per tornare all'editor. . ."))
            << tmux.capture();
        tmux.sendKeys({"x"});
        for (const char* position : {"97 ( 151 )", "A7 ( 167 )", "1C7 ( 455 )"}) {
            SCOPED_TRACE(position);
            ASSERT_TRUE(tmux.waitFor(position)) << tmux.capture();
            const auto rows = paneRows(tmux.capture());
            EXPECT_EQ(rows[18], "");
            EXPECT_EQ(rows[19],
                      "[S]-Trova... [SPAZIO]-Sel. testo da mod. [R]-Trova seguente... [U]-Annulla");
            EXPECT_EQ(rows[20],
                      "[D]-Estrarre Script [I]-Inserire Script  [J]-Vai a pos.  [F]-Correggi GCS");
            EXPECT_EQ(rows[21], "");
            EXPECT_EQ(rows[22], position);
            EXPECT_EQ(rows[23], "Tabella # 1" + std::string(56, ' ') + "[Q]-Esci");
            EXPECT_EQ(rows[24], "");
            tmux.sendKeys({std::string_view(position) == "97 ( 151 )" ? "Down" : "NPage"});
        }
        tmux.sendKeys({"q"});
        ASSERT_TRUE(tmux.waitForExit());
    }
}

namespace {

// One cell as the terminal shows it: its character and its colours as SGR
// numbers (30-37 and 90-97, 40-47 and 100-107), -1 for the terminal's own.
struct ShownCell {
    char32_t glyph = U' ';
    int fg = -1, bg = -1;
    bool operator==(const ShownCell&) const = default;
};

// The 25 x 80 cells of a capture with colours. Cells after the end of a
// row's text were never written: blank, in the terminal's colours.
std::vector<std::vector<ShownCell>> shownCells(const std::string& capture) {
    std::vector<std::vector<ShownCell>> rows(25, std::vector<ShownCell>(80));
    int fg = -1, bg = -1;
    std::size_t row = 0, column = 0;
    for (std::size_t i = 0; i < capture.size() && row < rows.size();) {
        const auto c = static_cast<unsigned char>(capture[i]);
        if (c == '\n') {
            ++row;
            column = 0;
            ++i;
            continue;
        }
        if (c == 0x1B && i + 1 < capture.size() && capture[i + 1] == '[') {
            const std::size_t end = capture.find_first_of("ABCDEFGHJKSTfmnsu", i + 2);
            if (end == std::string::npos) break;
            if (capture[end] == 'm') {
                std::vector<int> codes;
                std::istringstream in(capture.substr(i + 2, end - i - 2));
                for (std::string part; std::getline(in, part, ';');)
                    codes.push_back(part.empty() ? 0 : std::stoi(part));
                if (codes.empty()) codes.push_back(0);
                for (std::size_t k = 0; k < codes.size(); ++k) {
                    const int code = codes[k];
                    if (code == 0) fg = bg = -1;
                    else if ((code >= 30 && code <= 37) || (code >= 90 && code <= 97)) fg = code;
                    else if (code == 39) fg = -1;
                    else if ((code >= 40 && code <= 47) || (code >= 100 && code <= 107)) bg = code;
                    else if (code == 49) bg = -1;
                    else if ((code == 38 || code == 48) && k + 2 < codes.size() && codes[k + 1] == 5) {
                        (code == 38 ? fg : bg) = 1000 + codes[k + 2];
                        k += 2;
                    }
                }
            }
            i = end + 1;
            continue;
        }
        // One character of UTF-8.
        std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t glyph = length == 1 ? c : c & (0xFF >> (length + 1));
        for (std::size_t k = 1; k < length && i + k < capture.size(); ++k)
            glyph = (glyph << 6) | (static_cast<unsigned char>(capture[i + k]) & 0x3F);
        if (column < 80) rows[row][column++] = ShownCell{glyph, fg, bg};
        i += length;
    }
    return rows;
}

} // namespace

// After the help the page comes back as it was, cell for cell and colour
// for colour: the cells right of the text column, never written by the
// page, have the terminal's own background again, not an explicit black
// (a light-themed terminal shows the difference).
TEST(Terminal, TheHelpGivesBackEveryCellWithItsColours) {
    REQUIRE_TMUX();
    Game game(countingRom(1000));
    auto& tmux = game.tmux;
    ASSERT_TRUE(tmux.waitFor("97 ( 151 )"));
    const auto before = shownCells(tmux.captureWithColours());
    tmux.sendLiteral("?");
    ASSERT_TRUE(tmux.waitFor("QuibexR - Aiuto: Tasti dell'editor")) << tmux.capture();
    tmux.sendKeys({"NPage"});
    ASSERT_TRUE(tmux.waitFor("Pagina 2 di ")) << tmux.capture();
    tmux.sendKeys({"Escape"});
    ASSERT_TRUE(tmux.waitFor("[Q]-Esci")) << tmux.capture();
    auto after = shownCells(tmux.captureWithColours());
    // The terminal may still be taking the last rows in.
    for (int tries = 0; tries < 100 && after != before; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        after = shownCells(tmux.captureWithColours());
    }
    // The page's text is there, in its colours: "[" in red on black.
    EXPECT_EQ(before[0][0], (ShownCell{U'[', 31, 40}));
    for (std::size_t row = 0; row < 25; ++row)
        for (std::size_t column = 0; column < 80; ++column)
            EXPECT_EQ(after[row][column], before[row][column])
                << "row " << row + 1 << ", column " << column + 1 << ": U+" << std::hex
                << static_cast<std::uint32_t>(after[row][column].glyph) << " fg " << std::dec
                << after[row][column].fg << " bg " << after[row][column].bg;
    for (std::size_t row = 0; row < 18; ++row)
        for (std::size_t column = 52; column < 80; ++column)
            EXPECT_EQ(after[row][column].bg, -1) << "row " << row + 1 << ", column " << column + 1;
    tmux.sendKeys({"q"});
    ASSERT_TRUE(tmux.waitForExit());
}
