// shell_test.cpp: whole editor runs on the scripted backend: start-up,
// the first page, exit, and the start-up refusals.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "console/keys.h"
#include "support/golden.h"
#include "support/session.h"
#include "working_copy/working_copy.h"

#include <functional>

using namespace quibex;
using namespace quibex::test;
using namespace std::string_view_literals;
namespace fs = std::filesystem;

namespace {

// A folder holding the rich ROM and table, for runs that set up their own
// command line and backend.
struct Fixture {
    TempDir dir;
    std::string rom = dir.file("game.gb");
    std::string table = dir.file("game.tbl");
    Fixture() {
        writeFile(rom, richRom());
        writeFile(table, richTable());
    }
};

} // namespace

TEST(FirstPage, MatchesTheGoldenScreen) {
    RichSession s;
    s.run();
    ASSERT_TRUE(s.result().exhausted) << s.result().err;
    EXPECT_TRUE(matchesGolden(s.screen(), "first_page"));
    // The table's empty text, its pair that the classic reading never reads
    // and its texts that letters also spell (one warning for them) are
    // counted.
    EXPECT_EQ(s.result().out, "\nCaicando. . .\ngame.tbl: 3 avvisi (quibexr tabella game.tbl)\n"
                              "\nCreando copia di sicurezza della ROM. . .\n");
}

TEST(FirstPage, ColoursOfTheTellingCells) {
    RichSession s;
    const Screen& screen = s.run().screen();
    // Row 1: brackets red, hex light grey, then the texts by kind and length.
    EXPECT_EQ(foregroundRow(screen, 1).substr(0, 3), "477");
    EXPECT_EQ(foregroundRow(screen, 1).substr(33, 3), "444");
    // Cursor on row 10, column 8: hex digits 15 and 16 and its text cell, white on grey.
    EXPECT_EQ(foregroundRow(screen, 10).substr(15, 2), "FF");
    EXPECT_EQ(backgroundRow(screen, 10).substr(15, 2), "77");
    EXPECT_EQ(backgroundRow(screen, 10).substr(13, 2), "00");
    EXPECT_EQ(backgroundRow(screen, 10).substr(42, 1), "7");
    // Menu bar: white brackets, yellow keys; the quit key light red.
    EXPECT_EQ(foregroundRow(screen, 20).substr(0, 3), "FEF");
    EXPECT_EQ(foregroundRow(screen, 20).substr(63, 11), "FEFFFFFFFFF");
    EXPECT_EQ(foregroundRow(screen, 24).substr(67, 3), "FCF");
}

TEST(FirstPage, TextColumnColoursByKind) {
    RichSession s;
    const Screen& screen = s.run().screen();
    // Row 1: Hello, line break "*", th, the, Hero!, an empty text, the pair
    // XY, the end code "/", an unmapped byte.
    EXPECT_EQ(rowText(screen, 1).substr(35, 20), "Hello*ththeHero!XY/#");
    const std::string fg = foregroundRow(screen, 1).substr(35, 20);
    EXPECT_EQ(fg.substr(0, 5), "44444");  // one-character texts in red
    EXPECT_EQ(fg.substr(5, 1), "E");      // line break in yellow
    EXPECT_EQ(fg.substr(6, 2), "CC");     // two characters light red
    EXPECT_EQ(fg.substr(8, 3), "555");    // three characters magenta
    EXPECT_EQ(fg.substr(11, 5), "DDDDD"); // longer light magenta
    EXPECT_EQ(fg.substr(16, 2), "FF");    // pair white
    EXPECT_EQ(fg.substr(18, 1), "F");     // end code white
    EXPECT_EQ(fg.substr(19, 1), "7");     // unmapped "#" light grey
}

TEST(FirstPage, NoBackupModeGreysUndoAndMakesNoCopy) {
    RichSession s;
    s.commandLine({"game.gb", "-NOBACK", "game.tbl"}).run();
    const Screen& screen = s.screen();
    EXPECT_TRUE(matchesGolden(screen, "first_page_no_backup"));
    EXPECT_EQ(rowText(screen, 20).substr(63, 11), "[U]-Annulla");
    EXPECT_EQ(foregroundRow(screen, 20).substr(63, 11), std::string(11, '8'));
    EXPECT_FALSE(fs::exists(workingCopyName));
    EXPECT_EQ(s.result().out, "\nCaicando. . .\ngame.tbl: 3 avvisi (quibexr tabella game.tbl)\n");
}

