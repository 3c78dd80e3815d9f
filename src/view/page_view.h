// page_view.h: one page row, 16 bytes as hex beside their decoded text.
#pragma once

#include <cstdint>
#include <span>

#include "console/screen.h"
#include "tables/char_table.h"
#include "tables/table_switching.h"

namespace quibex {

// Draws a page row at the text cursor: "[", the 32 hex digits, "] " and the
// text column, decoded through the active table. `lookAhead` is the byte
// after the row, so that a two-byte entry may start in the last column.
// `highlightColumn` is the cursor column (1-16) or 0 for none. The row is
// cut at screen column 80 and not ended; the caller ends it.
void drawRow(Screen& s, const TableSet& tables, std::span<const std::uint8_t, 16> row,
             std::uint8_t lookAhead, int highlightColumn);
// The same with the row's 16 bytes followed by as many of the bytes after
// it as a long entry (three bytes or more) of a modern table may take.
void drawRow(Screen& s, const TableSet& tables, std::span<const std::uint8_t> rowAndAfter,
             int highlightColumn);

// A page row of a switching set, decoded on from the rows above it:
// `stack` is the state the row starts in and is left as the row ends;
// `carried` is how many of the row's first bytes a key of the row above
// took (they show nothing), and is left as how many of the next row's the
// row's last key takes. `rowAndAfter` holds the row's 16 bytes and as many
// after it as a key may take. A switch and a control code's arguments show
// nothing.
void drawSwitchingRow(Screen& s, const SwitchingSet& set, std::span<const std::uint8_t> rowAndAfter,
                      int highlightColumn, SwitchingSet::Stack& stack, std::size_t& carried);

} // namespace quibex
