// mapped_file.cpp: the table of guarded mappings and the bus-error handler.
#include "base/mapped_file.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <sys/mman.h>
#include <utility>

namespace quibex {
namespace {

constexpr std::uintptr_t pageSize = 4096;

// The files mapped now, for the bus-error handler. The table is the
// process's, as the signal is: slots are taken and given back with atomic
// operations, so the handler only ever reads whole entries.
struct Mapping {
    std::atomic<std::uintptr_t> begin{0}, end{0};
    std::atomic<bool> lost{false};
};
constexpr int mappingSlots = 8;
Mapping mappings[mappingSlots];
std::atomic<bool> handlerInstalled{false};

void onBusError(int signal, siginfo_t* info, void*) {
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (Mapping& m : mappings) {
        const std::uintptr_t begin = m.begin.load(), end = m.end.load();
        if (begin == 0 || at < begin || at >= end) continue;
        // Zeros from the page on to the end of the mapping: the file ends
        // before it now, so no later page of it is there either.
        const std::uintptr_t page = at & ~(pageSize - 1);
        if (::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED)
            break;
        m.lost.store(true);
        return;
    }
    // Not a page of a mapped file: the fault it is.
    ::signal(signal, SIG_DFL);
}

void installBusErrorHandler() {
    if (handlerInstalled.exchange(true)) return;
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, nullptr);
}

} // namespace

const std::uint8_t* mapGuarded(int fd, std::size_t size, bool populate, int& slot) {
    if (size == 0) return nullptr;
    installBusErrorHandler();
    slot = 0;
    std::uintptr_t none = 0;
    while (slot < mappingSlots && !mappings[slot].begin.compare_exchange_strong(none, 1)) {
        ++slot;
        none = 0;
    }
    if (slot == mappingSlots) return nullptr;
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | (populate ? MAP_POPULATE : 0), fd, 0);
    if (p == MAP_FAILED) {
        mappings[slot].begin.store(0);
        return nullptr;
    }
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    mappings[slot].lost.store(false);
    mappings[slot].end.store(begin + size);
    mappings[slot].begin.store(begin);
    return static_cast<const std::uint8_t*>(p);
}

bool guardedMappingLost(int slot) {
    return slot >= 0 && slot < mappingSlots && mappings[slot].lost.load();
}

void unmapGuarded(const std::uint8_t* data, std::size_t size, int slot) {
    ::munmap(const_cast<std::uint8_t*>(data), size);
    mappings[slot].begin.store(0);
    mappings[slot].end.store(0);
    mappings[slot].lost.store(false);
}

void prefaultForWrite(void* begin, std::size_t bytes) {
#ifndef MADV_POPULATE_WRITE
    constexpr int MADV_POPULATE_WRITE = 23; // Linux 5.14 and later
#endif
    const auto at = reinterpret_cast<std::uintptr_t>(begin);
    const std::uintptr_t first = (at + pageSize - 1) & ~(pageSize - 1);
    const std::uintptr_t last = (at + bytes) & ~(pageSize - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
}

MappedFile::MappedFile(int fd, std::size_t size) {
    data_ = mapGuarded(fd, size, false, slot_);
    if (data_ == nullptr) return;
    size_ = size;
    // The page cache may hold the file in large folios (2 MiB for a file
    // written in large blocks), and a read of one byte then maps the whole
    // folio, as far as the mapping reaches: drop() could give back nothing
    // while the rest is read. So the file is mapped again in stretches of
    // 64 KiB, each a mapping of its own (every other one told apart by a
    // flag that changes nothing for so short a mapping, or the kernel would
    // join them again), and a read maps no more than its stretch.
    constexpr std::size_t stretch = std::size_t{64} << 10;
    auto* at = const_cast<std::uint8_t*>(data_);
    for (std::size_t from = 0; from < size_; from += stretch) {
        const std::size_t length = std::min(stretch, size_ - from);
        if (::mmap(at + from, length, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd,
                   static_cast<off_t>(from)) == MAP_FAILED) {
            // Too many mappings: the file is read instead.
            unmapGuarded(data_, size_, slot_);
            data_ = nullptr;
            size_ = 0;
            slot_ = -1;
            return;
        }
        if (from / stretch % 2 == 1) ::madvise(at + from, length, MADV_NOHUGEPAGE);
    }
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      slot_(std::exchange(other.slot_, -1)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        if (data_ != nullptr) unmapGuarded(data_, size_, slot_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        slot_ = std::exchange(other.slot_, -1);
    }
    return *this;
}

MappedFile::~MappedFile() {
    if (data_ != nullptr) unmapGuarded(data_, size_, slot_);
}

void MappedFile::drop(std::size_t from, std::size_t to) const {
    if (data_ == nullptr) return;
    const auto base = reinterpret_cast<std::uintptr_t>(data_);
    const std::uintptr_t first = (base + from + pageSize - 1) & ~(pageSize - 1);
    const std::uintptr_t last = (base + std::min(to, size_)) & ~(pageSize - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

} // namespace quibex
