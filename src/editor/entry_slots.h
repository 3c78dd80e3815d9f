// entry_slots.h: the values of the typed-entry engine shared by the
// insertion editor and the search dialogue (one dialogue is open at a time).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quibex {

// The bytes one slot writes: none (an empty slot, or a later byte of a
// longer code), one, two (a pair), or more (a long entry of a modern
// table), the first written first.
class SlotCode {
  public:
    SlotCode() = default;
    static SlotCode of(std::uint8_t b) { return SlotCode({b}); }
    static SlotCode of(std::uint8_t first, std::uint8_t second) {
        return SlotCode({first, second});
    }
    static SlotCode of(std::span<const std::uint8_t> bytes) {
        return SlotCode(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }

    // The same bytes, shown in the code line as two blanks each, as a key of
    // blanks is (Enter in a table that declares no line-break code writes
    // byte 00 under two blanks).
    SlotCode shownAsBlanks() const {
        SlotCode c = *this;
        c.shownAsBlanks_ = true;
        return c;
    }

    std::span<const std::uint8_t> bytes() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    bool isShownAsBlanks() const { return shownAsBlanks_; }
    bool operator==(const SlotCode&) const = default;

  private:
    explicit SlotCode(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    std::vector<std::uint8_t> bytes_;
    bool shownAsBlanks_ = false;
};

struct EntrySlot {
    SlotCode code;    // a code of n bytes also covers the n - 1 slots after it, which stay empty
    std::string text; // what the slot stands for on screen
};

struct EntryEngine {
    static constexpr int slotCount = 500;
    std::array<EntrySlot, slotCount + 1> entrySlots{}; // slots 1-500; index 0 unused
    int entryLimit = 1;                                // one past the last usable slot
    int entryIndex = 1;                                // the slot the next key fills
    bool hexMode = false;
};

} // namespace quibex
