// switching_decoder.h: extraction through a set of linked modern tables
// (switches, codes of several bytes, parameter codes, the bracket style),
// behind extraction.h. The stack rules are table_switching.h's; this file
// says what each key writes:
//   a text its text (an empty text: the raw-byte marks of its bytes);
//   a line-break code its label and a line end;
//   an end code its label ("[END]" or "<END>" without one) and a line end
//   unless the label ends with one, and the string ends;
//   a control code its label ("<$HH>" or "[$HH]" for each key byte
//   without one) and each argument byte as a raw-byte mark, or, for a
//   parameter code, "[Color palette=$A4 index=52]" and the label's line
//   ends;
//   a switch nothing; a raw byte "[$XX]" in the bracket style, "<$XX>"
//   otherwise.
#pragma once

#include <string>

#include "scripts/extraction.h"
#include "tables/table_switching.h"

namespace quibex {

void extractSwitchingScript(const TableSet& tables, const ByteSource& source, FilePosition start,
                            FilePosition end, const ScriptSink& sink,
                            const ExtractionOptions& options);
} // namespace quibex
