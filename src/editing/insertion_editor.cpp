// insertion_editor.cpp: the insertion editor. Nothing reaches the file
// while the user types; the bytes are written in one piece at the end.
#include "editing/insertion_editor.h"

#include <algorithm>

#include "typing/entry_engine.h"

namespace quibex {
namespace {

constexpr int messageRow = 22;

// The page draw after the command leaves row 22 alone, so the message stays
// under the page like the other selection messages.
void refuseSelection(Editor& e, std::string_view message) {
    Screen& s = e.screen();
    setPosition(s, messageRow, 1);
    setColour(s, yellow);
    writeText(s, message);
}

} // namespace

void insertionEditor(Editor& e) {
    EditorState& st = e.state;
    const FilePosition low = std::min(st.selectionStart, st.selectionEnd);
    const FilePosition high = std::max(st.selectionStart, st.selectionEnd);
    const std::int64_t length = high - low + 1;
    st.selectionStart = 0;
    st.selectionEnd = 0;
    if (length > longestSelection) {
        refuseSelection(e, "Selezione troppo lunga (max. 499).");
        return;
    }
    if (high > e.romFile.length()) {
        refuseSelection(e, "Selezione oltre la fine del file.");
        return;
    }

    const std::vector<std::uint8_t> bytes =
        runEntryDialogue(e, insertionDialogue, static_cast<int>(length) + 1);
    if (!bytes.empty()) writeChange(e, low, bytes);

    Screen& s = e.screen();
    resetScrollingRegion(s);
    clearScreen(s);
    writeText(s, "Processo completato!");
}

} // namespace quibex
