// main_loop_test.cpp: whole sessions on the scripted backend for the main
// loop: the waits for input, the dispatch, tables, selection.
#include <gtest/gtest.h>

#include "console/keys.h"
#include "support/golden.h"
#include "support/session.h"
#include "support/test_support.h"
#include "working_copy/working_copy.h"

using namespace quibex;
using namespace quibex::test;
using namespace std::string_view_literals;
namespace fs = std::filesystem;

namespace {

// Plays keys and notes how long each wait for input may last.
class WaitRecordingBackend : public ScriptedBackend {
  public:
    using ScriptedBackend::ScriptedBackend;
    std::optional<InputEvent> nextEvent(std::chrono::milliseconds wait) override {
        waits.push_back(wait);
        return ScriptedBackend::nextEvent(wait);
    }
    std::vector<std::chrono::milliseconds> waits;
};

} // namespace

// Between keys the editor sleeps until input comes: no wait has a time
// limit that would wake an idle editor, in the main loop, in a prompt or in
// the selection menu.
TEST(Idle, EveryWaitForInputLastsUntilInputComes) {
    TempDir dir;
    writeFile(dir.file("game.gb"), countingRom(1000));
    writeFile(dir.file("game.tbl"), asciiTableText());
    WaitRecordingBackend backend;
    for (std::string_view key :
         {keys::down, keys::pageDown, "j"sv, keys::escape, "u"sv, "n"sv, keys::enter})
        backend.add(keyEvent(std::string(key)));
    const RunResult r = runScripted({"game.gb", "game.tbl"}, backend);
    ASSERT_TRUE(r.exhausted) << r.err;
    ASSERT_EQ(backend.waits.size(), 8u);
    for (std::size_t i = 0; i < backend.waits.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(backend.waits[i], noTimeLimit);
    }
}

TEST(Dispatch, LettersInEitherCaseAndUnlistedExtendedKeysDoNothing) {
    // Ctrl+PgDn, a plain "H" (never Up), an unbound letter: nothing moves.
    CountingSession s({keys::extended(118), "H", "x", "Q"});
    EXPECT_EQ(s.result().status, 0);
    const auto& h = s.history();
    for (std::size_t i = 1; i + 1 < h.size(); ++i)
        EXPECT_EQ(h[i].generation, h[0].generation); // nothing was written
    CountingSession lower({"q"});
    EXPECT_EQ(lower.result().status, 0);
    EXPECT_FALSE(fs::exists(workingCopyName));
}

TEST(Tables, TabSwitchesToTheEmptySecondTableAndBack) {
    CountingSession once({k::tab});
    EXPECT_EQ(rowText(once.screen(), 24).substr(0, 12), "Tabella # 2 ");
    EXPECT_EQ(rowText(once.screen(), 5).substr(35, 16), std::string(16, '#'));
    EXPECT_TRUE(matchesGolden(once.screen(), "tab_to_the_empty_second_table"));
    CountingSession twice({k::tab, k::tab});
    EXPECT_EQ(rowText(twice.screen(), 24).substr(0, 12), "Tabella # 1 ");
    EXPECT_EQ(rowText(twice.screen(), 5).substr(35, 16), "#ABCDEFGHIJKLMNO");
    EXPECT_EQ(goldenText(twice.screen()), goldenText(twice.before(0)));
}

TEST(Tables, TabShowsTheSecondaryTablesTexts) {
    // The secondary table reads 41-5A as lower-case letters and has a pair.
    std::string secondary;
    for (int c = 'A'; c <= 'Z'; ++c) {
        const char* hex = "0123456789ABCDEF";
        secondary += {hex[c >> 4], hex[c & 15], '=', static_cast<char>(c - 'A' + 'a')};
        secondary += "\r\n";
    }
    secondary += tableText({"*0A", "4849=HI"});
    Session s;
    s.secondary(secondary).key(k::tab).run();
    ASSERT_TRUE(s.result().exhausted) << s.result().err;
    EXPECT_EQ(rowText(s.screen(), 5).substr(35, 17), "#abcdefgHIjklmno ");
    EXPECT_TRUE(matchesGolden(s.screen(), "tab_to_the_secondary_table"));
}

TEST(Selection, SpaceMarksAndEscCancels) {
    CountingSession marked({" "});
    EXPECT_EQ(rowText(marked.screen(), 22).substr(0, 36), "Selezionando testo (ESC annulla)... ");
    EXPECT_EQ(foregroundRow(marked.screen(), 22).substr(0, 35), std::string(35, 'E'));
    EXPECT_TRUE(matchesGolden(marked.screen(), "selection_started"));
    CountingSession cancelled({" ", k::esc});
    EXPECT_EQ(rowText(cancelled.screen(), 22).substr(0, 37),
              "Selezione annullata.                 ");
    EXPECT_TRUE(matchesGolden(cancelled.screen(), "selection_cancelled"));
    // The message stays while the cursor moves.
    CountingSession moved({" ", k::down, k::right});
    EXPECT_TRUE(matchesGolden(moved.screen(), "selection_started_then_moves"));
    // Esc without a selection does nothing.
    CountingSession idle({k::esc});
    EXPECT_EQ(rowText(idle.screen(), 22), std::string(80, ' '));
}
