// patch_files.cpp: reading a whole file into an aligned buffer.
#include "patches/patch_files.h"

#include <cerrno>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>

#include "base/errors.h"
#include "base/file_descriptor.h"

namespace quibex {
namespace {

constexpr std::size_t pageSize = 4096;
constexpr std::size_t hugePageSize = std::size_t{2} << 20;
// From this size on the buffer is asked for on huge pages: a first write
// then costs one fault per 2 MiB instead of one per 4 KiB.
constexpr std::size_t hugeFrom = std::size_t{8} << 20;

} // namespace

void FileBytes::Release::operator()(std::uint8_t* p) const {
    ::operator delete[](p, std::align_val_t{alignment});
}

FileBytes FileBytes::allocate(std::size_t size) {
    FileBytes f;
    if (size == 0) return f;
    const std::size_t alignment = size >= hugeFrom ? hugePageSize : pageSize;
    auto* p = static_cast<std::uint8_t*>(
        ::operator new[](size, std::align_val_t{alignment}, std::nothrow));
    if (p == nullptr) return f;
    if (size >= hugeFrom) ::madvise(p, size / hugePageSize * hugePageSize, MADV_HUGEPAGE);
    f.data_ = std::unique_ptr<std::uint8_t[], Release>(p, Release{alignment});
    f.size_ = size;
    return f;
}

FileBytes readWholeFile(int fd, const std::string& name) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw CommandFileError(commandFileMessage(name, errno));
    if (S_ISDIR(st.st_mode)) throw CommandFileError(commandFileMessage(name, EISDIR));
    if (!S_ISREG(st.st_mode))
        throw CommandFileError("Il file \"" + name + "\" non e' un file regolare.");
    const auto size = static_cast<std::size_t>(st.st_size);
    FileBytes file = FileBytes::allocate(size);
    if (!file.allocated()) {
        throw CommandFileError("Memoria insufficiente per leggere il file \"" + name + "\" (" +
                               std::to_string(size) + " byte).");
    }
    const ReadResult r = readAllAt(fd, 0, file.room());
    if (r.error != 0) throw CommandFileError(commandFileMessage(name, r.error));
    if (r.count < size) {
        throw CommandFileError("Il file \"" + name +
                               "\" e' diventato piu' corto mentre veniva letto.");
    }
    return file;
}

} // namespace quibex
