// replacement_file.h: a new version of a file, written beside it and put in
// its place whole. The new bytes go to a temporary file in the same folder;
// only a complete, flushed file is renamed over the old one, so the old
// file is either left as it was or replaced entirely, never half-written.
#pragma once

#include <stdexcept>
#include <string>

#include "base/rom_file.h"

namespace quibex {

// A step of the replacement failed; the target is as it was and the
// temporary file is gone.
class ReplacementError : public std::runtime_error {
  public:
    ReplacementError(int errnoValue, std::string operation, std::string file);
    int error() const { return error_; }
    // What was being done ("scrittura di", "sostituzione di", ...) and to
    // which file.
    const std::string& operation() const { return operation_; }
    const std::string& file() const { return file_; }

  private:
    int error_;
    std::string operation_, file_;
};

class ReplacementFile {
  public:
    // Creates an empty temporary file in the folder of `target` (the file a
    // symbolic link points to, so that the link stays a link).
    explicit ReplacementFile(const std::string& target);
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;
    // Removes the temporary file unless it was committed.
    ~ReplacementFile();

    // The temporary file, open for reading and writing.
    RomFile& file() { return file_; }
    const std::string& tempName() const { return temp_; }
    // The file that commit() replaces, links followed.
    const std::string& target() const { return target_; }

    // Gives the temporary file the permission bits of the target (those of
    // a new file when there is no target yet), flushes it to disk, closes it
    // and renames it over the target. On failure the target stays as it was
    // and ReplacementError is thrown. `error` is a failure the caller had
    // while writing (an errno value): when not 0 nothing is renamed and it
    // is thrown as a failed write of the temporary file.
    void commit(int error = 0);

  private:
    [[noreturn]] void fail(int errnoValue, const std::string& operation, const std::string& file);

    std::string target_, dir_, temp_;
    RomFile file_;
    bool done_ = false;
};

} // namespace quibex
