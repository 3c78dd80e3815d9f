// switching_encoder.h: insertion through a set of linked modern tables,
// behind insertion.h. Each string is encoded from the starting table with
// the fewest bytes over the paths the decoder follows (the states are the
// script position and the stack of tables): a key of the top table, a
// switch (no text), a -1 table's switch bytes again to leave it, the leave
// after N matches, and the leave of any table before a key whose first
// byte starts no key of it. A raw byte ("[$XX]", or "<$XX>" in the angle
// style) returns to the starting table. A key is never followed by a byte
// that would make the decoder read a longer key there. Parameter codes are
// read in both forms ("[Color palette=$A4 index=52]", "[Color][$A4][$34]").
// The block is decoded back before anything is written; a string that
// does not give its own text, a parameter code written otherwise, or a
// text no path spells refuses the whole script, naming its line.
#pragma once

#include "scripts/insertion.h"

namespace quibex {

// The moves from a position are worked out once for each set of states
// there and each character that every table reads alike wherever it
// stands (by the shape of its keys when no key's walk is open), and
// replayed where they meet again; along a stretch of such letters whose
// states come back alike only the last position's states are made.
// `stepByStep` works every position out (what the replays are tested
// against).
EncodedScript encodeScriptSwitching(const TableSet& tables, const ByteSource& source,
                                    FilePosition start, FilePosition end, bool stepByStep = false);
// The script as bytes that decode to it from each table of the set as the
// start, in the set's order (setTables): what a search looks for. Only the
// first, from the active table, is decoded back.
std::vector<EncodedScript> encodeFromEachTable(const TableSet& tables, std::string_view script);
// Each piece on its own, the set's tables made once.
std::vector<EncodedScript> encodePiecesSwitching(const TableSet& tables, std::string_view script,
                                                 std::span<const ScriptRange> pieces);

} // namespace quibex
