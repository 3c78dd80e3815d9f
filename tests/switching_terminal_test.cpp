// A page of a set of linked tables in a real terminal: the text decoded
// from the page top through the switches, wide kana and kanji, the table's
// ID on row 24.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/tmux_session.h"

using namespace quibex::test;

TEST(SwitchingTerminal, APageDecodesThroughTheSwitches) {
    if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
    TempDir dir;
    writeFile(dir.file("hira.tbl"), "@HIRA\n00=\xE3\x81\x82\n01=\xE3\x81\x84\n02=\xE3\x81\x86\n"
                                    "$03=[PlayerName]\n!F8=[KATA],0\n!F9=[KANJI],3\n/FF=[END]\\n\n");
    writeFile(dir.file("kata.tbl"), "@KATA\n00=\xE3\x82\xA2\n01=\xE3\x82\xA4\n02=\xE3\x82\xA6\n"
                                    "!F8=[HIRA],0\n!F9=[KANJI],3\n");
    writeFile(dir.file("kanji.tbl"), "@KANJI\n00=\xE4\xBA\x9C\n01=\xE6\x84\x8F\n");
    // Row 1: kana, katakana, kanji and the fallback to the 03 of the start;
    // row 2: three kanji, then a byte no table has, then katakana.
    const std::uint8_t start[] = {0xF8, 0x00, 0x01, 0x02, 0xF9, 0x01, 0x03, 0xFF,
                                     0x00, 0x01, 0x02, 0xFF, 0x00, 0x00, 0x00, 0xFF,
                                     0xF9, 0x00, 0x01, 0x00, 0x01, 0x77, 0xF8, 0x00,
                                     0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    std::vector<std::uint8_t> rom(512, 0x00);
    std::copy(std::begin(start), std::end(start), rom.begin());
    writeFile(dir.file("game.gb"), rom);
    TmuxSession tmux(dir.path().string(), quibexBinary() +
                                              " game.gb hira.tbl --collegata=kata.tbl "
                                              "--collegata=kanji.tbl");
    ASSERT_TRUE(tmux.waitFor("Tabella # 1 HIRA (moderna, utf-8)")) << tmux.capture();
    const std::string screen = tmux.capture();
    EXPECT_NE(screen.find("[F8000102F90103FF000102FF000000FF] "
                          "\xE3\x82\xA2\xE3\x82\xA4\xE3\x82\xA6\xE6\x84\x8F[PlayerName][END]"
                          "\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86[END]\xE3\x81\x82"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("[F90001000177F800FF00000000000000] "
                          "\xE4\xBA\x9C\xE6\x84\x8F\xE4\xBA\x9C\xE3\x81\x84#\xE3\x82\xA2[END]"
                          "\xE3\x81\x82\xE3\x81\x82\xE3\x81\x82"),
              std::string::npos)
        << screen;
    tmux.sendKeys({"q"});
    ASSERT_TRUE(tmux.waitForExit());
    EXPECT_EQ(tmux.exitStatus(), 0);
}
