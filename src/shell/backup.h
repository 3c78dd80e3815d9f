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

#include "shell/editor.h"
#include "shell/rom_file.h"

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

// Creates a temporary file beside `target` (same folder), named
// ".<name>.quibexr-<pid>-XXXXXX" and locked for as long as the descriptor
// is open. Returns the descriptor and sets `name`, or -1 with errno.
int createTemporaryBeside(const std::string& target, std::string& name);

// Removes the temporary files of createTemporaryBeside in `folder` whose
// writer is gone: no process holds their lock, and the process their name
// gives no longer runs (or started after the file was last written).
void removeAbandonedTemporaries(const std::string& folder);

// The folder of a path ("." for a bare name).
std::string directoryOf(const std::string& path);
// The file a name stands for, through any symbolic links; the name itself
// when it does not exist.
std::string resolvedPath(const std::string& name);

// Copies `length` bytes from one open file to another (both from offset 0);
// returns 0 or the errno of the failure.
int copyFileData(int from, int to, std::int64_t length);

} // namespace quibex
