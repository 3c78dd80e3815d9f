// backup.h: the working copy. In backup mode every edit goes to
// TMPROM.$$$ in the current directory, held under an exclusive lock; exit
// replaces the ROM file with it, undo copies the ROM file again. Nothing
// here ever leaves the ROM file half-written. In both modes the ROM file
// itself is locked too, so no second editor can open it by any name.
#pragma once

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>

#include "base/replaced_file.h"
#include "base/rom_file.h"
#include "editor/editor.h"

namespace quibex {

inline constexpr const char* workingCopyName = "TMPROM.$$$";
inline constexpr std::int64_t backupSizeLimit = 10'000'000;

// Start-up refused for a reason that is no file error (an empty ROM, a ROM
// that is no regular file, a second editor on the same ROM or in the same
// folder); the message is shown as it is.
class StartupRefused : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Opens the working file: refuses a ROM that is no regular file (without
// waiting on it) or that another editor holds, then in backup mode makes
// the complete copy of the ROM (announced on `out`) under the lock; in
// no-backup mode opens the ROM file itself. Sets noBackup from the size
// test. Temporary files that an ended editor left in the ROM's folder are
// removed.
RomFile openWorkingFile(EditorState& st, std::ostream& out);

// True when the ROM file is write-protected: this user may not write it, or
// none of its write permission bits is set. Exit then asks before it
// replaces the file.
bool romIsWriteProtected(const std::string& romFileName);

// Exit: in backup mode writes the working copy to a temporary file beside
// the ROM file, flushes it, renames it over the ROM file (keeping its
// permission bits) and deletes the working copy. On failure the ROM file
// and the working copy stay as they were and FatalError is thrown. In
// no-backup mode only closes the file.
void saveOnExit(Editor& e);

// Undo: prepares a fresh copy of the ROM file completely, then puts it in
// place of the working copy and reopens it. Returns an empty text on
// success, otherwise the message to show; the old copy then stays in use.
std::string replaceWorkingCopy(Editor& e);

} // namespace quibex
