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
#include "console/scripted_backend.h"
#include "shell/backup.h"
#include "support/test_support.h"

using namespace quibex;
using namespace quibex::test;
namespace fs = std::filesystem;

namespace {

// A table with every kind of text the page shows.
std::string richTable() {
    return asciiTableText() +
           tableText({"*0A", "/00", "80=th", "81=the", "82=Hero!", "83=", "8140=XY"});
}

// 400 bytes: text with tiles, a pair, codes, an unmapped byte, then a count.
std::vector<std::uint8_t> richRom() {
    std::vector<std::uint8_t> rom;
    const std::string text = "Hello";
    rom.insert(rom.end(), text.begin(), text.end());
    for (int b : {0x0A, 0x80, 0x81, 0x82, 0x83, 0x81, 0x40, 0x00, 0x07})
        rom.push_back(static_cast<std::uint8_t>(b));
    while (rom.size() < 400)
        rom.push_back(static_cast<std::uint8_t>(rom.size() & 0xFF));
    return rom;
}

struct Fixture {
    TempDir dir;
    std::string rom = dir.file("game.gb");
    std::string table = dir.file("game.tbl");
    Fixture(const std::vector<std::uint8_t>& romBytes = richRom(),
            const std::string& tableBytes = richTable()) {
        writeFile(rom, romBytes);
        writeFile(table, tableBytes);
    }
};

std::string goldenPath(const std::string& name) {
    return std::string(QUIBEX_SOURCE_DIR) + "/tests/data/" + name;
}

} // namespace

TEST(FirstPage, MatchesTheGoldenScreen) {
    Fixture f;
    ScriptedBackend backend;
    const RunResult run = runScripted({"game.gb", "game.tbl"}, backend);
    ASSERT_TRUE(run.exhausted) << run.err;
    const std::string screen = screenText(backend.lastScreen());
    if (std::getenv("QUIBEX_UPDATE_GOLDEN")) writeFile(goldenPath("first_page.txt"), screen);
    const std::string golden = readFile(goldenPath("first_page.txt"));
    if (screen != golden) {
        std::istringstream a(screen), b(golden);
        std::string la, lb;
        for (int row = 1; std::getline(a, la) && std::getline(b, lb); ++row) {
            ASSERT_EQ(la, lb) << "first differing row: " << row;
        }
    }
    EXPECT_EQ(screen, golden);
    EXPECT_EQ(run.out, "\nCaicando. . .\n\nCreando copia di sicurezza della ROM. . .\n");
}

TEST(FirstPage, ColoursOfTheTellingCells) {
    Fixture f;
    ScriptedBackend backend;
    runScripted({"game.gb", "game.tbl"}, backend);
    const Screen& s = backend.lastScreen();
    // Row 1: brackets red, hex light grey, then the texts by kind and length.
    EXPECT_EQ(foregroundRow(s, 1).substr(0, 3), "477");
    EXPECT_EQ(foregroundRow(s, 1).substr(33, 3), "444");
    // Cursor on row 10, column 8: hex digits 15 and 16 and its text cell, white on grey.
    EXPECT_EQ(foregroundRow(s, 10).substr(15, 2), "FF");
    EXPECT_EQ(backgroundRow(s, 10).substr(15, 2), "77");
    EXPECT_EQ(backgroundRow(s, 10).substr(13, 2), "00");
    EXPECT_EQ(backgroundRow(s, 10).substr(42, 1), "7");
    // Menu bar: white brackets, yellow keys; the quit key light red.
    EXPECT_EQ(foregroundRow(s, 20).substr(0, 3), "FEF");
    EXPECT_EQ(foregroundRow(s, 20).substr(63, 11), "FEFFFFFFFFF");
    EXPECT_EQ(foregroundRow(s, 24).substr(67, 3), "FCF");
}

