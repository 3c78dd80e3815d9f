// input_event.h: what a backend delivers: a key, or a change of the mouse.
// Mouse changes are events of their own, never typed characters, and keep
// their order with the keys.
#pragma once

#include <string>
#include <variant>

namespace quibex {

struct KeyEvent {
    std::string key;   // the key text: one character (code page 437) or NUL + scan code
    std::string typed; // the character as typed (UTF-8), for answers that name files
};

// The mouse after a button went down or up, in driver units (8 per cell,
// 0 at the top-left corner).
struct MouseEvent {
    int buttons = 0; // bit 0 left, bit 1 right
    int x = 0, y = 0;
};

// The terminal changed size: the backend repaints everything at the next present.
struct ResizeEvent {};

using InputEvent = std::variant<KeyEvent, MouseEvent, ResizeEvent>;

inline KeyEvent keyEvent(std::string key) {
    return KeyEvent{key, key};
}

} // namespace quibex
