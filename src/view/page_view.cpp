// page_view.cpp: one page row, 16 bytes as hex beside their decoded text.
// A pair entry that starts in the last column borrows the look-ahead byte,
// which is shown again as the first byte of the next row. Texts are shown
// as the table's encoding decodes them (wide characters take two cells);
// a row too long for the screen is cut at column 80 by cells, so the page
// keeps its 18 rows.
#include "view/page_view.h"

#include <algorithm>
#include <array>
#include <string>

#include "text/numbers.h"

namespace quibex {
namespace {

// Writes the cells of one row from the text cursor on, never past column
// 80: a glyph that would cross it (a wide one in the last column) cuts the
// row there.
class RowWriter {
  public:
    explicit RowWriter(Screen& s) : s_(s), row_(s.cursorRow), column_(s.cursorColumn) {}
    ~RowWriter() {
        s_.cursorColumn = column_;
        // The cell after the row may be the covered half of a wide glyph
        // that this row wrote over.
        if (column_ <= Screen::columns && s_.at(row_, column_).width == 0)
            s_.at(row_, column_) = Cell{U' ', s_.fg, s_.bg, 1};
        ++s_.generation;
    }
    RowWriter(const RowWriter&) = delete;
    RowWriter& operator=(const RowWriter&) = delete;

    void put(char32_t glyph, TextColour fg, TextColour bg) {
        const int width = glyph < 0x1100 ? 1 : glyphWidth(glyph);
        if (cut_ || column_ + width - 1 > Screen::columns) {
            cut_ = true;
            return;
        }
        Cell* cell = &s_.at(row_, column_);
        if (width == 2) {
            cell[0] = Cell{glyph, fg, bg, 2};
            cell[1] = Cell{U' ', fg, bg, 0};
        } else {
            cell[0] = Cell{glyph, fg, bg, 1};
        }
        column_ += width;
    }
    void put(std::u32string_view glyphs, TextColour fg, TextColour bg) {
        for (char32_t g : glyphs)
            put(g, fg, bg);
    }
    void putHex(std::uint8_t byte, TextColour fg, TextColour bg) {
        put(static_cast<char32_t>(hexDigitText(byte >> 4)), fg, bg);
        put(static_cast<char32_t>(hexDigitText(byte)), fg, bg);
    }

