// rom_file.cpp: positioned reads and writes on the working file.
#include "base/rom_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/errors.h"
#include "base/test_stop.h"

namespace quibex {

// Each operation turns a 1-based position into an offset, passes the whole span to a helper that
// reports an error number, and throws with the file's name on failure. The reads differ in how
// they treat a short count: read() leaves zeros, readAvailable() returns the count, and
// readInside() throws. No position is kept between calls, so reads and writes may come in any
// order while the descriptor is open.
RomFile RomFile::open(const std::string& name) {
    int error = 0;
    FileDescriptor fd = FileDescriptor::open(name, O_RDWR, error);
    if (!fd.isOpen()) throwFileError(error, "apertura di", name);
    return adopt(fd.release(), name);
}

RomFile RomFile::adopt(int fd, std::string name) {
    RomFile f;
    f.fd_ = FileDescriptor(fd);
    f.name_ = std::move(name);
    return f;
}

void RomFile::read(FilePosition position, std::span<std::uint8_t> out) const {
    // Zeroed first, because a read that meets the end of the file fills only the front of the
    // span.
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    if (position < 1) {
        // Bytes before the start of the file are no bytes either.
        const auto skip = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(out.size()), 1 - position));
        if (skip >= out.size()) return;
        // For position -2 and 5 bytes, skip is 3: out[0] to out[2] stay 00 and out[3] receives the
        // byte at position 1.
        out = out.subspan(skip);
        position = 1;
    }
    const ReadResult r = readAllAt(fd_.get(), toOffset(position), out);
    if (r.error != 0) throwFileError(r.error, "lettura di", name_);
}

std::vector<std::uint8_t> RomFile::read(FilePosition position, std::size_t count) const {
    std::vector<std::uint8_t> out(count);
    read(position, out);
    return out;
}

std::size_t RomFile::readAvailable(FilePosition position, std::span<std::uint8_t> out) const {
    const ReadResult r = readAllAt(fd_.get(), toOffset(position), out);
    if (r.error != 0) throwFileError(r.error, "lettura di", name_);
    return r.count;
}

void RomFile::readInside(FilePosition position, std::span<std::uint8_t> out,
                         std::int64_t length) const {
    const ReadResult r = readAllAt(fd_.get(), toOffset(position), out);
    if (r.error != 0) throwFileError(r.error, "lettura di", name_);
    // `length` is not compared with the span; it only goes into the error.
    if (r.count < out.size()) throw FileChangedError(name_, length, fd_.get());
    testStop(TestStop::afterRead);
}

void RomFile::requireLength(std::int64_t length) const {
    // The parameter hides the method of the same name, hence `this->`.
    if (this->length() != length) throw FileChangedError(name_, length, fd_.get());
}

std::uint8_t RomFile::byteAt(FilePosition position) const {
    std::uint8_t b = 0;
    read(position, std::span<std::uint8_t>(&b, 1));
    return b;
}

void RomFile::write(FilePosition position, std::span<const std::uint8_t> bytes) {
    if (const int error = writeAllAt(fd_.get(), toOffset(position), bytes); error != 0)
        throwFileError(error, "scrittura di", name_);
}

void RomFile::truncate(std::int64_t length) {
    // A `length` beyond the current end would extend the file with zeros.
    if (::ftruncate(fd_.get(), static_cast<off_t>(length)) != 0)
        throwFileError(errno, "scrittura di", name_);
}

std::int64_t RomFile::length() const {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) throwFileError(errno, "lettura di", name_);
    return static_cast<std::int64_t>(st.st_size);
}

void RomFile::close() {
    // The working descriptor goes first, so the lock outlasts it.
    fd_.close();
    lockFd_.close();
}

} // namespace quibex
