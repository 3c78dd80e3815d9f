// file_descriptor.h: the one owner of open file descriptors, with reads and
// writes that go on until done, retrying interrupted calls. Failures come
// back as errno values; each caller raises its own kind of error (fatal for
// the ROM, a command-file error for a file a command opened).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <sys/types.h>

namespace quibex {

class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    ~FileDescriptor();

    // Opens with O_CLOEXEC added; an invalid descriptor and errno in `error`
    // on failure.
    static FileDescriptor open(const std::string& path, int flags, int& error, mode_t mode = 0666);

    bool isOpen() const { return fd_ >= 0; }
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now: 0, or the errno of a failed close (where a delayed write
    // error shows).
    int close();

  private:
    int fd_ = -1;
};

struct ReadResult {
    std::size_t count = 0; // bytes read; fewer than asked at the end of the file
    int error = 0;         // errno, 0 when the read worked
};

// Reads at `offset` until `out` is full or the file ends.
ReadResult readAllAt(int fd, std::int64_t offset, std::span<std::uint8_t> out);
// Reads at the current offset until `out` is full or the file ends.
ReadResult readAll(int fd, std::span<std::uint8_t> out);
// Writes every byte at `offset`; 0 or errno.
int writeAllAt(int fd, std::int64_t offset, std::span<const std::uint8_t> bytes);
// Writes every byte at the current offset (the end, for a file opened to
// append); 0 or errno.
int writeAll(int fd, std::span<const std::uint8_t> bytes);

inline std::span<const std::uint8_t> asBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace quibex
