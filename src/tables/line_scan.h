// line_scan.h: finding line ends in a table file's text, eight bytes at a
// time where the lines are long enough.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quibex {

// The first CR or LF at or after `p`, or `end`.
inline const char* findLineEnd(const char* p, const char* end) {
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        const std::uint64_t lf = w ^ (ones * '\n'), cr = w ^ (ones * '\r');
        // A high bit for each byte that is 00 in `lf` or `cr`; the lowest
        // one is exact, which is the one taken.
        const std::uint64_t hit = ((lf - ones) & ~lf & highs) | ((cr - ones) & ~cr & highs);
        if (hit != 0) return p + (__builtin_ctzll(hit) >> 3);
        p += 8;
    }
    while (p < end && *p != '\n' && *p != '\r')
        ++p;
    return p;
}

// The CR and LF bytes of a text, found 64 bytes at a time: where lines are
// short, a search per line would stop after a few bytes each time.
class LineEnds {
  public:
    explicit LineEnds(std::string_view text) : text_(text) {}

    // The offset of the first CR or LF at or after `from`, or the size of
    // the text.
    std::size_t next(std::size_t from) {
        while (from < text_.size()) {
            const std::size_t block = from & ~std::size_t{63};
            if (block != block_) load(block);
            const std::uint64_t ahead = mask_ >> (from & 63);
            if (ahead != 0) return from + static_cast<std::size_t>(__builtin_ctzll(ahead));
            from = block + 64;
        }
        return text_.size();
    }

  private:
    // Bit i of the mask: byte block + i is a CR or an LF.
    void load(std::size_t block) {
        block_ = block;
        const std::size_t n = std::min<std::size_t>(64, text_.size() - block);
        const char* p = text_.data() + block;
        if (n < 64) {
            mask_ = 0;
            for (std::size_t i = 0; i < n; ++i)
                if (p[i] == '\n' || p[i] == '\r') mask_ |= std::uint64_t{1} << i;
            return;
        }
#if defined(__SSE2__)
        const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
        std::uint64_t mask = 0;
        for (int i = 0; i < 4; ++i) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
            const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr));
            mask |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(hit))} << (16 * i);
        }
        mask_ = mask;
#else
        std::uint64_t mask = 0;
        for (std::size_t i = 0; i < 64; ++i)
            if (p[i] == '\n' || p[i] == '\r') mask |= std::uint64_t{1} << i;
        mask_ = mask;
#endif
    }

    std::string_view text_;
    std::size_t block_ = ~std::size_t{0};
    std::uint64_t mask_ = 0;
};

// The bytes that end a line: an LF, or a CR that no LF follows (the CR of
// a CR LF is part of the one line end).
inline bool endsLine(std::string_view text, std::size_t i) {
    return text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
}

// The bits set in `x`, in a few steps inline (without the processor's own
// instruction, which a build for every x86-64 may not use, it is a call).
inline int bitCount(std::uint64_t x) {
    x -= (x >> 1) & 0x5555555555555555ull;
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<int>((x * 0x0101010101010101ull) >> 56);
}

// How many lines end in bytes [from, to) of `text`: CR, LF and CR LF each
// end one line.
inline std::size_t countLineEnds(std::string_view text, std::size_t from, std::size_t to) {
    std::size_t count = 0;
    std::size_t i = from;
#if defined(__SSE2__)
    // 64 bytes at a time while the byte after them can be looked at.
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    while (i + 64 <= to && i + 64 < text.size()) {
        std::uint64_t lfs = 0, crs = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i v =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + 16 * k));
            lfs |=
                std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)))}
                << (16 * k);
            crs |=
                std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)))}
                << (16 * k);
        }
        const std::uint64_t lfAfter = lfs >> 1 | std::uint64_t{text[i + 64] == '\n'} << 63;
        count += static_cast<std::size_t>(bitCount(lfs | (crs & ~lfAfter)));
        i += 64;
    }
#endif
    for (; i < to; ++i)
        if (endsLine(text, i)) ++count;
    return count;
}

