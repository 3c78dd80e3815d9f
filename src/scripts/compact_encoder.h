// compact_encoder.h: insertion with the fewest bytes, behind insertion.h.
// The text between marks, labels and line ends is spelt with the table's
// entries (one-byte, pairs, and the long entries of a modern table) along
// a shortest path over the text, so that an extracted script comes back as
// the bytes it came from or fewer. Used for modern tables always, and for
// classic ones when the user asks for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/file_position.h"
#include "scripts/byte_source.h"
#include "scripts/insertion.h"
#include "tables/char_table.h"

namespace quibex {

// The block for the script bytes at positions start..end (1-based, both
// included). Marks read as in every insertion ("<$HH>", "<END>" with the
// line end after it, "<L....HH>", "<D...>" which has nothing to switch
// here). With a modern table, a code's label stands for the code, and the
// line ends a label ends with are layout, as is the line end after an end
// code's label that has none (extraction writes one there); any other line
// end is the first line-break code when that code has no label, and layout
// when it has one or the table has none. With a classic table a line end is
// the first line-break code, as always. Among spellings of equal length
// the one that takes the longer text first wins, then the lower bytes.
EncodedScript encodeScriptCompact(const TableSet& tables, const ByteSource& source,
                                  FilePosition start, FilePosition end);

// Each piece as encodeScriptCompact encodes it on its own, with the work on
// the table (the tries of its keys and texts) done once for all of them.
std::vector<EncodedScript> encodePiecesCompact(const TableSet& tables, std::string_view script,
                                               std::span<const ScriptRange> pieces);

// The most ways to spell the rest that the encoder kept at one place of
// `script` (each for a different beginning that a longer key could run
// into): bounded by the table, however the script goes on.
std::size_t mostCompactStates(const TableSet& tables, std::string_view script);

} // namespace quibex
