// patch_files.h: whole files in memory, for making and applying patches.
// The bytes sit in a buffer aligned to a page (to two mebibytes, on huge
// pages where the kernel has them, for large files): the kernel copies
// into an aligned buffer about three times as fast as into one that
// starts a few bytes into a page.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace quibex {

class FileBytes {
  public:
    FileBytes() = default;
    std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }
    std::size_t size() const { return size_; }

    // Room for `size` bytes, not yet filled; nothing when there is no memory.
    static FileBytes allocate(std::size_t size);
    std::span<std::uint8_t> room() { return {data_.get(), size_}; }
    bool allocated() const { return data_ != nullptr || size_ == 0; }

  private:
    struct Release {
        std::size_t alignment; // set by allocate()
        void operator()(std::uint8_t* p) const;
    };
    std::unique_ptr<std::uint8_t[], Release> data_;
    std::size_t size_ = 0;
};

// Every byte of the open file `fd`, from its first: as long as the file
// is when the read starts. Throws CommandFileError naming `name` and the
// reason (also when the file becomes shorter while it is read, or there
// is not enough memory for it).
FileBytes readWholeFile(int fd, const std::string& name);

} // namespace quibex
