// extraction.cpp: the choice of decoder, made here alone.
#include "scripts/extraction.h"

#include "scripts/classic_decoder.h"
#include "scripts/modern_decoder.h"
#include "scripts/switching_decoder.h"

namespace quibex {

// Clamps the range to the source and hands it, with the sink and options unchanged, to one of
// three decoders.
void extractScript(const TableSet& tables, const ByteSource& source, FilePosition start,
                   FilePosition end, const ScriptSink& sink, const ExtractionOptions& options) {
    if (start < 1) start = 1;
    if (end > source.length) end = source.length;
    // Switching is asked about first: such a set goes to its own decoder even when the active
    // table's format is modern.
    if (usesSwitching(tables))
        extractSwitchingScript(tables, source, start, end, sink, options);
    else if (tables.active.format == TableFormat::modern)
        extractModernScript(tables, source, start, end, sink, options);
    else
        extractClassicScript(tables, source, start, end, sink, options);
}

} // namespace quibex