TEST(FatalError, TheReportWaitsForAKeyThenTheProgramEnds) {
    // The working copy cannot grow to the typed byte: the write fails.
    Session s;
    s.rom(Bytes(400, 0x20)).keys({" ", " ", "A", std::string(keys::escape), " "});
    std::unique_ptr<FileSizeLimit> limit;
    s.onEvent(3, [&] { limit = std::make_unique<FileSizeLimit>(32); });
    s.run();
    limit.reset();
    EXPECT_EQ(s.result().status, 1);
    EXPECT_EQ(s.result().err, "Disk full in module QUIBEXR  at address scrittura di TMPROM.$$$\n"
                              "Hit any key to return to system\n");
    EXPECT_TRUE(matchesGolden(s.before(4), "fatal_error_report"));
    EXPECT_EQ(s.workingCopy(), Bytes(400, 0x20));
}

// The report names the file as the terminal gave its name.
TEST(FatalError, TheReportShowsTheFileNameAsGiven) {
    Session s;
    s.rom(Bytes(400, 0x20), "città.gb").args({"-noback"});
    s.keys({" ", " ", "A", std::string(keys::escape), " "});
    std::unique_ptr<FileSizeLimit> limit;
    s.onEvent(3, [&] { limit = std::make_unique<FileSizeLimit>(32); });
    s.run();
    limit.reset();
    const std::string report = "Disk full in module QUIBEXR  at address scrittura di città.gb";
    EXPECT_EQ(s.result().err, report + "\nHit any key to return to system\n");
    EXPECT_EQ(rowText(s.before(4), 1), report + std::string(80 - 61, ' '));
    EXPECT_EQ(rowText(s.before(4), 2).substr(0, 31), "Hit any key to return to system");
}

TEST(Startup, RefusesWithoutTouchingFiles) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        const char* message;
    };
    const Case cases[] = {
        {"missing ROM",
         {"none.gb", "game.tbl"},
         "",
         "File not found in module QUIBEXR  at address "},
        {"missing table",
         {"game.gb", "none.tbl"},
         "",
         "File not found in module QUIBEXR  at address "},
        {"empty table name", {"game.gb"}, "\n\n", "Bad file name or number in module QUIBEXR "},
        {"empty ROM", {"empty.gb", "game.tbl"}, "", "e' vuoto"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RichSession s;
        s.file("empty.gb", "").commandLine(c.args).input(c.input).run();
        EXPECT_EQ(s.result().status, 1);
        EXPECT_NE(s.result().err.find(c.message), std::string::npos) << s.result().err;
        EXPECT_FALSE(fs::exists(workingCopyName));
        EXPECT_EQ(s.bytes("game.gb"), richRom());
    }
}

TEST(Startup, ReportNamesTheFileAndEndsWithTheSecondLine) {
    RichSession s;
    s.commandLine({"game.gb", "none.tbl"}).run();
    EXPECT_NE(s.result().err.find("none.tbl"), std::string::npos);
    EXPECT_NE(s.result().err.find("\nHit any key to return to system\n"), std::string::npos);
}

TEST(Startup, ASecondEditorInTheSameFolderRefusesToStart) {
    RichSession s;
    writeFile(workingCopyName, std::string("held by the first editor"));
    const int held = ::open(workingCopyName, O_RDWR);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    s.run();
    ::close(held);
    EXPECT_EQ(s.result().status, 1);
    EXPECT_NE(s.result().err.find("in uso"), std::string::npos) << s.result().err;
    EXPECT_EQ(s.text(workingCopyName), "held by the first editor");
}

TEST(Startup, AnIncompleteCopyIsRemovedAndReported) {
    Session s;
    s.rom(Bytes(64 * 1024, 0x41));
    {
        FileSizeLimit limit(4096);
        s.run();
    }
    EXPECT_EQ(s.result().status, 1);
    EXPECT_NE(s.result().err.find("Disk full"), std::string::npos) << s.result().err;
    EXPECT_FALSE(fs::exists(workingCopyName));
}

