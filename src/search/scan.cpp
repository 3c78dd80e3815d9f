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
#include <cstring>
#include <new>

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

// One page-aligned buffer for the whole scan: `front` bytes for what a
// block keeps for the next, then the block itself.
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

} // namespace

ScanResult scanForward(const RomFile& file, FilePosition findPosition,
                       std::span<const std::uint8_t> searchBytes, int stride,
                       const ScanObserver& observer, const ScanPace& pace) {
    using Outcome = ScanResult::Outcome;
    using Clock = std::chrono::steady_clock;
    const std::int64_t fileLength = file.length();
    if (findPosition > fileLength - 1 || searchBytes.empty()) return {Outcome::notFound, 0};

    Pattern pattern{};
    pattern.bytes = searchBytes.data();
    pattern.length = searchBytes.size();
    pattern.stride = static_cast<std::size_t>(std::max(stride, 1));
    pattern.span = (pattern.length - 1) * pattern.stride;
    pattern.anchor = pattern.length > 1 ? chooseAnchor(searchBytes) : 0;
    pattern.anchorDistance = pattern.anchor * pattern.stride;
    const auto span = static_cast<std::int64_t>(pattern.span);

    // File offsets (0-based) from here on. `next` is the first candidate
    // not yet tried; the last one has every compared byte inside the file.
    const std::int64_t lastCandidate = fileLength - 1 - span;
    std::int64_t next = toOffset(std::max<FilePosition>(findPosition, 1));
    if (next > lastCandidate) return {Outcome::notFound, 0};

    const std::size_t blockSize = std::max<std::size_t>(pace.blockSize, 1);
    // Whole pages are read at page offsets; other block sizes (tests) as
    // they come.
    const std::int64_t alignment = blockSize % pageSize == 0 ? std::int64_t{pageSize} : 1;
    ScanBuffer buffer(roundUp(pattern.span, pageSize), blockSize);
    std::int64_t readOffset = next / alignment * alignment;
    std::size_t kept = 0; // bytes before buffer.block(): file offsets from readOffset - kept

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

    while (next <= lastCandidate && readOffset < fileLength) {
        if (stopNow()) return {Outcome::stopped, 0};
        const auto want =
            static_cast<std::size_t>(std::min<std::int64_t>(blockSize, fileLength - readOffset));
        const std::size_t got = file.readAvailable(toPosition(readOffset),
                                                   std::span<std::uint8_t>(buffer.block(), want));
        // The buffer holds the file from `start` to `end`.
        const std::uint8_t* data = buffer.block() - kept;
        const std::int64_t start = readOffset - static_cast<std::int64_t>(kept);
        const std::int64_t end = readOffset + static_cast<std::int64_t>(got);
        // Every candidate before `until` has all its compared bytes here.
        const std::int64_t until = std::min(end - span, lastCandidate + 1);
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
        if (next > lastCandidate || got < want) break;
        // What the candidates from `next` on still need (at most `span`
        // bytes) goes in front of the next block.
        kept = static_cast<std::size_t>(end - next);
        std::memmove(buffer.block() - kept, data + (next - start), kept);
        readOffset = end;
    }
    return {Outcome::notFound, 0};
}

} // namespace quibex
