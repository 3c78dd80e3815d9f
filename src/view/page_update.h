// page_update.h: what the page shows after a command. Commands change the
// state and the bytes and say what the page shows then; the main loop's
// dispatch shows it once, after every command the key ran.
#pragma once

#include <string>

#include "editor/editor.h"

namespace quibex {

struct PageUpdate {
    // How the message stands on row 22, under the page.
    enum class Message {
        none,
        // Code page 437 text in yellow on black; the rest of the row blanked
        // (an empty text blanks the row).
        cp437,
        // The same for UTF-8 text (a message that quotes a table's character);
        // a message longer than the row runs on into the next.
        utf8,
        // Code page 437 text in yellow over what the row holds, in the
        // background colour of the moment, nothing blanked after it.
        over,
    };

    bool redraw = false; // the page drawn whole from the state
    Message message = Message::none;
    std::string messageText{};
    // The text cursor then rests at column 1 of this row; 0 leaves it where
    // the draw (top-left) or the message (after its text) left it.
    int restRow = 0;
    // The draw leaves the text cursor, the colours and the scrolling region
    // as the command left them (the help puts back the screen it covered).
    bool keepTextCursor = false;

    // What the page shows after this update and then `next`: the page is
    // drawn when either asks, `next`'s message is written last, and where
    // the text cursor rests is said by the last one that shows something.
    void then(const PageUpdate& next);
};

// The page drawn again, nothing else.
inline PageUpdate redrawPage() {
    return {.redraw = true};
}
// The page drawn again with a message under it.
inline PageUpdate redrawWithMessage(PageUpdate::Message form, std::string text) {
    return {.redraw = true, .message = form, .messageText = std::move(text)};
}

// Puts the update on the screen: the draw, then the message, then the text
// cursor where it rests.
void showPage(Editor& e, const PageUpdate& update);

} // namespace quibex