// Where each line of a file starts, so a byte offset can be told as a line
// and a line found by its number. It keeps how many lines end before each
// block of 512 bytes, and counts the rest of a block when asked: a tenth of
// the memory of every line start, for a file of short lines. The text must
// outlive the index. A table file is at most 64 MiB: its counts take 32 bits.
class LineIndex {
  public:
    // `passed`, when given, is told every 64 KiB how far the count has read.
    template <class Passed> LineIndex(std::string_view text, Passed passed) : text_(text) {
        before_.reserve(text.size() / blockBytes + 1);
        std::uint32_t ends = 0;
        for (std::size_t block = 0; block <= text.size(); block += blockBytes) {
            before_.push_back(ends);
            const std::size_t end = std::min(text.size(), block + blockBytes);
            ends += static_cast<std::uint32_t>(countLineEnds(text, block, end));
            if ((block + blockBytes) % (std::size_t{64} << 10) == 0) passed(end);
        }
    }
    explicit LineIndex(std::string_view text) : LineIndex(text, [](std::size_t) {}) {}
    // An index made as a reader goes through the text, while the bytes it
    // has read are at hand: extendTo() with offsets that only grow, then
    // finish(), before the index is used.
    struct Growing {};
    LineIndex(std::string_view text, Growing) : text_(text) {
        before_.reserve(text.size() / blockBytes + 1);
    }
    // The reader is at `offset`: the blocks before it are counted.
    void extendTo(std::size_t offset) {
        while (counted_ <= text_.size() && counted_ + blockBytes <= offset)
            countBlock();
    }
    void finish() {
        while (counted_ <= text_.size())
            countBlock();
    }
    // 1-based.
    std::size_t lineOf(std::size_t offset) const {
        offset = std::min(offset, text_.size());
        const std::size_t block = offset / blockBytes;
        return 1 + before_[block] + countLineEnds(text_, block * blockBytes, offset);
    }
    // Where a line starts; the end of the text for a line past the last.
    std::size_t startOf(std::size_t line) const {
        if (line <= 1) return 0;
        const std::size_t ends = line - 1; // the line starts after this many line ends
        const auto after = std::lower_bound(before_.begin(), before_.end(), ends);
        const std::size_t block = static_cast<std::size_t>(after - before_.begin()) - 1;
        std::size_t seen = before_[block];
        std::size_t i = block * blockBytes;
        // Whole stretches of 64 bytes that end fewer lines than are left.
        while (i + 64 <= text_.size()) {
            const std::size_t here = countLineEnds(text_, i, i + 64);
            if (seen + here >= ends) break;
            seen += here;
            i += 64;
        }
        for (; i < text_.size(); ++i)
            if (endsLine(text_, i) && ++seen == ends) return i + 1;
        return text_.size();
    }

  private:
    void countBlock() {
        before_.push_back(ends_);
        const std::size_t end = std::min(text_.size(), counted_ + blockBytes);
        ends_ += static_cast<std::uint32_t>(countLineEnds(text_, counted_, end));
        counted_ += blockBytes;
    }

    static constexpr std::size_t blockBytes = 512;
    std::string_view text_;
    std::vector<std::uint32_t> before_; // line ends before byte k * blockBytes
    // While a growing index is made: the line ends before byte `counted_`,
    // the start of the next block to count.
    std::uint32_t ends_ = 0;
    std::size_t counted_ = 0;
};

// The lines of a file's pairs, by their place in the table's list, for the
// warnings made after their texts were moved out of the file's text. The
// pairs come in runs on lines one after another, as most of a table is:
// each run keeps its first pair and where that pair's text lies.
class PairLines {
  public:
    void clear() { runs_.clear(); }
    // Pair `pair`, whose text starts at `textOffset`, begins a run.
    void startRun(std::uint32_t pair, std::size_t textOffset) {
        runs_.push_back({pair, static_cast<std::uint32_t>(textOffset)});
    }
    // The line of pair `pair`'s text.
    std::size_t lineOf(std::uint32_t pair, const LineIndex& lines) const {
        const auto after =
            std::upper_bound(runs_.begin(), runs_.end(), pair,
                             [](std::uint32_t p, const Run& r) { return p < r.first; });
        const Run& run = *(after - 1);
        return lines.lineOf(run.textOffset) + (pair - run.first);
    }

  private:
    struct Run {
        std::uint32_t first;      // the first pair of the run
        std::uint32_t textOffset; // where its text starts in the file's text
    };
    std::vector<Run> runs_;
};

} // namespace quibex
