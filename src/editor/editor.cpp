// editor.cpp: what the Editor context answers of the files it holds, and
// the one way its changes reach the working file.
#include "editor/editor.h"

#include <sys/stat.h>

namespace quibex {

bool isEditedFile(const Editor& e, const std::string& name) {
    struct stat target {};
    if (::stat(name.c_str(), &target) != 0) return false;
    struct stat other {};
    const bool working = ::fstat(e.romFile.fd(), &other) == 0 && other.st_dev == target.st_dev &&
                         other.st_ino == target.st_ino;
    const bool rom = ::stat(e.state.romFileName.c_str(), &other) == 0 &&
                     other.st_dev == target.st_dev && other.st_ino == target.st_ino;
    return working || rom;
}

void writeChanges(Editor& e, const std::vector<PlannedWrite>& writes) {
    e.changes.write(e.romFile, writes);
    e.state.fileLength = e.romFile.length();
}

void writeChange(Editor& e, FilePosition position, std::span<const std::uint8_t> bytes) {
    e.changes.write(e.romFile, position, bytes);
    // New bytes past the old end can be shown.
    if (position + static_cast<std::int64_t>(bytes.size()) - 1 > e.state.fileLength)
        e.state.fileLength = e.romFile.length();
}

} // namespace quibex
