// table_report.h: what reading a table file made of it: its format and
// encoding, how many lines of each kind it has, and a warning for every
// line that was not taken as what it looks like.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tables/line_scan.h"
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
    std::size_t idLine = 0;             // the line of a modern file's "@ID"
    std::vector<TableWarning> warnings; // in line order, at most one a line
    // The line of each byte's one-byte entry (the line that holds); 0: none.
    std::array<std::size_t, 256> byteLines{};
};

// How many characters of a line a warning quotes.
inline constexpr std::size_t quotedLineLength = 40;

// Adds a warning, keeping the list in line order and the first warning of
// each line.
void addWarning(TableFileReport& report, std::size_t line, std::string text);

// A line of a table file as a warning quotes it: in quotes, its first 40
// characters.
std::string quotedLine(std::string_view line);

// "t.tbl: 3 avvisi (quibexr tabella t.tbl)" ("1 avviso"); empty without
// warnings. The line the editor prints after loading.
std::string warningSummary(const TableFileReport& report);

struct CharTable;
struct TableSet;

// Warns of the entries of a file just read into `table` that a script
// would not give back as they are: an empty text, a text that is read as a
// mark or a label, or that opens one; in a classic file also the pairs that
// the classic reading never reads, as their first byte has a one-byte
// entry or is a code (one warning, on the first of them; it suggests the
// modern reading unless the format was given). `fileText` is the text the
// entries' views point into; `lines`, where the loader has them already,
// the line starts of that text; `pairLines`, where given, the lines of the
// pairs (whose texts may then lie elsewhere).
void warnOfEntries(const TableSet& tables, const CharTable& table, std::string_view fileText,
                   bool formatGiven, TableFileReport& report,
                   std::optional<LineIndex> lines = std::nullopt,
                   const PairLines* pairLines = nullptr);

// The offset of the first two-byte character when `text` is valid
// Shift-JIS throughout and has one; none otherwise.
std::optional<std::size_t> firstShiftJisPair(std::string_view text);

// The length of the script mark that insertion reads at the start of
// `text`: "<$HH>", "<END>" and "<D...>" five characters, "<L0000HH>"
// nine (their later characters are not looked at); 0 when `text` starts
// none.
std::size_t scriptMarkLength(std::string_view text);

// Finds the format of a file whose lines it reads: modern when one of them
// is an entry with six or more hex digits before "=", a "/" or "*" line
// with "=" after its hex digits, or a "$HEX=" line whose text starts with
// "["; otherwise classic.
TableFormat detectTableFormat(std::string_view text);

} // namespace quibex
