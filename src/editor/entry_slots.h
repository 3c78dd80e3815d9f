// entry_slots.h: the values of the typed-entry engine shared by the
// insertion editor and the search dialogue (one dialogue is open at a time).
#pragma once

#include <array>
#include <string>

namespace quibex {

struct EntrySlot {
    std::string code; // "", two or four hex digits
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
