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
//
// Runs of keys whose bytes are all held in memory are decoded straight into
// the output block (switching_decoder_runs.h), through a flat row of 256
// entries per table for the first byte (and one per first byte of pairs
// for the second); a key near the end of the held bytes, a parameter code
// or a text too long for a run is decoded one at a time by the rules of
// switching_decoder.cpp, which the runs are tested against.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "scripts/extraction.h"
#include "scripts/script_block.h"
#include "tables/table_switching.h"

namespace quibex {

void extractSwitchingScript(const TableSet& tables, const ByteSource& source, FilePosition start,
                            FilePosition end, const ScriptSink& sink,
                            const ExtractionOptions& options);

namespace switching_decoding {

// What each key of the set writes, made once, and the rows the runs read.
struct SwitchingDecoder : TextPool {
    // Bytes readable past the end of any text of the pool.
    static constexpr std::size_t slack = 16;
    // The longest text a run copies, and the most arguments of a control
    // code it writes.
    static constexpr std::size_t runTextLimit = 4096;
    static constexpr int runArgumentLimit = 16;

    const SwitchingSet& set;
    std::vector<Piece> text;      // by text
    std::vector<Piece> written;   // by code: a line break, an end, a plain control label
    std::array<Piece, 256> raw{}; // raw-byte marks
    Piece close;                  // closes a string cut off by the range

    // A key as a run takes it: what it writes (its text, a code's label,
    // the marks of an empty text's bytes) and what else it does.
    enum class RunKind : std::uint8_t { text, lineBreak, end, control, toTable, outOfRuns, none };
    struct RunAction {
        std::uint32_t offset = 0; // in the pool
        std::uint16_t length = 0;
        RunKind kind = RunKind::none;
        std::uint8_t keyLength = 0;
        std::uint32_t id = 0; // its place in runActions
    };
    std::vector<RunAction> runActions; // tables' actions side by side
    std::vector<const SwitchingSet::Action*> runSources; // by run action: the set's action
    std::vector<std::uint16_t> runArguments;             // by run action: a control code's
    std::vector<std::uint32_t> actionBase; // by table: its first in runActions

    // By table and first byte: none (0); a key of one byte that starts no
    // longer one (leafRow | its run action's copy in pieces); a first byte
    // whose keys are all of one or two bytes (pairRow | the start of its
    // 256 entries in pieces: the run action of the key the second byte
    // makes, or of the first byte's own key, or none); longer keys
    // (deepRow: the table's trie is walked). A copy in the row is one
    // look-up fewer than an index.
    static constexpr std::uint32_t leafRow = 1u << 30, pairRow = 2u << 30, deepRow = 3u << 30;
    static constexpr std::uint32_t rowMask = leafRow - 1;
    std::vector<std::array<std::uint32_t, 256>> rows;
    std::vector<RunAction> pieces;
    std::size_t longestKey = 1; // bytes of the longest key of the set
    std::array<std::array<char, 8>, 256> rawMark8{}; // raw-byte marks; five bytes count

    explicit SwitchingDecoder(const SwitchingSet& s);
    std::uint32_t runActionOf(std::size_t t, const SwitchingSet::Action* a) const {
        return actionBase[t] +
               static_cast<std::uint32_t>(a - set.table(t).actions.data());
    }

  private:
    void buildRuns();
};

} // namespace switching_decoding
} // namespace quibex
