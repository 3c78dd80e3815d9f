// tmux_session.h: the built editor in a detached tmux session at 80 x 25,
// typed at with send-keys and read with capture-pane, as a user sees it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace quibex::test {

class TmuxSession {
  public:
    // Starts `command` in `directory` with TERM=xterm-256color.
    TmuxSession(const std::string& directory, const std::string& command, int width = 80,
                int height = 25);
    ~TmuxSession();
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    static bool available();

    // tmux key names ("Up", "Escape", "q") or, with literal, text as typed.
    void sendKeys(const std::vector<std::string>& keys);
    void sendLiteral(const std::string& text);
    // All the keys in one command, so they reach the program together, as
    // the repeats of a held key do.
    void sendKeysAtOnce(const std::vector<std::string>& keys);
    std::string capture() const;            // the pane as text, rows joined by newlines
    // With escape sequences for attributes, and the blanks at the ends of
    // rows that were written (the cells after them were never written).
    std::string captureWithColours() const;
    // Waits until the pane contains `text`; returns false after the timeout.
    bool waitFor(const std::string& text,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool running() const;
    // Ends the terminal itself (the tmux server), as a closed window would.
    void closeTerminal();
    // The process id of the program in the pane.
    int panePid() const;
    // The exit status recorded by the wrapper, once the program ended.
    int exitStatus() const;

  private:
    std::string tmux(const std::string& args) const;
    std::string socket_, session_, statusFile_;
};

std::string quibexBinary();

} // namespace quibex::test
