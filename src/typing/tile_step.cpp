// tile_step.cpp: the tile step. A candidate is the texts of the c slots
// before entryIndex followed by the typed key; a table entry with exactly
// that text replaces those slots. A candidate that would start at the
// empty second half of a two-byte code is never used: the tile would land
// inside that code.
#include "typing/tile_step.h"

#include <algorithm>

#include "console/text_format.h"

namespace quibex {
namespace {

std::string candidateText(const EntryEngine& en, int count, std::string_view key) {
    std::string text;
    for (int i = en.entryIndex - count; i < en.entryIndex; ++i)
        text += en.entrySlots[i].text;
    text += key;
    return text;
}

bool usable(const EntryEngine& en, int count) {
    return count == 0 || !isSecondHalf(en, en.entryIndex - count);
}

// Asks until the answer is S or N (either case).
bool acceptedByUser(Editor& e, std::string_view text) {
    Screen& s = e.screen();
    const std::u32string tile = decodeText(e.tables.active.encoding, text);
    for (;;) {
        setPosition(s, 1, 10);
        writeText(s, "Suggerisco usare il tile \"");
        writeGlyphs(s, tile);
        writeLine(s, "\"... Scriverlo? ");
        const std::string answer = e.console.readKey();
        if (answer == "N" || answer == "n") return false;
        if (answer == "S" || answer == "s") return true;
    }
}

// Puts the tile (text, code) in place of the `count` slots before
// entryIndex. False when it does not fit or the user declines it.
bool placeTile(Editor& e, const EntryDialogue& d, std::string_view text, const SlotCode& code,
               int count) {
    EntryEngine& en = e.entry;
    const int byteCount = static_cast<int>(code.size());
    const int slot = en.entryIndex - count;
    if (d.tilesStayInsideLimit && slot + byteCount - 1 >= en.entryLimit) return false;
    const bool ask = e.state.suggestMode;
    if (ask && !acceptedByUser(e, text)) return false;

    for (int i = 0; i < count; ++i) {
        --en.entryIndex;
        en.entrySlots[en.entryIndex] = EntrySlot{};
    }
    en.entrySlots[en.entryIndex].code = code;
    if (ask) {
        // Shows what was placed where; the key that ends the wait is the
        // next key the dialogue reads.
        Screen& s = e.screen();
        writeLine(s, codeText(code));
        writeNumber(s, en.entryIndex);
        lineEnd(s);
        e.console.waitForKey();
    }
    en.entrySlots[en.entryIndex].text = std::string(text);
    en.entryIndex += byteCount;
    dialogueRedraw(e, d);
    return true;
}

bool twoByteTile(Editor& e, const EntryDialogue& d, std::string_view key) {
    const EntryEngine& en = e.entry;
    const CharTable& table = e.tables.active;
    const int earlier = en.entryIndex - 1;
    const int first = earlier == 0 ? 0 : 1;
    const int last =
        earlier == 0
            ? 0
            : static_cast<int>(std::min<std::int64_t>(e.tables.twoByteEntriesRead, earlier));
    for (int count = first; count <= last; ++count) {
        if (!usable(en, count)) continue;
        const std::string candidate = candidateText(en, count, key);
        const auto found = table.firstPairWithText(candidate);
        if (!found) continue;
        // Entries before the first one with this text cannot match; later
        // ones with the same text are offered when an earlier is declined.
        for (std::size_t i = *found; i < table.pairs.size(); ++i) {
            const PairEntry& pair = table.pairs[i];
            if (pair.pairText == candidate &&
                placeTile(e, d, pair.pairText, pairEntryCode(pair), count))
                return true;
        }
    }
    return false;
}

bool oneByteTile(Editor& e, const EntryDialogue& d, std::string_view key) {
    const EntryEngine& en = e.entry;
    const CharTable& table = e.tables.active;
    const int earlier = en.entryIndex - 1;
    for (int count = std::min(e.tables.maxTextLength, earlier); count >= 1; --count) {
        if (!usable(en, count)) continue;
        const std::string candidate = candidateText(en, count, key);
        for (int b = 0; b < 256; ++b) {
            if (!table.isMapped(static_cast<std::uint8_t>(b)) || table.byteText[b] != candidate)
                continue;
            if (placeTile(e, d, table.byteText[b],
                          byteEntryCode(table, static_cast<std::uint8_t>(b)), count))
                return true;
        }
    }
    return false;
}

} // namespace

bool tileStep(Editor& e, const EntryDialogue& d, std::string_view key) {
    if (e.tables.twoByteEntriesRead > 0 && twoByteTile(e, d, key)) return true;
    return oneByteTile(e, d, key);
}

void suggestionToggle(Editor& e) {
    Screen& s = e.screen();
    setPosition(s, 1, 1);
    writeLine(s, e.state.suggestMode ? "Sugerir:N" : "Sugerir:S");
    e.state.suggestMode = !e.state.suggestMode;
}

} // namespace quibex
