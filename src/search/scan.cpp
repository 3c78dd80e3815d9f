// scan.cpp: the forward scan. The file is read block after block into one
// buffer, each byte once; the last bytes of a block that a candidate near
// its end still needs are kept in front of the next block. In memory the
// candidates are found with vector compares of two bytes of the pattern at
// once (the two rarest in the first bytes the scan meets), so a common byte
// (a fill byte, a first letter met everywhere) does not slow the scan down;
// only those candidates are compared in full.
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
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUIBEX_SCAN_X86 1
#endif

namespace quibex {
namespace {

constexpr std::size_t pageSize = 4096;
// Positions searched in memory between two looks at the clock.
constexpr std::int64_t searchStep = std::int64_t{64} << 10;
// Bytes looked at to choose the pattern's two rarest bytes.
constexpr std::size_t filterSample = std::size_t{16} << 10;

struct Pattern {
    const std::uint8_t* bytes;
    std::size_t length;
    std::size_t stride;
    std::size_t span; // distance from the first to the last compared byte
    // The two bytes the vector compare tests at every position, and their
    // distances from the position.
    std::size_t lead, anchor;
    std::size_t leadDistance, anchorDistance;
};

// The two bytes of the pattern that are rarest in `sample` (bytes of the
// file where the scan starts), so that they rule out most positions
// whatever the file is full of: fill bytes, a common letter, a code that
// every line begins with. Among equals the later ones.
void chooseFilter(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> sample,
                  std::size_t& lead, std::size_t& anchor) {
    std::array<std::uint32_t, 256> seen{};
    for (const std::uint8_t b : sample)
        ++seen[b];
    auto cost = [&](std::size_t k) { return seen[bytes[k]]; };
    lead = bytes.size() - 1;
    for (std::size_t k = bytes.size() - 1; k-- > 0;)
        if (cost(k) < cost(lead)) lead = k;
    anchor = lead == bytes.size() - 1 ? lead - 1 : bytes.size() - 1;
    for (std::size_t k = bytes.size(); k-- > 0;)
        if (k != lead && cost(k) < cost(anchor)) anchor = k;
}

bool matchesAt(const std::uint8_t* at, const Pattern& p) {
    if (p.stride == 1) return std::memcmp(at, p.bytes, p.length) == 0;
    for (std::size_t k = 0; k < p.length; ++k)
        if (at[k * p.stride] != p.bytes[k]) return false;
    return true;
}

std::size_t findScalar(const std::uint8_t* data, std::size_t from, std::size_t count,
                       const Pattern& p) {
    const std::uint8_t* lead = data + p.leadDistance;
    for (std::size_t i = from; i < count; ++i) {
        const void* hit = std::memchr(lead + i, p.bytes[p.lead], count - i);
        if (hit == nullptr) return count;
        i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - lead);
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
    const __m128i first = _mm_set1_epi8(static_cast<char>(p.bytes[p.lead]));
    const __m128i second = _mm_set1_epi8(static_cast<char>(p.bytes[p.anchor]));
    const std::uint8_t* lead = data + p.leadDistance;
    const std::uint8_t* ahead = data + p.anchorDistance;
    std::size_t i = from;
    for (; i + 16 <= count; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lead + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ahead + i));
        const auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, second))));
        if (mask != 0)
            if (const std::size_t at = firstMatch(data, i, mask, p); at != SIZE_MAX) return at;
    }
    return findScalar(data, i, count, p);
}

// 128 positions a step: four pairs of 32-byte compares, one test for all;
// a step with a candidate is looked at in masks of 64 positions.
__attribute__((target("avx2"))) std::size_t findAvx2(const std::uint8_t* data, std::size_t count,
                                                     const Pattern& p) {
    const __m256i first = _mm256_set1_epi8(static_cast<char>(p.bytes[p.lead]));
    const __m256i second = _mm256_set1_epi8(static_cast<char>(p.bytes[p.anchor]));
    const std::uint8_t* lead = data + p.leadDistance;
    const std::uint8_t* ahead = data + p.anchorDistance;
    // The positions of 32 from `i` whose two bytes both fit.
#define QUIBEX_BOTH(i)                                                                             \
    _mm256_and_si256(                                                                              \
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(lead + (i))),        \
                          first),                                                                  \
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ahead + (i))),       \
                          second))
