// terminal_test.cpp: the built binary in a real terminal (tmux, 80 x 25).
#include <gtest/gtest.h>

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
