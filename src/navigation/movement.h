// movement.h: the eight navigation keys and the go-to-position prompt.
#pragma once

#include <string_view>

#include "editor/editor.h"

namespace quibex {

// Clears the screen, takes the file length, shows the file from its first
// byte. Start-up and a confirmed undo come here.
void editorEntry(Editor& e);

void previousPage(Editor& e);
void nextPage(Editor& e);
void firstPage(Editor& e);
void lastBytePage(Editor& e);
void cursorUp(Editor& e);
void cursorDown(Editor& e);
void cursorLeft(Editor& e);
void cursorRight(Editor& e);
// Puts the cursor on a cell of the page (a click).
void moveCursorTo(Editor& e, int row, int column);

// The page top for an answer to "Posizione?": a 0-based offset, in hex with
// a trailing h or H, otherwise decimal; not a number gives offset 0.
FilePosition positionFromAnswer(std::string_view answer, std::int64_t fileLength);

// Asks "Posizione?" at column 1 of `row` and sets pageTop from the answer.
void goToPosition(Editor& e, int row);

} // namespace quibex
