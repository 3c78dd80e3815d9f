// scan.cpp: the forward scan. The file is read block after block into one
// buffer, each byte once; the last bytes of a block that a candidate near
// its end still needs are kept in front of the next block. In memory the
// candidates are found with vector compares of two bytes of the pattern at
// once (the first one and a second, anchor byte), so a common first byte
// does not slow the scan down; only those candidates are compared in full.
#include "search/scan.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUIBEX_SCAN_X86 1
#endif

namespace quibex {
namespace {

// Candidates searched between two looks at the clock.
constexpr std::size_t clockStep = std::size_t{256} << 10;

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
std::size_t findSse2(const std::uint8_t* data, std::size_t count, const Pattern& p) {
    const __m128i first = _mm_set1_epi8(static_cast<char>(p.bytes[0]));
    const __m128i second = _mm_set1_epi8(static_cast<char>(p.bytes[p.anchor]));
    const std::uint8_t* ahead = data + p.anchorDistance;
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ahead + i));
        unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, second))));
        while (mask != 0) {
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
            if (matchesAt(data + at, p)) return at;
            mask &= mask - 1;
        }
    }
    return findScalar(data, i, count, p);
}
#endif

// The index of the first candidate among data[0, count) that matches;
// count when none does. data holds count + span bytes.
std::size_t findInBlock(const std::uint8_t* data, std::size_t count, const Pattern& p) {
    if (p.length == 1) {
        const void* hit = std::memchr(data, p.bytes[0], count);
        return hit == nullptr
                   ? count
                   : static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data);
    }
#ifdef QUIBEX_SCAN_X86
    return findSse2(data, count, p);
#else
    return findScalar(data, 0, count, p);
#endif
}

} // namespace

ScanResult scanForward(const RomFile& file, FilePosition findPosition,
                       std::span<const std::uint8_t> searchBytes, int stride,
                       const ScanObserver& observer, std::size_t blockSize) {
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
    blockSize = std::max<std::size_t>(blockSize, 1);

    const auto span = static_cast<std::int64_t>(pattern.span);
    // The last position at which every compared byte is still inside the file.
    const FilePosition lastCandidate = fileLength - span;
    FilePosition position = std::max<FilePosition>(findPosition, 1);

    auto lastReport = Clock::now();
    auto report = [&](FilePosition reached) {
        if (observer.stopRequested && observer.stopRequested()) return true;
        if (observer.showPosition) observer.showPosition(reached);
        lastReport = Clock::now();
        return false;
    };

    std::vector<std::uint8_t> buffer;
    std::size_t kept = 0; // bytes at the front of buffer already read: positions from `position` on
    while (position <= lastCandidate) {
        if (report(position)) return {Outcome::stopped, 0};
        const auto available = static_cast<std::uint64_t>(fileLength - position + 1);
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(blockSize + pattern.span, available));
        if (buffer.size() < want) buffer.resize(want);
        file.read(position + static_cast<std::int64_t>(kept),
                  std::span<std::uint8_t>(buffer.data() + kept, want - kept));
        // Every candidate here has all its compared bytes in the buffer:
        // want stops at the end of the file, so this also stops at lastCandidate.
        const std::size_t count = want - pattern.span;
        for (std::size_t from = 0; from < count; from += clockStep) {
            const std::size_t step = std::min(clockStep, count - from);
            const std::size_t at = findInBlock(buffer.data() + from, step, pattern);
            if (at < step) return {Outcome::found, position + static_cast<std::int64_t>(from + at)};
            if (from + step < count && Clock::now() - lastReport >= scanReportInterval &&
                report(position + static_cast<std::int64_t>(from + step)))
                return {Outcome::stopped, 0};
        }
        std::memmove(buffer.data(), buffer.data() + count, pattern.span);
        kept = pattern.span;
        position += static_cast<std::int64_t>(count);
    }
    return {Outcome::notFound, 0};
}

} // namespace quibex
