// change_journal.cpp: recording, undoing and redoing the steps.
#include "editor/change_journal.h"

#include <algorithm>

namespace quibex {

// Writes bytes into the working file and keeps what is needed to reverse each write. Both forms of
// write go through apply, which saves the old bytes and length before it writes; undo hands those
// records to takeBack, and redo writes the new bytes again. Steps below done_ are in effect and
// the rest are undone, so undo and redo only move that mark and leave the records alone.
FileChange ChangeJournal::apply(RomFile& file, FilePosition position,
                              std::span<const std::uint8_t> bytes) {
    FileChange change;
    change.position = position;
    change.oldLength = file.length();
    // Bytes past the end were no bytes: the undo cuts them off instead.
    const std::int64_t inside = std::clamp<std::int64_t>(change.oldLength - position + 1, 0,
                                                         static_cast<std::int64_t>(bytes.size()));
    change.replaced = file.read(position, static_cast<std::size_t>(inside));
    file.write(position, bytes);
    change.written.assign(bytes.begin(), bytes.end());
    return change;
}

// With an old length of 100, four bytes written at position 99 replaced two: those two go back,
// and as end is 102 the file is cut to 100.
void ChangeJournal::takeBack(RomFile& file, const FileChange& change) {
    if (!change.replaced.empty()) file.write(change.position, change.replaced);
    const std::int64_t end = change.position + static_cast<std::int64_t>(change.written.size()) - 1;
    if (end > change.oldLength) file.truncate(change.oldLength);
}

void ChangeJournal::write(RomFile& file, FilePosition position,
                          std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    FileChange change = apply(file, position, bytes);
    // The file is written first, so a failure there leaves the undone steps in place. changes_ is
    // cut before stepStart_, because firstChange reads the entry that the second resize drops.
    changes_.resize(firstChange(done_));
    stepStart_.resize(done_);
    stepStart_.push_back(changes_.size());
    changes_.push_back(std::move(change));
    ++done_;
}

void ChangeJournal::write(RomFile& file, const std::vector<PlannedWrite>& writes) {
    std::vector<FileChange> made;
    try {
        for (const PlannedWrite& w : writes)
            if (!w.bytes.empty()) made.push_back(apply(file, w.position, w.bytes));
    } catch (...) {
        // Newest first: where writes overlap, the later one saved bytes of the earlier.
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            takeBack(file, *it);
        throw;
    }
    if (made.empty()) return;
    changes_.resize(firstChange(done_));
    stepStart_.resize(done_);
    stepStart_.push_back(changes_.size());
    for (FileChange& change : made)
        changes_.push_back(std::move(change));
    ++done_;
}

std::size_t ChangeJournal::undo(RomFile& file) {
    if (done_ == 0) return 0;
    const std::size_t first = firstChange(done_ - 1), end = firstChange(done_);
    for (std::size_t i = end; i-- > first;)
        takeBack(file, changes_[i]);
    // The old count is the number of the step undone: with three done it returns 3 and leaves 2.
    return done_--;
}

std::size_t ChangeJournal::redo(RomFile& file) {
    if (done_ == stepStart_.size()) return 0;
    const std::size_t first = firstChange(done_), end = firstChange(done_ + 1);
    for (std::size_t i = first; i < end; ++i)
        file.write(changes_[i].position, changes_[i].written);
    return ++done_;
}

void ChangeJournal::clear() {
    changes_.clear();
    // clear() alone may keep the capacity, which memoryHeld counts.
    changes_.shrink_to_fit();
    stepStart_.clear();
    stepStart_.shrink_to_fit();
    done_ = 0;
}

std::size_t ChangeJournal::memoryHeld() const {
    std::size_t bytes = changes_.capacity() * sizeof(FileChange) +
                        stepStart_.capacity() * sizeof(std::size_t);
    for (const FileChange& change : changes_)
        bytes += change.replaced.capacity() + change.written.capacity();
    return bytes;
}

} // namespace quibex
