// undo_steps.h: Z and Y, the changes of the session taken back and made
// again one at a time, in both modes (with and without a working copy).
#pragma once

#include "editor/editor.h"

namespace quibex {

// Gives back the bytes (and the length) from before the last change not yet
// undone, draws the page and says on row 22 which change it was.
void undoStepCommand(Editor& e);
// Makes again the last change undone, draws the page and says which.
void redoStepCommand(Editor& e);

} // namespace quibex
