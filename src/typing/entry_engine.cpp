// entry_engine.cpp: the key step of the typed-entry dialogues, the
// encoding of single keys, hex byte entry, Backspace and the redraw.
#include "typing/entry_engine.h"

#include <algorithm>

#include "console/keys.h"
#include "text/cp437.h"
#include "text/numbers.h"
#include "text/utf8.h"
#include "typing/tile_step.h"

namespace quibex {
namespace {

constexpr int indicatorColumn = 70;

bool isAltH(std::string_view key) {
    return key == keys::altH;
}

// The value of a typed hex digit, -1 for any other key.
int hexDigitValue(std::string_view key) {
    return key.size() == 1 ? hexDigit(key[0]) : -1;
}

// Writes an indicator below the dialogue's scrolling region; the text
// cursor comes back to where the reset of the region put it.
void showIndicator(Screen& s, int row, std::string_view text) {
    resetScrollingRegion(s);
    const int cursorRow = s.cursorRow, cursorColumn = s.cursorColumn;
    setPosition(s, row, indicatorColumn);
    setColour(s, lightMagenta);
    writeLine(s, text);
    setColour(s, white);
    setPosition(s, cursorRow, cursorColumn);
    setScrollingRegion(s, 1, dialogueBottomRow);
}

void toggleHexMode(Editor& e) {
    e.entry.hexMode = !e.entry.hexMode;
    showIndicator(e.screen(), 24, e.entry.hexMode ? "Hex" : "   ");
}

void toggleSixteenBitSearch(Editor& e) {
    e.state.sixteenBitSearch = !e.state.sixteenBitSearch;
    showIndicator(e.screen(), 23, e.state.sixteenBitSearch ? "16Bit" : "     ");
}

enum class HexEnd { byteStored, escape, backspace, altH };

// Two hex digits into slot entryIndex. The key that started the entry is
// the first one looked at, unless it is the Alt+H that switched hex mode on.
HexEnd hexByteEntry(Editor& e, std::string key) {
    EntryEngine& en = e.entry;
    if (isAltH(key)) key = e.console.readKey();
    int pending = -1;
    for (;; key = e.console.readKey()) {
        if (key == keys::escape) return HexEnd::escape;
        if (key == keys::backspace) return HexEnd::backspace;
        if (isAltH(key)) return HexEnd::altH;
        const int digit = hexDigitValue(key);
        if (digit < 0) continue;
        if (pending < 0) {
            pending = digit;
            continue;
        }
        en.entrySlots[en.entryIndex] =
            EntrySlot{SlotCode::of(static_cast<std::uint8_t>(pending << 4 | digit)), "#"};
        ++en.entryIndex;
        return HexEnd::byteStored;
    }
}

void backspaceHandling(Editor& e, const EntryDialogue& d) {
    EntryEngine& en = e.entry;
    if (en.entryIndex > 1) {
        // Empty slots passed on the way are second halves of two-byte codes.
        do {
            --en.entryIndex;
        } while (en.entryIndex > 1 && en.entrySlots[en.entryIndex].code.empty());
        en.entrySlots[en.entryIndex] = EntrySlot{};
    }
    dialogueRedraw(e, d);
}

KeyStep typedKey(Editor& e, const EntryDialogue& d, const std::string& key);

// Alt+H switches hex mode, then goes on as a typed key: switching on starts
// the hex byte entry at once.
KeyStep altHKey(Editor& e, const EntryDialogue& d, const std::string& key) {
    toggleHexMode(e);
    return typedKey(e, d, key);
}

// Ends the dialogue when the hex byte entry ended with Esc.
KeyStep typedKey(Editor& e, const EntryDialogue& d, const std::string& key) {
    EntryEngine& en = e.entry;
    if (en.hexMode && en.entryIndex < en.entryLimit) {
        const HexEnd end = hexByteEntry(e, key);
        dialogueRedraw(e, d);
        switch (end) {
        case HexEnd::escape:
            return {.ended = true};
        case HexEnd::backspace:
            backspaceHandling(e, d);
            return {};
        case HexEnd::altH:
            return altHKey(e, d, std::string(keys::altH));
        case HexEnd::byteStored:
            return {};
        }
        return {};
    }
    if (tileStep(e, d, key)) return {};
    if (en.entryIndex < en.entryLimit) {
        auto slot = singleKeyEncoding(e.tables, key);
        if (!slot) slot = longerCodeEncoding(e.tables, key);
        if (!slot) return {.unplaced = true};
        // A code whose later bytes would pass the selection's last slot (or
        // the last slot of all) has no room there: nothing is written.
        const int size = std::max<int>(1, static_cast<int>(slot->code.size()));
        if (en.entryIndex + size - 1 > EntryEngine::slotCount ||
            (d.tilesStayInsideLimit && en.entryIndex + size - 1 >= en.entryLimit))
            return {};
        en.entrySlots[en.entryIndex] = std::move(*slot);
        dialogueRedraw(e, d);
        en.entryIndex += size;
    }
    return {};
}

constexpr int messageRow = 23;

// The character the user typed, for a message: as typed, or the glyph of
// its code page 437 byte.
char32_t typedCharacterOf(const KeyEvent& event) {
    const Utf8Character c = decodeUtf8(event.typed, 0);
    if (!event.typed.empty() && c.valid && c.length == event.typed.size()) return c.value;
    return event.key.empty() ? replacementCharacter
                             : cp437Glyph(static_cast<std::uint8_t>(event.key[0]));
}

void showNoCode(Screen& s, char32_t character) {
    writeBelowDialogue(s, [&] {
        setPosition(s, messageRow, 1);
        setColour(s, yellow);
        writeText(s, "Nessun codice per \xAE");
        writeGlyph(s, character);
        writeText(s, "\xAF nella tabella.");
    });
}

// Blanks the message row and puts back what the dialogue keeps there.
void clearNoCode(Editor& e, const EntryDialogue& d) {
    Screen& s = e.screen();
    writeBelowDialogue(s, [&] {
        setPosition(s, messageRow, 1);
        setColour(s, lightGrey, black);
        blankToRowEnd(s);
        for (const HelpLine& line : d.help) {
            if (line.row != messageRow) continue;
            setPosition(s, line.row, 1);
            setColour(s, yellow);
            writeText(s, line.key);
            setColour(s, white);
            writeText(s, line.description);
        }
        if (d.sixteenBitKey && e.state.sixteenBitSearch) {
            setPosition(s, messageRow, indicatorColumn);
            setColour(s, lightMagenta);
            writeText(s, "16Bit");
        }
    });
}

bool isControlKey(std::string_view key) {
    return !key.empty() && (keys::isExtended(key) || static_cast<unsigned char>(key[0]) < 0x20);
}

} // namespace

std::optional<EntrySlot> singleKeyEncoding(const TableSet& t, std::string_view key) {
    if (key.empty()) return std::nullopt;
    if (const auto byte = findHighestByteByText(t, key))
        return EntrySlot{byteEntryCode(t.active, *byte), std::string(key)};
    // F1-F9 stand for the bytes 01-09, F10 for 00.
    if (const int function = keys::functionKeyNumber(key); function != 0)
        return EntrySlot{SlotCode::of(static_cast<std::uint8_t>(function % 10)), std::string(key)};
    if (keys::isExtended(key)) return std::nullopt;
    if (key == keys::enter) {
        // With no line-break code, Enter writes byte 00 under two blanks; a
        // "*" line cut off before its key gives Enter nothing to write.
        const auto& lineBreak = t.active.firstLineBreak;
        SlotCode code;
        if (!lineBreak || lineBreak->keyForm == KeyForm::blanks)
            code = SlotCode::of(0).shownAsBlanks();
        else if (lineBreak->keyForm != KeyForm::cutOff)
            code = SlotCode::of(lineBreak->code);
        return EntrySlot{code, std::string(keys::enter)};
    }
    return std::nullopt;
}

std::optional<EntrySlot> longerCodeEncoding(const TableSet& t, std::string_view key) {
    if (key.empty() || keys::isExtended(key)) return std::nullopt;
    if (const auto pair = t.active.firstPairWithText(key)) {
        const PairEntry& entry = t.active.pairs[*pair];
        if (entry.keyForm == KeyForm::hexDigits)
            return EntrySlot{pairEntryCode(entry), std::string(key)};
    }
    for (const LongEntry& entry : t.active.longEntries)
        if (entry.text == key) return EntrySlot{SlotCode::of(entry.key), std::string(key)};
    return std::nullopt;
}

KeyStep entryKeyStep(Editor& e, const EntryDialogue& d, const std::string& key) {
    KeyStep step;
    if (isAltH(key))
        step = altHKey(e, d, key);
    else if (key == "~")
        suggestionToggle(e);
    else if (d.sixteenBitKey && key == "{")
        toggleSixteenBitSearch(e);
    else if (key == keys::backspace)
        backspaceHandling(e, d);
    else
        step = typedKey(e, d, key);
    step.ended = step.ended || key == keys::escape;
    return step;
}

std::string keyInEncoding(const KeyEvent& event, TextEncoding encoding) {
    if (isControlKey(event.key) || encoding == TextEncoding::cp437) return event.key;
    if (event.typed.empty()) return event.key;
    return encodeUtf8Text(encoding, event.typed).value_or(std::string{});
}

std::vector<std::uint8_t> runEntryDialogue(Editor& e, const EntryDialogue& d, int entryLimit) {
    Screen& s = e.screen();
    EntryEngine& en = e.entry;
    for (EntrySlot& slot : en.entrySlots)
        slot = EntrySlot{};
    resetScrollingRegion(s);
    clearScreen(s);
    for (const HelpLine& line : d.help) {
        setPosition(s, line.row, 1);
        setColour(s, yellow);
        writeText(s, line.key);
        setColour(s, white);
        writeText(s, line.description);
    }
    setScrollingRegion(s, 1, dialogueBottomRow);
    en.entryLimit = std::clamp(entryLimit, 1, EntryEngine::slotCount);
    en.entryIndex = 1;
    en.hexMode = false;
    dialogueRedraw(e, d);
    bool messageShown = false;
    for (;;) {
        const KeyEvent event = e.console.readKeyEvent();
        if (messageShown) clearNoCode(e, d);
        messageShown = false;
        const std::string key = keyInEncoding(event, e.tables.active.encoding);
        const bool typedCharacter = !isControlKey(event.key) && !event.typed.empty();
        // A character the table's encoding cannot even write has no code.
        const KeyStep step =
            key.empty() ? KeyStep{.unplaced = !en.hexMode} : entryKeyStep(e, d, key);
        if (step.ended) break;
        if (step.unplaced && typedCharacter) {
            showNoCode(s, typedCharacterOf(event));
            messageShown = true;
        }
    }
    return entryBytes(en);
}

} // namespace quibex
