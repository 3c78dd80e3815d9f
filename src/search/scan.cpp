// scan.cpp: the forward scan. The file is read block after block into one
// buffer, each byte once; the last bytes of a block that a candidate near
// its end still needs are kept in front of the next block. In memory the
// candidates are found with vector compares of two bytes of the pattern at
// once (the first one and a second, anchor byte), so a common first byte
// does not slow the scan down; only those candidates are compared in full.
//
// The reads go to a buffer aligned to a page, at file offsets that are
// multiples of a page: the kernel copies from the page cache several times
// faster than into a buffer that lies a few bytes off a cache line. The
// buffer is never cleared; only the bytes a read brought are looked at.
#include "search/scan.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include <pthread.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUIBEX_SCAN_X86 1
#endif

namespace quibex {
namespace {

constexpr std::size_t pageSize = 4096;
// Positions searched in memory between two looks at the clock.
constexpr std::int64_t searchStep = std::int64_t{64} << 10;

struct Pattern {
    const std::uint8_t* bytes;
    std::size_t length;
    std::size_t stride;
    std::size_t span;   // distance from the first to the last compared byte
    std::size_t anchor; // index of the second byte the vector compare uses
    std::size_t anchorDistance;
};

// A byte unlike the first one, and not one of the fill bytes that ROM
// images are full of, rules out most candidates that the first byte lets in.
std::size_t chooseAnchor(std::span<const std::uint8_t> bytes) {
    auto cost = [&](std::uint8_t b) {
        if (b == bytes[0]) return 2;
        if (b == 0x00 || b == 0xFF) return 1;
        return 0;
    };
    std::size_t best = bytes.size() - 1;
    for (std::size_t k = bytes.size() - 1; k >= 1; --k)
        if (cost(bytes[k]) < cost(bytes[best])) best = k;
    return best;
}

bool matchesAt(const std::uint8_t* at, const Pattern& p) {
    if (p.stride == 1) return std::memcmp(at + 1, p.bytes + 1, p.length - 1) == 0;
    for (std::size_t k = 1; k < p.length; ++k)
        if (at[k * p.stride] != p.bytes[k]) return false;
    return true;
}

std::size_t findScalar(const std::uint8_t* data, std::size_t from, std::size_t count,
                       const Pattern& p) {
    for (std::size_t i = from; i < count; ++i) {
        const void* hit = std::memchr(data + i, p.bytes[0], count - i);
        if (hit == nullptr) return count;
        i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data);
        if (matchesAt(data + i, p)) return i;
    }
    return count;
}

#ifdef QUIBEX_SCAN_X86
// The candidates of a mask of positions from `base` on, in order.
inline std::size_t firstMatch(const std::uint8_t* data, std::size_t base, std::uint64_t mask,
                              const Pattern& p) {
    while (mask != 0) {
        const std::size_t at = base + static_cast<std::size_t>(__builtin_ctzll(mask));
        if (matchesAt(data + at, p)) return at;
        mask &= mask - 1;
    }
    return SIZE_MAX;
}

std::size_t findSse2(const std::uint8_t* data, std::size_t from, std::size_t count,
                     const Pattern& p) {
    const __m128i first = _mm_set1_epi8(static_cast<char>(p.bytes[0]));
    const __m128i second = _mm_set1_epi8(static_cast<char>(p.bytes[p.anchor]));
    const std::uint8_t* ahead = data + p.anchorDistance;
    std::size_t i = from;
    for (; i + 16 <= count; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ahead + i));
        const auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, second))));
        if (mask != 0)
            if (const std::size_t at = firstMatch(data, i, mask, p); at != SIZE_MAX) return at;
    }
    return findScalar(data, i, count, p);
}

// 64 positions a step: two pairs of 32-byte compares, one test for both.
__attribute__((target("avx2"))) std::size_t findAvx2(const std::uint8_t* data, std::size_t count,
                                                     const Pattern& p) {
    const __m256i first = _mm256_set1_epi8(static_cast<char>(p.bytes[0]));
    const __m256i second = _mm256_set1_epi8(static_cast<char>(p.bytes[p.anchor]));
    const std::uint8_t* ahead = data + p.anchorDistance;
    std::size_t i = 0;
    for (; i + 64 <= count; i += 64) {
        const auto* at = reinterpret_cast<const __m256i*>(data + i);
        const auto* atAhead = reinterpret_cast<const __m256i*>(ahead + i);
        const __m256i low =
            _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(at), first),
                             _mm256_cmpeq_epi8(_mm256_loadu_si256(atAhead), second));
        const __m256i high =
            _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(at + 1), first),
                             _mm256_cmpeq_epi8(_mm256_loadu_si256(atAhead + 1), second));
        const __m256i both = _mm256_or_si256(low, high);
        if (_mm256_testz_si256(both, both)) continue;
        const std::uint64_t mask =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
            (std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(high))} << 32);
        if (const std::size_t hit = firstMatch(data, i, mask, p); hit != SIZE_MAX) return hit;
    }
    return findSse2(data, i, count, p);
}

