// checksum_command.h: the F command: verify and correct the global
// checksum of a Game Boy or Game Boy Color image.
#pragma once

#include "editor/editor.h"

namespace quibex {

// Runs on a cleared screen and returns after a key; the caller redraws.
void checksumCommand(Editor& e);

} // namespace quibex
