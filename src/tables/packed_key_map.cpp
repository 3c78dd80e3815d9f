// packed_key_map.cpp: storing keys and growing the map.
#include "tables/packed_key_map.h"

namespace quibex {

void PackedKeyMap::reserve(std::size_t count) {
    // At most seven slots in ten used: short runs of probes in half the
    // memory of a table kept half empty.
    std::size_t size = 16;
    while (size * 7 < count * 10)
        size *= 2;
    if (size <= slots_.size()) return;
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(size, Slot{});
    used_ = 0;
    for (const Slot& s : old)
        if (s.length != 0) insert(s.key, s.length, s.value);
}

void PackedKeyMap::grow() {
    reserve(slots_.size() < 16 ? 8 : slots_.size());
}

std::pair<std::uint32_t, bool> PackedKeyMap::insert(std::uint64_t key, std::size_t length,
                                                    std::uint32_t value) {
    if (10 * (used_ + 1) > 7 * slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = slotOf(key, length);; i = (i + 1) & mask) {
        Slot& s = slots_[i];
        if (s.length == 0) {
            s = Slot{key, value, static_cast<std::uint32_t>(length)};
            ++used_;
            return {value, true};
        }
        if (s.key == key && s.length == length) return {s.value, false};
    }
}

} // namespace quibex
