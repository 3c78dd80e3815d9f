// insertion.cpp: the choice of encoder, made here alone.
#include "scripts/insertion.h"

#include <algorithm>

#include "scripts/classic_encoder.h"
#include "scripts/compact_encoder.h"
#include "scripts/switching_encoder.h"

namespace quibex {

EncodedScript encodeScriptWithReport(const TableSet& tables, const ByteSource& source,
                                     FilePosition start, FilePosition end, std::size_t blockSize) {
    if (usesSwitching(tables)) return encodeScriptSwitching(tables, source, start, end);
    if (usesCompactEncoding(tables)) return encodeScriptCompact(tables, source, start, end);
    if (start < 1) start = 1;
    if (end > source.length) end = source.length;
    return encodeClassicScript(tables, source, start, end, blockSize, false);
}

std::vector<EncodedScript> encodePiecesWithReport(const TableSet& tables, std::string_view script,
                                                  std::span<const ScriptRange> pieces) {
    if (usesSwitching(tables)) return encodePiecesSwitching(tables, script, pieces);
    if (usesCompactEncoding(tables)) return encodePiecesCompact(tables, script, pieces);
    return encodeClassicPieces(tables, script, pieces);
}

std::vector<EncodedScript> encodeFromEachStart(const TableSet& tables, std::string_view script) {
    if (usesSwitching(tables)) return encodeFromEachTable(tables, script);
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(script.data()), script.size());
    return {encodeScriptWithReport(tables, memorySource(bytes), 1,
                                   static_cast<FilePosition>(script.size()))};
}

std::vector<std::uint8_t> encodeScript(const TableSet& tables, const ByteSource& source,
                                       FilePosition start, FilePosition end,
                                       std::size_t blockSize) {
    return encodeScriptWithReport(tables, source, start, end, blockSize).bytes;
}

} // namespace quibex
