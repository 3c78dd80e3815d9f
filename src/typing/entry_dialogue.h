// entry_dialogue.h: what the typed-entry dialogues show: their two forms,
// the codes of the slots and the dialogue drawn from the engine's values.
// The entry engine and the tile step both draw through it.
#pragma once

#include <cstdint>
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

// Writes on a row below the dialogue's scrolling region and puts the text
// cursor and the colours back as they were.
template <typename Write> void writeBelowDialogue(Screen& s, Write write) {
    const int cursorRow = s.cursorRow, cursorColumn = s.cursorColumn;
    const auto fg = static_cast<TextColour>(s.fg), bg = static_cast<TextColour>(s.bg);
    resetScrollingRegion(s);
    write();
    setScrollingRegion(s, 1, dialogueBottomRow);
    setColour(s, fg, bg);
    setPosition(s, cursorRow, cursorColumn);
}

// The bytes the slots stand for, in slot order.
std::vector<std::uint8_t> entryBytes(const EntryEngine& engine);

// The codes of a table's one-byte entry for byte `b` and of a pair entry.
SlotCode byteEntryCode(const CharTable& table, std::uint8_t b);
SlotCode pairEntryCode(const PairEntry& pair);
// A code as the code line shows it: two hex digits per byte.
std::string codeText(const SlotCode& code);

// Draws the dialogue from the slots: the prompt, the code line, the typed
// text and the byte counter.
void dialogueRedraw(Editor& e, const EntryDialogue& d);

// The slot at `slot` is an empty later byte of a longer code.
bool isSecondHalf(const EntryEngine& engine, int slot);

} // namespace quibex
