// relative_command.h: the T command: the relative search for a ROM that has
// no table yet, and the starter table of a chosen hit.
#pragma once

#include "editor/editor.h"
#include "view/page_update.h"

namespace quibex {

// The most hits the list shows.
inline constexpr std::size_t relativeHitLimit = 500;

// Asks for the kind of search (a menu) and the word, scans the file from
// its start as S scans (Esc stops it, the position on row 2), and lists the
// hits. A chosen hit becomes the page top, under the cursor; then a name
// for the starter table is asked (Enter: none), and the table is written
// safely, an existing file only when the user says so. Never writes the
// ROM. Afterwards the page shows the file from pageTop and what happened
// on row 22.
PageUpdate relativeSearchCommand(Editor& e);

} // namespace quibex
