// session.h: one whole editor session on a scripted backend, built step by
// step: the files of a fresh folder, the command line, the events; then the
// run, and what it left behind: the screens shown and the files written.
//
//   Session s;
//   s.rom(countingRom(1000)).keys({k::down}).run();
//   EXPECT_EQ(positionLine(s.screen()), "A7 ( 167 )");
//   EXPECT_TRUE(matchesGolden(s.screen(), "move_down")); // support/golden.h
//
// By default the ROM is game.gb (1000 bytes counting up), the primary table
// game.tbl (asciiTableText), and the command line "game.gb game.tbl" plus
// whatever args() adds.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "console/input_event.h"
#include "console/keys.h"
#include "console/screen.h"
#include "support/test_support.h"

namespace quibex::test {

using Bytes = std::vector<std::uint8_t>;

class Session {
  public:
    Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    // ---- before the run ----------------------------------------------------
    // The ROM file: its bytes and its name, written at once.
    Session& rom(const Bytes& bytes, std::string name = "game.gb");
    // The primary table file's text (game.tbl).
    Session& table(std::string_view text);
    // A secondary table file (game2.tbl), named on the command line.
    Session& secondary(std::string_view text);
    // Any other file of the folder (scripts, targets).
    Session& file(const std::string& name, std::string_view bytes);
    // Arguments after the file names (for example "-noback").
    Session& args(const std::vector<std::string>& extra);
    // The whole command line instead of the names and args().
    Session& commandLine(const std::vector<std::string>& args);
    // Standard input of the line-mode part (answers to the name prompts).
    Session& input(std::string text);
    // The backend reports a mouse.
    Session& mouse();

    // Events, in order: keys by their texts (keys.h), typed text one key per
    // character, an answer (typed text and Enter), clicks and other events.
    Session& key(std::string_view k);
    Session& keys(const Keys& ks);
    Session& typed(std::string_view text);
    // UTF-8 text as a terminal sends it: one event per character, with its
    // code page 437 key when it has one and the character as typed.
    Session& typedUtf8(std::string_view utf8);
    Session& answer(std::string_view text);
    Session& event(InputEvent e);
    Session& events(const std::vector<InputEvent>& es);
    // The number of events given so far.
    std::size_t eventCount() const { return events_.size(); }

    // Runs `action` when the program asks for event `index` (0-based), just
    // before it gets it: to change files while the editor runs.
    Session& onEvent(std::size_t index, std::function<void()> action);
    // Polls that do not wait (the search scan's look for Esc) find nothing
    // typed, except Esc at poll `escAtPoll` (0-based) when one is given; the
    // screen at each such poll is kept. Without this, they take the next event.
    Session& quietPolls(int escAtPoll = -1);

    // Runs the program in the session's folder (writing the default ROM
    // first when rom() was not called).
    Session& run();

    // ---- after the run -----------------------------------------------------
    const RunResult& result() const { return result_; }
    // The screen as last presented.
    const Screen& screen() const;
    // The screen shown when the program asked for event `i` (0-based);
    // i = eventCount() is the screen when the events ran out.
    const Screen& before(std::size_t i) const { return before_.at(i); }
    // Every presented screen, in order.
    const std::vector<Screen>& history() const { return history_; }
    // The screens at the quiet polls (see quietPolls).
    const std::vector<Screen>& quietPollScreens() const { return quietPolls_; }
    // The first presented screen whose `row` begins with `text`, or nullptr.
    const Screen* screenWith(int row, std::string_view text) const;

    const TempDir& dir() const { return dir_; }
    std::string path(std::string_view name) const { return dir_.file(name); }
    Bytes bytes(std::string_view name) const { return readBytes(path(name)); }
    std::string text(std::string_view name) const { return readFile(path(name)); }
    // The ROM as given, and the working copy as the run left it.
    const Bytes& romGiven() const { return rom_; }
    Bytes workingCopy() const;

  private:
    class Backend;
    TempDir dir_;
    Bytes rom_;
    std::string romName_ = "game.gb";
    bool romWritten_ = false;
    bool secondary_ = false;
    std::vector<std::string> extraArgs_;
    std::vector<std::string> commandLine_;
    bool wholeCommandLine_ = false;
    std::string input_;
    bool mouse_ = false;
    std::vector<InputEvent> events_;
    std::map<std::size_t, std::function<void()>> actions_;
    bool quiet_ = false;
    int escAtPoll_ = -1;

    RunResult result_;
    Screen last_;
    std::vector<Screen> history_, before_, quietPolls_;
};

// Key texts as Keys hold them.
namespace k {
inline const std::string backspace{keys::backspace}, tab{keys::tab}, enter{keys::enter},
    esc{keys::escape}, home{keys::home}, up{keys::up}, pageUp{keys::pageUp}, left{keys::left},
    right{keys::right}, end{keys::end}, down{keys::down}, pageDown{keys::pageDown},
    altH{keys::altH};
} // namespace k

// `n` presses of one key.
Keys repeat(std::string_view key, int n);
// The keys that bring the cursor from its start-up cell (row 10, column 8)
// to row 1, column 1 without moving the page.
Keys toTopLeft();

// The position line (row 23) up to its closing parenthesis: the cursor's
// offset in hex and in decimal.
std::string positionLine(const Screen& s);

// A session on the rich ROM and table (test_support.h).
struct RichSession : Session {
    RichSession() { rom(richRom()).table(richTable()); }
};

// A session on `romSize` counting bytes and the ASCII table, with `keys`
// and `extra` arguments; run at once.
struct CountingSession : Session {
    explicit CountingSession(const Keys& ks, std::size_t romSize = 1000,
                             std::vector<std::string> extra = {}) {
        rom(countingRom(romSize)).args(extra).keys(ks).run();
    }
    std::string position() const { return positionLine(screen()); }
};

} // namespace quibex::test
