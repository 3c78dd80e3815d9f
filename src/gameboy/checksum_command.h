// checksum_command.h: the F command: verify and correct the global
// checksum of a Game Boy or Game Boy Color image.
#pragma once

#include "editor/editor.h"
#include "view/page_update.h"

namespace quibex {

// Clears the screen, runs there and returns after a key; the page is then
// drawn again.
PageUpdate checksumCommand(Editor& e);

} // namespace quibex
