// extraction.h: decoding a byte range into script text through the active
// table. The one way in for every caller: extractScript picks the decoder
// of the table's format (classic_decoder.h, modern_decoder.h), which are
// peers behind it.
#pragma once

#include <cstdint>
#include <functional>

#include "base/file_position.h"
#include "scripts/byte_source.h"
#include "scripts/script_sink.h"
#include "tables/char_table.h"

namespace quibex {

struct ExtractionOptions {
    // About the size of the blocks the sink receives and of the reads.
    std::size_t blockSize = scriptBlockSize;
    // Told how far the work has come: the 0-based offset of the file up to
    // which the bytes of the range are decoded. Called, like the sink, on
    // the thread that runs the extraction only.
    std::function<void(FileOffset reached)> progress;
    // A range of at least `parallelFrom` bytes is decoded in pieces of
    // `chunkBytes` on up to `threads` threads besides the calling one (0:
    // one fewer than the CPUs the process may run on, at most four), the
    // source read
    // from all of them; shorter ranges, or when no thread can be started,
    // on the calling thread alone. The script is the same either way.
    std::int64_t parallelFrom = std::int64_t{8} << 20;
    std::int64_t chunkBytes = std::int64_t{1} << 20;
    // A worker stops at the first character past this much script (the
    // calling thread decodes the rest of its chunk), so that tables of
    // very long texts cannot fill the memory.
    std::size_t chunkOutput = std::size_t{8} << 20;
    unsigned threads = 0;
    // Told of each string as the decoder reads it, in order, once its end
    // is written: the position of its last byte, whether that is an end
    // code (a string that the range cuts off ends at the last byte the
    // decoder took), and the script bytes not yet given to the sink (so the
    // sink's bytes and these are the script through the string). Extraction
    // then runs on the calling thread alone.
    std::function<void(FilePosition last, bool endCode, std::size_t unsent)> stringEnd;
    // Every character by the full rules, one at a time, without the runs
    // read straight from the bytes held: what the runs are tested against.
    bool stepByStep = false;
};

// Writes the script of the strings that begin at `start` up to `end`
// (1-based positions, both included; the range is first clamped to the
// file), so every byte of the range reaches the script, the byte at `end`
// too when a string begins there. A string runs through the byte at `end`,
// and its two-byte entries, mark bytes and control-code arguments may read
// further, up to the end of the file. Every string is closed by "<END>" and
// CR LF, a string cut off by the end of the range too. Nothing is written
// when start > end. A modern table decodes as modern_decoder.h tells.
void extractScript(const TableSet& tables, const ByteSource& source, FilePosition start,
                   FilePosition end, const ScriptSink& sink, const ExtractionOptions& options);

inline void extractScript(const TableSet& tables, const ByteSource& source, FilePosition start,
                          FilePosition end, const ScriptSink& sink,
                          std::size_t blockSize = scriptBlockSize) {
    ExtractionOptions options;
    options.blockSize = blockSize;
    extractScript(tables, source, start, end, sink, options);
}

} // namespace quibex
