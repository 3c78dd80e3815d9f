// undo_exit.h: the U and Q commands.
#pragma once

#include "editor/editor.h"
#include "view/page_update.h"

namespace quibex {

// Asks whether to throw away every change; on "S" or "s" alone prepares a
// fresh copy of the ROM file, forgets the steps of Z and Y and shows the
// copy from its first byte.
PageUpdate undoCommand(Editor& e);

// Makes the changes permanent (backup mode; a write-protected ROM file is
// replaced only after the user agrees) and ends the main loop.
PageUpdate exitCommand(Editor& e);

} // namespace quibex
