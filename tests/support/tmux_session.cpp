// tmux_session.cpp: driving the real binary in tmux.
#include "support/tmux_session.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace quibex::test {
namespace {

// Returns what the command printed, reading to the end before closing the pipe. The exit status is
// dropped, so a command that fails without output looks the same as one that has nothing to say.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    ::pclose(p);
    return out;
}

// Makes one shell word of any text. A single quote cannot stand inside single quotes, so the word
// is closed, an escaped quote added and the word reopened: it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Together with the process id it gives each session of this process its own socket, session name
// and status file.
int counter = 0;

} // namespace

std::string quibexBinary() {
    return QUIBEX_BINARY;
}

bool TmuxSession::available() {
    return std::system("command -v tmux >/dev/null 2>&1") == 0;
}

// Each object gets a tmux server of its own through its socket name, so sessions do not disturb
// each other or a tmux the user has open, and kill-server ends just this one.
TmuxSession::TmuxSession(const std::string& directory, const std::string& command, int width,
                         int height) {
    const std::string id = std::to_string(::getpid()) + "-" + std::to_string(++counter);
    socket_ = "quibexr-test-" + id;
    session_ = "s" + id;
    statusFile_ = directory + "/.exit-status-" + id;
    // The status file appears only when the command has ended, which is the signal waitForExit and
    // running look for. The sleep keeps the pane open afterwards, so the last screen can still be
    // captured. The command goes in unquoted because it is shell text with its own arguments.
    const std::string wrapped = "cd " + quoted(directory) + " && TERM=xterm-256color " + command +
                                "; echo $? > " + quoted(statusFile_) + "; sleep 600";
    // An empty configuration keeps the user's own tmux settings out of the tests. The wrapper is
    // quoted as a whole here, on top of the quoting of the paths inside it.
    tmux("-f /dev/null new-session -d -s " + session_ + " -x " + std::to_string(width) + " -y " +
         std::to_string(height) + " " + quoted(wrapped));
    // The status bar would take one row from the pane, leaving the program 24 of 25; the resize
    // that follows then sets the full size.
    tmux("set-option -t " + session_ + " status off");
    tmux("resize-window -t " + session_ + " -x " + std::to_string(width) + " -y " +
         std::to_string(height));
}

// After closeTerminal the server is already gone; the second kill-server then fails quietly, since
// its errors are discarded.
TmuxSession::~TmuxSession() {
    tmux("kill-server");
    std::remove(statusFile_.c_str());
}

// The arguments are pasted into a shell command, so callers must pass anything with blanks or
// special characters through quoted.
std::string TmuxSession::tmux(const std::string& args) const {
    // -u: the terminal takes UTF-8, as every terminal of our users does.
    return run("tmux -u -L " + socket_ + " " + args + " 2>/dev/null");
}

// The pause lets the program read each key by itself; an Escape directly followed by another key
// can be taken for an Alt combination.
void TmuxSession::sendKeys(const std::vector<std::string>& keys) {
    for (const auto& k : keys) {
        tmux("send-keys -t " + session_ + " " + quoted(k));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
}

void TmuxSession::sendKeysAtOnce(const std::vector<std::string>& keys) {
    std::string args;
    for (const auto& k : keys)
        args += " " + quoted(k);
    tmux("send-keys -t " + session_ + args);
}

// With -l tmux does not look up key names, so "Enter" arrives as five letters and not as the key.
void TmuxSession::sendLiteral(const std::string& text) {
    tmux("send-keys -t " + session_ + " -l " + quoted(text));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

std::string TmuxSession::capture() const {
    return tmux("capture-pane -p -t " + session_);
}

std::string TmuxSession::captureWithColours() const {
    return tmux("capture-pane -p -e -N -t " + session_);
}

// Captures the pane about every 50 ms. Rows are joined by newlines, so text that wraps onto the
// next row is not found, and a timeout of zero returns false without looking.
bool TmuxSession::waitFor(const std::string& text, std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (capture().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool TmuxSession::waitForExit(std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (std::ifstream(statusFile_).good()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void TmuxSession::closeTerminal() {
    tmux("kill-server");
}

bool TmuxSession::running() const {
    return !std::ifstream(statusFile_).good();
}

// Reads the shell's first child from Linux's /proc, giving -1 when the list is missing or empty.
// Ask while the program runs: later the shell goes on to other commands.
int TmuxSession::panePid() const {
    const std::string shellPid = tmux("display-message -p -t " + session_ + " '#{pane_pid}'");
    // The pane runs a shell that runs the program; the program is its child.
    const std::string pid = shellPid.substr(0, shellPid.find('\n'));
    std::ifstream children("/proc/" + pid + "/task/" + pid + "/children");
    int child = -1;
    children >> child;
    return child;
}

// Gives -1 as long as no status has been recorded, so call waitForExit first.
int TmuxSession::exitStatus() const {
    std::ifstream f(statusFile_);
    int status = -1;
    f >> status;
    return status;
}

} // namespace quibex::test
