// entry_engine.h: typed entry of bytes, shared by the insertion editor and
// the search dialogue. Each key is turned into table codes in the entry
// slots (through the tile step first), or, in hex mode, two typed digits
// into one byte; the dialogue shows the codes and the typed text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "editor/editor.h"
#include "typing/entry_dialogue.h"

namespace quibex {

// Opens a dialogue with slots 1 to entryLimit - 1 usable (at most 500),
// reads keys until Esc and returns the bytes of the slots. The scrolling
// region is rows 1-20 when it returns; the caller ends the screen.
std::vector<std::uint8_t> runEntryDialogue(Editor& e, const EntryDialogue& d, int entryLimit);

struct KeyStep {
    bool ended = false;    // Esc: the dialogue ends
    bool unplaced = false; // a slot was free, but neither a tile nor the key's own code took it
};

// One key step with an already read key (in the active table's encoding).
KeyStep entryKeyStep(Editor& e, const EntryDialogue& d, const std::string& key);

// The key text the dialogues work with: a typed character as the active
// table's encoding writes it, a control or extended key as it is. Empty
// for a typed character that the encoding has no form for.
std::string keyInEncoding(const KeyEvent& event, TextEncoding encoding);

// The code and text a key stands for on its own, when it has one: the
// highest mapped byte value with that text, F1-F9 as 01-09 and F10 as 00,
// Enter as the first line-break code with a carriage return as its text.
std::optional<EntrySlot> singleKeyEncoding(const TableSet& t, std::string_view key);

// The code of a key that no one-byte entry has: the first pair with that
// text (whose key is hex digits), else the first long entry with it.
std::optional<EntrySlot> longerCodeEncoding(const TableSet& t, std::string_view key);

} // namespace quibex
