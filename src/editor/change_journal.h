// change_journal.h: the changes made to the working file in this session,
// kept in memory so that Z can take them back one at a time and Y make them
// again. A step keeps only the bytes it replaced and the bytes it wrote
// (and the file's length before it), never a copy of the file, so a session
// of thousands of edits stays as small as the edits themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/file_position.h"
#include "base/rom_file.h"

namespace quibex {

// One write into the working file.
struct FileChange {
    FilePosition position = 1;
    std::int64_t oldLength = 0;         // the file's length before the write
    std::vector<std::uint8_t> replaced; // the bytes that were there, those inside oldLength
    std::vector<std::uint8_t> written;
};

// One of the writes of a step of several.
struct PlannedWrite {
    FilePosition position = 1;
    std::vector<std::uint8_t> bytes;
};

// The steps in the order they were made; those after `done()` have been
// undone and can be made again, until a new change drops them. A step is
// one write, or several made together (an insertion through pointers:
// the strings and every pointer) that Z and Y take as one.
class ChangeJournal {
  public:
    // Writes `bytes` at `position` and records the step. The steps undone
    // before it are dropped. Nothing is recorded when the write fails.
    void write(RomFile& file, FilePosition position, std::span<const std::uint8_t> bytes);
    // Makes the writes, in order, and records them as one step. When one
    // fails, those before it are taken back first.
    void write(RomFile& file, const std::vector<PlannedWrite>& writes);

    // Gives back the bytes and the length from before the last step not yet
    // undone. Returns the step's number (from 1), or 0 when every step is
    // undone already.
    std::size_t undo(RomFile& file);
    // Writes again the first step undone. Returns its number, or 0 when
    // none is undone.
    std::size_t redo(RomFile& file);

    // Forgets every step (the working copy was made afresh).
    void clear();

    // How many steps there are, undone ones included.
    std::size_t size() const { return stepStart_.size(); }
    // How many of them are in effect.
    std::size_t done() const { return done_; }
    // The memory the steps hold, in bytes: their records and the bytes
    // they keep.
    std::size_t memoryHeld() const;
    // The first write of step `number` (from 1).
    const FileChange& step(std::size_t number) const { return changes_.at(stepStart_.at(number - 1)); }

  private:
    // Makes one write and returns what it replaced.
    static FileChange apply(RomFile& file, FilePosition position,
                            std::span<const std::uint8_t> bytes);
    static void takeBack(RomFile& file, const FileChange& change);
    // The writes of steps from..to-1 (indexes from 0).
    std::size_t firstChange(std::size_t step) const {
        return step < stepStart_.size() ? stepStart_[step] : changes_.size();
    }

    std::vector<FileChange> changes_;    // every write of every step, in order
    std::vector<std::size_t> stepStart_; // where each step's writes begin in changes_
    std::size_t done_ = 0;
};

} // namespace quibex
