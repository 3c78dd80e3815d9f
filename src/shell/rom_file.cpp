// rom_file.cpp: positioned reads and writes on the working file.
#include "shell/rom_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/fatal_error.h"

namespace quibex {

// Each descriptor has one owner: the source is left with -1 in both, so its destructor closes
// nothing.
RomFile::RomFile(RomFile&& other) noexcept
    : fd_(other.fd_), lockFd_(other.lockFd_), name_(std::move(other.name_)) {
    other.fd_ = -1;
    other.lockFd_ = -1;
}

RomFile& RomFile::operator=(RomFile&& other) noexcept {
    if (this != &other) {
        // The descriptors held so far are closed before they are overwritten, or they would leak;
        // the self-assignment test keeps this from closing the very file being kept.
        close();
        fd_ = other.fd_;
        lockFd_ = other.lockFd_;
        name_ = std::move(other.name_);
        other.fd_ = -1;
        other.lockFd_ = -1;
    }
    return *this;
}

RomFile::~RomFile() {
    close();
}

RomFile RomFile::open(const std::string& name) {
    const int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) throwFileError(errno, "apertura di", name);
    return adopt(fd, name);
}

// The returned object owns `fd` and closes it when destroyed.
RomFile RomFile::adopt(int fd, std::string name) {
    RomFile f;
    f.fd_ = fd;
    f.name_ = std::move(name);
    return f;
}

// Positions count from 1. The buffer is zeroed first, so whatever lies outside the file reads as 0
// and a short read at the end is no error.
void RomFile::read(FilePosition position, std::span<std::uint8_t> out) const {
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    if (position < 1) {
        // Bytes before the start of the file are no bytes either.
        const auto skip = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(out.size()), 1 - position));
        // Position -2 with 5 bytes gives skip 3: the places for -2, -1 and 0 stay zero, and the
        // last two bytes are read from positions 1 and 2.
        if (skip >= out.size()) return;
        out = out.subspan(skip);
        position = 1;
    }
    std::size_t done = 0;
    while (done < out.size()) {
        // One call may give fewer bytes than asked, so the loop goes on from `done`; a call
        // interrupted by a signal is repeated.
        const ssize_t n =
            ::pread(fd_, out.data() + done, out.size() - done,
                    static_cast<off_t>(toOffset(position) + static_cast<std::int64_t>(done)));
        if (n < 0) {
            if (errno == EINTR) continue;
            throwFileError(errno, "lettura di", name_);
        }
        // End of the file: the rest of the buffer keeps its zeros.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
}

std::vector<std::uint8_t> RomFile::read(FilePosition position, std::size_t count) const {
    std::vector<std::uint8_t> out(count);
    read(position, out);
    return out;
}

std::uint8_t RomFile::byteAt(FilePosition position) const {
    std::uint8_t b = 0;
    read(position, std::span<std::uint8_t>(&b, 1));
    return b;
}

// Writes in as many calls as it takes. When a later call fails, the first `done` bytes are already
// in the file.
void RomFile::write(FilePosition position, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                     static_cast<off_t>(toOffset(position) + static_cast<std::int64_t>(done)));
        if (n < 0) {
            if (errno == EINTR) continue;
            throwFileError(errno, "scrittura di", name_);
        }
        done += static_cast<std::size_t>(n);
    }
}

std::int64_t RomFile::length() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throwFileError(errno, "lettura di", name_);
    return static_cast<std::int64_t>(st.st_size);
}

// Takes ownership of `fd`; a lock descriptor held before is closed.
void RomFile::holdLock(int fd) {
    if (lockFd_ >= 0) ::close(lockFd_);
    lockFd_ = fd;
}

// Hands the lock descriptor to the caller, who must now close it; close() no longer touches it.
// The result is -1 when none was held.
int RomFile::releaseLock() {
    const int fd = lockFd_;
    lockFd_ = -1;
    return fd;
}

// The lock descriptor is closed after the file's. Resetting both to -1 makes a second call, such
// as the destructor's, do nothing.
void RomFile::close() {
    if (fd_ >= 0) ::close(fd_);
    if (lockFd_ >= 0) ::close(lockFd_);
    fd_ = -1;
    lockFd_ = -1;
}

} // namespace quibex
