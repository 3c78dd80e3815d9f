// mapped_file.h: files mapped read-only, so that their bytes are the page
// cache's own pages and not a copy of them in fresh memory. A read of a
// page that the file no longer has (it became shorter meanwhile) raises
// SIGBUS; for the mappings made here a handler puts pages of zeros there
// and marks the mapping as lost, so the program goes on to refuse the file
// instead of ending.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quibex {

// The low-level form, for an owner that keeps the pointer itself: maps
// `size` bytes (at least one) of the open file `fd` read-only, the page
// tables filled at once when `populate`. nullptr when the file cannot be
// mapped or too many files are mapped now; `slot` then says nothing.
const std::uint8_t* mapGuarded(int fd, std::size_t size, bool populate, int& slot);
// Whether a page of the mapping in `slot` was lost to a shorter file.
bool guardedMappingLost(int slot);
// Unmaps what mapGuarded gave.
void unmapGuarded(const std::uint8_t* data, std::size_t size, int slot);

// Fresh memory about to be written, [begin, begin + bytes): its whole pages
// are given to the process in one call, not one fault at a time as the
// writes reach them. Where the kernel cannot, nothing happens.
void prefaultForWrite(void* begin, std::size_t bytes);

// A whole file mapped for as long as the object lives.
class MappedFile {
  public:
    MappedFile() = default;
    // Maps the file `fd` of `size` bytes; mapped() is false when it cannot
    // be (an empty file is never mapped).
    MappedFile(int fd, std::size_t size);
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    ~MappedFile();

    bool mapped() const { return data_ != nullptr; }
    std::string_view text() const { return {reinterpret_cast<const char*>(data_), size_}; }
    bool lost() const { return data_ != nullptr && guardedMappingLost(slot_); }
    // The whole pages of bytes [from, to) leave the process's memory; a
    // later read maps them again from the page cache. A reader that went
    // past a part of a large file calls this, so that the file does not
    // weigh on the process's memory as a copy of it would.
    void drop(std::size_t from, std::size_t to) const;

  private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    int slot_ = -1;
};

} // namespace quibex
