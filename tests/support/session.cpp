// session.cpp: whole editor sessions for the tests.
#include "support/session.h"

#include "console/terminal_input.h"
#include "text/utf8.h"

#include "console/backend.h"
#include "console/keys.h"
#include "support/scripted_backend.h"
#include "working_copy/working_copy.h"

namespace quibex::test {

// Plays the session's events and keeps every screen it is given.
class Session::Backend : public quibex::Backend {
  public:
    // Holds the session by reference and keeps no state of its own, so every screen it records
    // stays readable after run() has destroyed this object.
    explicit Backend(Session& s) : s_(s) {}

    void present(const Screen& screen) override {
        s_.last_ = screen;
        s_.history_.push_back(screen);
    }

    // Two kinds of request end here. In quiet mode a zero wait is a poll: it records its screen in
    // quietPolls_ and takes nothing from events_. All other requests move one step through the
    // event list, and the size of before_ serves as the position, so before_[i] is the screen that
    // stood when events_[i] was asked for.
    std::optional<InputEvent> nextEvent(std::chrono::milliseconds wait) override {
        if (s_.quiet_ && wait.count() == 0) {
            s_.quietPolls_.push_back(s_.last_);
            // The screen was just pushed, so size - 1 is this poll's own index: with escAtPoll_ =
            // 2 the third poll (size 3) gets Esc. The default -1 matches no poll.
            if (static_cast<int>(s_.quietPolls_.size()) - 1 == s_.escAtPoll_)
                return keyEvent(std::string(keys::escape));
            return std::nullopt;
        }
        // Read before the push below, which would otherwise shift each index by one.
        const std::size_t index = s_.before_.size();
        s_.before_.push_back(s_.last_);
        // Runs after the screen is kept and before the list is checked for its end, so an action
        // registered at index eventCount() still runs, just before the throw.
        if (const auto action = s_.actions_.find(index); action != s_.actions_.end())
            action->second();
        // By now before_ has its entry for this index, which is what makes before(eventCount())
        // valid after a run that used up its events.
        if (index >= s_.events_.size()) throw InputExhausted{};
        return s_.events_[index];
    }

    bool mouseReset() override { return s_.mouse_; }
    void mouseShow(bool) override {}

  private:
    Session& s_;
};

// The table goes to disk at once, while the default ROM stays in memory until run(), so a test
// that calls rom() with another name leaves no unused game.gb in the folder.
Session::Session() : rom_(countingRom(1000)) {
    writeFile(dir_.file("game.tbl"), asciiTableText());
}

Session::~Session() = default;

// Keeps the bytes for romGiven() and the name for the command line that run() builds; romWritten_
// stops run() from writing the ROM again.
Session& Session::rom(const Bytes& bytes, std::string name) {
    rom_ = bytes;
    romName_ = std::move(name);
    romWritten_ = true;
    writeFile(dir_.file(romName_), rom_);
    return *this;
}

Session& Session::table(std::string_view text) {
    return file("game.tbl", text);
}

Session& Session::secondary(std::string_view text) {
    secondary_ = true;
    return file("game2.tbl", text);
}

Session& Session::file(const std::string& name, std::string_view bytes) {
    writeFile(dir_.file(name), bytes);
    return *this;
}

Session& Session::args(const std::vector<std::string>& extra) {
    extraArgs_.insert(extraArgs_.end(), extra.begin(), extra.end());
    return *this;
}

// A flag records the call because an empty list is a valid command line too. Once it is set, run()
// leaves out the ROM and table names, game2.tbl and whatever args() collected.
Session& Session::commandLine(const std::vector<std::string>& args) {
    commandLine_ = args;
    wholeCommandLine_ = true;
    return *this;
}

Session& Session::input(std::string text) {
    input_ = std::move(text);
    return *this;
}

Session& Session::mouse() {
    mouse_ = true;
    return *this;
}

Session& Session::key(std::string_view k) {
    return event(keyEvent(std::string(k)));
}

Session& Session::keys(const Keys& ks) {
    for (const auto& k : ks)
        key(k);
    return *this;
}

// Splits by byte, so a character beyond ASCII would become several keys; typedUtf8 takes such
// text.
Session& Session::typed(std::string_view text) {
    for (char c : text)
        key(std::string(1, c));
    return *this;
}

// Steps by the decoded length of each character, not by bytes, and queues the events
// keyForCharacter gives for it in their order.
Session& Session::typedUtf8(std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size();) {
        const Utf8Character c = decodeUtf8(utf8, i);
        i += c.length;
        for (KeyEvent& k : keyForCharacter(c.value))
            event(std::move(k));
    }
    return *this;
}

Session& Session::answer(std::string_view text) {
    return typed(text).key(keys::enter);
}

Session& Session::event(InputEvent e) {
    events_.push_back(std::move(e));
    return *this;
}

Session& Session::events(const std::vector<InputEvent>& es) {
    for (const auto& e : es)
        event(e);
    return *this;
}

// A second action for the same index replaces the first.
Session& Session::onEvent(std::size_t index, std::function<void()> action) {
    actions_[index] = std::move(action);
    return *this;
}

Session& Session::quietPolls(int escAtPoll) {
    quiet_ = true;
    escAtPoll_ = escAtPoll;
    return *this;
}

// Moves into the session's folder first, because the file names on the command line are relative
// and another TempDir made since the constructor would have changed the current directory. Events,
// screens and the position in the list are not reset here.
Session& Session::run() {
    std::filesystem::current_path(dir_.path());
    if (!romWritten_) writeFile(dir_.file(romName_), rom_);
    std::vector<std::string> args = commandLine_;
    if (!wholeCommandLine_) {
        args = {romName_, "game.tbl"};
        if (secondary_) args.push_back("game2.tbl");
        args.insert(args.end(), extraArgs_.begin(), extraArgs_.end());
    }
    Backend backend(*this);
    result_ = runScripted(args, backend, input_);
    return *this;
}

const Screen& Session::screen() const {
    return last_;
}

// substr stops at the end of a short row, which then simply fails to match. The pointer refers
// into history_, so it holds only while the session lives and no further screen is presented.
const Screen* Session::screenWith(int row, std::string_view text) const {
    for (const Screen& s : history_)
        if (rowText(s, row).substr(0, text.size()) == text) return &s;
    return nullptr;
}

Bytes Session::workingCopy() const {
    return bytes(workingCopyName);
}

Keys repeat(std::string_view key, int n) {
    return Keys(static_cast<std::size_t>(n), std::string(key));
}

// From row 10, nine presses up reach row 1; from column 8, seven presses left reach column 1.
Keys toTopLeft() {
    return repeat(keys::up, 9) + repeat(keys::left, 7);
}

// Without a parenthesis find gives npos, and npos + 1 wraps to 0, so the result is an empty string
// and not the whole row.
std::string positionLine(const Screen& s) {
    const std::string row = rowText(s, 23);
    return row.substr(0, row.find(')') + 1);
}

} // namespace quibex::test
