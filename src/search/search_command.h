// search_command.h: the S and R commands.
#pragma once

#include "editor/editor.h"
#include "view/page_update.h"

namespace quibex {

// Slots of the search dialogue: 29 usable ones.
inline constexpr int searchEntryLimit = 30;

// Opens the search dialogue, keeps its bytes in searchBytes and scans from
// pageTop. A hit becomes the page top, under the cursor; otherwise the page
// stays as it was. The page is drawn again either way.
PageUpdate searchCommand(Editor& e);

// Scans for searchBytes again from pageTop + 1; the page is drawn again.
PageUpdate findNextCommand(Editor& e);

} // namespace quibex
