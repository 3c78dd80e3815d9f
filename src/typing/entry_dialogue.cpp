// entry_dialogue.cpp: the codes of the slots and the dialogue drawn whole.
#include "typing/entry_dialogue.h"

#include <algorithm>

#include "console/keys.h"
#include "console/text_format.h"
#include "text/numbers.h"

namespace quibex {
namespace {

constexpr int codeLineRow = 4;
constexpr int textAreaRow = 15;
constexpr int counterRow = 22;
// Blanks after the counter, so a shorter count leaves no digit behind.
constexpr std::size_t counterWidth = 24;

// A slot's text as the text area shows it: a table text or a typed
// character decoded in the table's encoding; the two-character text of a
// function key as it is.
std::u32string slotGlyphs(const CharTable& table, std::string_view text) {
    return decodeText(keys::isExtended(text) ? TextEncoding::cp437 : table.encoding, text);
}

TextColour textColour(std::size_t length) {
    if (length == 1) return red;
    if (length == 2) return lightRed;
    if (length == 3) return lightGrey;
    return yellow;
}

} // namespace

bool isSecondHalf(const EntryEngine& engine, int slot) {
    if (slot <= 1 || !engine.entrySlots[slot].code.empty()) return false;
    // The nearest code before the slot, and whether its bytes reach it.
    int start = slot - 1;
    while (start > 1 && engine.entrySlots[start].code.empty())
        --start;
    return start + static_cast<int>(engine.entrySlots[start].code.size()) > slot;
}

SlotCode byteEntryCode(const CharTable& table, std::uint8_t b) {
    const SlotCode code = SlotCode::of(b);
    return table.byteKey[b] == KeyForm::blanks ? code.shownAsBlanks() : code;
}

SlotCode pairEntryCode(const PairEntry& pair) {
    const SlotCode code = SlotCode::of(pair.pairKey[0], pair.pairKey[1]);
    return pair.keyForm == KeyForm::blanks ? code.shownAsBlanks() : code;
}

std::string codeText(const SlotCode& code) {
    std::string text;
    for (const std::uint8_t b : code.bytes())
        text += code.isShownAsBlanks() ? "  " : byteHex(b);
    return text;
}

std::vector<std::uint8_t> entryBytes(const EntryEngine& engine) {
    std::vector<std::uint8_t> bytes;
    const int last = std::min(engine.entryLimit, EntryEngine::slotCount);
    for (int i = 1; i <= last; ++i) {
        const auto code = engine.entrySlots[i].code.bytes();
        bytes.insert(bytes.end(), code.begin(), code.end());
    }
    return bytes;
}

void dialogueRedraw(Editor& e, const EntryDialogue& d) {
    Screen& s = e.screen();
    const EntryEngine& en = e.entry;
    clearScreen(s);
    setPosition(s, 2, 1);
    setColour(s, white);
    writeLine(s, d.prompt);

    setPosition(s, codeLineRow, 1);
    std::string codes = "[";
    for (int i = 1; i < en.entryLimit;) {
        const SlotCode& code = en.entrySlots[i].code;
        if (!code.empty()) {
            codes += codeText(code);
            i += static_cast<int>(code.size());
            continue;
        }
        if (d.emptySlotsWriteBlanks) codes += "  ";
        ++i;
    }
    writeText(s, codes);
    // A two-byte code in the last slot of the short code line reaches past
    // the bracket's column; the bracket then follows it.
    const int bracketColumn = 2 * en.entryLimit;
    if (!d.emptySlotsWriteBlanks && s.cursorRow == codeLineRow && s.cursorColumn < bracketColumn &&
        bracketColumn <= Screen::columns)
        setPosition(s, codeLineRow, bracketColumn);
    writeText(s, "]");

    // Each line of text ends with the number of characters typed on it.
    setPosition(s, textAreaRow, 1);
    std::int64_t count = 0;
    for (int i = 1; i < en.entryLimit; ++i) {
        const std::string& text = en.entrySlots[i].text;
        if (text == keys::enter) {
            setColour(s, red);
            writeNumber(s, count);
            count = 0;
            lineEnd(s);
            continue;
        }
        const std::u32string glyphs = slotGlyphs(e.tables.active, text);
        if (!glyphs.empty()) setColour(s, textColour(glyphs.size()));
        count += static_cast<std::int64_t>(glyphs.size());
        writeGlyphs(s, glyphs);
    }
    setColour(s, white);
    writeText(s, "_");
    // How many bytes the typed text takes, and how many the selection holds.
    const std::size_t bytes = entryBytes(en).size();
    std::string counter = "Byte: " + std::to_string(bytes);
    if (d.counterShowsRoom) counter += " di " + std::to_string(en.entryLimit - 1);
    counter.resize(std::max<std::size_t>(counter.size(), counterWidth), ' ');
    writeBelowDialogue(s, [&] {
        setPosition(s, counterRow, 1);
        setColour(s, white);
        writeText(s, counter);
    });
}

} // namespace quibex