#define QUIBEX_MASK64(low, high)                                                                   \
    (static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |                                       \
     (std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(high))} << 32))
    std::size_t i = 0;
    for (; i + 128 <= count; i += 128) {
        const __m256i a = QUIBEX_BOTH(i), b = QUIBEX_BOTH(i + 32), c = QUIBEX_BOTH(i + 64),
                      d = QUIBEX_BOTH(i + 96);
        const __m256i any = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
        if (_mm256_testz_si256(any, any)) continue;
        if (const std::size_t hit = firstMatch(data, i, QUIBEX_MASK64(a, b), p); hit != SIZE_MAX)
            return hit;
        if (const std::size_t hit = firstMatch(data, i + 64, QUIBEX_MASK64(c, d), p);
            hit != SIZE_MAX)
            return hit;
    }
    for (; i + 64 <= count; i += 64) {
        const __m256i a = QUIBEX_BOTH(i), b = QUIBEX_BOTH(i + 32);
        if (const std::size_t hit = firstMatch(data, i, QUIBEX_MASK64(a, b), p); hit != SIZE_MAX)
            return hit;
    }
#undef QUIBEX_BOTH
#undef QUIBEX_MASK64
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

// The blocks from `offset` to the end of the file, one after another, each
// read when it is asked for into one buffer by the searching thread itself.
// (A second thread that only read ahead, handing each block over, cost
// more in the hand-off than its overlap saved; see SharedScan.)
class BlockReader {
  public:
    BlockReader(const RomFile& file, std::int64_t offset, std::int64_t end, std::size_t front,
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

// What the search covers: the pattern, and the candidates from `first`
// to `lastCandidate` (file offsets).
struct Span {
    const Pattern& pattern;
    std::int64_t lastCandidate;
    std::int64_t first;
};

// When the observer is due: a stop request checked every so many bytes or
// so much time, and the position shown every so often.
struct Pacer {
    using Clock = std::chrono::steady_clock;
    const ScanObserver& observer;
    const ScanPace& pace;
    std::int64_t checkedAt;
    bool firstCheck = true;
    Clock::time_point checkedTime = Clock::now(), shownTime = checkedTime;

    bool stopNow(std::int64_t next) {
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
    }
};

// The candidates from `first` to `lastCandidate` (file offsets), each with
// `spanBytes` bytes after it, block after block in order, searched in
// memory by `find(data, count, offset)`: the index of the first hit among
// data[0, count) (at file offsets from `offset` on), or count.
template <class Find>
ScanResult searchBlocksWith(BlockReader& reader, std::size_t spanBytes, std::int64_t first,
                            std::int64_t lastCandidate, const Find& find,
                            const ScanObserver& observer, const ScanPace& pace) {
    using Outcome = ScanResult::Outcome;
    const auto span = static_cast<std::int64_t>(spanBytes);
    std::int64_t next = first; // the first candidate not yet tried

    Pacer pacer{observer, pace, next};
    auto stopNow = [&] { return pacer.stopNow(next); };

    // The bytes the candidates from `next` on still need, at the end of
    // the block before (at most `span` of them).
    const std::uint8_t* keptFrom = nullptr;
    std::size_t kept = 0;
    while (next <= lastCandidate) {
        if (stopNow()) return {Outcome::stopped, 0};
        const Block b = reader.next(keptFrom, kept);
        if (b.wanted == 0) break;
        // The kept bytes in front of the block: the buffer holds the file
        // from `start` to `end`.
        std::uint8_t* data = b.data - kept;
        const std::int64_t start = b.offset - static_cast<std::int64_t>(kept);
        const std::int64_t end = b.offset + static_cast<std::int64_t>(b.count);
        // Every candidate before `until` has all its compared bytes here.
        const std::int64_t until = std::min(end - span, lastCandidate + 1);
        // In steps, so that a slow search (many candidates) still turns
        // to the observer in time.
        while (next < until) {
            const std::int64_t stepEnd = std::min(until, next + searchStep);
            const auto count = static_cast<std::size_t>(stepEnd - next);
            const std::size_t at = find(data + (next - start), count, next);
            if (at < count)
                return {Outcome::found, toPosition(next + static_cast<std::int64_t>(at))};
            next = stepEnd;
            if (next < until && stopNow()) return {Outcome::stopped, 0};
        }
        // Done, or the file got shorter while it was read.
        if (next > lastCandidate || b.count < b.wanted) break;
        kept = static_cast<std::size_t>(end - next);
        keptFrom = data + (next - start);
    }
    return {Outcome::notFound, 0};
}

ScanResult searchBlocks(BlockReader& reader, const Span& range, const ScanObserver& observer,
                        const ScanPace& pace) {
    return searchBlocksWith(
        reader, range.pattern.span, range.first, range.lastCandidate,
        [&range](const std::uint8_t* data, std::size_t count, std::int64_t) {
            return findInBlock(data, count, range.pattern);
        },
        observer, pace);
}

// The processors this process may run on.
int allowedProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return CPU_COUNT(&set);
}

// The candidates from `range.first` on shared between this thread and a
// second one, in blocks of candidates that each thread takes in turn from
// one counter and searches whole: it reads the block's bytes (and the
// pattern's span after them) into a buffer of its own. The result is that
// of the first block, in file order, that has a hit or failed to be read
// (the file got shorter while it was read, say); every block before it was
// searched. Only this thread turns to the observer.
class SharedScan {
  public:
    SharedScan(const RomFile& file, std::int64_t fileLength, const Span& range,
               std::size_t blockSize)
        : file_(file), fileEnd_(fileLength), range_(range), blockSize_(blockSize),
          blocks_(static_cast<std::size_t>(
              (range.lastCandidate + 1 - range.first + static_cast<std::int64_t>(blockSize) - 1) /
              static_cast<std::int64_t>(blockSize))),
          results_(blocks_), firstEvent_(blocks_) {}

