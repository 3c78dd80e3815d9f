// mouse_commands.h: clicks as keys. A left click on a menu-bar label gives
// its command key, a click on the page's text column moves the cursor to
// the clicked byte; a right click there also acts as Space.
#pragma once

#include "editor/editor.h"
#include "view/page_update.h"

namespace quibex {

// The key codes a click on the page area puts into `key`.
inline constexpr char leftClickCode = '\xFE';
inline constexpr char rightClickCode = '\xFD';

// Reads the mouse after the pass's event and may replace `key`. A click
// counts once, when a button goes down from none pressed.
void mousePoll(Editor& e);

// Puts the cursor on the clicked byte, repainting the two rows.
PageUpdate mouseMove(Editor& e);

} // namespace quibex