namespace {

// Keys typed before the first page shows: all of them wait at once. Notes,
// as each is taken, how many bytes the working copy holds.
class TypedAheadBackend : public Backend {
  public:
    explicit TypedAheadBackend(std::vector<InputEvent> events) : events_(std::move(events)) {}
    void present(const Screen& screen) override {
        shown = screen;
        copyBytesShown.push_back(copySize());
    }
    std::optional<InputEvent> nextEvent(std::chrono::milliseconds) override {
        if (next_ == events_.size()) {
            if (hangsUp) throw TerminalGone{};
            throw InputExhausted{};
        }
        copyBytes.push_back(copySize());
        if (beforeEvent) beforeEvent(next_);
        return events_[next_++];
    }
    // A terminal that hangs up after the events: its input looks readable.
    bool inputWaiting() override { return hangsUp || next_ < events_.size(); }
    bool mouseReset() override { return false; }
    void mouseShow(bool) override {}

    Screen shown;
    std::vector<std::int64_t> copyBytes;      // as each event was taken
    std::vector<std::int64_t> copyBytesShown; // as each screen was presented
    std::function<void(std::size_t)> beforeEvent;
    bool hangsUp = false;

  private:
    static std::int64_t copySize() {
        std::error_code error;
        const auto size = fs::file_size(workingCopyName, error);
        return error ? -1 : static_cast<std::int64_t>(size);
    }
    std::vector<InputEvent> events_;
    std::size_t next_ = 0;
};

// Three blocks of the copy, and bytes that tell every position apart.
Bytes threeBlockRom() {
    Bytes rom(3 * PendingCopy::blockBytes);
    for (std::size_t i = 0; i < rom.size(); ++i)
        rom[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
    return rom;
}

// PgDn, then a selection of the cursor byte overwritten with "A".
std::vector<InputEvent> moveThenEdit() {
    std::vector<InputEvent> events;
    for (std::string_view k : {keys::pageDown, " "sv, " "sv, "A"sv, keys::escape})
        events.push_back(keyEvent(std::string(k)));
    return events;
}

} // namespace

// The first page is on the screen before the backup copy begins; the copy
// is complete before the editor waits for its first key.
TEST(Startup, TheFirstPageComesBeforeTheCopyAndTheCopyBeforeTheFirstWait) {
    TempDir dir;
    const Bytes rom = threeBlockRom();
    writeFile(dir.file("game.gb"), rom);
    writeFile(dir.file("game.tbl"), asciiTableText());
    TypedAheadBackend backend({});
    const RunResult r = runScripted({"game.gb", "game.tbl"}, backend);
    ASSERT_TRUE(r.exhausted) << r.err;
    ASSERT_FALSE(backend.copyBytesShown.empty());
    EXPECT_EQ(backend.copyBytesShown.front(), 0);
    EXPECT_NE(rowText(backend.shown, 23).find("97 ( 151 )"), std::string::npos);
    EXPECT_EQ(backend.copyBytesShown.back(), static_cast<std::int64_t>(rom.size()));
    EXPECT_EQ(readBytes(dir.file(workingCopyName)), rom);
}

// The first page comes before the backup copy is complete. Keys that only
// move are handled while it is still being made (the page shows the ROM's
// bytes, which are the same); any other key waits for the whole copy, so
// the edit lands in a complete working copy and the ROM stays as it was.
TEST(Startup, KeysTypedAheadMoveAtOnceAndAChangeWaitsForTheWholeCopy) {
    TempDir dir;
    const Bytes rom = threeBlockRom();
    writeFile(dir.file("game.gb"), rom);
    writeFile(dir.file("game.tbl"), asciiTableText());
    TypedAheadBackend backend(moveThenEdit());
    const RunResult r = runScripted({"game.gb", "game.tbl"}, backend);
    ASSERT_TRUE(r.exhausted) << r.err;
    const auto whole = static_cast<std::int64_t>(rom.size());
    // PgDn and the first Space were taken before any block was copied; the
    // Space waited for the copy.
    ASSERT_EQ(backend.copyBytes.size(), 5u);
    EXPECT_EQ(backend.copyBytes[0], 0);
    EXPECT_EQ(backend.copyBytes[1], 0);
    EXPECT_EQ(backend.copyBytes[2], whole);
    // The cursor byte of the second page: 288 + 151.
    Bytes edited = rom;
    edited[439] = 'A';
    EXPECT_EQ(readBytes(dir.file(workingCopyName)), edited);
    EXPECT_EQ(readBytes(dir.file("game.gb")), rom);
    EXPECT_NE(rowText(backend.shown, 23).find("1B7 ( 439 )"), std::string::npos)
        << rowText(backend.shown, 23);
}

// A copy that fails behind the first page ends the editor with the report,
// removes the incomplete copy and writes nothing anywhere: the edit typed
// ahead never reaches the ROM.
TEST(Startup, ACopyThatFailsBehindThePageIsReportedAndNothingIsWritten) {
    TempDir dir;
    const Bytes rom = threeBlockRom();
    writeFile(dir.file("game.gb"), rom);
    writeFile(dir.file("game.tbl"), asciiTableText());
    TypedAheadBackend backend(moveThenEdit());
    std::unique_ptr<FileSizeLimit> limit;
    backend.beforeEvent = [&](std::size_t index) {
        if (index == 0) limit = std::make_unique<FileSizeLimit>(PendingCopy::blockBytes + 4096);
    };
    const RunResult r = runScripted({"game.gb", "game.tbl"}, backend);
    limit.reset();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Disk full in module QUIBEXR  at address copia di game.gb su TMPROM.$$$"),
              std::string::npos)
        << r.err;
    EXPECT_NE(rowText(backend.shown, 1).find("Disk full"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.file(workingCopyName)));
    EXPECT_EQ(readBytes(dir.file("game.gb")), rom);
}