TEST(FirstPage, TextColumnColoursByKind) {
    Fixture f;
    ScriptedBackend backend;
    runScripted({"game.gb", "game.tbl"}, backend);
    const Screen& s = backend.lastScreen();
    // Row 1: Hello, line break "*", th, the, Hero!, an empty text, the pair
    // XY, the end code "/", an unmapped byte.
    EXPECT_EQ(rowText(s, 1).substr(35, 20), "Hello*ththeHero!XY/#");
    const std::string fg = foregroundRow(s, 1).substr(35, 20);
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
    Fixture f;
    ScriptedBackend backend;
    const RunResult run = runScripted({"game.gb", "-NOBACK", "game.tbl"}, backend);
    const Screen& s = backend.lastScreen();
    EXPECT_EQ(rowText(s, 20).substr(63, 11), "[U]-Annulla");
    EXPECT_EQ(foregroundRow(s, 20).substr(63, 11), std::string(11, '8'));
    EXPECT_FALSE(fs::exists(workingCopyName));
    EXPECT_EQ(run.out, "\nCaicando. . .\n");
}

TEST(Exit, BackupModeReplacesTheRomAndRemovesTheCopy) {
    Fixture f;
    ::chmod(f.rom.c_str(), 0640);
    ScriptedBackend backend({keyEvent("q")});
    const RunResult run = runScripted({"game.gb", "game.tbl"}, backend);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(fs::exists(workingCopyName));
    EXPECT_EQ(readBytes(f.rom), richRom());
    struct stat st {};
    ::stat(f.rom.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Nothing else is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(f.dir.path()), fs::directory_iterator{}), 2);
}

TEST(Exit, WritesTheEditsOfTheWorkingCopyBack) {
    Fixture f;
    ScriptedBackend backend;
    backend.add(keyEvent("Q"));
    // Edit the working copy the way a command would, between start-up and exit.
    struct EditingBackend : ForwardingBackend {
        using ForwardingBackend::ForwardingBackend;
        std::optional<InputEvent> nextEvent(std::chrono::milliseconds wait) override {
            writeFile(workingCopyName, std::string("EDITED"));
            return ForwardingBackend::nextEvent(wait);
        }
    } editing(backend);
    const RunResult run = runScripted({"game.gb", "game.tbl"}, editing);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(f.rom), "EDITED");
}

TEST(Exit, NoBackupModeTouchesNoFile) {
    Fixture f;
    const auto before = fs::last_write_time(f.rom);
    ScriptedBackend backend({keyEvent("Q")});
    const RunResult run = runScripted({"-noback", "game.gb", "game.tbl"}, backend);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(fs::last_write_time(f.rom), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(f.dir.path()), fs::directory_iterator{}), 2);
}

TEST(Exit, ACopyThatCannotBeCompletedKeepsRomAndWorkingCopy) {
    const std::vector<std::uint8_t> rom(64 * 1024, 0x41);
    Fixture f(rom);
    ScriptedBackend backend({keyEvent("Q"), keyEvent(" ")});
    struct FullDiskBackend : ForwardingBackend {
        using ForwardingBackend::ForwardingBackend;
        std::unique_ptr<FileSizeLimit> limit;
        std::optional<InputEvent> nextEvent(std::chrono::milliseconds wait) override {
            if (!limit) {
                writeFile(workingCopyName, std::vector<std::uint8_t>(64 * 1024, 0x42));
                limit = std::make_unique<FileSizeLimit>(4096);
            }
            return ForwardingBackend::nextEvent(wait);
        }
    } full(backend);
    const RunResult run = runScripted({"game.gb", "game.tbl"}, full);
    full.limit.reset();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Disk full"), std::string::npos) << run.err;
    EXPECT_NE(rowText(backend.lastScreen(), 1).find("Disk full in module QUIBEXR  at address "),
              std::string::npos);
    EXPECT_EQ(readBytes(f.rom), rom);
    EXPECT_EQ(readBytes(workingCopyName), std::vector<std::uint8_t>(64 * 1024, 0x42));
    // No temporary file is left beside the ROM.
    EXPECT_EQ(std::distance(fs::directory_iterator(f.dir.path()), fs::directory_iterator{}), 3);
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
        Fixture f;
        writeFile(f.dir.file("empty.gb"), std::string{});
        ScriptedBackend backend;
        const RunResult run = runScripted(c.args, backend, c.input);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(workingCopyName));
        EXPECT_EQ(readBytes(f.rom), richRom());
    }
}

