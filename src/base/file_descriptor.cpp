// file_descriptor.cpp: descriptor ownership and the retrying read and write
// loops.
#include "base/file_descriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace quibex {

// Keeps each descriptor with one owner and moves whole buffers through it. Ownership passes by
// release(), which leaves -1 behind; move assignment first closes what it held, and
// self-assignment changes nothing. The read and write functions each hand one system call to a
// shared loop that counts progress and retries on EINTR. Failures come back as errno values.
FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

// A failed close goes unreported here; call close() first where the result matters.
FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

FileDescriptor FileDescriptor::open(const std::string& path, int flags, int& error, mode_t mode) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    error = fd < 0 ? errno : 0;
    return FileDescriptor(fd);
}

// Releasing first leaves -1 even when the close fails, so the destructor cannot close a number
// that may already be reused. A second call returns 0.
int FileDescriptor::close() {
    const int fd = release();
    if (fd < 0) return 0;
    // After an interrupted close the descriptor is gone all the same.
    if (::close(fd) != 0 && errno != EINTR) return errno;
    return 0;
}

namespace {

// If 4 of 10 bytes arrive, the next call asks for 6 at out + 4. After an error, count still holds
// the bytes read before it.
template <typename Call> ReadResult readLoop(std::span<std::uint8_t> out, Call call) {
    ReadResult r;
    while (r.count < out.size()) {
        const ssize_t n = call(out.data() + r.count, out.size() - r.count, r.count);
        if (n < 0) {
            if (errno == EINTR) continue;
            r.error = errno;
            break;
        }
        // End of file leaves error at 0, so callers must compare count with the size they asked
        // for.
        if (n == 0) break;
        r.count += static_cast<std::size_t>(n);
    }
    return r;
}

// On failure only the errno returns; earlier pieces may already be written.
template <typename Call> int writeLoop(std::span<const std::uint8_t> bytes, Call call) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = call(bytes.data() + done, bytes.size() - done, done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

} // namespace

// pread leaves the file offset alone, so progress is added: offset 100 with 4 bytes done continues
// at 104.
ReadResult readAllAt(int fd, std::int64_t offset, std::span<std::uint8_t> out) {
    return readLoop(out, [&](std::uint8_t* at, std::size_t count, std::size_t done) {
        return ::pread(fd, at, count, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    });
}

ReadResult readAll(int fd, std::span<std::uint8_t> out) {
    return readLoop(out, [&](std::uint8_t* at, std::size_t count, std::size_t) {
        return ::read(fd, at, count);
    });
}

int writeAllAt(int fd, std::int64_t offset, std::span<const std::uint8_t> bytes) {
    return writeLoop(bytes, [&](const std::uint8_t* at, std::size_t count, std::size_t done) {
        return ::pwrite(fd, at, count,
                        static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    });
}

int writeAll(int fd, std::span<const std::uint8_t> bytes) {
    return writeLoop(bytes, [&](const std::uint8_t* at, std::size_t count, std::size_t) {
        return ::write(fd, at, count);
    });
}

} // namespace quibex