    ScanResult run(const ScanObserver& observer, const ScanPace& pace) {
        using Outcome = ScanResult::Outcome;
        std::optional<std::thread> helper;
        {
            // Signals stay with the program's own thread (the terminal's
            // handlers, a resize): the second thread starts with them
            // blocked.
            sigset_t all, before;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, &before);
            try {
                helper.emplace([this, yields = pace.helperYields] {
                    // The least claim on a processor: where none is free,
                    // the searching thread (which turns to Esc) keeps the
                    // one they share, and the second thread searches only
                    // while it waits; a free processor it has whole.
                    if (yields) ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
                    work(nullptr);
                });
            } catch (const std::system_error&) {
                // No thread to be had: this one searches every block.
            }
            pthread_sigmask(SIG_SETMASK, &before, nullptr);
        }
        Pacer pacer{observer, pace, range_.first};
        // The first look comes before any block, as in the one-thread scan:
        // the other thread may take every block before this one takes any.
        const bool stopped = pacer.stopNow(range_.first) || work(&pacer);
        // The other thread ends its block (every block before the first
        // event must be searched whole), unless the scan was stopped.
        if (stopped) abandon_.store(true);
        if (helper) helper->join();
        if (stopped) return {Outcome::stopped, 0};
        for (std::size_t k = 0; k < blocks_ && k <= firstEvent_.load(); ++k) {
            const Result& r = results_[k];
            if (r.error) std::rethrow_exception(r.error);
            if (r.hit >= 0) return {Outcome::found, toPosition(r.hit)};
        }
        return {Outcome::notFound, 0};
    }

  private:
    struct Result {
        std::int64_t hit = -1; // file offset
        std::exception_ptr error;
    };


    // Takes and searches blocks until none is left before the first event;
    // true when the observer asked to stop (this thread only).
    bool work(Pacer* pacer) {
        const Pattern& pattern = range_.pattern;
        const auto span = static_cast<std::int64_t>(pattern.span);
        const std::int64_t alignment =
            blockSize_ % pageSize == 0 ? static_cast<std::int64_t>(pageSize) : 1;
        // Room for the bytes before the first candidate (up to a page, for
        // aligned reads), the block and the span after it.
        ScanBuffer buffer(0, roundUp(blockSize_ + pattern.span + pageSize, pageSize));
        for (;;) {
            const std::size_t k = next_.fetch_add(1);
            if (k >= blocks_ || k > firstEvent_.load() || abandon_.load()) return false;
            std::int64_t next = range_.first + static_cast<std::int64_t>(k * blockSize_);
            const std::int64_t last =
                std::min(range_.lastCandidate, next + static_cast<std::int64_t>(blockSize_) - 1);
            if (pacer != nullptr && pacer->stopNow(next)) return true;
            Result& r = results_[k];
            try {
                const std::int64_t start = next / alignment * alignment;
                const auto wanted = static_cast<std::size_t>(last + span + 1 - start);
                file_.readInside(toPosition(start), std::span(buffer.block(), wanted), fileEnd_);
                const std::int64_t until =
                    std::min(start + static_cast<std::int64_t>(wanted) - span, last + 1);
                while (next < until && r.hit < 0) {
                    const std::int64_t stepEnd = std::min(until, next + searchStep);
                    const auto n = static_cast<std::size_t>(stepEnd - next);
                    const std::size_t at = findInBlock(buffer.block() + (next - start), n, pattern);
                    if (at < n) r.hit = next + static_cast<std::int64_t>(at);
                    next = stepEnd;
                    if (r.hit < 0 && next < until) {
                        if (pacer != nullptr && pacer->stopNow(next)) return true;
                        if (abandon_.load()) return false;
                    }
                }
            } catch (...) {
                r.error = std::current_exception();
            }
            if (r.hit >= 0 || r.error) {
                std::size_t seen = firstEvent_.load();
                while (k < seen && !firstEvent_.compare_exchange_weak(seen, k)) {
                }
            }
        }
    }

