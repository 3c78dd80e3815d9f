// script_commands.h: the D and I commands, which move text between the
// file being edited and script files, either for a range marked by hand
// with two presses or for an entry of the table files' lists.
#pragma once

#include "base/errors.h"
#include "editor/editor.h"
#include "view/page_update.h"

namespace quibex {

// D: the first press offers the manual range and the extraction list; the
// second press of a manual range writes the script of the marked range.
// After D and I the page is drawn again.
PageUpdate extractionCommand(Editor& e);

// I: the first press offers the manual range and the insertion list; the
// second press of a manual range encodes the marked range into a file.
PageUpdate insertionCommand(Editor& e);

// Shows a command's file error below the text cursor and waits for a key.
void showCommandFileError(Editor& e, const CommandFileError& error);

} // namespace quibex
