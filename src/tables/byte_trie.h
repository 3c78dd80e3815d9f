// byte_trie.h: the keys of a table's entries of two bytes or more (the
// pairs with keys of hex digits and the long entries) as one trie of
// bytes, to find the keys at a position in as many steps as they have
// bytes. The modern decoder finds the longest long entry through it, the
// compact encoder the keys decoding would read back. Node 0 is the root;
// 0 as a child means none. A node's children are bytes side by side in
// one array, eight compared at a time; the root and nodes of many children
// look a byte up in a table of 256.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

namespace quibex {

struct LongEntry;
struct PairEntry;

class ByteTrie {
  public:
    // The trie of these entries' keys (pairs of hex digits only).
    ByteTrie(const std::vector<PairEntry>& pairs, const std::vector<LongEntry>& longEntries);
    ByteTrie() = default;

    // The child of `node` by `b`, or 0.
    std::uint32_t next(std::uint32_t node, std::uint8_t b) const {
        if (node == 0) return root_[b];
        const Flat& f = flat_[node];
        if (f.dense >= 0) return dense_[static_cast<std::size_t>(f.dense)][b];
        // Up to 16 children: the first of their bytes equal to b, eight at
        // a time (the lowest zero byte of x is found exactly).
        const std::uint8_t* bytes = childByte_.data() + f.start;
        const std::uint64_t spread = 0x0101010101010101ull * b;
        for (std::uint32_t base = 0; base < f.count; base += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes + base, sizeof word);
            const std::uint64_t x = word ^ spread;
            const std::uint64_t zero = (x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull;
            if (zero != 0) {
                const auto i = base + static_cast<std::uint32_t>(std::countr_zero(zero) / 8);
                return i < f.count ? childNode_[f.start + i] : 0;
            }
        }
        return 0;
    }

    std::size_t size() const { return flat_.size(); }
    bool hasChildren(std::uint32_t node) const { return flat_[node].count != 0; }
    template <typename F> void forEachChild(std::uint32_t node, F&& f) const {
        const Flat& n = flat_[node];
        for (std::uint32_t i = 0; i < n.count; ++i)
            f(childByte_[n.start + i], childNode_[n.start + i]);
    }
    // The long entry whose key ends at `node` (the earliest line of equal
    // keys), or -1.
    std::int32_t longEntry(std::uint32_t node) const { return flat_[node].longEntry; }
    // Whether the key of a pair or a long entry ends at `node`.
    bool keyEnds(std::uint32_t node) const { return flat_[node].keyEnd; }
    // The longest key of a long entry (0 without any).
    std::size_t longestLongKey() const { return longestLongKey_; }

  private:
    struct Flat {
        std::uint32_t start = 0; // its children in childByte_ and childNode_
        std::uint16_t count = 0;
        bool keyEnd = false;
        std::int32_t dense = -1; // its table in dense_, when it has one
        std::int32_t longEntry = -1;
    };

    std::vector<Flat> flat_ = std::vector<Flat>(1);
    std::vector<std::uint8_t> childByte_ = std::vector<std::uint8_t>(16);
    std::vector<std::uint32_t> childNode_;
    std::array<std::uint32_t, 256> root_{};
    std::vector<std::array<std::uint32_t, 256>> dense_;
    std::size_t longestLongKey_ = 0;
};

} // namespace quibex
