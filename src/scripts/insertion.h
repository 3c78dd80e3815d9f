// insertion.h: encoding script text into bytes through the active table.
// The one way in for every caller: encodeScriptWithReport picks the
// encoder (classic_encoder.h, compact_encoder.h), which are peers behind
// it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "base/file_position.h"
#include "scripts/byte_source.h"
#include "tables/char_table.h"

namespace quibex {

struct EncodedScript {
    std::vector<std::uint8_t> bytes; // empty when the block went to a BlockSink
    std::size_t length = 0;          // of the whole block
    std::size_t endMarks = 0;     // end codes written (end marks and end labels)
    std::size_t withoutCode = 0;  // characters that no entry spells, written as 20
    std::string firstWithoutCode; // the first of them, in the table's encoding
    std::size_t firstLine = 0;    // its line in the script, from 1
    // Not empty: the script cannot be written as it is, and why ("Riga 12:
    // ..."); `bytes` is then empty and nothing may be written.
    std::string refusal;
};

// Whether insertion through `tables` uses the compact encoding.
inline bool usesCompactEncoding(const TableSet& tables) {
    return tables.compactEncoding || tables.active.format == TableFormat::modern;
}

// The block for the script bytes at positions start..end (1-based, both
// included; nothing when start > end). The script is text in the active
// table's encoding, read one encoded character at a time (see
// characterLength). Each character gives the lowest mapped byte whose text
// is exactly that one character (0x20 when none has it); a line end (CR
// LF, LF or CR) gives the first line-break code. Marks:
//   "<$HH>"      the byte HH;
//   "<END>"      the first end code (and the line end after it);
//   "<L0000HH>"  the bytes 18 and HH (the four characters after "L" and
//                the last one are free, the mark is always nine long);
//   "<DON>", "<DOF>" pair mode on and off, taking the line end after it
//                (any three bytes after "D" will do: it toggles); in pair
//                mode two characters whose text together is that of a
//                one-byte entry give its byte, before single characters.
// Marks are counted in bytes, as extraction writes them. A mark or a
// character that the range end cuts off is completed from the bytes after
// it, up to the end of the file.
std::vector<std::uint8_t> encodeScript(const TableSet& tables, const ByteSource& source,
                                       FilePosition start, FilePosition end,
                                       std::size_t blockSize = scriptBlockSize);

// The same, with what the insertion reports: the end codes written and the
// characters that no entry has (written as 20), the first of them and its
// line. With a modern table, or classic tables and the compact switch, the
// compact encoding (compact_encoder.h).
EncodedScript encodeScriptWithReport(const TableSet& tables, const ByteSource& source,
                                     FilePosition start, FilePosition end,
                                     std::size_t blockSize = scriptBlockSize);

// Receives a block in pieces, in order.
using BlockSink = std::function<void(std::span<const std::uint8_t> piece)>;

// The same, the block handed to `sink` as it is made, in pieces of about
// `blockSize` bytes, so that it is never held whole (its bytes are left
// empty; its length is told). A failure of the sink ends the encoding.
EncodedScript encodeScriptWithReport(const TableSet& tables, const ByteSource& source,
                                     FilePosition start, FilePosition end, const BlockSink& sink,
                                     std::size_t blockSize = scriptBlockSize);

// A piece of a script held in memory: `count` bytes from 0-based `offset`.
struct ScriptRange {
    std::size_t offset = 0, count = 0;
};

// Each piece of `script` encoded as encodeScriptWithReport encodes it on
// its own (its own insertion: its lines counted from 1, pair mode off at its
// start, a mark it cuts off completed from the bytes after it). The
// compact encoder's work on the table is done once for all the pieces:
// insertion through a pointer table encodes every string by itself.
std::vector<EncodedScript> encodePiecesWithReport(const TableSet& tables, std::string_view script,
                                                  std::span<const ScriptRange> pieces);

// What a search looks for: the script encoded from each table that a
// string may start in. One encoding for a single table; for a set of
// linked tables, one from each table of the set as the start (without the
// switch that leads to it), the active one first. Through a classic table
// without the compact encoding, a character that no one-byte entry has is
// looked for as the pair or long entry that has it, as typing writes it.
std::vector<EncodedScript> encodeFromEachStart(const TableSet& tables, std::string_view script);

} // namespace quibex
