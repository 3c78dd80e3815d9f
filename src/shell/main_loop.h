// main_loop.h: the editor entry, the main loop and its dispatch table.
#pragma once

#include <span>
#include <string_view>

#include "editor/editor.h"

namespace quibex {

// Polls keys and the mouse and dispatches them until exit. Never recurses:
// undo continues the loop, exit returns from it.
void mainLoop(Editor& e);

// One pass of the dispatch for e.state.key: every matching row runs, in
// the table's order.
void dispatchKey(Editor& e);

struct DispatchRow {
    const char* description;
    bool (*matches)(const Editor& e);
    void (*action)(Editor& e);
};

// The dispatch table, in the order the rows are tested.
std::span<const DispatchRow> dispatchTable();

} // namespace quibex
