// tile_step.h: merging typed characters into tiles, table entries whose
// text is the texts of the last slots followed by the new key.
#pragma once

#include <string_view>

#include "editor/editor.h"
#include "typing/entry_dialogue.h"

namespace quibex {

// Offers a typed key to the tile step before it is encoded on its own.
// Two-byte entries are tried first, shortest combinations first, then
// one-byte entries, longest combinations first. With suggestMode on every
// tile found is proposed at row 1 and placed only on "S" or "s". True when
// a tile was placed; the slots, entryIndex and the dialogue are then up to
// date and the key is done.
bool tileStep(Editor& e, const EntryDialogue& d, std::string_view key);

// The "~" key: switches suggestMode and says so at row 1.
void suggestionToggle(Editor& e);

} // namespace quibex
