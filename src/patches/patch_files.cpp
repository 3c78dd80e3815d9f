// patch_files.cpp: reading a whole file into an aligned buffer, the
// original of a patch read a block at a time, and the result written into
// its file.
#include "patches/patch_files.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/errors.h"
#include "base/file_descriptor.h"
#include "base/mapped_file.h"
#include "base/test_stop.h"

namespace quibex {
namespace {

// Reads or maps the files a patch needs and writes a patch result into its file. A FileBytes owns
// either an aligned heap buffer or a guarded mapping, and its deleter tells the two apart.
// FileSource serves the original through one reused block; FileOutput copies from it or writes
// patch bytes, and wrote() tracks the finished beginning of the result and hands it to the disk.
// The length of an input file is taken first and compared again later, so a change of length ends
// in CommandFileError.
constexpr std::size_t pageSize = 4096;
constexpr std::size_t hugePageSize = std::size_t{2} << 20;
// From this size on the buffer is asked for on huge pages: a first write
// then costs one fault per 2 MiB instead of one per 4 KiB.
constexpr std::size_t hugeFrom = std::size_t{8} << 20;

} // namespace

void FileBytes::Release::operator()(std::uint8_t* p) const {
    // The alignment both tells a heap buffer from a mapping and goes back to operator delete,
    // which must get the same value that operator new was given.
    if (alignment != 0) {
        ::operator delete[](p, std::align_val_t{alignment});
        return;
    }
    unmapGuarded(p, size, slot);
}

FileBytes FileBytes::allocate(std::size_t size) {
    FileBytes f;
    // Zero bytes leave data_ null while allocated() still holds, so a caller can tell an empty
    // file from a failed allocation.
    if (size == 0) return f;
    const std::size_t alignment = size >= hugeFrom ? hugePageSize : pageSize;
    auto* p = static_cast<std::uint8_t*>(
        ::operator new[](size, std::align_val_t{alignment}, std::nothrow));
    if (p == nullptr) return f;
    // Rounded down to whole huge pages: for 9 MiB the hint covers 8 MiB and leaves out the last
    // one.
    if (size >= hugeFrom) ::madvise(p, size / hugePageSize * hugePageSize, MADV_HUGEPAGE);
    f.data_ = std::unique_ptr<std::uint8_t[], Release>(p, Release{alignment, size, -1});
    f.size_ = size;
    return f;
}

namespace {

// The length of a regular file; CommandFileError for anything else.
std::uint64_t regularFileLength(int fd, const std::string& name) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw CommandFileError(commandFileMessage(name, errno));
    // fstat succeeds on a folder and sets no errno, so the code for the message is given here.
    if (S_ISDIR(st.st_mode)) throw CommandFileError(commandFileMessage(name, EISDIR));
    if (!S_ISREG(st.st_mode))
        throw CommandFileError("Il file \"" + name + "\" non e' un file regolare.");
    return static_cast<std::uint64_t>(st.st_size);
}

// Both lengths, as every reader of the program reports a file that changed.
[[noreturn]] void shorterWhileRead(const std::string& name, std::uint64_t size, int fd) {
    throw CommandFileError(changedWhileReadMessage(name, static_cast<std::int64_t>(size), fd));
}

// The written part is handed to the disk in stretches of this size.
constexpr std::uint64_t handStep = std::uint64_t{8} << 20;

} // namespace

FileBytes readWholeFile(int fd, const std::string& name) {
    const auto size = static_cast<std::size_t>(regularFileLength(fd, name));
    FileBytes file = FileBytes::allocate(size);
    if (!file.allocated()) {
        throw CommandFileError("Memoria insufficiente per leggere il file \"" + name + "\" (" +
                               std::to_string(size) + " byte).");
    }
    const ReadResult r = readAllAt(fd, 0, file.room());
    if (r.error != 0) throw CommandFileError(commandFileMessage(name, r.error));
    // No error but too few bytes means that the file ended before the length taken at the start.
    if (r.count < size) shorterWhileRead(name, size, fd);
    // A file that grew meanwhile was not read whole.
    if (regularFileLength(fd, name) != size)
        throw CommandFileError(changedWhileReadMessage(name, static_cast<std::int64_t>(size), fd));
    return file;
}

