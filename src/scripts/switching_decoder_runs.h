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
    const std::uint32_t* const pairRows = d.pairRows.data();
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
            // 1. A -1 top leaves at its switch's bytes.
            if (top.mode == -1 && std::equal(q, q + top.viaLength, keys + top.via)) [[unlikely]] {
                q += top.viaLength;
                SwitchingSet::leave(s);
                continue;
            }
            // 2. The longest key of the top table.
            const std::uint32_t entry = d.rows[top.table][q[0]];
            std::uint32_t id = 0;
            bool found = true;
            switch (entry & ~SwitchingDecoder::rowMask) {
            case SwitchingDecoder::leafRow:
                id = entry & SwitchingDecoder::rowMask;
                break;
            case SwitchingDecoder::pairRow: {
                const std::uint32_t v = pairRows[(entry & SwitchingDecoder::rowMask) + q[1]];
                found = v != 0;
                id = v - 1;
                break;
            }
            case SwitchingDecoder::deepRow: {
                const SwitchingSet::Action* a =
                    set.longest(top.table, q, static_cast<std::size_t>(heldEnd - q));
                found = a != nullptr;
                if (found) id = d.runActionOf(top.table, a);
                break;
            }
            default:
                found = false;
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
            const SwitchingDecoder::RunAction& r = actions[id];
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
                if (heldEnd - q < r.keyLength + r.arguments) break;
                w = copyText(w, pool + r.offset, r.length);
                const std::uint8_t* argument = q + r.keyLength;
                for (int i = 0; i < r.arguments; ++i, w += 5)
                    std::memcpy(w, d.rawMark8[argument[i]].data(), 8);
                q = argument + r.arguments;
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
                set.apply(s, *r.action);
                q += r.keyLength;
                continue;
            case RunKind::outOfRuns:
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
