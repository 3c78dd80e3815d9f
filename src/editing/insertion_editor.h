// insertion_editor.h: typing new text over a selected stretch of the file.
#pragma once

#include "editor/editor.h"

namespace quibex {

// The longest selection the entry slots can hold.
inline constexpr std::int64_t longestSelection = 499;

// Opens the dialogue over the selection between selectionStart and
// selectionEnd (either order). Esc writes the typed bytes in one write at
// the lower mark, shows "Processo completato!" and sets both marks to 0.
// A selection longer than 499 bytes or reaching past the end of the file
// is refused instead: a message on row 22, both marks set to 0, nothing
// written. Either way the caller draws the page next.
void insertionEditor(Editor& e);

} // namespace quibex
