// modern_table_reader.h: the table format that today's tools write: hex
// keys of any even length, labelled line-break and end codes, control codes
// with named parameters, comment lines. Read line by line; a line that is
// not what it looks like is warned about and left out, never made the text
// of another entry.
#pragma once

#include <string_view>

#include "tables/char_table.h"
#include "tables/table_report.h"

namespace quibex {

// Reads `text` (in the table's encoding, line ends CR LF, LF or CR) into
// `table` and the shared lists of `tables`; counts and warnings go to
// `report`. The entries' texts point into `text`, which the table keeps.
void readModernTable(std::string_view text, TableSet& tables, CharTable& table,
                     TableFileReport& report);

} // namespace quibex
