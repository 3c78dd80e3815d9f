// main_loop_test.cpp: whole sessions on the scripted backend for the main
// loop: movement and paging, repaint scope, tables, selection, undo, exit.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "console/keys.h"
#include "console/scripted_backend.h"
#include "shell/backup.h"
#include "shell/movement.h"
#include "support/test_support.h"

using namespace quibex;
using namespace quibex::test;
namespace fs = std::filesystem;
using namespace std::string_view_literals;

namespace {

struct Session {
    TempDir dir;
    ScriptedBackend backend;
    RunResult run;

    explicit Session(std::vector<std::string_view> keys, std::size_t romSize = 1000,
                     std::vector<std::string> extraArgs = {}) {
        writeFile(dir.file("game.gb"), countingRom(romSize));
        writeFile(dir.file("game.tbl"), asciiTableText());
        backend.keepHistory = true;
        for (auto k : keys)
            backend.add(keyEvent(std::string(k)));
        std::vector<std::string> args = {"game.gb", "game.tbl"};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        run = runScripted(args, backend);
    }
    const Screen& screen() const { return backend.lastScreen(); }
    std::string positionLine() const {
        const std::string row = rowText(screen(), 23);
        return row.substr(0, row.find(')') + 1);
    }
    // Rows (1-based) whose cells were written by the last key.
    std::vector<int> rowsTouchedByLastKey() const {
        const auto& h = backend.history();
        std::vector<int> rows;
        const Screen& before = h[h.size() - 2];
        const Screen& after = h.back();
        for (int r = 1; r <= Screen::rows; ++r)
            if (after.rowWrites[r - 1] != before.rowWrites[r - 1]) rows.push_back(r);
        return rows;
    }
};

// Keys that bring the cursor from row 10, column 8 to row 1, column 1.
std::vector<std::string_view> toTopLeft() {
    std::vector<std::string_view> k(9, keys::up);
    k.insert(k.end(), 7, keys::left);
    return k;
}

std::vector<std::string_view> operator+(std::vector<std::string_view> a,
                                        const std::vector<std::string_view>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(Movement, CursorMovesRepaintOnlyTheirRows) {
    struct Case {
        const char* name;
        std::string_view key;
        std::string position;
        std::vector<int> rows;
    };
    const Case cases[] = {
        {"up", keys::up, "87 ( 135 )", {9, 10, 23, 24}},
        {"down", keys::down, "A7 ( 167 )", {10, 11, 23, 24}},
        {"left", keys::left, "96 ( 150 )", {10, 23, 24}},
        {"right", keys::right, "98 ( 152 )", {10, 23, 24}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s({c.key});
        EXPECT_EQ(s.positionLine(), c.position);
        EXPECT_EQ(s.rowsTouchedByLastKey(), c.rows);
    }
}

TEST(Movement, TheHighlightFollowsTheCursor) {
    Session s({keys::up});
    EXPECT_EQ(backgroundRow(s.screen(), 9).substr(15, 2), "77"); // hex digits of column 8
    EXPECT_EQ(backgroundRow(s.screen(), 9).substr(42, 1), "7");  // its text cell
    EXPECT_EQ(backgroundRow(s.screen(), 10), std::string(80, '0'));
}

TEST(Movement, EdgesAndPaging) {
    struct Case {
        const char* name;
        std::vector<std::string_view> keys;
        std::size_t romSize;
        std::string position;
        std::string firstRow; // the start of screen row 1
    };
    const std::vector<std::string_view> toBottomRight =
        std::vector<std::string_view>(8, keys::down) +
        std::vector<std::string_view>(8, keys::right);
    const Case cases[] = {
        {"right at row 18 column 16 scrolls up a row", toBottomRight + std::vector{keys::right},
         1000, "120 ( 288 )", "[101112"},
        {"down at row 18 scrolls up a row", std::vector<std::string_view>(9, keys::down), 1000,
         "127 ( 295 )", "[101112"},
        {"up at row 1 scrolls down a row",
         std::vector<std::string_view>(9, keys::up) + std::vector{keys::pageDown, keys::up}, 1000,
         "117 ( 279 )", "[1011"},
        {"left at row 1 column 1 of the first page", toTopLeft() + std::vector{keys::left}, 1000,
         "F ( 15 )", "[000102"},
        {"left at row 1 column 1 goes to the row above",
         toTopLeft() + std::vector{keys::pageDown, keys::left}, 1000, "11F ( 287 )", "[1011"},
        {"page down repeated stops at the last byte",
         std::vector<std::string_view>(6, keys::pageDown), 1000, "47E ( 1150 )", "[E7000000"},
        {"page up from within the first page goes to 1",
         {keys::pageDown, keys::up, keys::pageUp},
         1000,
         "87 ( 135 )",
         "[000102"},
        {"end on 32768 bytes", toTopLeft() + std::vector{keys::end}, 32768, "7FFF ( 32767 )",
         "[FF000000"},
        {"home", {keys::end, keys::home}, 32768, "97 ( 151 )", "[000102"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(c.keys, c.romSize);
        EXPECT_EQ(s.positionLine(), c.position);
        EXPECT_EQ(rowText(s.screen(), 1).substr(0, std::string(c.firstRow).size()), c.firstRow);
    }
}

TEST(Movement, KeysTypedAheadAreAllHandled) {
    Session s(std::vector<std::string_view>(5, keys::down));
    EXPECT_EQ(s.positionLine(), "E7 ( 231 )");
}

TEST(Movement, GoToPositionAnswers) {
    struct Case {
        const char* answer;
        std::int64_t fileLength;
        FilePosition pageTop;
    };
    const Case cases[] = {{"200h", 256, 256},
                          {"100h", 256, 257},
                          {"1000", 256, 1001},
                          {"h", 256, 1},
                          {"", 256, 1},
                          {"1F0h", 1000, 497},
                          {"496", 1000, 497},
                          {"abc", 256, 1},
                          {"  12", 256, 13},
                          {"2.5", 256, 4},
                          {"FFFFFFFFFFFFFFFFFFFFh", 256, 256}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(positionFromAnswer(c.answer, c.fileLength), c.pageTop);
    }
}

TEST(Dispatch, LettersInEitherCaseAndUnlistedExtendedKeysDoNothing) {
    // Ctrl+PgDn, a plain "H" (never Up), an unbound letter: nothing moves.
    Session s({keys::extended(118), "H", "z", "Q"});
    EXPECT_EQ(s.run.status, 0);
    const auto& h = s.backend.history();
    for (std::size_t i = 1; i + 1 < h.size(); ++i)
        EXPECT_EQ(h[i].rowWrites, h[0].rowWrites);
    Session lower({"q"});
    EXPECT_EQ(lower.run.status, 0);
    EXPECT_FALSE(fs::exists(workingCopyName));
}

TEST(Tables, TabSwitchesToTheEmptySecondTableAndBack) {
    Session once({keys::tab});
    EXPECT_EQ(rowText(once.screen(), 24).substr(0, 12), "Tabella # 2 ");
    EXPECT_EQ(rowText(once.screen(), 5).substr(35, 16), std::string(16, '#'));
    Session twice({keys::tab, keys::tab});
    EXPECT_EQ(rowText(twice.screen(), 24).substr(0, 12), "Tabella # 1 ");
    EXPECT_EQ(rowText(twice.screen(), 5).substr(35, 16), "#ABCDEFGHIJKLMNO");
}

TEST(Selection, SpaceMarksAndEscCancels) {
    Session marked({" "});
    EXPECT_EQ(rowText(marked.screen(), 22).substr(0, 36), "Selezionando testo (ESC annulla)... ");
    EXPECT_EQ(foregroundRow(marked.screen(), 22).substr(0, 35), std::string(35, 'E'));
    Session cancelled({" ", keys::escape});
    EXPECT_EQ(rowText(cancelled.screen(), 22).substr(0, 37),
              "Selezione annullata.                 ");
    // Esc without a selection does nothing.
    Session idle({keys::escape});
    EXPECT_EQ(rowText(idle.screen(), 22), std::string(80, ' '));
}

TEST(Undo, ConfirmedUndoShowsTheUneditedFileFromItsStart) {
    for (const char* answer : {"S", "s"}) {
        SCOPED_TRACE(answer);
        TempDir dir;
        writeFile("game.gb", countingRom(1000));
        writeFile("game.tbl", asciiTableText());
        ScriptedBackend backend;
        backend.addKeys({keys::pageDown, keys::tab, "u"});
        backend.addKeys({std::string_view(answer)});
        backend.addKeys({keys::enter});
        struct EditingBackend : ForwardingBackend {
            using ForwardingBackend::ForwardingBackend;
            bool edited = false;
            std::optional<InputEvent> nextEvent(std::chrono::milliseconds wait) override {
                if (!edited) writeFile(workingCopyName, std::string(1000, 'A'));
                edited = true;
                return ForwardingBackend::nextEvent(wait);
            }
        } editing(backend);
        runScripted({"game.gb", "game.tbl"}, editing);
        const Screen& s = backend.lastScreen();
        EXPECT_EQ(rowText(s, 1).substr(0, 9), "[00010203");
        EXPECT_EQ(rowText(s, 23).substr(0, 10), "97 ( 151 )");   // same cursor cell
        EXPECT_EQ(rowText(s, 24).substr(0, 12), "Tabella # 2 "); // same table
        EXPECT_EQ(readBytes(workingCopyName), countingRom(1000));
        EXPECT_FALSE(fs::exists(std::string(workingCopyName) + ".nuovo"));
    }
}

TEST(Undo, AnyOtherAnswerRedrawsTheSamePage) {
    for (std::vector<std::string_view> answer : {std::vector<std::string_view>{keys::enter},
                                                 {"N", keys::enter},
                                                 {"s", "i", keys::enter}}) {
        Session s(std::vector<std::string_view>{keys::pageDown, "U"} + answer);
        EXPECT_EQ(rowText(s.screen(), 1).substr(0, 5), "[2021");
        EXPECT_EQ(s.positionLine(), "1B7 ( 439 )");
    }
}

TEST(Undo, PromptText) {
    Session s({"U"});
    EXPECT_EQ(rowText(s.screen(), 1).substr(0, 41), "Annullare TUTTI i cambiamenti? (S/N) \u25BA ");
    EXPECT_EQ(s.screen().cursorRow, 1);
    EXPECT_EQ(s.screen().cursorColumn, 40);
}

TEST(Undo, DoesNothingWithoutABackup) {
    Session s({"U"}, 1000, {"-noback"});
    const auto& h = s.backend.history();
    EXPECT_EQ(h.back().rowWrites, h[h.size() - 2].rowWrites);
}

TEST(Undo, ACopyThatCannotBeMadeKeepsTheOldOne) {
    TempDir dir;
    writeFile("game.gb", countingRom(1000));
    writeFile("game.tbl", asciiTableText());
    ScriptedBackend backend;
    backend.keepHistory = true;
    backend.addKeys({"U", "S", keys::enter, " "});
    struct LosingRomBackend : ForwardingBackend {
        using ForwardingBackend::ForwardingBackend;
        bool edited = false;
        std::optional<InputEvent> nextEvent(std::chrono::milliseconds wait) override {
            if (!edited) {
                writeFile(workingCopyName, std::string(1000, 'A'));
                fs::remove("game.gb"); // the fresh copy cannot be made
            }
            edited = true;
            return ForwardingBackend::nextEvent(wait);
        }
    } losing(backend);
    runScripted({"game.gb", "game.tbl"}, losing);
    EXPECT_EQ(readFile(workingCopyName), std::string(1000, 'A'));
    // The message was shown; the page is back, still on the edited copy.
    bool shown = false;
    for (const auto& screen : backend.history())
        shown = shown || rowText(screen, 2).find("Annullamento impossibile: File not found.") !=
                             std::string::npos;
    EXPECT_TRUE(shown);
    EXPECT_EQ(rowText(backend.lastScreen(), 1).substr(0, 9), "[41414141");
}

// A write-protected ROM file is replaced only when the user agrees; on any
// other answer it stays as it was, with the edits in the working copy.
TEST(Exit, AWriteProtectedRomIsReplacedOnlyWhenTheUserAgrees) {
    struct Case {
        const char* answer;
        bool replaced;
    };
    for (const Case c :
         {Case{"s", true}, Case{"S", true}, Case{"n", false}, Case{"", false}, Case{"si", false}}) {
        SCOPED_TRACE(c.answer);
        TempDir dir;
        writeFile("game.gb", countingRom(1000));
        writeFile("game.tbl", asciiTableText());
        ::chmod("game.gb", 0444);
        ScriptedBackend backend;
        backend.keepHistory = true;
        backend.addKeys({"Q"});
        for (const char ch : std::string_view(c.answer))
            backend.addKeys({std::string_view(&ch, 1)});
        backend.addKeys({keys::enter});
        if (!c.replaced) backend.addKeys({" "}); // the key after the message
        struct EditingBackend : ForwardingBackend {
            using ForwardingBackend::ForwardingBackend;
            bool edited = false;
            std::optional<InputEvent> nextEvent(std::chrono::milliseconds wait) override {
                if (!edited) writeFile(workingCopyName, std::string("EDITED"));
                edited = true;
                return ForwardingBackend::nextEvent(wait);
            }
        } editing(backend);
        const RunResult run = runScripted({"game.gb", "game.tbl"}, editing);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(backend.eventsLeft(), 0u);
        bool asked = false;
        for (const Screen& s : backend.history())
            asked = asked || rowText(s, 1).starts_with("Il file ROM e' protetto da scrittura: "
                                                       "sostituirlo comunque? (S/N)");
        EXPECT_TRUE(asked);
        struct stat st {};
        ::stat("game.gb", &st);
        EXPECT_EQ(st.st_mode & 0777, 0444u);
        if (c.replaced) {
            EXPECT_EQ(readFile("game.gb"), "EDITED");
            EXPECT_FALSE(fs::exists(workingCopyName));
        } else {
            EXPECT_EQ(readBytes("game.gb"), countingRom(1000));
            EXPECT_EQ(readFile(workingCopyName), "EDITED");
            EXPECT_EQ(rowText(backend.lastScreen(), 3).substr(0, 70),
                      "La ROM non e' stata sostituita: le modifiche restano in TMPROM.$$$.   ");
        }
    }
}
