// main_loop.h: the editor entry, the main loop and its dispatch table.
#pragma once

#include <span>
#include <string_view>

#include "editor/editor.h"
#include "view/page_update.h"

namespace quibex {

class PendingCopy;

// Polls keys and the mouse and dispatches them until exit. Never recurses:
// undo continues the loop, exit returns from it. With a backup copy still
// being made, the loop copies while nothing is typed, and takes the working
// copy into use before any key that may write.
void mainLoop(Editor& e, PendingCopy* copy = nullptr);

// Makes the rest of a pending backup copy and takes it into use.
void completeCopy(Editor& e, PendingCopy& copy);

// One pass of the dispatch for e.state.key: every matching row runs, in
// the table's order; then the page shows what they left, drawn once.
void dispatchKey(Editor& e);

struct DispatchRow {
    const char* description;
    bool (*matches)(const Editor& e);
    PageUpdate (*action)(Editor& e); // what the page shows after it
};

// The dispatch table, in the order the rows are tested.
std::span<const DispatchRow> dispatchTable();

} // namespace quibex
