// patch_files.h: files for making and applying patches: whole files in
// memory for making them, and for applying them the original read a block
// at a time and the result written straight into its file.
// The bytes sit in a buffer aligned to a page (to two mebibytes, on huge
// pages where the kernel has them, for large files): the kernel copies
// into an aligned buffer about three times as fast as into one that
// starts a few bytes into a page.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/rom_file.h"
#include "patches/patch.h"

namespace quibex {

class FileBytes;
FileBytes mapWholeFile(int fd, const std::string& name, bool populate = true);
void releasePagesBefore(const FileBytes& file, std::size_t before);

class FileBytes {
  public:
    FileBytes() = default;
    std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }
    std::size_t size() const { return size_; }

    // Room for `size` bytes, not yet filled; nothing when there is no memory.
    static FileBytes allocate(std::size_t size);
    std::span<std::uint8_t> room() { return {data_.get(), size_}; }
    bool allocated() const { return data_ != nullptr || size_ == 0; }

    friend FileBytes mapWholeFile(int fd, const std::string& name, bool populate);
    friend void releasePagesBefore(const FileBytes& file, std::size_t before);
    friend void requireWholeFile(const FileBytes& file, int fd, const std::string& name);

  private:
    struct Release {
        std::size_t alignment; // set by allocate(); 0 for a mapped file
        std::size_t size;      // of a mapped file
        int slot;              // of a mapped file, in the table of mappings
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

// Every byte of the open file `fd` as readWholeFile gives them, but mapped
// read-only: the bytes are the page cache's own pages, not a copy of them
// in fresh memory. Where the file cannot be mapped, it is read. Should the
// file become shorter while it is mapped, the pages past its new end read
// as 00 instead of ending the program, and requireWholeFile refuses it.
// `populate` fills the page tables at once (no fault per page later); a
// reader that goes through the file once and lets go of the pages behind
// it (releasePagesBefore) asks for them as it goes instead.
FileBytes mapWholeFile(int fd, const std::string& name, bool populate);

// Lets go of the whole pages of a mapped file before byte `before`: they
// leave the process's memory (not the page cache) and are read again from
// the file if touched. Nothing for bytes read into a buffer.
void releasePagesBefore(const FileBytes& file, std::size_t before);

// Throws CommandFileError unless the file `fd` that `file` holds is as long
// as when it was read and no page of a mapping was lost to a shorter file:
// the last check before what was made from it is used.
void requireWholeFile(const FileBytes& file, int fd, const std::string& name);

// The open file `fd`, as long as it is when it is opened, read through one
// reused block. Throws CommandFileError naming `name` and the reason: a
// folder or no regular file when opened, a failed read, or a file that
// became shorter while it was read.
class FileSource final : public PatchSource {
  public:
    FileSource(int fd, std::string name);
    std::uint64_t size() const override { return size_; }
    std::span<const std::uint8_t> view(std::uint64_t from, std::size_t length) override;
    void read(std::uint64_t from, std::span<std::uint8_t> out) const override;
    int fd() const { return fd_; }
    // The error of a file that became shorter while it was read.
    [[noreturn]] void becameShorter() const;
    // Throws CommandFileError unless the file is as long as when it was
    // opened: the last check before what was made from it is used.
    void requireUnchanged() const;

  private:
    int fd_;
    std::string name_;
    std::uint64_t size_ = 0;
    FileBytes block_;
};

// The result written into an open, empty file (the temporary file of a
// safe replacement). The original is copied by the kernel, file to file.
// As the written part grows, each full stretch is handed to the disk at
// once, so that the flush that ends the replacement finds little left to
// do. A failed write throws FatalError naming the file.
class FileOutput final : public PatchOutput {
  public:
    FileOutput(RomFile& file, FileSource& original) : file_(file), original_(original) {}
    void copyOriginal(std::uint64_t at, std::uint64_t from, std::uint64_t length) override;
    void write(std::uint64_t at, std::span<const std::uint8_t> bytes) override;
    void read(std::uint64_t at, std::span<std::uint8_t> out) override;
    void resize(std::uint64_t length) override;

  private:
    void copyThroughMemory(std::uint64_t at, std::uint64_t from, std::uint64_t length);
    void wrote(std::uint64_t at, std::uint64_t end);
    RomFile& file_;
    FileSource& original_;
    std::uint64_t length_ = 0;
    // Every byte before `written_` has been written; every byte before
    // `handed_` has been handed to the disk.
    std::uint64_t written_ = 0, handed_ = 0;
    bool kernelCopy_ = true;
};

} // namespace quibex
