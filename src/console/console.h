// console.h: the screen model plus ordered input: key poll, wait for a key,
// line input and the mouse operations, on top of a backend.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "console/backend.h"
#include "console/screen.h"

namespace quibex {

struct MouseState {
    int buttons = 0;
    int x = 0, y = 0;
};

// A button going down while none was held: what makes a click. `buttons`
// are those held after it (1 left, 2 right), x and y where it happened.
struct MousePress {
    int buttons = 0;
    int x = 0, y = 0;
};

class Console {
  public:
    // How long a key poll waits when nothing is pending: until something
    // comes, so an idle editor sleeps in the kernel and nothing wakes it
    // but input.
    static constexpr std::chrono::milliseconds idleWait = noTimeLimit;

    explicit Console(Backend& backend) : backend_(backend) {}

    Screen& screen() { return screen_; }
    const Screen& screen() const { return screen_; }

    // The next key, or "" when none is pending after at most `wait`. Mouse
    // changes met on the way update the mouse state and are not keys.
    std::string pollKey(std::chrono::milliseconds wait = idleWait);
    KeyEvent pollKeyEvent(std::chrono::milliseconds wait = idleWait);
    // One input event of any kind, in order, for loops that read both the
    // keys and the mouse (the main loop, the selection menu).
    std::optional<InputEvent> pollEvent(std::chrono::milliseconds wait = idleWait);
    // For a long piece of work that the user may stop with Esc: true when
    // an Esc has come, without waiting and without presenting the screen.
    // Everything before the Esc is dropped, and the key it begins; the keys
    // typed after it stay for the next polls.
    bool takeEscape();
    // Waits until a key is pending; the key stays pending for the next poll.
    void waitForKey();
    // Waits for a key and returns it.
    std::string readKey();
    // Waits for a key or a typed character and returns it whole: also a
    // character that code page 437 cannot hold (its key is then empty and
    // `typed` holds it), for texts in other encodings.
    KeyEvent readKeyEvent();
    // Writes the prompt unchanged, reads a line with echo and Backspace
    // until Enter, then ends the line. The answer is code page 437 text, or
    // the bytes as typed when `keepTypedBytes` (answers that name files).
    std::string lineInput(std::string_view prompt, bool keepTypedBytes = false);

    // The rows (bit 0 for row 1) that line inputs wrote into, the prompt,
    // the echo and any scrolling included, since the last call. The page
    // draw blanks those it does not fill itself.
    std::uint32_t takeLineInputRows();
    // Adds the rows that writes changed since `before` (the screen's cells
    // as they were) to those rows: for what a dialogue writes after its
    // answer (a message, which may scroll the answer up).
    void noteChangedRows(const decltype(Screen::cells)& before);

    // Mouse reset: true when present.
    bool mouseReset();
    void mouseShow();
    void mouseHide();
    // The buttons and position after the events taken so far.
    MouseState mouseRead() const { return mouse_; }
    // The press made by the event that the last pollEvent returned; none
    // when that was a key, a release, a move or no event at all.
    std::optional<MousePress> lastPress() const { return press_; }

    // Sends the model to the backend now.
    void present();
    // True when an input event is there to be taken without waiting.
    bool inputWaiting();

  private:
    bool fetch(std::chrono::milliseconds wait);
    void apply(const InputEvent& event);

    Backend& backend_;
    Screen screen_;
    std::deque<InputEvent> pending_;
    MouseState mouse_;
    std::uint32_t lineInputRows_ = 0;
    std::optional<MousePress> press_;
};

} // namespace quibex
