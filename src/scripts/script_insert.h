// script_insert.h: encoding script text into bytes through the active table.
#pragma once

#include <cstdint>
#include <vector>

#include "scripts/byte_source.h"
#include "tables/char_table.h"
#include "tables/hex.h"

namespace quibex {

// The block for the script bytes at positions start..end (1-based, both
// included; nothing when start > end). Each character gives the lowest
// mapped byte whose text is that one character (0x20 when none has it);
// a line end (CR LF, LF or CR) gives the first line-break code; "<$HH>",
// "<END>", "<L....HH.>" and "<D...>" marks are read as such, and a mark
// that the range end cuts off is completed from the bytes after it, up to
// the end of the file.
std::vector<std::uint8_t> encodeScript(const TableSet& tables, const ByteSource& source,
                                       FilePosition start, FilePosition end,
                                       std::size_t blockSize = scriptBlockSize);

} // namespace quibex
