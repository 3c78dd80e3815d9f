// patch_command.h: the P command: a patch of the edits made so far, the
// working copy against the ROM file as it is on the disk.
#pragma once

#include "editor/editor.h"
#include "view/page_update.h"

namespace quibex {

// Asks for the patch's file name (its extension gives the format, .ips,
// .ips32 or .bps) and writes it, replacing a file of that name only once it
// is complete. The page is then drawn again with the outcome on row 22; a file
// error or a patch that cannot be made is shown first, until a key. Only
// reads the ROM file and the working copy. Without a working copy there is
// no original to compare with, and row 22 says so.
PageUpdate patchCommand(Editor& e);

} // namespace quibex
