// page_update.cpp: an update put on the screen.
#include "view/page_update.h"

#include "view/page_draw.h"

namespace quibex {

// Folds a later update into this one: its message replaces an earlier one, while a redraw asked
// for by either stays asked for.
void PageUpdate::then(const PageUpdate& next) {
    if (next.message != Message::none) {
        message = next.message;
        messageText = next.messageText;
    }
    // Both are taken even when 0 or false, so a later redraw without a rest row cancels an earlier
    // one.
    if (next.redraw || next.message != Message::none) {
        restRow = next.restRow;
        keepTextCursor = next.keepTextCursor;
    }
    redraw = redraw || next.redraw;
}

void showPage(Editor& e, const PageUpdate& update) {
    Screen& s = e.screen();
    if (update.redraw) {
        // Saved first because pageDraw resets the scrolling region, changes the colours and leaves
        // the cursor at 1,1.
        const int row = s.cursorRow, column = s.cursorColumn;
        const int regionTop = s.regionTop, regionBottom = s.regionBottom;
        const std::uint8_t fg = s.fg, bg = s.bg;
        pageDraw(e);
        if (update.keepTextCursor) {
            s.cursorRow = row;
            s.cursorColumn = column;
            s.regionTop = regionTop;
            s.regionBottom = regionBottom;
            s.fg = fg;
            s.bg = bg;
        }
    }
    switch (update.message) {
    case PageUpdate::Message::none:
        break;
    case PageUpdate::Message::cp437:
        writeMessage(s, update.messageText);
        break;
    case PageUpdate::Message::utf8:
        writeMessageUtf8(s, update.messageText);
        break;
    // Unlike the other two, this keeps the current background and whatever stands after the text.
    case PageUpdate::Message::over:
        setPosition(s, pageMessageRow, 1);
        setColour(s, yellow);
        writeText(s, update.messageText);
        break;
    }
    // Comes last, since writing a message moves the cursor; 0 leaves it where it is.
    if (update.restRow != 0) setPosition(s, update.restRow, 1);
}

} // namespace quibex
