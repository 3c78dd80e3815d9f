// undo_steps.h: Z and Y, the changes of the session taken back and made
// again one at a time, in both modes (with and without a working copy).
#pragma once

#include "editor/editor.h"
#include "view/page_update.h"

namespace quibex {

// Gives back the bytes (and the length) from before the last change not yet
// undone; the page is drawn again and row 22 says which change it was.
PageUpdate undoStepCommand(Editor& e);
// Makes again the last change undone; the page and row 22 say which.
PageUpdate redoStepCommand(Editor& e);

} // namespace quibex
