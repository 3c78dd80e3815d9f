// page_draw.h: the editor screen drawn whole from the state.
#pragma once

#include "editor/editor.h"

namespace quibex {

// Clamps pageTop to 1..fileLength, then draws the 18 page rows from pageTop
// with the cursor highlight, the menu bar, the position line and the table
// line, reading the bytes again every time. Leaves the text cursor at the
// top-left corner. Every command that changes what the page shows ends with
// it; the terminal receives only the cells that changed.
void pageDraw(Editor& e);

} // namespace quibex
