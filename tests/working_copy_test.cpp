// working_copy_test.cpp: whole sessions on the scripted backend for the
// working copy's commands: U (undo every change), Q (the edits saved, a
// write-protected ROM), Z and Y (one change at a time).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "console/keys.h"
#include "support/golden.h"
#include "support/session.h"
#include "support/test_support.h"
#include "working_copy/working_copy.h"

using namespace quibex;
using namespace quibex::test;
namespace fs = std::filesystem;

TEST(Undo, ConfirmedUndoShowsTheUneditedFileFromItsStart) {
    for (const char* answer : {"S", "s"}) {
        SCOPED_TRACE(answer);
        Session s;
        s.keys({k::pageDown, k::tab, "u", answer, k::enter});
        s.onEvent(0, [] { writeFile(workingCopyName, std::string(1000, 'A')); });
        s.run();
        const Screen& screen = s.screen();
        EXPECT_EQ(rowText(screen, 1).substr(0, 9), "[00010203");
        EXPECT_EQ(rowText(screen, 23).substr(0, 10), "97 ( 151 )");   // same cursor cell
        EXPECT_EQ(rowText(screen, 24).substr(0, 12), "Tabella # 2 "); // same table
        EXPECT_EQ(s.workingCopy(), countingRom(1000));
        EXPECT_FALSE(fs::exists(std::string(workingCopyName) + ".nuovo"));
    }
}

TEST(Undo, AnyOtherAnswerRedrawsTheSamePage) {
    for (const Keys& answer : {Keys{k::enter}, Keys{"N", k::enter}, Keys{"s", "i", k::enter}}) {
        CountingSession s(Keys{k::pageDown, "U"} + answer);
        EXPECT_EQ(rowText(s.screen(), 1).substr(0, 5), "[2021");
        EXPECT_EQ(s.position(), "1B7 ( 439 )");
        // The same texts; the blank cells keep the white of the prompt.
        EXPECT_EQ(screenText(s.screen()), screenText(s.before(1)));
        EXPECT_TRUE(matchesGolden(s.screen(), "page_after_a_declined_undo"));
    }
}

TEST(Undo, PromptText) {
    CountingSession s({"U"});
    EXPECT_EQ(rowText(s.screen(), 1).substr(0, 41), "Annullare TUTTI i cambiamenti? (S/N) \u25BA ");
    EXPECT_EQ(s.screen().cursorRow, 1);
    EXPECT_EQ(s.screen().cursorColumn, 40);
    EXPECT_TRUE(matchesGolden(s.screen(), "undo_prompt"));
    CountingSession typed({"U", "s"});
    EXPECT_TRUE(matchesGolden(typed.screen(), "undo_prompt_answered"));
}

TEST(Undo, DoesNothingWithoutABackup) {
    CountingSession s({"U"}, 1000, {"-noback"});
    const auto& h = s.history();
    EXPECT_EQ(h.back().generation, h[h.size() - 2].generation); // nothing was written
    EXPECT_EQ(goldenText(h.back()), goldenText(h[h.size() - 2]));
}

TEST(Undo, ACopyThatCannotBeMadeKeepsTheOldOne) {
    Session s;
    s.keys({"U", "S", k::enter, " "});
    s.onEvent(0, [] {
        writeFile(workingCopyName, std::string(1000, 'A'));
        fs::remove("game.gb"); // the fresh copy cannot be made
    });
    s.run();
    EXPECT_EQ(s.text(workingCopyName), std::string(1000, 'A'));
    // The message was shown, waiting for a key; the page is back, still on
    // the edited copy.
    const Screen& message = s.before(3);
    EXPECT_NE(rowText(message, 2).find("Annullamento impossibile: File not found."),
              std::string::npos);
    EXPECT_TRUE(matchesGolden(message, "undo_failed"));
    EXPECT_EQ(rowText(s.screen(), 1).substr(0, 9), "[41414141");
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

// ---- Z and Y: the changes taken back and made again one at a time ------

namespace {

using k::down, k::right, k::left, k::enter, k::esc;

Bytes patched(Bytes rom, std::size_t at, const Bytes& bytes) {
    if (rom.size() < at + bytes.size()) rom.resize(at + bytes.size());
    std::copy(bytes.begin(), bytes.end(), rom.begin() + static_cast<std::ptrdiff_t>(at));
    return rom;
}

// The Game Boy global checksum as the cartridge defines it: the 16-bit sum
// of every byte but its own two, high byte first at 14E.
Bytes withGlobalChecksum(Bytes rom) {
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < rom.size(); ++i)
        if (i != 0x14E && i != 0x14F) sum = static_cast<std::uint16_t>(sum + rom[i]);
    rom[0x14E] = static_cast<std::uint8_t>(sum >> 8);
    rom[0x14F] = static_cast<std::uint8_t>(sum & 0xFF);
    return rom;
}

// The insertion editor over `typed.size()` bytes from the cursor, `back`
// cells to the left of where it stands; the cursor ends on the last one.
Keys typeOver(int back, std::string_view typed) {
    return repeat(left, back) + Keys{" "} + repeat(right, static_cast<int>(typed.size()) - 1) +
           Keys{" "} + text(typed) + Keys{esc};
}

// The message row as a Z or Y leaves it: the text in yellow, then blanks.
void expectMessage(const Screen& s, std::string_view message) {
    EXPECT_EQ(rowText(s, 22), std::string(message) + std::string(80 - message.size(), ' '));
    EXPECT_EQ(foregroundRow(s, 22).substr(0, message.size()), std::string(message.size(), 'E'));
}

} // namespace

