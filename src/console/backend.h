// backend.h: the program's one virtual interface, between the console and a
// real or scripted terminal.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <variant>

#include "console/input_event.h"
#include "console/keys.h"
#include "console/screen.h"

namespace quibex {

// No more input can come (the scripted events ran out, or the terminal went
// away); whoever waits for a key gives up.
struct InputEnded : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The terminal is gone: its input ended, it hung up, or reading it failed.
// Nothing more can be typed, so the editor ends.
struct TerminalGone : InputEnded {
    TerminalGone() : InputEnded("terminal gone") {}
};

// A wait without a limit: until input comes.
inline constexpr std::chrono::milliseconds noTimeLimit{-1};

class Backend {
  public:
    virtual ~Backend() = default;
    // Show the screen model.
    virtual void present(const Screen& screen) = 0;
    // The next input event, waiting at most `wait` (noTimeLimit: until one
    // comes); none when nothing came. Throws TerminalGone when no input can
    // come any more.
    virtual std::optional<InputEvent> nextEvent(std::chrono::milliseconds wait) = 0;
    // True when an event can be taken at once, without waiting. A backend
    // that cannot tell says false, and every screen is then shown.
    virtual bool inputWaiting() { return false; }
    // Without waiting: true when the input that has come holds an Esc. The
    // input up to that Esc is taken and dropped, and the key the Esc begins
    // with it; what follows stays for the next events. This form takes the
    // events already there one by one; a terminal looks at the bytes.
    virtual bool takeEscape() {
        while (auto event = nextEvent(std::chrono::milliseconds{0}))
            if (const auto* key = std::get_if<KeyEvent>(&*event); key && key->key == keys::escape)
                return true;
        return false;
    }
    // Mouse reset: true when a mouse can be used.
    virtual bool mouseReset() = 0;
    virtual void mouseShow(bool visible) = 0;
};

} // namespace quibex
