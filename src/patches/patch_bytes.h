// patch_bytes.h: what the two patch formats share inside the library: fast
// comparison of byte runs, the result buffer, progress steps and the hex
// numbers of the messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "patches/patch.h"

namespace quibex::patch_detail {

// How many bytes from the start of `a` and `b` are equal, at most `limit`;
// eight bytes at a time.
inline std::size_t matchLength(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
    std::size_t n = 0;
    while (n + 8 <= limit) {
        std::uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y) return n + static_cast<std::size_t>(__builtin_ctzll(x ^ y) / 8);
        n += 8;
    }
    while (n < limit && a[n] == b[n])
        ++n;
    return n;
}

// Asks the kernel to back a large block with huge pages: a first write
// costs one fault per 2 MiB instead of one per 4 KiB, and random reads
// miss the address cache far less. Only a hint; small blocks are left be.
void preferHugePages(void* start, std::size_t size);

// A zero-filled buffer of `size` bytes for a result, on huge pages where
// the kernel has them. Throws PatchError when there is not enough memory.
std::vector<std::uint8_t> resultBuffer(std::size_t size);

// The CRC32 of `bytes` going on from the CRC32 `crc` of the bytes before
// them (0 before the first).
std::uint32_t crc32Continued(std::uint32_t crc, std::span<const std::uint8_t> bytes);

// Blocks that the kernel reads into are page-aligned (operator new with
// this alignment, freed by PageAlignedFree).
inline constexpr std::align_val_t pageAlignment{4096};
struct PageAlignedFree {
    void operator()(std::uint8_t* p) const { ::operator delete[](p, pageAlignment); }
};

// The original in memory.
class MemorySource final : public PatchSource {
  public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::span<const std::uint8_t> view(std::uint64_t from, std::size_t length) override {
        return bytes_.subspan(static_cast<std::size_t>(from), length);
    }
    void read(std::uint64_t from, std::span<std::uint8_t> out) const override {
        if (!out.empty()) std::memcpy(out.data(), bytes_.data() + from, out.size());
    }

  private:
    std::span<const std::uint8_t> bytes_;
};

// The result in memory. Throws PatchError when there is not enough memory
// for it.
class MemoryOutput final : public PatchOutput {
  public:
    explicit MemoryOutput(std::span<const std::uint8_t> original) : original_(original) {}
    void copyOriginal(std::uint64_t at, std::uint64_t from, std::uint64_t length) override;
    void write(std::uint64_t at, std::span<const std::uint8_t> bytes) override;
    void read(std::uint64_t at, std::span<std::uint8_t> out) override;
    void resize(std::uint64_t length) override;
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

  private:
    void reach(std::uint64_t end) {
        if (end > bytes_.size()) resize(end);
    }
    std::span<const std::uint8_t> original_;
    std::vector<std::uint8_t> bytes_;
};

// Prepares the patch with `prepare` and makes its result in memory.
std::vector<std::uint8_t>
applyInMemory(PreparedPatch (*prepare)(std::span<const std::uint8_t>, PatchSource&),
              std::span<const std::uint8_t> patch, std::span<const std::uint8_t> original,
              const PatchProgress& progress);

// "0x" and upper-case hex digits without leading zeros: 0x454F46.
std::string hexOffset(std::uint64_t value);
// Eight upper-case hex digits: 1234ABCD.
std::string hexCrc(std::uint32_t crc);

// Calls the progress function when the work crosses a mebibyte, and once at
// the end.
class ProgressSteps {
  public:
    ProgressSteps(const PatchProgress& progress, std::uint64_t total)
        : progress_(progress), total_(total) {}
    void reached(std::uint64_t done) {
        if (!progress_ || done < next_ || done >= total_) return;
        progress_(done, total_);
        next_ = (done / step + 1) * step;
    }
    void finished() {
        if (progress_) progress_(total_, total_);
    }

  private:
    static constexpr std::uint64_t step = std::uint64_t{1} << 20;
    const PatchProgress& progress_;
    std::uint64_t total_;
    std::uint64_t next_ = step;
};

} // namespace quibex::patch_detail