bool haveAvx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    return avx2;
}
#endif

// The index of the first candidate among data[0, count) that matches;
// count when none does. data holds count + span bytes.
std::size_t findInBlock(const std::uint8_t* data, std::size_t count, const Pattern& p) {
    if (count == 0) return 0;
    if (p.length == 1) {
        const void* hit = std::memchr(data, p.bytes[0], count);
        return hit == nullptr
                   ? count
                   : static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data);
    }
#ifdef QUIBEX_SCAN_X86
    if (haveAvx2()) return findAvx2(data, count, p);
    return findSse2(data, 0, count, p);
#else
    return findScalar(data, 0, count, p);
#endif
}

// A moment's pause in a wait that spins.
inline void pause() {
#ifdef QUIBEX_SCAN_X86
    _mm_pause();
#endif
}

// One page-aligned buffer: `front` bytes for what a block keeps for the
// next, then the block itself.
class ScanBuffer {
  public:
    ScanBuffer(std::size_t front, std::size_t block)
        : front_(front), data_(static_cast<std::uint8_t*>(
                             ::operator new (front + block, std::align_val_t{pageSize}))) {}
    ~ScanBuffer() { ::operator delete (data_, std::align_val_t{pageSize}); }
    ScanBuffer(const ScanBuffer&) = delete;
    ScanBuffer& operator=(const ScanBuffer&) = delete;
    // Where a block is read to; the kept bytes stand just before it.
    std::uint8_t* block() const { return data_ + front_; }

  private:
    std::size_t front_;
    std::uint8_t* data_;
};

std::size_t roundUp(std::size_t n, std::size_t unit) {
    return (n + unit - 1) / unit * unit;
}

// One block as read: its bytes, and where it lies in the file.
struct Block {
    std::uint8_t* data = nullptr;
    std::int64_t offset = 0;
    std::size_t wanted = 0, count = 0;
};

// The blocks from `offset` to the end of the file, one after another.
// Reading inline: each block is read when it is asked for, into one buffer.
class InlineReader {
  public:
    InlineReader(const RomFile& file, std::int64_t offset, std::int64_t end, std::size_t front,
                 std::size_t blockSize)
        : file_(file), offset_(offset), end_(end), blockSize_(blockSize),
          buffer_(front, blockSize) {}
    // The next block, with the `kept` bytes at `keptFrom` (the end of the
    // block before) put just in front of it. No bytes at the end.
    Block next(const std::uint8_t* keptFrom, std::size_t kept) {
        if (kept > 0) std::memmove(buffer_.block() - kept, keptFrom, kept);
        Block b{buffer_.block(), offset_,
                static_cast<std::size_t>(std::min<std::int64_t>(blockSize_, end_ - offset_))};
        // A file that got shorter throws: a scan of missing bytes finds nothing true.
        file_.readInside(toPosition(offset_), std::span(b.data, b.wanted), end_);
        b.count = b.wanted;
        offset_ += static_cast<std::int64_t>(b.count);
        return b;
    }
    // Where the next block starts.
    std::int64_t offset() const { return offset_; }

  private:
    const RomFile& file_;
    std::int64_t offset_, end_;
    std::size_t blockSize_;
    ScanBuffer buffer_;
};