FileBytes mapWholeFile(int fd, const std::string& name, bool populate) {
    const auto size = static_cast<std::size_t>(regularFileLength(fd, name));
    // mmap refuses a length of zero; readWholeFile returns an empty FileBytes instead.
    if (size == 0) return readWholeFile(fd, name);
    // With `populate` the page tables are filled at once: no fault per page
    // later.
    int slot = 0;
    const std::uint8_t* p = mapGuarded(fd, size, populate, slot);
    if (p == nullptr) return readWholeFile(fd, name);
    FileBytes file;
    // Alignment 0 marks the bytes as a mapping, so Release unmaps them with this size and slot.
    // The cast only fits the pointer to the type of data_: the pages are read-only and must not be
    // written.
    file.data_ = std::unique_ptr<std::uint8_t[], FileBytes::Release>(
        const_cast<std::uint8_t*>(p), FileBytes::Release{0, size, slot});
    file.size_ = size;
    testStop(TestStop::afterRead);
    return file;
}

void releasePagesBefore(const FileBytes& file, std::size_t before) {
    // Dropped pages of a file mapping come back from the file, but those of a heap buffer would
    // lose their contents. A default FileBytes has alignment 0 as well, hence the test for null.
    if (!file.data_ || file.data_.get_deleter().alignment != 0) return;
    // Rounds down so that the page holding byte `before` stays: 10000 gives 8192, two whole pages.
    const std::size_t bytes = std::min(before, file.size_) / pageSize * pageSize;
    if (bytes != 0) ::madvise(file.data_.get(), bytes, MADV_DONTNEED);
}

void requireWholeFile(const FileBytes& file, int fd, const std::string& name) {
    const FileBytes::Release& release = file.data_.get_deleter();
    // A null data_ also carries alignment 0 but has no slot in the table of mappings, so it must
    // be ruled out before the slot is looked up.
    const bool lost = file.data_ && release.alignment == 0 && guardedMappingLost(release.slot);
    if (lost || regularFileLength(fd, name) != file.size())
        throw CommandFileError(
            changedWhileReadMessage(name, static_cast<std::int64_t>(file.size()), fd));
}

// Members are initialised in the order of their declaration: name_ must come before size_, because
// regularFileLength needs it for its messages and the parameter has been moved from by then.
FileSource::FileSource(int fd, std::string name)
    : fd_(fd), name_(std::move(name)), size_(regularFileLength(fd, name_)),
      block_(FileBytes::allocate(viewLimit)) {
    if (!block_.allocated())
        throw CommandFileError("Memoria insufficiente per leggere il file \"" + name_ + "\".");
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
}

std::span<const std::uint8_t> FileSource::view(std::uint64_t from, std::size_t length) {
    // The span points into block_, so the next view overwrites it. `length` may not exceed
    // viewLimit, the size of that block.
    const std::span<std::uint8_t> room = block_.room().first(length);
    read(from, room);
    return room;
}

void FileSource::read(std::uint64_t from, std::span<std::uint8_t> out) const {
    const ReadResult r = readAllAt(fd_, static_cast<std::int64_t>(from), out);
    if (r.error != 0) throw CommandFileError(commandFileMessage(name_, r.error));
    if (r.count < out.size()) becameShorter();
    testStop(TestStop::afterRead);
}

void FileSource::requireUnchanged() const {
    if (regularFileLength(fd_, name_) != size_) {
        throw CommandFileError(
            changedWhileReadMessage(name_, static_cast<std::int64_t>(size_), fd_));
    }
}

void FileSource::becameShorter() const {
    shorterWhileRead(name_, size_, fd_);
}

