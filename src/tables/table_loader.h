// table_loader.h: reading table files into the TableSet.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tables/char_table.h"
#include "tables/table_report.h"

namespace quibex {

// No table file is larger: the loader refuses a larger file.
inline constexpr std::int64_t tableSizeLimit = std::int64_t{64} << 20;

enum class TableSlot { Active, Inactive };

// State carried from one file to the next while loading.
struct LoaderState {
    // The most recent one-byte entry, counted over both files; stray lines
    // land on it.
    std::uint8_t lastByteEntry = 0;
};

// Parses one table file's text (in `encoding`) into the given slot and the
// shared items, in `format` or the format its lines show. A classic file:
// the slot's pair list starts empty, its one-byte entries are overwritten
// line by line. The slot's lookup indexes are rebuilt at the end, so the
// table is ready for the lookups. Returns what the file became.
TableFileReport parseTableFile(std::string_view bytes, TableSet& tables, TableSlot slot,
                               LoaderState& state, TextEncoding encoding = TextEncoding::cp437,
                               std::optional<TableFormat> format = std::nullopt);

// Prints an empty line and "Caicando. . ." to `out`, then loads the primary
// file into the active slot and, when a name is given, the secondary file
// into the inactive slot, each in the encoding and format the options give
// or its bytes and lines show (see decodeTableFile, detectTableFormat).
// Prints one line for each file with warnings. A missing file or an empty
// name throws FatalError.
std::vector<TableFileReport> loadTables(TableSet& tables, const std::string& primaryName,
                                        const std::string& secondaryName, std::ostream& out,
                                        const TableOptions& options = {});

} // namespace quibex
