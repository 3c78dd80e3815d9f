// script_extract.h: decoding a byte range into script text through the
// active table.
#pragma once

#include <functional>
#include <string_view>

#include "base/file_position.h"
#include "scripts/byte_source.h"
#include "tables/char_table.h"
#include "tables/hex.h"

namespace quibex {

// Receives the script in large blocks, in order.
using ScriptSink = std::function<void(std::string_view bytes)>;

// Writes the script of the strings that begin at `start` up to `end`
// (1-based positions, both included; the range is first clamped to the
// file), so every byte of the range reaches the script, the byte at `end`
// too when a string begins there. A string runs through the byte at `end`,
// and its two-byte entries, mark bytes and control-code arguments may read
// further, up to the end of the file. Every string is closed by "<END>" and
// CR LF, a string cut off by the end of the range too. Nothing is written
// when start > end.
void extractScript(const TableSet& tables, const ByteSource& source, FilePosition start,
                   FilePosition end, const ScriptSink& sink,
                   std::size_t blockSize = scriptBlockSize);

} // namespace quibex
