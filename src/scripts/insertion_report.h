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
#include "scripts/byte_source.h"
#include "scripts/insertion.h"
#include "tables/char_table.h"

namespace quibex {

// Bytes from `offset` (0-based) through the `endMarks`-th end code of the
// active table in the file; none when there is no measure: no end mark in
// the script, no end code in the table, or fewer end codes in the file.
std::optional<std::int64_t> spaceForStrings(const RomFile& file, const TableSet& tables,
                                            FileOffset offset, std::size_t endMarks);

// How a long measure through a classic table is shared among threads: the
// first `firstStretch` bytes are read on the calling thread (most scripts
// end there); then windows of up to `threads` times `regionBytes` are cut
// into regions (one a thread, none shorter than a quarter of
// `regionBytes`) read at once, each from a clean state at its first byte,
// and joined where the strings of two regions first end on the same end
// code (from there the two readings take the same bytes).
struct SpaceMeasureOptions {
    std::int64_t firstStretch = std::int64_t{1} << 20;
    std::int64_t regionBytes = std::int64_t{4} << 20;
    unsigned threads = 0; // 0: the CPUs the process may use, at most eight
};

// spaceForStrings over a source (every read inside it).
std::optional<std::int64_t> spaceForStrings(const ByteSource& source, const TableSet& tables,
                                            FileOffset offset, std::size_t endMarks,
                                            const SpaceMeasureOptions& options = {});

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
