// page_draw.h: the editor screen drawn whole from the state.
#pragma once

#include "editor/editor.h"

namespace quibex {

// Clamps pageTop to 1..fileLength, then draws the 18 page rows from pageTop
// with the cursor highlight, the menu bar, the position line and the table
// line, reading the bytes again every time. Leaves the text cursor at the
// top-left corner. Commands do not call it: they return a PageUpdate and
// the main loop's dispatch draws once (page_update.h); the terminal
// receives only the cells that changed.
void pageDraw(Editor& e);

// The row under the page where commands say what they did (row 22).
inline constexpr int pageMessageRow = 22;
// Writes `cp437` at the start of the message row in yellow, blanks the rest
// of the row (a longer message before it leaves nothing behind) and leaves
// the text cursor after the text.
void writeMessage(Screen& s, std::string_view cp437);
// The same for UTF-8 text (a message that quotes a table's character); a
// message longer than the row runs on into the next.
void writeMessageUtf8(Screen& s, std::string_view utf8);

} // namespace quibex