// A terminal that goes away before the copy is complete: the working copy
// left behind is still whole, as the report says.
TEST(Startup, ATerminalGoneDuringTheCopyLeavesItWhole) {
    TempDir dir;
    const Bytes rom = threeBlockRom();
    writeFile(dir.file("game.gb"), rom);
    writeFile(dir.file("game.tbl"), asciiTableText());
    TypedAheadBackend backend({keyEvent(std::string(keys::pageDown))});
    backend.hangsUp = true;
    const RunResult r = runScripted({"game.gb", "game.tbl"}, backend);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("le modifiche restano in TMPROM.$$$"), std::string::npos) << r.err;
    EXPECT_EQ(backend.copyBytes, std::vector<std::int64_t>{0});
    EXPECT_EQ(readBytes(dir.file(workingCopyName)), rom);
    EXPECT_EQ(readBytes(dir.file("game.gb")), rom);
}

namespace {

// A child process that makes a temporary file beside `target` as the exit
// does; it ends at once, or stays (holding the file) until `release` is
// closed.
struct TemporaryWriter {
    pid_t pid = -1;
    std::string name;
    int release = -1;

    TemporaryWriter(const std::string& target, bool stays) {
        int names[2], hold[2];
        if (::pipe(names) != 0 || ::pipe(hold) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::close(names[0]);
            ::close(hold[1]);
            std::string made;
            const int fd = createTemporaryBeside(target, made);
            if (fd >= 0 && ::write(names[1], made.data(), made.size()) < 0) ::_exit(1);
            ::close(names[1]);
            char byte;
            if (stays && ::read(hold[0], &byte, 1) < 0) ::_exit(1);
            ::_exit(0);
        }
        ::close(names[1]);
        ::close(hold[0]);
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(names[0], buffer, sizeof buffer)) > 0)
            name.append(buffer, static_cast<std::size_t>(n));
        ::close(names[0]);
        release = hold[1];
        if (!stays) end();
    }
    ~TemporaryWriter() { end(); }
    void end() {
        if (release >= 0) ::close(release);
        release = -1;
        if (pid > 0) ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

} // namespace