    const RomFile& file_;
    std::int64_t fileEnd_; // the length the file had when the scan began
    const Span& range_;
    std::size_t blockSize_;
    std::size_t blocks_;
    std::vector<Result> results_;
    std::atomic<std::size_t> next_{0};
    // The first block with a hit, a short read or an error; blocks_: none.
    std::atomic<std::size_t> firstEvent_;
    std::atomic<bool> abandon_{false};
};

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

    // File offsets (0-based) from here on. The last candidate has every
    // compared byte inside the file.
    const std::int64_t lastCandidate = fileLength - 1 - static_cast<std::int64_t>(pattern.span);
    const std::int64_t first = toOffset(std::max<FilePosition>(findPosition, 1));
    if (first > lastCandidate) return {Outcome::notFound, 0};
    if (pattern.length > 1) {
        // A few pages of the file where the scan starts tell which bytes
        // are rare in it.
        std::array<std::uint8_t, filterSample> sample;
        const std::size_t sampled =
            file.readAvailable(toPosition(first), std::span(sample.data(), sample.size()));
        chooseFilter(searchBytes, std::span(sample.data(), sampled), pattern.lead, pattern.anchor);
    }
    pattern.leadDistance = pattern.lead * pattern.stride;
    pattern.anchorDistance = pattern.anchor * pattern.stride;

    const std::size_t blockSize = std::max<std::size_t>(pace.blockSize, 1);
    // Whole pages are read at page offsets; other block sizes (tests) as
    // they come.
    const std::int64_t alignment = blockSize % pageSize == 0 ? std::int64_t{pageSize} : 1;
    const std::int64_t readFrom = first / alignment * alignment;
    const std::size_t front = roundUp(pattern.span, pageSize);
    // The first positions block by block, so that a hit close at hand
    // (one listing after another) starts no thread; the rest shared.
    const std::int64_t sharedFrom = first + std::max<std::int64_t>(pace.sharedFrom, 0);
    const bool share = sharedFrom <= lastCandidate && allowedProcessors() >= 2;
    const Span range{pattern, share ? sharedFrom - 1 : lastCandidate, first};
    if (range.first <= range.lastCandidate) {
        BlockReader reader(file, readFrom, fileLength, front, blockSize);
        const ScanResult r = searchBlocks(reader, range, observer, pace);
        if (!share || r.outcome != Outcome::notFound) return r;
    }
    const Span rest{pattern, lastCandidate, sharedFrom};
    return SharedScan(file, fileLength, rest, blockSize).run(observer, pace);
}

ScanResult scanBlocks(const RomFile& file, FilePosition from, const BlockSearch& search,
                      const ScanObserver& observer, const ScanPace& pace) {
    // The blocks are searched in order by this thread alone, so that a
    // search that notes every hit hears of them in file order.
    const std::int64_t fileLength = file.length();
    const std::int64_t lastCandidate = fileLength - 1 - static_cast<std::int64_t>(search.span);
    const std::int64_t first = toOffset(std::max<FilePosition>(from, 1));
    if (first > lastCandidate) return {ScanResult::Outcome::notFound, 0};
    const std::size_t blockSize = std::max<std::size_t>(pace.blockSize, 1);
    const std::int64_t alignment = blockSize % pageSize == 0 ? std::int64_t{pageSize} : 1;
    BlockReader reader(file, first / alignment * alignment, fileLength,
                       roundUp(search.span, pageSize), blockSize);
    return searchBlocksWith(reader, search.span, first, lastCandidate, search.find, observer,
                            pace);
}

} // namespace quibex
