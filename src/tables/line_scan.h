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

// Where each line of a file starts, so a byte offset can be told as a line.
class LineIndex {
  public:
    explicit LineIndex(std::string_view text) {
        starts_.push_back(0);
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            if (text[i] == '\r' || text[i] == '\n') starts_.push_back(i + 1);
        }
    }
    // 1-based.
    std::size_t lineOf(std::size_t offset) const {
        return static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), offset) -
                                        starts_.begin());
    }
    std::size_t startOf(std::size_t line) const { return starts_[line - 1]; }

  private:
    std::vector<std::size_t> starts_;
};

} // namespace quibex
