// insertion.cpp: the choice of encoder, made here alone.
#include "scripts/insertion.h"

#include <algorithm>

#include "scripts/classic_encoder.h"
#include "scripts/compact_encoder.h"
#include "scripts/switching_encoder.h"

namespace quibex {

// Routes script to one of three encoders, asking in the same order everywhere: switching, then
// compact, then classic. The first two return a whole block, whose length is filled in here from
// its bytes; classic results are passed on as they come. Only the classic path clamps the range
// here, and only it is given the sink to write to directly.
EncodedScript encodeScriptWithReport(const TableSet& tables, const ByteSource& source,
                                     FilePosition start, FilePosition end, std::size_t blockSize) {
    if (usesSwitching(tables) || usesCompactEncoding(tables)) {
        EncodedScript encoded = usesSwitching(tables)
                                    ? encodeScriptSwitching(tables, source, start, end)
                                    : encodeScriptCompact(tables, source, start, end);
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
    if (usesSwitching(tables) || usesCompactEncoding(tables)) {
        // The fewest-bytes encoding chooses among spellings across the whole
        // block, and a switching one among the tables: the block is made
        // whole, then handed on (not when the encoder refuses it).
        EncodedScript encoded = encodeScriptWithReport(tables, source, start, end, blockSize);
        // A refused block is not sent, though its length still counts the bytes that were made.
        if (!encoded.bytes.empty() && encoded.refusal.empty()) sink(encoded.bytes);
        // The length was set before this, so it outlives the bytes: a block of 300 leaves a length
        // of 300 and an empty vector.
        encoded.bytes = {};
        return encoded;
    }
    if (start < 1) start = 1;
    if (end > source.length) end = source.length;
    return encodeClassicScript(tables, source, start, end, blockSize, false, &sink);
}

std::vector<EncodedScript> encodePiecesWithReport(const TableSet& tables, std::string_view script,
                                                  std::span<const ScriptRange> pieces) {
    std::vector<EncodedScript> encoded;
    if (usesSwitching(tables))
        encoded = encodePiecesSwitching(tables, script, pieces);
    else if (usesCompactEncoding(tables))
        encoded = encodePiecesCompact(tables, script, pieces);
    else
        return encodeClassicPieces(tables, script, pieces);
    for (EncodedScript& piece : encoded)
        piece.length = piece.bytes.size();
    return encoded;
}

// Only a switching set goes through encodeFromEachTable(); otherwise the list holds exactly one
// encoding.
std::vector<EncodedScript> encodeFromEachStart(const TableSet& tables, std::string_view script) {
    if (usesSwitching(tables)) {
        std::vector<EncodedScript> encoded = encodeFromEachTable(tables, script);
        for (EncodedScript& e : encoded)
            e.length = e.bytes.size();
        return encoded;
    }
    if (!usesCompactEncoding(tables)) return {encodeClassicSearchText(tables, script)};
    // A view of the script, not a copy. Positions are 1-based, so 5 bytes give the range 1 to 5
    // and an empty script gives 1 to 0.
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(script.data()), script.size());
    return {encodeScriptWithReport(tables, memorySource(bytes), 1,
                                   static_cast<FilePosition>(script.size()))};
}

// Keeps the bytes alone: a caller that has to know of a refusal needs encodeScriptWithReport().
std::vector<std::uint8_t> encodeScript(const TableSet& tables, const ByteSource& source,
                                       FilePosition start, FilePosition end,
                                       std::size_t blockSize) {
    return encodeScriptWithReport(tables, source, start, end, blockSize).bytes;
}

} // namespace quibex
