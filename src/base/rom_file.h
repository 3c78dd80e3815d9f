// rom_file.h: the working file, read and written at byte positions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/file_descriptor.h"
#include "base/file_position.h"

namespace quibex {

// An open file read and written with pread/pwrite at 1-based positions.
// Bytes past the end read as 00. Every failure throws FatalError naming
// the file.
class RomFile {
  public:
    RomFile() = default;

    // Opens an existing file for reading and writing.
    static RomFile open(const std::string& name);
    // Takes over an open descriptor (already locked, say).
    static RomFile adopt(int fd, std::string name);

    // Keeps a second descriptor open for as long as this file is: the one
    // that holds the lock on the ROM file while the working file is a copy.
    void holdLock(int fd) { lockFd_ = FileDescriptor(fd); }
    // Hands the held descriptor over (undo moves it to the fresh copy).
    int releaseLock() { return lockFd_.release(); }

    bool isOpen() const { return fd_.isOpen(); }
    const std::string& name() const { return name_; }
    int fd() const { return fd_.get(); }

    // Fills `out` with the bytes from `position`; bytes past the end are 00.
    void read(FilePosition position, std::span<std::uint8_t> out) const;
    std::vector<std::uint8_t> read(FilePosition position, std::size_t count) const;
    std::uint8_t byteAt(FilePosition position) const;
    // Reads what the file holds from `position` into `out`, leaving the rest
    // of `out` as it was; the count read, fewer than asked at the end. For
    // readers of whole files that reuse one buffer.
    std::size_t readAvailable(FilePosition position, std::span<std::uint8_t> out) const;
    // Fills `out` with the bytes from `position`, every one of them inside
    // the file as it was `length` bytes long when the reading began: for
    // readers that must see every byte they were meant to. A short read
    // throws FileChangedError.
    void readInside(FilePosition position, std::span<std::uint8_t> out, std::int64_t length) const;
    // Throws FileChangedError unless the file is still `length` bytes long:
    // the last check of such a reader, before what it made is used.
    void requireLength(std::int64_t length) const;
    // Writes all bytes at `position` (a write past the end lengthens the file).
    void write(FilePosition position, std::span<const std::uint8_t> bytes);
    // Cuts the file to `length` bytes (what a write past the end added).
    void truncate(std::int64_t length);
    std::int64_t length() const;
    void close();

  private:
    FileDescriptor fd_;
    FileDescriptor lockFd_;
    std::string name_;
};

} // namespace quibex
