// position_list.h: the J command: jump to a bookmark of the table files,
// to a typed offset, or store the cursor's place as a new bookmark.
#pragma once

#include <string>
#include <string_view>

#include "editor/editor.h"
#include "text/numbers.h"
#include "view/page_update.h"

namespace quibex {

// Runs the position list menu. Afterwards the page is drawn again from
// pageTop; the cursor is on row 1, column 1 unless the menu was left
// with Esc.
PageUpdate positionListCommand(Editor& e);

// The line appended to the primary table file for a bookmark: CR LF, "(",
// the offset in upper-case hex, "h)", the description, CR LF. The
// description is in the table's encoding; the command writes the line in
// the file's own form (UTF-16 for a UTF-16 file).
std::string bookmarkLine(FileOffset offset, std::string_view description);

} // namespace quibex
