// movement.h: the eight navigation keys and the go-to-position prompt.
#pragma once

#include <string_view>

#include "editor/editor.h"
#include "view/page_update.h"

namespace quibex {

// Clears the screen, takes the file length, shows the file from its first
// byte. Start-up and a confirmed undo come here.
PageUpdate editorEntry(Editor& e);

// Each key moves pageTop or the cursor; the page is drawn again.

PageUpdate previousPage(Editor& e);
PageUpdate nextPage(Editor& e);
PageUpdate firstPage(Editor& e);
PageUpdate lastBytePage(Editor& e);
PageUpdate cursorUp(Editor& e);
PageUpdate cursorDown(Editor& e);
PageUpdate cursorLeft(Editor& e);
PageUpdate cursorRight(Editor& e);
// Puts the cursor on a cell of the page (a click).
PageUpdate moveCursorTo(Editor& e, int row, int column);

// The page top for an answer to "Posizione?": a 0-based offset, in hex with
// a trailing h or H, otherwise decimal; not a number gives offset 0.
FilePosition positionFromAnswer(std::string_view answer, std::int64_t fileLength);

// Asks "Posizione?" at column 1 of `row` and sets pageTop from the answer.
void goToPosition(Editor& e, int row);

} // namespace quibex
