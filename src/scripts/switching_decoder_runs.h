// switching_decoder_runs.h: the switching decoder's fast reading of runs of
// keys straight from the bytes held in memory, checked against the rules
// of switching_decoder.cpp, which includes it so that the run is compiled
// beside the moves that call it.
#pragma once

#include "scripts/switching_decoder.h"

#include <algorithm>
#include <cstring>

namespace quibex::switching_decoding {

inline constexpr int noByte = ByteWindow::noByte;

// Copies a text of the pool to `w`, which has room for it and `slack` more.
inline char* copyText(char* w, const char* text, std::size_t length) {
    std::memcpy(w, text, SwitchingDecoder::slack);
    if (length > SwitchingDecoder::slack) std::memcpy(w, text, length);
    return w + length;
}

// Decodes the run of keys from `p` whose bytes are all held, changing the
// stack `s` as the stack rules do: texts, line breaks, plain control codes
// with their arguments, switches, the leaves of tables, raw bytes, and the
// ends of strings after which another starts before `end`. Returns where it
// stopped: at the end of the range, at a key the full rules decode (a
// parameter code, a text too long for a run, a key near the end of the held
// bytes), or, without `throughEnds`, at every end code, for the full rules
// to tell the string's end.
inline FilePosition decodeRun(const SwitchingDecoder& d, SwitchingSet::Stack& s, HeldBytes& bytes,
                              FilePosition p, FilePosition end, ScriptBlock& out,
                              bool throughEnds = true) {
    using RunKind = SwitchingDecoder::RunKind;
    const SwitchingSet& set = d.set;
    const char* const pool = d.pool.data();
    const std::uint8_t* const keys = set.allKeyBytes();
    const SwitchingDecoder::RunAction* const actions = d.runActions.data();
    const SwitchingDecoder::RunAction* const pieces = d.pieces.data();
    // How far after a key's first byte a run may look.
    const auto ahead = static_cast<FilePosition>(d.longestKey);
    for (;;) {
        if (bytes.at(p) == noByte) return p;
        const ByteWindow::Held& held = bytes.held();
        const std::uint8_t* const heldEnd = held.data + held.count;
        const FilePosition last =
            std::min(end, held.first + static_cast<FilePosition>(held.count) - ahead);
        if (p > last) return p;
        const std::uint8_t* const from = held.data + (p - held.first);
        const std::uint8_t* q = from;
        const std::uint8_t* const qLast = held.data + (last - held.first);
        // An end code that ends before this leaves a string to start in the range.
        const std::ptrdiff_t endsBefore = end - held.first;
        char* w = out.cursor();
        char* const wLimit = out.limit();
        while (q <= qLast && w < wLimit) {
            SwitchingSet::Frame& top = s.top();
            // A top that leaves only where it has no key: its texts and
            // line breaks change nothing, and are copied in a loop of their own.
            if (top.mode == 0) {
                const std::uint32_t* const row = d.rows[top.table].data();
                while (q <= qLast && w < wLimit) {
                    const std::uint32_t entry = row[q[0]];
                    const std::uint32_t at = entry & SwitchingDecoder::rowMask;
                    const std::uint32_t form = entry & ~SwitchingDecoder::rowMask;
                    if (form != SwitchingDecoder::leafRow && form != SwitchingDecoder::pairRow) break;
                    const SwitchingDecoder::RunAction& r =
                        pieces[form == SwitchingDecoder::pairRow ? at + q[1] : at];
                    if (r.kind != RunKind::text && r.kind != RunKind::lineBreak) break;
                    w = copyText(w, pool + r.offset, r.length);
                    q += r.keyLength;
                }
                if (q > qLast || w >= wLimit) break;
            }
            // 1. A -1 top leaves at its switch's bytes.
            if (top.mode == -1 && std::equal(q, q + top.viaLength, keys + top.via)) [[unlikely]] {
                q += top.viaLength;
                SwitchingSet::leave(s);
                continue;
            }
            // 2. The longest key of the top table.
            const std::uint32_t entry = d.rows[top.table][q[0]];
            const SwitchingDecoder::RunAction* found = nullptr;
            switch (entry & ~SwitchingDecoder::rowMask) {
            case SwitchingDecoder::leafRow:
                found = pieces + (entry & SwitchingDecoder::rowMask);
                break;
            case SwitchingDecoder::pairRow:
                found = pieces + (entry & SwitchingDecoder::rowMask) + q[1];
                if (found->kind == RunKind::none) found = nullptr;
                break;
            case SwitchingDecoder::deepRow:
                if (const SwitchingSet::Action* a =
                        set.longest(top.table, q, static_cast<std::size_t>(heldEnd - q)))
                    found = actions + d.runActionOf(top.table, a);
                break;
            default:
                break;
            }
            if (!found) {
                if (s.depth > 1) {
                    SwitchingSet::leave(s); // the same bytes again, in the table under it
                    continue;
                }
                std::memcpy(w, d.rawMark8[q[0]].data(), 8);
                w += 5;
                ++q;
                continue;
            }
            const SwitchingDecoder::RunAction& r = *found;
            switch (r.kind) {
            case RunKind::text:
            case RunKind::lineBreak:
                w = copyText(w, pool + r.offset, r.length);
                q += r.keyLength;
                // One match of a counted top; those used up leave.
                if (top.mode == 1) {
                    if (top.left > 0) --top.left;
                    SwitchingSet::popUsedUp(s);
                }
                continue;
            case RunKind::control: {
                const int arguments = d.runArguments[r.id];
                if (heldEnd - q < r.keyLength + arguments) break;
                w = copyText(w, pool + r.offset, r.length);
                const std::uint8_t* argument = q + r.keyLength;
                for (int i = 0; i < arguments; ++i, w += 5)
                    std::memcpy(w, d.rawMark8[argument[i]].data(), 8);
                q = argument + arguments;
                if (top.mode == 1) {
                    if (top.left > 0) --top.left;
                    SwitchingSet::popUsedUp(s);
                }
                continue;
            }
            case RunKind::end:
                if (!throughEnds || (q - held.data) + r.keyLength > endsBefore) break;
                w = copyText(w, pool + r.offset, r.length);
                q += r.keyLength;
                s.depth = 1;
                continue;
            case RunKind::toTable:
                set.apply(s, *d.runSources[r.id]);
                q += r.keyLength;
                continue;
            case RunKind::outOfRuns:
            case RunKind::none:
                break;
            }
            break; // the full rules take this key
        }
        p += q - from;
        const bool full = w >= wLimit;
        out.moveTo(w);
        if (!full) return p;
    }
}

} // namespace quibex::switching_decoding
