// table_loader.h: reading table files into the TableSet.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "tables/char_table.h"

namespace quibex {

enum class TableSlot { Active, Inactive };

// State carried from one file to the next while loading.
struct LoaderState {
    // The most recent one-byte entry, counted over both files; stray lines
    // land on it.
    std::uint8_t lastByteEntry = 0;
};

// Parses one table file's bytes into the given slot and the shared items.
// The slot's pair list starts empty; its one-byte entries are overwritten
// line by line. The slot's lookup indexes are rebuilt at the end, so the
// table is ready for the lookups.
// `encoding` is the encoding of the file's texts.
void parseTableFile(std::string_view bytes, TableSet& tables, TableSlot slot, LoaderState& state,
                    TextEncoding encoding = TextEncoding::cp437);

// Prints an empty line and "Caicando. . ." to `out`, then loads the primary
// file into the active slot and, when a name is given, the secondary file
// into the inactive slot, and builds the lookup indexes. Each file's text
// encoding is `encoding` when given, otherwise what its bytes show (see
// decodeTableFile). A missing file or an empty name throws FatalError.
void loadTables(TableSet& tables, const std::string& primaryName, const std::string& secondaryName,
                std::ostream& out, std::optional<TextEncoding> encoding = std::nullopt);

} // namespace quibex
