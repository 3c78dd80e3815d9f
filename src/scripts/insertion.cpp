// insertion.cpp: the choice of encoder, made here alone.
#include "scripts/insertion.h"

#include <algorithm>

#include "scripts/classic_encoder.h"
#include "scripts/compact_encoder.h"

namespace quibex {

EncodedScript encodeScriptWithReport(const TableSet& tables, const ByteSource& source,
                                     FilePosition start, FilePosition end, std::size_t blockSize) {
    if (usesCompactEncoding(tables)) {
        EncodedScript encoded = encodeScriptCompact(tables, source, start, end);
        encoded.length = encoded.bytes.size();
        return encoded;
    }
    if (start < 1) start = 1;
    if (end > source.length) end = source.length;
    return encodeClassicScript(tables, source, start, end, blockSize, false);
}

EncodedScript encodeScriptWithReport(const TableSet& tables, const ByteSource& source,
                                     FilePosition start, FilePosition end, const BlockSink& sink,
                                     std::size_t blockSize) {
    if (usesCompactEncoding(tables)) {
        // The fewest-bytes encoding chooses among spellings across the whole
        // block: it is made whole, then handed on.
        EncodedScript encoded = encodeScriptCompact(tables, source, start, end);
        encoded.length = encoded.bytes.size();
        if (!encoded.bytes.empty()) sink(encoded.bytes);
        encoded.bytes = {};
        return encoded;
    }
    if (start < 1) start = 1;
    if (end > source.length) end = source.length;
    return encodeClassicScript(tables, source, start, end, blockSize, false, &sink);
}

std::vector<EncodedScript> encodePiecesWithReport(const TableSet& tables, std::string_view script,
                                                  std::span<const ScriptRange> pieces) {
    if (!usesCompactEncoding(tables)) return encodeClassicPieces(tables, script, pieces);
    std::vector<EncodedScript> encoded = encodePiecesCompact(tables, script, pieces);
    for (EncodedScript& piece : encoded)
        piece.length = piece.bytes.size();
    return encoded;
}

std::vector<std::uint8_t> encodeScript(const TableSet& tables, const ByteSource& source,
                                       FilePosition start, FilePosition end,
                                       std::size_t blockSize) {
    return encodeScriptWithReport(tables, source, start, end, blockSize).bytes;
}

} // namespace quibex
