// page_draw.cpp: the editor screen: 18 page rows, menu bar, position line
// and table line. Nothing is cached: every draw reads the bytes again, so
// whatever a command wrote shows at once.
#include "view/page_draw.h"

#include <algorithm>
#include <array>

#include "console/text_format.h"
#include "text/numbers.h"
#include "view/page_view.h"

namespace quibex {
namespace {

constexpr int pageRows = 18;
// The longest entry the page shows whole at the end of the page.
constexpr std::size_t maxEntryBytes = 64;

struct Piece {
    const char* text;
    TextColour colour;
};

void writePieces(Screen& s, std::initializer_list<Piece> pieces) {
    for (const auto& p : pieces) {
        setColour(s, p.colour);
        writeText(s, p.text);
    }
}

void writeMenuBar(Editor& e) {
    Screen& s = e.screen();
    setPosition(s, 20, 1);
    writePieces(s, {{"[", white},
                    {"S", yellow},
                    {"]-Trova... [", white},
                    {"SPAZIO", yellow},
                    {"]-Sel. testo da mod. [", white},
                    {"R", yellow},
                    {"]-Trova seguente... ", white}});
    if (!e.state.noBackup)
        writePieces(s, {{"[", white}, {"U", yellow}, {"]-Annulla", white}});
    else
        writePieces(s, {{"[U]-Annulla", darkGrey}});
    lineEnd(s);
    writePieces(s, {{"[", white},
                    {"D", yellow},
                    {"]-Estrarre Script [", white},
                    {"I", yellow},
                    {"]-Inserire Script  [", white},
                    {"J", yellow},
                    {"]-Vai a pos.  [", white},
                    {"F", yellow},
                    {"]-Correggi GCS", white}});
    setPosition(s, 24, 68);
    writePieces(s, {{"[", white}, {"Q", lightRed}, {"]-Esci", white}});
    lineEnd(s);
}

// The position line (row 23) and the table line (row 24).
void writeStatusLines(Editor& e) {
    Screen& s = e.screen();
    const FileOffset offset = toOffset(cursorPosition(e.state));
    setPosition(s, 23, 1);
    setColour(s, white);
    writeText(s, hexText(offset) + " (" + decimalText(offset) + " )            ");
    // What a long message on row 22 ran on into here.
    for (int c = s.cursorColumn; c <= Screen::columns; ++c)
        if (s.at(23, c).glyph != U' ' || s.at(23, c).width != 1) {
            s.at(23, c) = Cell{U' ', s.at(23, c).fg, s.at(23, c).bg, 1};
            ++s.generation;
        }
    lineEnd(s);
    setPosition(s, 24, 1);
    setColour(s, white);
    writeText(s, "Tabella #");
    writeNumber(s, e.tables.activeTableNumber);
    // The classic format and encoding go without saying.
    const CharTable& table = e.tables.active;
    std::string label;
    if (table.format == TableFormat::modern) label = "moderna";
    if (table.encoding != TextEncoding::cp437) {
        if (!label.empty()) label += ", ";
        label += encodingName(table.encoding);
    }
    // A table of a set of linked tables is named by its ID.
    if (table.format == TableFormat::modern && !table.tableId.empty()) {
        writeGlyphs(s, decodeText(table.encoding, table.tableId));
        writeText(s, " ");
    }
    if (!label.empty()) writeText(s, "(" + label + ")");
    // What a longer label of the other table left (after Tab).
    constexpr int labelEnd = 40;
    for (int c = s.cursorColumn; c <= labelEnd; ++c)
        if (s.at(24, c).glyph != U' ') {
            s.at(24, c).glyph = U' ';
            ++s.generation;
        }
}

} // namespace

void writeMessage(Screen& s, std::string_view cp437) {
    setPosition(s, pageMessageRow, 1);
    setColour(s, yellow, black);
    writeText(s, cp437);
    if (s.cursorRow != pageMessageRow) return; // it filled the row
    const int after = s.cursorColumn;
    blankToRowEnd(s);
    setPosition(s, pageMessageRow, after);
}

void writeMessageUtf8(Screen& s, std::string_view utf8) {
    setPosition(s, pageMessageRow, 1);
    setColour(s, yellow, black);
    writeUtf8(s, utf8);
    const int row = s.cursorRow, after = s.cursorColumn;
    if (after <= Screen::columns) {
        blankToRowEnd(s);
        setPosition(s, row, after);
    }
}

void pageDraw(Editor& e) {
    EditorState& st = e.state;
    Screen& s = e.screen();
    if (st.pageTop < 1) st.pageTop = 1;
    if (st.pageTop > st.fileLength) st.pageTop = st.fileLength;

    // 16 bytes a row and the bytes after the page that an entry starting in
    // the last columns of row 18 takes: one for a pair, more for the long
    // entries of a modern table.
    constexpr std::size_t pageBytes = pageRows * 16;
    if (usesSwitching(e.tables)) {
        // Decoded on from the page top in the starting table, the stack
        // carried from row to row.
        const SwitchingSet set(e.tables);
        constexpr std::size_t after = 512; // a key and a control code's arguments
        std::array<std::uint8_t, pageBytes + after> page{};
        const std::int64_t left = st.fileLength - st.pageTop + 1;
        const auto held = static_cast<std::size_t>(
            std::min<std::int64_t>(left, static_cast<std::int64_t>(page.size())));
        e.romFile.read(st.pageTop, std::span(page.data(), held));
        SwitchingSet::Stack stack = SwitchingSet::startAt(0);
        std::size_t carried = 0;
        setPosition(s, 1, 1);
        for (int r = 1; r <= pageRows; ++r) {
            const std::size_t first = 16 * static_cast<std::size_t>(r - 1);
            // Bytes past the end of the file are no bytes: keys stop there.
            const std::size_t count = held > first ? held - first : 0;
            std::array<std::uint8_t, 16> blank{};
            const std::span<const std::uint8_t> rowBytes =
                count >= 16 ? std::span<const std::uint8_t>(page.data() + first, count)
                            : std::span<const std::uint8_t>(blank.data(), 16);
            if (count < 16) std::copy_n(page.data() + first, count, blank.data());
            drawSwitchingRow(s, set, rowBytes, r == st.cursorRow ? st.cursorColumn : 0, stack,
                             carried);
            setColour(s, lightGrey, black);
            blankToRowEnd(s);
            lineEnd(s);
        }
    } else {
    std::array<std::uint8_t, pageBytes + maxEntryBytes> page{};
    const std::size_t after = std::min(e.tables.active.longestKey, maxEntryBytes) - 1;
    e.romFile.read(st.pageTop, std::span(page.data(), pageBytes + after));
    setPosition(s, 1, 1);
    for (int r = 1; r <= pageRows; ++r) {
        const std::size_t first = 16 * static_cast<std::size_t>(r - 1);
        drawRow(s, e.tables, std::span<const std::uint8_t>(page.data() + first, 16 + after),
                r == st.cursorRow ? st.cursorColumn : 0);
        // Blank the rest of the row so a shorter row leaves nothing behind.
        setColour(s, lightGrey, black);
        blankToRowEnd(s);
        lineEnd(s);
    }
    }
    resetScrollingRegion(s);
    // Below the page only parts of the rows are written; a line answer
    // (a long one wraps, one at the foot of a menu stands there) would
    // stay in the rest.
    const std::uint32_t answerRows = e.console.takeLineInputRows();
    setColour(s, lightGrey, black);
    for (int r = pageRows + 1; r <= Screen::rows; ++r) {
        if ((answerRows & (1u << (r - 1))) == 0) continue;
        setPosition(s, r, 1);
        blankToRowEnd(s);
    }
    writeMenuBar(e);
    writeStatusLines(e);
    setPosition(s, 1, 1);
}

} // namespace quibex
