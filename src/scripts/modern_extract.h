// modern_extract.h: extraction through a table of the modern format.
#pragma once

#include "scripts/script_extract.h"

namespace quibex {

// As extractScript, for a modern active table: strings end at any of its
// end codes, which write their labels ("<END>" without one) and then a line
// end unless the label ends with one; line-break codes write their label
// and a line end; control codes their label ("<$HH>" without one) and each
// argument byte as "<$HH>"; the longest entry at each byte gives the text;
// a byte that starts no entry is "<$HH>". A string cut off by the range is
// closed as the first end code closes one.
void extractModernScript(const TableSet& tables, const ByteSource& source, FilePosition start,
                         FilePosition end, const ScriptSink& sink,
                         const ExtractionOptions& options);

} // namespace quibex
