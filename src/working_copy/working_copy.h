// working_copy.h: the working copy. In backup mode every edit goes to
// TMPROM.$$$ in the current directory, held under an exclusive lock; exit
// replaces the ROM file with it, undo copies the ROM file again. Nothing
// here ever leaves the ROM file half-written. In both modes the ROM file
// itself is locked too, so no second editor can open it by any name.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include "base/errors.h"
#include "base/replaced_file.h"
#include "base/rom_file.h"
#include "editor/editor.h"

namespace quibex {

inline constexpr const char* workingCopyName = "TMPROM.$$$";
inline constexpr std::int64_t backupSizeLimit = 10'000'000;

// Start-up refused for a reason that is no file error (an empty ROM, a ROM
// that is no regular file, a second editor on the same ROM or in the same
// folder); the message is shown as it is.
class StartupRefused : public FileRefused {
  public:
    using FileRefused::FileRefused;
};

// The backup copy while it is being made, behind the first page. Until it
// is complete the editor reads the ROM file itself, which holds the same
// bytes, through a descriptor that cannot write; every command that may
// write waits for the copy first. A copy that fails, or that is given up
// unfinished, is removed.
class PendingCopy {
  public:
    PendingCopy(FileDescriptor rom, FileDescriptor copy, std::int64_t length,
                std::string romFileName);
    ~PendingCopy();
    PendingCopy(const PendingCopy&) = delete;
    PendingCopy& operator=(const PendingCopy&) = delete;

    // True until the working copy has been handed over by finish() (or the
    // copy failed).
    bool pending() const { return state_ == State::copying || state_ == State::complete; }
    // Copies the next block; after the last one checks the copy's length.
    // True when the copy is complete and checked. Throws FatalError when the
    // copy fails, after removing it.
    bool step();
    // Copies what is left, checks it, and hands over the working copy (which
    // also holds the lock on the ROM file). Throws as step() does.
    RomFile finish();

    // How much one step copies: short enough that a key typed meanwhile is
    // handled at once.
    static constexpr std::int64_t blockBytes = 1 << 20;

  private:
    enum class State { copying, complete, handedOver, failed };
    [[noreturn]] void fail(int error);

    FileDescriptor rom_, copy_;
    std::int64_t length_ = 0, copied_ = 0;
    std::string romFileName_;
    State state_ = State::copying;
};

// The file the editor starts on and, in backup mode, the copy still to be
// made behind the first page.
struct WorkingFile {
    RomFile file;
    std::unique_ptr<PendingCopy> copy; // none in no-backup mode
};

// Opens the working file: refuses a ROM that is no regular file (without
// waiting on it) or that another editor holds. In backup mode creates and
// locks the working copy (announced on `out`) and starts the copy of the
// ROM: the file returned reads the ROM until the copy is complete. In
// no-backup mode opens the ROM file itself. Sets noBackup from the size
// test. Temporary files that an ended editor left in the ROM's folder are
// removed.
WorkingFile openWorkingFile(EditorState& st, std::ostream& out);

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