// Temporary copies beside the ROM are removed at the next start when their
// writer is gone, and never while it may still be at work.
TEST(Startup, RemovesTheTemporaryFilesOfEndedWriters) {
    Fixture f;
    const std::string rom = fs::absolute(f.rom).string();
    TemporaryWriter ended(rom, false), working(rom, true), other(rom, true);
    ASSERT_FALSE(ended.name.empty());
    ASSERT_FALSE(working.name.empty());
    // A file whose named writer is gone but that a live process holds locked.
    TemporaryWriter gone(rom, false);
    const int held = ::open(gone.name.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    // Files naming a process that runs: one written just now (its writer
    // may not have locked it yet), one last written before that process
    // started (the number was used again).
    const std::string live = std::to_string(other.pid);
    const std::string fresh = f.dir.file(".game.gb.quibexr-" + live + "-Fresh1");
    const std::string old = f.dir.file(".game.gb.quibexr-" + live + "-Old123");
    writeFile(fresh, std::string("x"));
    writeFile(old, std::string("x"));
    const struct timeval hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ::utimes(old.c_str(), hourAgo);
    // Names of other forms are not this program's to judge.
    const std::string noPid = f.dir.file(".game.gb.quibexr-Ab12Cd");
    const std::string plain = f.dir.file("game.gb.quibexr-1-Ab12Cd");
    writeFile(noPid, std::string("x"));
    writeFile(plain, std::string("x"));

    ScriptedBackend backend;
    const RunResult run = runScripted({"game.gb", "game.tbl"}, backend);
    ::close(held);
    EXPECT_TRUE(run.exhausted) << run.err;
    struct Expected {
        std::string name;
        bool kept;
    };
    const Expected expected[] = {{ended.name, false}, {working.name, true}, {gone.name, true},
                                 {fresh, true},       {old, false},         {noPid, true},
                                 {plain, true}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(fs::exists(e.name), e.kept);
    }
}

TEST(Startup, SizeLimitChoosesBackupMode) {
    struct Case {
        std::int64_t size;
        bool backup;
    };
    for (const auto& c : {Case{10'000'000, true}, Case{10'000'001, false}}) {
        SCOPED_TRACE(c.size);
        RichSession s;
        fs::resize_file(s.path("game.gb"), static_cast<std::uintmax_t>(c.size));
        s.run();
        EXPECT_EQ(s.result().out.find("Creando copia di sicurezza della ROM. . .") !=
                      std::string::npos,
                  c.backup);
        EXPECT_EQ(fs::exists(workingCopyName), c.backup);
        EXPECT_EQ(foregroundRow(s.screen(), 20).substr(63, 1), c.backup ? "F" : "8");
    }
}

TEST(Startup, AsksOnlyForTheMissingNames) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string prompts;
    };
    const Case cases[] = {
        {{},
         "game.gb\ngame.tbl\n\n",
         "Nome File da modificare?Tapella Principale?Tabella Secondaria (opzionale)?"},
        {{"game.gb"}, "game.tbl\n\n", "Tapella Principale?Tabella Secondaria (opzionale)?"},
        {{"game.gb", "game.tbl"}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prompts);
        RichSession s;
        s.commandLine(c.args).input(c.input).run();
        EXPECT_TRUE(s.result().exhausted) << s.result().err;
        EXPECT_EQ(s.result().out.substr(0, s.result().out.find('\n')), c.prompts);
    }
}

TEST(CommandLine, HelpAndUnknownSwitches) {
    for (const char* sw : {"-?", "-h", "--HELP", "-H"}) {
        SCOPED_TRACE(sw);
        Session s;
        const RunResult& run = s.commandLine({"game.gb", sw, "-t"}).run().result();
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 24);
        EXPECT_EQ(run.out.substr(0, 12), "QuibexR 1.5\n");
        EXPECT_NE(run.out.find("\n         -noback         Non crea copie di sicurezza della ROM.\n"
                               "                         (La funzione Annulla si disattiva)\n"),
                  std::string::npos);
        EXPECT_EQ(run.out.substr(run.out.size() - 27), "all'inizio del programma.\n\n");
        EXPECT_TRUE(s.history().empty()) << "the help is no full screen";
    }
    Session s;
    const RunResult& bad = s.commandLine({"game.gb", "-x"}).run().result();
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("-x"), std::string::npos);
    EXPECT_NE(bad.err.find("Sintassi: QUIBEXR [rom] [tabella] [tabella2] [-?] [-noback] [-t]"),
              std::string::npos);
}

TEST(CommandLine, NamesWithDashesAndAfterDoubleDashAreNames) {
    RichSession s;
    fs::rename(s.path("game.gb"), s.path("super-hero.gb"));
    fs::copy_file(s.path("game.tbl"), s.path("-t"));
    s.commandLine({"super-hero.gb", "--", "-t"}).run();
    EXPECT_TRUE(s.result().exhausted) << s.result().err;
    EXPECT_EQ(rowText(s.screen(), 23).substr(0, 22), "97 ( 151 )            ");
}

TEST(CommandLine, AnEmptyNameIsRefused) {
    const std::vector<std::vector<std::string>> cases = {
        {"", "game.tbl"},
        {"game.gb", "", "game.tbl"},
        {"game.gb", "game.tbl", ""},
        {"--", "", "game.gb", "game.tbl"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        Fixture f;
        ScriptedBackend backend;
        const RunResult run = runScripted(args, backend, "game.tbl\n\n");
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "Nome di file vuoto sulla riga di comando.\n"
                           "Sintassi: QUIBEXR [rom] [tabella] [tabella2] [-?] [-noback] [-t]\n");
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(fs::exists(workingCopyName));
        EXPECT_EQ(readFile(f.table), richTable());
    }
}
