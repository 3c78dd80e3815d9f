// insertion_report.h: what an insertion says: whether the text fits in the
// space it goes to, and afterwards what it wrote. The space of a script of
// K strings at an offset runs through the K-th end code in the file from
// there, found in the same pass that reads the file, never the script twice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/file_position.h"
#include "base/rom_file.h"
#include "scripts/insertion.h"
#include "tables/char_table.h"

namespace quibex {

// Bytes from `offset` (0-based) through the `endMarks`-th end code of the
// active table in the file; none when there is no measure: no end mark in
// the script, no end code in the table, or fewer end codes in the file.
std::optional<std::int64_t> spaceForStrings(const RomFile& file, const TableSet& tables,
                                            FileOffset offset, std::size_t endMarks);

// "Il testo occupa N byte, lo spazio e' di M (D byte oltre)."
std::string tooLongText(std::size_t bytes, std::int64_t space);

// "Inseriti N byte da 0xA a 0xB." ("Inseriti 0 byte." for none).
std::string insertedText(FileOffset first, std::size_t count);

// "K caratteri senza codice (il primo: «x», riga R)" ("1 carattere"), with x
// as UTF-8; empty when every character had a code. `encoding` is the
// script's.
std::string withoutCodeCount(const EncodedScript& e, TextEncoding encoding);

// " K caratteri senza codice (il primo: «x», riga R)." with x as UTF-8; empty
// when every character had a code. `encoding` is the script's.
std::string withoutCodeText(const EncodedScript& e, TextEncoding encoding);

} // namespace quibex
