// replaced_file.h: files replaced whole and never half-written. A new
// version is written under a temporary name beside the file, flushed, and
// renamed over it only when complete; the temporary name carries the
// writer's process number and the file is locked while it is written, so a
// later start can tell a file left behind by a writer that was killed.
// Failures come back as errno values; each caller raises its own kind of
// error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/file_descriptor.h"
#include "base/rom_file.h"

namespace quibex {

// The folder of a path ("." for a bare name).
std::string directoryOf(const std::string& path);
// The file a name stands for, through any symbolic links; the name itself
// when it does not exist.
std::string resolvedPath(const std::string& name);
// Flushes a folder's entries (after a rename), as far as the folder allows.
void syncDirectory(const std::string& folder);

// Creates a temporary file beside `target` (same folder), named
// ".<name>.quibexr-<pid>-XXXXXX" and locked for as long as the descriptor
// is open. Returns the descriptor and sets `name`, or -1 with errno.
int createTemporaryBeside(const std::string& target, std::string& name);

// Removes the temporary files of createTemporaryBeside in `folder` whose
// writer is gone: no process holds their lock, and the process their name
// gives no longer runs (or started after the file was last written).
void removeAbandonedTemporaries(const std::string& folder);

// From this call on, SIGINT, SIGTERM and SIGHUP (those the program was not
// started to ignore) remove the temporary files of the ReplacedFiles open
// at that moment before the signal ends the program as it would have. For
// the batch commands; the editor has its own rescue on these signals.
void removeTemporariesOnSignals();

// Copies `length` bytes from one open file to another, both from `offset`
// on; returns 0 or the errno of the failure.
int copyFileData(int from, int to, std::int64_t length, std::int64_t offset = 0);

// One replacement: open() prepares the temporary file, the caller writes
// into fd(), commit() puts it in place. An existing file keeps its
// permission bits (a new one gets 0666 less the umask); a name that is a
// symbolic link keeps the link and replaces the file it points to. Without
// a commit the temporary file is removed and the old file stays.
class ReplacedFile {
  public:
    ReplacedFile() = default;
    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;
    ~ReplacedFile();

    // 0, or errno: EISDIR for a folder, EINVAL for an empty name, ENODEV for
    // a name that is no regular file, the access error for a file this user
    // may not write.
    int open(const std::string& name);
    // The temporary file, for positioned reads and writes (which throw
    // FatalError on failure, naming the temporary file).
    RomFile& file() { return file_; }
    int fd() const { return file_.fd(); }
    // Writes at the end of what was written so far; 0 or errno.
    int write(std::string_view bytes) { return writeAll(file_.fd(), asBytes(bytes)); }
    // Flushes, renames into place, flushes the folder: 0 or errno.
    int commit();
    // The file that commit() replaces, links followed.
    const std::string& target() const { return target_; }

  private:
    std::string target_, temp_;
    int signalSlot_ = -1; // where the signal handler finds temp_, if anywhere
    mode_t mode_ = 0644;
    RomFile file_;
};

} // namespace quibex
