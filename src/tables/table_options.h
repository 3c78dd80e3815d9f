// table_options.h: how the table files of a run are to be read and used, as
// the user chose on the command line: their encoding, their format, the
// compact encoding of inserted text, and which table is the active one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/encoding.h"

namespace quibex {

enum class TableFormat { classic, modern };

struct TableOptions {
    std::optional<TextEncoding> encoding; // none: found from the file's bytes
    std::optional<TableFormat> format;    // none: found from the file's lines
    bool compact = false;                 // insert with the fewest bytes
    bool secondActive = false;            // the second table is active, as after Tab
    std::vector<std::string> linked;      // further table files, reached by switches
};

// "classico" or "moderno", without regard to case.
std::optional<TableFormat> tableFormatFromName(std::string_view name);

} // namespace quibex
