// terminal_backend.h: the real terminal, through ncursesw.
#pragma once

#include <memory>

#include "console/backend.h"

namespace quibex {

// Starts the full screen; the destructor restores the terminal.
std::unique_ptr<Backend> makeTerminalBackend();

} // namespace quibex