// An insertion editor write, a list insertion that lengthens the file, an
// F correction and a second write over the first: each Z gives back the
// state before it, byte for byte and in length, each Y the one after it.
TEST(UndoSteps, ZAndYStepThroughEveryKindOfChange) {
    const Bytes s0 = countingRom(400);
    const Bytes s1 = patched(s0, 151, {'A', 'B', 'C'});
    const Bytes s2 = patched(s1, 0x18E, {'H', 'E', 'L', 'L', 'O'});
    const Bytes s3 = withGlobalChecksum(s2);
    const Bytes s4 = patched(s3, 152, {'X', 'Y', 'Z'});
    ASSERT_EQ(s2.size(), 403u);
    ASSERT_NE(s3, s2);

    // After the list insertion the cursor stands on row 1, column 1; the
    // moves bring it back to the start-up cell (offset 151).
    const Keys changes = typeOver(0, "ABC") + Keys{"i", down, enter} + repeat(down, 9) +
                         repeat(right, 7) + Keys{"f", "s", enter, " "} + Keys{right} +
                         typeOver(0, "XYZ");
    struct Step {
        const char* key;
        const Bytes* state;
        const char* message;
    };
    const Step steps[] = {
        {"z", &s3, "Annullata la modifica 4 di 4."},
        {"Z", &s2, "Annullata la modifica 3 di 4."},
        {"z", &s1, "Annullata la modifica 2 di 4."},
        {"z", &s0, "Annullata la modifica 1 di 4."},
        {"z", &s0, "Niente da annullare."},
        {"y", &s1, "Ripristinata la modifica 1 di 4."},
        {"Y", &s2, "Ripristinata la modifica 2 di 4."},
        {"y", &s3, "Ripristinata la modifica 3 di 4."},
        {"y", &s4, "Ripristinata la modifica 4 di 4."},
        {"y", &s4, "Niente da ripristinare."},
    };
    Session s;
    s.rom(s0)
        .table(asciiTableText() + tableText({"{18Eh-coda.txt}Coda"}))
        .file("coda.txt", "HELLO");
    s.keys(changes);
    for (const Step& step : steps)
        s.key(step.key);
    s.key("x"); // unbound: the files after the last step are read before it
    // The working copy before each key from the first Z on.
    std::vector<Bytes> copies(std::size(steps) + 1);
    for (std::size_t i = 0; i < copies.size(); ++i)
        s.onEvent(changes.size() + i, [&copies, i] { copies[i] = readBytes(workingCopyName); });
    s.run();
    ASSERT_TRUE(s.result().exhausted) << s.result().err;

    EXPECT_EQ(copies[0], s4);
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(std::to_string(i + 1) + ": " + steps[i].key + " " + steps[i].message);
        EXPECT_EQ(copies[i + 1], *steps[i].state);
        expectMessage(s.before(changes.size() + i + 1), steps[i].message);
    }
    EXPECT_TRUE(matchesGolden(s.before(changes.size() + 1), "undo_step_undone"));
    EXPECT_TRUE(matchesGolden(s.before(changes.size() + 5), "undo_step_nothing_to_undo"));
    EXPECT_TRUE(matchesGolden(s.before(changes.size() + 10), "undo_step_nothing_to_redo"));
}

// The page follows the file's length: a Z that takes the bytes of a list
// insertion past the old end away again brings the page back inside the file.
TEST(UndoSteps, ThePageFollowsTheLength) {
    Session s;
    s.rom(countingRom(400))
        .table(asciiTableText() + tableText({"{18Eh-coda.txt}Coda"}))
        .file("coda.txt", "HELLO");
    const Keys keys = {"i", down, enter, k::end, "z", k::end, "y", k::end};
    s.keys(keys).run();
    ASSERT_TRUE(s.result().exhausted) << s.result().err;
    struct Shown {
        std::size_t afterKey; // 0-based
        const char* position;
        const char* firstRow;
    };
    for (const Shown& shown :
         {Shown{3, "192 ( 402 )", "[4F000000"}, Shown{4, "18F ( 399 )", "[8F000000"},
          Shown{5, "18F ( 399 )", "[8F000000"}, Shown{6, "18F ( 399 )", "[454C4C4F00"},
          Shown{7, "192 ( 402 )", "[4F000000"}}) {
        SCOPED_TRACE(shown.afterKey);
        const Screen& screen = s.before(shown.afterKey + 1);
        EXPECT_EQ(positionLine(screen), shown.position);
        EXPECT_EQ(rowText(screen, 1).substr(0, std::string_view(shown.firstRow).size()),
                  shown.firstRow);
    }
}