TEST(Startup, ReportNamesTheFileAndEndsWithTheSecondLine) {
    Fixture f;
    ScriptedBackend backend;
    const RunResult run = runScripted({"game.gb", "none.tbl"}, backend);
    EXPECT_NE(run.err.find("none.tbl"), std::string::npos);
    EXPECT_NE(run.err.find("\nHit any key to return to system\n"), std::string::npos);
}

TEST(Startup, ASecondEditorInTheSameFolderRefusesToStart) {
    Fixture f;
    writeFile(workingCopyName, std::string("held by the first editor"));
    const int held = ::open(workingCopyName, O_RDWR);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    ScriptedBackend backend;
    const RunResult run = runScripted({"game.gb", "game.tbl"}, backend);
    ::close(held);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("in uso"), std::string::npos) << run.err;
    EXPECT_EQ(readFile(workingCopyName), "held by the first editor");
}

TEST(Startup, AnIncompleteCopyIsRemovedAndReported) {
    Fixture f(std::vector<std::uint8_t>(64 * 1024, 0x41));
    ScriptedBackend backend;
    RunResult run;
    {
        FileSizeLimit limit(4096);
        run = runScripted({"game.gb", "game.tbl"}, backend);
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Disk full"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(workingCopyName));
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
        Fixture f;
        fs::resize_file(f.rom, static_cast<std::uintmax_t>(c.size));
        ScriptedBackend backend;
        const RunResult run = runScripted({"game.gb", "game.tbl"}, backend);
        EXPECT_EQ(run.out.find("Creando copia di sicurezza della ROM. . .") != std::string::npos,
                  c.backup);
        EXPECT_EQ(fs::exists(workingCopyName), c.backup);
        EXPECT_EQ(foregroundRow(backend.lastScreen(), 20).substr(63, 1), c.backup ? "F" : "8");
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
        Fixture f;
        ScriptedBackend backend;
        const RunResult run = runScripted(c.args, backend, c.input);
        EXPECT_TRUE(run.exhausted) << run.err;
        EXPECT_EQ(run.out.substr(0, run.out.find('\n')), c.prompts);
    }
}

TEST(CommandLine, HelpAndUnknownSwitches) {
    TempDir dir;
    ScriptedBackend backend;
    for (const char* sw : {"-?", "-h", "--HELP", "-H"}) {
        SCOPED_TRACE(sw);
        const RunResult run = runScripted({"game.gb", sw, "-t"}, backend);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 24);
        EXPECT_EQ(run.out.substr(0, 12), "QuibexR 1.5\n");
        EXPECT_NE(run.out.find("\n         -noback         Non crea copie di sicurezza della ROM.\n"
                               "                         (La funzione Annulla si disattiva)\n"),
                  std::string::npos);
        EXPECT_EQ(run.out.substr(run.out.size() - 27), "all'inizio del programma.\n\n");
    }
    const RunResult bad = runScripted({"game.gb", "-x"}, backend);
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("-x"), std::string::npos);
    EXPECT_NE(bad.err.find("Sintassi: QUIBEXR [rom] [tabella] [tabella2] [-?] [-noback] [-t]"),
              std::string::npos);
}

TEST(CommandLine, NamesWithDashesAndAfterDoubleDashAreNames) {
    Fixture f;
    fs::rename(f.rom, "super-hero.gb");
    fs::copy_file(f.table, "-t");
    ScriptedBackend backend;
    const RunResult run = runScripted({"super-hero.gb", "--", "-t"}, backend);
    EXPECT_TRUE(run.exhausted) << run.err;
    EXPECT_EQ(rowText(backend.lastScreen(), 23).substr(0, 22), "97 ( 151 )            ");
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
