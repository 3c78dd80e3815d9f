// change_journal.cpp: recording, undoing and redoing the steps.
#include "editor/change_journal.h"

#include <algorithm>

namespace quibex {

void ChangeJournal::write(RomFile& file, FilePosition position,
                          std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    FileChange change;
    change.position = position;
    change.oldLength = file.length();
    // Bytes past the end were no bytes: the undo cuts them off instead.
    const std::int64_t inside = std::clamp<std::int64_t>(change.oldLength - position + 1, 0,
                                                         static_cast<std::int64_t>(bytes.size()));
    change.replaced = file.read(position, static_cast<std::size_t>(inside));
    file.write(position, bytes);
    change.written.assign(bytes.begin(), bytes.end());
    steps_.resize(done_);
    steps_.push_back(std::move(change));
    ++done_;
}

std::size_t ChangeJournal::undo(RomFile& file) {
    if (done_ == 0) return 0;
    const FileChange& change = steps_[done_ - 1];
    if (!change.replaced.empty()) file.write(change.position, change.replaced);
    const std::int64_t end = change.position + static_cast<std::int64_t>(change.written.size()) - 1;
    if (end > change.oldLength) file.truncate(change.oldLength);
    return done_--;
}

std::size_t ChangeJournal::redo(RomFile& file) {
    if (done_ == steps_.size()) return 0;
    const FileChange& change = steps_[done_];
    file.write(change.position, change.written);
    return ++done_;
}

void ChangeJournal::clear() {
    steps_.clear();
    steps_.shrink_to_fit();
    done_ = 0;
}

std::size_t ChangeJournal::memoryHeld() const {
    std::size_t bytes = steps_.capacity() * sizeof(FileChange);
    for (const FileChange& change : steps_)
        bytes += change.replaced.capacity() + change.written.capacity();
    return bytes;
}

} // namespace quibex