  private:
    Screen& s_;
    int row_, column_;
    bool cut_ = false;
};

// Colour of a mapped byte's text by its length in characters.
TextColour lengthColour(std::size_t length) {
    switch (length) {
    case 1:
        return red;
    case 2:
        return lightRed;
    case 3:
        return magenta;
    default:
        return lightMagenta;
    }
}

// The highlighted cell is white on light grey.
TextColour foreground(bool lit, TextColour colour) {
    return lit ? white : colour;
}
TextColour background(bool lit) {
    return lit ? lightGrey : black;
}

} // namespace

void drawRow(Screen& s, const TableSet& tables, std::span<const std::uint8_t, 16> row,
             std::uint8_t lookAhead, int highlightColumn) {
    std::array<std::uint8_t, 17> bytes{};
    std::copy(row.begin(), row.end(), bytes.begin());
    bytes[16] = lookAhead;
    drawRow(s, tables, bytes, highlightColumn);
}

void drawRow(Screen& s, const TableSet& tables, std::span<const std::uint8_t> bytes,
             int highlightColumn) {
    const CharTable& table = tables.active;
    const auto row = bytes.first(16);
    const std::uint8_t lookAhead = bytes.size() > 16 ? bytes[16] : 0;
    const bool longEntries = !table.longEntries.empty();
    {
        RowWriter w(s);
        w.put(U'[', red, black);
        for (int c = 1; c <= 16; ++c) {
            const bool lit = c == highlightColumn;
            w.putHex(row[c - 1], foreground(lit, lightGrey), background(lit));
        }
        w.put(U"] ", red, black);

        for (int c = 1; c <= 16; ++c) {
            const std::uint8_t b = row[c - 1];
            const std::uint8_t n = c < 16 ? row[c] : lookAhead;
            const bool lit = c == highlightColumn;
            // The longest entry wins; its other bytes show nothing.
            if (longEntries) {
                if (const LongEntry* entry = findLongEntry(tables, bytes.subspan(c - 1))) {
                    const int length = static_cast<int>(entry->key.size());
                    const bool entryLit = highlightColumn >= c && highlightColumn < c + length;
                    // Decoded here: a dictionary has far more words than a page shows.
                    w.put(decodeText(table.encoding, entry->text), white, background(entryLit));
                    c += length - 1;
                    continue;
                }
            }
            if (const PairEntry* pair = findPairByBytes(tables, b, n)) {
                const bool pairLit = lit || c + 1 == highlightColumn;
                w.put(decodeText(table.encoding, pair->pairText), white, background(pairLit));
                ++c; // the second byte is part of this text
                continue;
            }
            const std::u32string& glyphs = table.byteGlyphs[b];
            if (isLineBreakCode(tables, b)) {
                w.put(glyphs, foreground(lit, yellow), background(lit));
            } else if (isEndCode(tables, b)) {
                w.put(glyphs, white, background(lit));
            } else if (table.isMapped(b)) {
                if (!glyphs.empty())
                    w.put(glyphs, foreground(lit, lengthColour(glyphs.size())), background(lit));
            } else {
                w.put(U'#', foreground(lit, lightGrey), background(lit));
            }
        }
    }
    setColour(s, lightGrey, black);
}

void drawSwitchingRow(Screen& s, const SwitchingSet& set, std::span<const std::uint8_t> bytes,
                      int highlightColumn, SwitchingSet::Stack& stack, std::size_t& carried) {
    RowWriter w(s);
    w.put(U'[', red, black);
    for (int c = 1; c <= 16; ++c) {
        const bool lit = c == highlightColumn;
        w.putHex(bytes[static_cast<std::size_t>(c - 1)], foreground(lit, lightGrey),
                 background(lit));
    }
    w.put(U"] ", red, black);
    std::size_t c = std::min<std::size_t>(carried, 16); // 0-based column
    while (c < 16) {
        const std::size_t count = bytes.size() - c;
        const SwitchingSet::Read r = set.read(stack, bytes.data() + c, count);
        std::size_t length = r.length;
        const auto first = static_cast<int>(c) + 1;
        auto lit = [&](std::size_t n) {
            return highlightColumn >= first && highlightColumn < first + static_cast<int>(n);
        };
        if (r.what == SwitchingSet::Read::raw) {
            w.put(U'#', foreground(lit(1), lightGrey), background(lit(1)));
        } else if (r.what == SwitchingSet::Read::key) {
            const SwitchingSet::Action& a = *r.action;
            const CharTable& table = *set.table(r.table).table;
            switch (a.kind) {
            case SwitchingSet::Kind::text: {
                const std::u32string glyphs =
                    decodeText(table.encoding, set.texts()[a.index]);
                const TextColour colour = a.length > 1 ? white : lengthColour(glyphs.size());
                w.put(glyphs, foreground(lit(length), colour), background(lit(length)));
                break;
            }
            case SwitchingSet::Kind::lineBreak:
            case SwitchingSet::Kind::end:
            case SwitchingSet::Kind::control: {
                const KeyedCode& code = set.codes()[a.index];
                std::string label = code.label.value_or(
                    a.kind == SwitchingSet::Kind::lineBreak ? "*"
                    : a.kind == SwitchingSet::Kind::end     ? "/"
                                                            : "$");
                if (a.kind == SwitchingSet::Kind::control) {
                    length += static_cast<std::size_t>(code.argumentCount);
                    if (!code.parameters.empty() &&
                        length <= count)
                        label = parameterText(code, bytes.data() + c + a.length);
                }
                std::erase_if(label, [](char ch) { return ch == '\r' || ch == '\n'; });
                const TextColour colour = a.kind == SwitchingSet::Kind::lineBreak ? yellow
                                          : a.kind == SwitchingSet::Kind::end     ? white
                                                                                  : lightMagenta;
                w.put(decodeText(table.encoding, label), foreground(lit(length), colour),
                      background(lit(length)));
                break;
            }
            case SwitchingSet::Kind::toTable:
                break;
            }
        }
        c += length;
    }
    carried = c - 16;
    setColour(s, lightGrey, black);
}

} // namespace quibex
