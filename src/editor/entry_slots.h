// entry_slots.h: the values of the typed-entry engine shared by the
// insertion editor and the search dialogue (one dialogue is open at a time).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace quibex {

// The bytes one slot writes: none (an empty slot, or the second half of a
// two-byte code), one, or two, the first written first.
class SlotCode {
  public:
    SlotCode() = default;
    static SlotCode of(std::uint8_t b) { return SlotCode({b, 0}, 1); }
    static SlotCode of(std::uint8_t first, std::uint8_t second) {
        return SlotCode({first, second}, 2);
    }

    // The same bytes, shown in the code line as two blanks each, as a key of
    // blanks is (Enter in a table that declares no line-break code writes
    // byte 00 under two blanks).
    SlotCode shownAsBlanks() const {
        SlotCode c = *this;
        c.shownAsBlanks_ = true;
        return c;
    }

    std::span<const std::uint8_t> bytes() const { return {bytes_.data(), size_}; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool isShownAsBlanks() const { return shownAsBlanks_; }
    bool operator==(const SlotCode&) const = default;

  private:
    SlotCode(std::array<std::uint8_t, 2> bytes, std::uint8_t size) : bytes_(bytes), size_(size) {}

    std::array<std::uint8_t, 2> bytes_{};
    std::uint8_t size_ = 0;
    bool shownAsBlanks_ = false;
};

struct EntrySlot {
    SlotCode code;    // a two-byte code also covers the next slot, which stays empty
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
