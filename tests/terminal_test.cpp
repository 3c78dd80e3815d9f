// terminal_test.cpp: the built binary in a real terminal (tmux, 80 x 25).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "support/test_support.h"
#include "support/tmux_session.h"

using namespace quibex::test;
namespace fs = std::filesystem;

namespace {

#define REQUIRE_TMUX()                                                                             \
    if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed"

std::vector<std::uint8_t> countingRom(std::size_t size) {
    std::vector<std::uint8_t> rom(size);
    for (std::size_t i = 0; i < size; ++i) rom[i] = static_cast<std::uint8_t>(i);
    return rom;
}

} // namespace

TEST(Terminal, FirstPageThenQuitWritesTheRomBack) {
    REQUIRE_TMUX();
    TempDir dir;
    writeFile(dir.file("game.gb"), countingRom(1000));
    writeFile(dir.file("game.tbl"), asciiTableText());
    TmuxSession tmux(dir.path().string(), quibexBinary() + " game.gb game.tbl");
    ASSERT_TRUE(tmux.waitFor("97 ( 151 )")) << tmux.capture();
    const std::string screen = tmux.capture();
    EXPECT_NE(screen.find("[S]-Trova... [SPAZIO]-Sel. testo da mod. [R]-Trova seguente... [U]-Annulla"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("[D]-Estrarre Script [I]-Inserire Script  [J]-Vai a pos.  [F]-Correggi GCS"),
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
    EXPECT_NE(screen.find("Sintassi: QUIBEXR [rom] [tabella] [tabella2] [-?] [-noback] [-t]"), std::string::npos)
        << screen;
    EXPECT_NE(screen.find("all'inizio del programma."), std::string::npos);
    EXPECT_EQ(tmux.exitStatus(), 0);
}

// The demo table and ROM, copied into the test's folder: D writes the
// dialogue list entry into a script, one line is edited, I writes the
// script back, and the page shows the new text.
TEST(Terminal, ExtractEditAndInsertAScript) {
    REQUIRE_TMUX();
    TempDir dir;
    const std::string examples = std::string(QUIBEX_SOURCE_DIR) + "/examples/";
    fs::copy_file(examples + "demo.tbl", dir.file("demo.tbl"));
    const std::string make = "python3 '" + examples + "make_demo_rom.py' '" + dir.file("demo.gb") + "'";
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "the demo ROM could not be made (python3?)";
    const std::vector<std::uint8_t> rom = readBytes(dir.file("demo.gb"));

    TmuxSession tmux(dir.path().string(), quibexBinary() + " demo.gb demo.tbl");
    ASSERT_TRUE(tmux.waitFor("Tabella # 1")) << tmux.capture();
    tmux.sendKeys({"d"});
    ASSERT_TRUE(tmux.waitFor("Dialoghi del castello")) << tmux.capture();
    tmux.sendKeys({"Down", "Enter"});
    ASSERT_TRUE(tmux.waitFor("Nome del file di uscita?:")) << tmux.capture(); // the pane drops trailing blanks
    tmux.sendLiteral("dialoghi.txt");
    tmux.sendKeys({"Enter"});
    ASSERT_TRUE(tmux.waitFor("0 ( 0 )")) << tmux.capture();

    // The list entry covers offsets 4000-40FF: five strings, then zeros.
    const auto last = rom.begin() + 0x4100;
    const auto textEnd = std::find(std::make_reverse_iterator(last), std::make_reverse_iterator(rom.begin() + 0x4000),
                                   0xFF).base();
    std::string zeros;
    for (auto it = textEnd; it != last; ++it) zeros += "<$00>";
    const std::string firstLine = "Welcome to the Castle, Hero!\r\n";
    const std::string rest = "The Princess is waiting.<END>\r\n"
                             "<$F7>Have you seen the Dragon?\r\nIt lives in the north.<END>\r\n"
                             "<$F5><$20>Take this Potion.\r\nYou will need it.<END>\r\n"
                             "<$F6><$01><$02>Thank you, Hero!\r\nThe kingdom is saved!<END>\r\n"
                             "Shopkeeper: Buying or selling?<END>\r\n" +
                             zeros + "<END>\r\n";
    ASSERT_EQ(readFile(dir.file("dialoghi.txt")), firstLine + rest);

    writeFile(dir.file("dialoghi.txt"), "Benvenuto al Castello, Eroe!\r\n" + rest);
    tmux.sendKeys({"i"});
    ASSERT_TRUE(tmux.waitFor("Inserire nel File")) << tmux.capture();
    tmux.sendKeys({"Down", "Enter"});
    ASSERT_TRUE(tmux.waitFor("Tabella # 1")) << tmux.capture();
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