// Reading ahead: a thread of its own reads the next blocks while the one
// before is searched, so the kernel's copy from the page cache and the
// search in memory overlap. A ring of buffers; a block handed out stays
// valid until the one after the next is asked for.
class ReadAhead {
  public:
    ReadAhead(const RomFile& file, std::int64_t offset, std::int64_t end, std::size_t front,
              std::size_t blockSize)
        : file_(file), end_(end), blockSize_(blockSize) {
        for (auto& buffer : buffers_)
            buffer = std::make_unique<ScanBuffer>(front, blockSize);
        // Signals stay with the program's own thread (the terminal's
        // handlers, a resize): the reading thread starts with them blocked.
        sigset_t all, before;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &before);
        try {
            thread_ = std::thread([this, offset] { run(offset); });
        } catch (...) {
            pthread_sigmask(SIG_SETMASK, &before, nullptr);
            throw;
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    ~ReadAhead() {
        stop_.store(true);
        taken_.fetch_add(1);
        taken_.notify_all();
        thread_.join();
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // As InlineReader::next; the block before stays valid until then.
    Block next(const std::uint8_t* keptFrom, std::size_t kept) {
        // The block before the last one handed out is free again.
        if (handedOut_ >= 2) {
            taken_.fetch_add(1);
            taken_.notify_all();
        }
        std::uint64_t state = state_.load();
        // The next block is most often a few microseconds away: a short
        // spin saves the sleep and the wake-up.
        for (int spin = 0; spin < 2000 && (state >> 1) <= handedOut_ && (state & finished) == 0;
             ++spin) {
            pause();
            state = state_.load(std::memory_order_acquire);
        }
        while ((state >> 1) <= handedOut_ && (state & finished) == 0) {
            state_.wait(state);
            state = state_.load();
        }
        if ((state >> 1) <= handedOut_) {
            if (error_) std::rethrow_exception(error_);
            return {};
        }
        const Block b = blocks_[handedOut_ % ring];
        ++handedOut_;
        if (kept > 0) std::memcpy(b.data - kept, keptFrom, kept);
        return b;
    }

  private:
    static constexpr std::size_t ring = 8;

    void finish() {
        state_.fetch_or(finished);
        state_.notify_all();
    }

    void run(std::int64_t offset) {
        for (std::uint64_t i = 0;; ++i) {
            // Waits for a free buffer: those of blocks i - ring + 2 on
            // (the two last handed out) are still in use.
            for (std::uint64_t taken = taken_.load();
                 !stop_.load() && i >= ring && i - ring + 1 > taken; taken = taken_.load())
                taken_.wait(taken);
            if (stop_.load()) return;
            Block& b = blocks_[i % ring];
            b = Block{buffers_[i % ring]->block(), offset,
                      static_cast<std::size_t>(std::min<std::int64_t>(blockSize_, end_ - offset))};
            try {
                file_.readInside(toPosition(offset), std::span(b.data, b.wanted), end_);
                b.count = b.wanted;
            } catch (...) {
                // Handed to the searching thread in place of the block.
                error_ = std::current_exception();
                finish();
                return;
            }
            offset += static_cast<std::int64_t>(b.count);
            state_.fetch_add(2);
            state_.notify_all();
            if (b.count < b.wanted || offset >= end_) {
                finish();
                return;
            }
        }
    }

    const RomFile& file_;
    std::int64_t end_;
    std::size_t blockSize_;
    std::array<std::unique_ptr<ScanBuffer>, ring> buffers_;
    std::array<Block, ring> blocks_{};
    std::exception_ptr error_;
    // Twice the blocks read, plus `finished` once no block comes any more.
    static constexpr std::uint64_t finished = 1;
    std::atomic<std::uint64_t> state_{0};
    std::atomic<std::uint64_t> taken_{0}; // blocks whose buffer is free again
    std::atomic<bool> stop_{false};
    std::uint64_t handedOut_ = 0; // the searching thread's own count
    std::thread thread_;
};

// The first `inlineBytes` read inline, the rest read ahead: a search that
// soon finds its hit (one after another in a listing of every hit) starts
// no thread.
class BlockReader {
  public:
    BlockReader(const RomFile& file, std::int64_t offset, std::int64_t end, std::size_t front,
                std::size_t blockSize, std::int64_t inlineBytes)
        : file_(file), end_(end), front_(front), blockSize_(blockSize),
          aheadFrom_(inlineBytes >= end - offset ? end : offset + inlineBytes),
          inline_(file, offset, end, front, blockSize) {}
    Block next(const std::uint8_t* keptFrom, std::size_t kept) {
        if (!ahead_ && inline_.offset() >= aheadFrom_ && inline_.offset() < end_) {
            try {
                ahead_.emplace(file_, inline_.offset(), end_, front_, blockSize_);
            } catch (const std::system_error&) {
                aheadFrom_ = end_; // no thread to be had: the rest inline
            }
        }
        return ahead_ ? ahead_->next(keptFrom, kept) : inline_.next(keptFrom, kept);
    }

  private:
    const RomFile& file_;
    std::int64_t end_;
    std::size_t front_, blockSize_;
    std::int64_t aheadFrom_;
    InlineReader inline_;
    std::optional<ReadAhead> ahead_;
};

// What the search covers: the pattern, and the candidates from `first`
// to `lastCandidate` (file offsets).
struct Span {
    const Pattern& pattern;
    std::int64_t lastCandidate;
    std::int64_t first;
};

ScanResult searchBlocks(BlockReader& reader, const Span& range, const ScanObserver& observer,
                        const ScanPace& pace) {
    using Outcome = ScanResult::Outcome;
    using Clock = std::chrono::steady_clock;
    const Pattern& pattern = range.pattern;
    const auto span = static_cast<std::int64_t>(pattern.span);
    std::int64_t next = range.first; // the first candidate not yet tried

    bool firstCheck = true;
    std::int64_t checkedAt = next;
    auto checkedTime = Clock::now();
    auto shownTime = checkedTime;
    // A stop request when one is due, then the position when that is due.
    auto stopNow = [&] {
        const auto now = Clock::now();
        if (!firstCheck && next - checkedAt < static_cast<std::int64_t>(pace.stopEvery) &&
            now - checkedTime < pace.stopInterval)
            return false;
        if (observer.stopRequested && observer.stopRequested()) return true;
        if (observer.showPosition && (firstCheck || now - shownTime >= pace.showInterval)) {
            observer.showPosition(toPosition(next));
            shownTime = Clock::now();
        }
        firstCheck = false;
        checkedAt = next;
        checkedTime = Clock::now();
        return false;
    };

    // The bytes the candidates from `next` on still need, at the end of
    // the block before (at most `span` of them).
    const std::uint8_t* keptFrom = nullptr;
    std::size_t kept = 0;
    while (next <= range.lastCandidate) {
        if (stopNow()) return {Outcome::stopped, 0};
        const Block b = reader.next(keptFrom, kept);
        if (b.wanted == 0) break;
        // The kept bytes in front of the block: the buffer holds the file
        // from `start` to `end`.
        std::uint8_t* data = b.data - kept;
        const std::int64_t start = b.offset - static_cast<std::int64_t>(kept);
        const std::int64_t end = b.offset + static_cast<std::int64_t>(b.count);
        // Every candidate before `until` has all its compared bytes here.
        const std::int64_t until = std::min(end - span, range.lastCandidate + 1);
        // In steps, so that a slow search (many candidates) still turns
        // to the observer in time.
        while (next < until) {
            const std::int64_t stepEnd = std::min(until, next + searchStep);
            const auto count = static_cast<std::size_t>(stepEnd - next);
            const std::size_t at = findInBlock(data + (next - start), count, pattern);
            if (at < count)
                return {Outcome::found, toPosition(next + static_cast<std::int64_t>(at))};
            next = stepEnd;
            if (next < until && stopNow()) return {Outcome::stopped, 0};
        }
        // Done, or the file got shorter while it was read.
        if (next > range.lastCandidate || b.count < b.wanted) break;
        kept = static_cast<std::size_t>(end - next);
        keptFrom = data + (next - start);
    }
    return {Outcome::notFound, 0};
}

} // namespace

ScanResult scanForward(const RomFile& file, FilePosition findPosition,
                       std::span<const std::uint8_t> searchBytes, int stride,
                       const ScanObserver& observer, const ScanPace& pace) {
    using Outcome = ScanResult::Outcome;
    const std::int64_t fileLength = file.length();
    if (findPosition > fileLength - 1 || searchBytes.empty()) return {Outcome::notFound, 0};

    Pattern pattern{};
    pattern.bytes = searchBytes.data();
    pattern.length = searchBytes.size();
    pattern.stride = static_cast<std::size_t>(std::max(stride, 1));
    pattern.span = (pattern.length - 1) * pattern.stride;
    pattern.anchor = pattern.length > 1 ? chooseAnchor(searchBytes) : 0;
    pattern.anchorDistance = pattern.anchor * pattern.stride;

    // File offsets (0-based) from here on. The last candidate has every
    // compared byte inside the file.
    const std::int64_t lastCandidate = fileLength - 1 - static_cast<std::int64_t>(pattern.span);
    const std::int64_t first = toOffset(std::max<FilePosition>(findPosition, 1));
    if (first > lastCandidate) return {Outcome::notFound, 0};

    const std::size_t blockSize = std::max<std::size_t>(pace.blockSize, 1);
    // Whole pages are read at page offsets; other block sizes (tests) as
    // they come.
    const std::int64_t alignment = blockSize % pageSize == 0 ? std::int64_t{pageSize} : 1;
    const std::int64_t readFrom = first / alignment * alignment;
    const std::size_t front = roundUp(pattern.span, pageSize);
    const Span range{pattern, lastCandidate, first};
    BlockReader reader(file, readFrom, fileLength, front, blockSize, pace.readAheadFrom);
    return searchBlocks(reader, range, observer, pace);
}

} // namespace quibex
