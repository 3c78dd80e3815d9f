// table_report.h: what reading a table file made of it: its format and
// encoding, how many lines of each kind it has, and a warning for every
// line that was not taken as what it looks like.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tables/table_options.h"
#include "text/encoding.h"

namespace quibex {

struct TableWarning {
    std::size_t line = 0; // 1-based
    std::string text;
};

struct TableFileReport {
    std::string fileName;
    TableFormat format = TableFormat::classic;
    TextEncoding encoding = TextEncoding::cp437;
    std::size_t oneByte = 0, twoByte = 0, longEntries = 0;
    std::size_t lineBreaks = 0, ends = 0, controls = 0;
    std::size_t positions = 0, extractions = 0, insertions = 0;
    std::vector<TableWarning> warnings; // in line order, at most one a line
};

// A line of a table file as a warning quotes it: in quotes, its first 40
// characters.
std::string quotedLine(std::string_view line);

// "t.tbl: 3 avvisi (quibexr tabella t.tbl)" ("1 avviso"); empty without
// warnings. The line the editor prints after loading.
std::string warningSummary(const TableFileReport& report);

// Finds the format of a file whose lines it reads: modern when one of them
// is an entry with six or more hex digits before "=", a "/" or "*" line
// with "=" after its hex digits, or a "$HEX=" line whose text starts with
// "["; otherwise classic.
TableFormat detectTableFormat(std::string_view text);

} // namespace quibex