void FileOutput::copyOriginal(std::uint64_t at, std::uint64_t from, std::uint64_t length) {
    // Once cleared, kernelCopy_ stays false for this output, so later copies do not repeat a call
    // that cannot work.
    if (!kernelCopy_) return copyThroughMemory(at, from, length);
    std::uint64_t done = 0;
    while (done < length) {
        // The kernel may copy less than asked, so both offsets are worked out again from `done` in
        // each round. Passing them explicitly leaves the file positions of the descriptors alone.
        auto in = static_cast<off_t>(from + done), out = static_cast<off_t>(at + done);
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, 1 << 30));
        const ssize_t n = ::copy_file_range(original_.fd(), &in, file_.fd(), &out, want, 0);
        if (n > 0) {
            done += static_cast<std::uint64_t>(n);
            continue;
        }
        // Zero with bytes still wanted means the original ended early. This call throws, so errno
        // below is looked at only after a real failure.
        if (n == 0) original_.becameShorter();
        if (errno == EINTR) continue;
        // File systems or kernels that cannot copy between these files.
        if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) {
            kernelCopy_ = false;
            break;
        }
        throwFileError(errno, "scrittura di", file_.name());
    }
    // Goes on where the kernel stopped: with 3 MiB of 10 copied, the other 7 go through memory.
    if (done < length) copyThroughMemory(at + done, from + done, length - done);
    wrote(at, at + length);
}

void FileOutput::copyThroughMemory(std::uint64_t at, std::uint64_t from, std::uint64_t length) {
    for (std::uint64_t done = 0; done < length;) {
        const auto n = static_cast<std::size_t>(
            std::min<std::uint64_t>(PatchSource::viewLimit, length - done));
        write(at + done, original_.view(from + done, n));
        done += n;
    }
}

void FileOutput::write(std::uint64_t at, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        // Nothing to write, but the result reaches this far.
        if (at > length_) resize(at);
        return;
    }
    if (const int error = writeAllAt(file_.fd(), static_cast<std::int64_t>(at), bytes); error != 0)
        throwFileError(error, "scrittura di", file_.name());
    wrote(at, at + bytes.size());
}

void FileOutput::read(std::uint64_t at, std::span<std::uint8_t> out) {
    const ReadResult r = readAllAt(file_.fd(), static_cast<std::int64_t>(at), out);
    if (r.error != 0) throwFileError(r.error, "lettura di", file_.name());
    // A short read brings no error code of its own, so EIO is reported.
    if (r.count < out.size()) throwFileError(EIO, "lettura di", file_.name());
}

void FileOutput::resize(std::uint64_t length) {
    if (::ftruncate(file_.fd(), static_cast<off_t>(length)) != 0)
        throwFileError(errno, "scrittura di", file_.name());
    length_ = length;
    // After a cut neither mark may lie past the new end, or bytes written there again would pass
    // for ones already written and handed over.
    written_ = std::min(written_, length);
    handed_ = std::min(handed_, length);
}

void FileOutput::wrote(std::uint64_t at, std::uint64_t end) {
    length_ = std::max(length_, end);
    // Only a write that starts at or before written_ and ends after it extends the unbroken
    // beginning. With written_ at 100, a write of 200 to 299 leaves a gap and the mark stays at
    // 100.
    if (at > written_ || end <= written_) return;
    written_ = end;
#ifdef SYNC_FILE_RANGE_WRITE
    // Only a hint: the flush of the replacement reports any failure.
    if (written_ < handed_ + handStep) return;
    // Only full stretches go out: with written_ at 20 MiB and handed_ at 0, upTo is 16 MiB and the
    // last 4 wait for a later write.
    const std::uint64_t upTo = written_ / handStep * handStep;
    ::sync_file_range(file_.fd(), static_cast<off_t>(handed_), static_cast<off_t>(upTo - handed_),
                      SYNC_FILE_RANGE_WRITE);
    handed_ = upTo;
#endif
}

} // namespace quibex