TEST(UndoSteps, UANewChangeAndTheModeWithoutACopy) {
    const Bytes rom = countingRom(400);
    const Bytes first = patched(rom, 151, {'A', 'B', 'C'});
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Keys keys;
        const char* message; // after the last key
        Bytes file;          // the working copy, or the ROM itself with -noback
    };
    const Case cases[] = {
        {"U after some Z empties the steps",
         {},
         typeOver(0, "ABC") + typeOver(1, "XY") + Keys{"z", "u", "s", enter, "y"},
         "Niente da ripristinare.",
         rom},
        {"nothing to undo after U either",
         {},
         typeOver(0, "ABC") + typeOver(1, "XY") + Keys{"z", "u", "s", enter, "z"},
         "Niente da annullare.",
         rom},
        {"a new change after Z drops the undone one",
         {},
         typeOver(0, "ABC") + typeOver(1, "XY") + Keys{"z"} + typeOver(2, "QR") + Keys{"y"},
         "Niente da ripristinare.",
         patched(first, 151, {'Q', 'R'})},
        {"and counts on from the changes kept",
         {},
         typeOver(0, "ABC") + typeOver(1, "XY") + Keys{"z"} + typeOver(2, "QR") + Keys{"z"},
         "Annullata la modifica 2 di 2.",
         first},
        {"-noback: Z on the ROM itself",
         {"-noback"},
         typeOver(0, "ABC") + Keys{"z"},
         "Annullata la modifica 1 di 1.",
         rom},
        {"-noback: Y on the ROM itself",
         {"-noback"},
         typeOver(0, "ABC") + Keys{"z", "y"},
         "Ripristinata la modifica 1 di 1.",
         first},
        {"-noback: U does nothing and keeps the steps",
         {"-noback"},
         typeOver(0, "ABC") + Keys{"u", "z"},
         "Annullata la modifica 1 di 1.",
         rom},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        s.rom(rom).args(c.args).keys(c.keys).run();
        ASSERT_TRUE(s.result().exhausted) << s.result().err;
        expectMessage(s.screen(), c.message);
        const bool noBackup = !c.args.empty();
        EXPECT_EQ(noBackup ? s.bytes("game.gb") : s.workingCopy(), c.file);
        if (noBackup) {
            EXPECT_FALSE(fs::exists(workingCopyName));
        }
    }
}

TEST(Exit, BackupModeReplacesTheRomAndRemovesTheCopy) {
    RichSession s;
    ::chmod(s.path("game.gb").c_str(), 0640);
    s.key("q").run();
    EXPECT_EQ(s.result().status, 0) << s.result().err;
    EXPECT_FALSE(fs::exists(workingCopyName));
    EXPECT_EQ(s.bytes("game.gb"), richRom());
    struct stat st {};
    ::stat(s.path("game.gb").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Nothing else is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(s.dir().path()), fs::directory_iterator{}), 2);
}

TEST(Exit, WritesTheEditsOfTheWorkingCopyBack) {
    RichSession s;
    // Edit the working copy the way a command would, between start-up and exit.
    s.key("Q").onEvent(0, [] { writeFile(workingCopyName, std::string("EDITED")); }).run();
    EXPECT_EQ(s.result().status, 0) << s.result().err;
    EXPECT_EQ(s.text("game.gb"), "EDITED");
}

TEST(Exit, NoBackupModeTouchesNoFile) {
    RichSession s;
    const auto before = fs::last_write_time(s.path("game.gb"));
    s.commandLine({"-noback", "game.gb", "game.tbl"}).key("Q").run();
    EXPECT_EQ(s.result().status, 0);
    EXPECT_EQ(fs::last_write_time(s.path("game.gb")), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(s.dir().path()), fs::directory_iterator{}), 2);
}

TEST(Exit, ACopyThatCannotBeCompletedKeepsRomAndWorkingCopy) {
    const Bytes rom(64 * 1024, 0x41);
    Session s;
    s.rom(rom).keys({"Q", " "});
    std::unique_ptr<FileSizeLimit> limit;
    s.onEvent(0, [&] {
        writeFile(workingCopyName, Bytes(64 * 1024, 0x42));
        limit = std::make_unique<FileSizeLimit>(4096);
    });
    s.run();
    limit.reset();
    EXPECT_EQ(s.result().status, 1);
    EXPECT_NE(s.result().err.find("Disk full"), std::string::npos) << s.result().err;
    EXPECT_NE(rowText(s.screen(), 1).find("Disk full in module QUIBEXR  at address "),
              std::string::npos);
    EXPECT_EQ(s.bytes("game.gb"), rom);
    EXPECT_EQ(s.workingCopy(), Bytes(64 * 1024, 0x42));
    // No temporary file is left beside the ROM.
    EXPECT_EQ(std::distance(fs::directory_iterator(s.dir().path()), fs::directory_iterator{}), 3);
}
