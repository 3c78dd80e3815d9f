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

namespace quibex {

// A help text written once when a dialogue opens: the key in yellow, its
// description in white.
struct HelpLine {
    int row;
    std::string_view key;
    std::string_view description;
};

// What makes one dialogue differ from the other; the engine is the same.
struct EntryDialogue {
    std::string_view prompt;        // row 2
    std::span<const HelpLine> help; // written on opening, below the scrolling region
    // Empty slots write two blanks in the code line, so "]" lands at column
    // 2 x entryLimit by itself. Otherwise they write nothing and "]" is put
    // at that column (the code line then fits on row 4).
    bool emptySlotsWriteBlanks;
    // "{" switches the 16-bit search on and off, shown at row 23.
    bool sixteenBitKey;
    // A two-byte tile must not put its second byte past the last usable
    // slot: the bytes are written over a selection and must stay inside it.
    bool tilesStayInsideLimit;
    // The byte counter on row 22 also says how many bytes the selection holds.
    bool counterShowsRoom;
};

inline constexpr HelpLine insertionHelp[] = {
    {24, "ALT + H", " = Attiva/Disattiva inserzione esadecimale "},
};
inline constexpr EntryDialogue insertionDialogue{
    "Scrivere il testo da inserire.  Premere ESC per salvare e tornare all'editor.",
    insertionHelp,
    true,
    false,
    true,
    true};

inline constexpr HelpLine searchHelp[] = {
    {23, "{", " = Attiva/Disattiva modo 16 bits"},
    {24, "ALT + H", " = Attiva/Disattiva ricerca esadecimale"},
};
inline constexpr EntryDialogue searchDialogue{
    "Scrivere il testo da cercare.  Premere ESC per iniziare la ricerca.",
    searchHelp,
    false,
    true,
    false,
    false};

// The rows the dialogue clears and scrolls; the help rows stay below.
inline constexpr int dialogueBottomRow = 20;

// Opens a dialogue with slots 1 to entryLimit - 1 usable (at most 500),
// reads keys until Esc and returns the bytes of the slots. The scrolling
// region is rows 1-20 when it returns; the caller ends the screen.
std::vector<std::uint8_t> runEntryDialogue(Editor& e, const EntryDialogue& d, int entryLimit);

// The bytes the slots stand for, in slot order.
std::vector<std::uint8_t> entryBytes(const EntryEngine& engine);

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

// The codes of a table's one-byte entry for byte `b` and of a pair entry.
SlotCode byteEntryCode(const CharTable& table, std::uint8_t b);
SlotCode pairEntryCode(const PairEntry& pair);
// A code as the code line shows it: two hex digits per byte.
std::string codeText(const SlotCode& code);

void dialogueRedraw(Editor& e, const EntryDialogue& d);

// The slot at `slot` is an empty later byte of a longer code.
bool isSecondHalf(const EntryEngine& engine, int slot);

} // namespace quibex
