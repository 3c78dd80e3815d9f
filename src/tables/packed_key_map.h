// packed_key_map.h: a map from byte keys of up to eight bytes to 32-bit
// values, the key packed into one number: open addressing in one flat
// array, so a table of 200,000 keys costs no allocation per key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace quibex {

class PackedKeyMap {
  public:
    static constexpr std::size_t maxLength = 8;

    // The bytes in order, the first in the highest place used.
    static std::uint64_t pack(const std::uint8_t* bytes, std::size_t length) {
        std::uint64_t packed = 0;
        for (std::size_t i = 0; i < length; ++i)
            packed = packed << 8 | bytes[i];
        return packed;
    }

    void clear() {
        slots_.clear();
        used_ = 0;
    }
    // Room for `count` keys without growing.
    void reserve(std::size_t count);
    bool empty() const { return used_ == 0; }

    // The value already stored for the key (and false), or `value` stored
    // (and true). `length` is 1 to maxLength.
    std::pair<std::uint32_t, bool> insert(std::uint64_t key, std::size_t length,
                                          std::uint32_t value);
    // Brings the key's first slot into the cache ahead of its look-up.
    void prefetch(std::uint64_t key, std::size_t length) const {
        if (!slots_.empty()) __builtin_prefetch(&slots_[slotOf(key, length)]);
    }
    // The value stored for the key, or nullptr.
    const std::uint32_t* find(std::uint64_t key, std::size_t length) const {
        if (used_ == 0) return nullptr;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = slotOf(key, length);; i = (i + 1) & mask) {
            const Slot& s = slots_[i];
            if (s.length == 0) return nullptr;
            if (s.key == key && s.length == length) return &s.value;
        }
    }

  private:
    struct Slot {
        std::uint64_t key = 0;
        std::uint32_t value = 0;
        std::uint32_t length = 0; // 0: a free slot
    };
    std::size_t slotOf(std::uint64_t key, std::size_t length) const {
        std::uint64_t h = (key ^ (std::uint64_t{length} << 59)) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
        return static_cast<std::size_t>(h * 0xBF58476D1CE4E5B9ull >> 32) & (slots_.size() - 1);
    }
    void grow();

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

} // namespace quibex
