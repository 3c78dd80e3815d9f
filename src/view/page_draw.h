// page_draw.h: the full redraw of the editor screen and the one-row redraw
// that cursor moves use.
#pragma once

#include "editor/editor.h"

namespace quibex {

// Reads the page at drawPosition (callers set it to pageTop first), draws
// its 18 rows, the menu bar, the position line and the table line. Clamps
// pageTop and drawPosition to 1..fileLength.
void pageDraw(Editor& e);

// Draws the page row at drawPosition on the text cursor's row, with the
// cursor highlight when rowDrawMode is 1, then the position and table
// lines; advances drawPosition by 16 and leaves the text cursor on the
// next row.
void rowRedraw(Editor& e);

} // namespace quibex
