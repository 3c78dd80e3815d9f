// table_options.cpp: the names of the table formats.
#include "tables/table_options.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace quibex {

// Lowercases a copy of the name and compares it whole, so "MODERNO" gives modern, while an empty,
// padded or unknown name gives none and the caller decides.
std::optional<TableFormat> tableFormatFromName(std::string_view name) {
    std::string lowered(name);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lowered == "classico") return TableFormat::classic;
    if (lowered == "moderno") return TableFormat::modern;
    return std::nullopt;
}

} // namespace quibex
