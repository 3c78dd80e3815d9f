// switching_decoder.cpp: the switching decoder's texts and its moves for
// the extraction driver. Its state is the position and the stack.
#include "scripts/switching_decoder.h"

#include "scripts/chunked_extraction.h"
#include "scripts/switching_decoder_runs.h"

#include <algorithm>
#include <cstring>

namespace quibex {
namespace switching_decoding {

// The order matters: marks, texts and labels are added in the set's own order, so an action's
// index finds its piece directly, and buildRuns comes last because it copies those pieces.
SwitchingDecoder::SwitchingDecoder(const SwitchingSet& s) : set(s) {
    const bool bracket = s.bracketStyle();
    for (int b = 0; b < 256; ++b)
        raw[b] = add(switchingRawMark(bracket, static_cast<std::uint8_t>(b)));
    for (const std::string& t : s.texts())
        text.push_back(add(t));
    for (const KeyedCode& code : s.codes()) {
        written.push_back(add(switchingCodeText(code, bracket)));
    }
    const SwitchingSet::Table& start = s.table(0);
    close = start.firstEnd >= 0 ? written[static_cast<std::size_t>(start.firstEnd)]
                                : add(std::string(bracket ? "[END]" : "<END>") + "\r\n");
    buildRuns();
}

// Turns each table's actions into run actions, then its trie into a row of 256 entries. An entry's
// top two bits give its form and, for leaves and pairs, the low 30 an index into pieces, which
// must therefore stay below 2^30 entries.
void SwitchingDecoder::buildRuns() {
    using Kind = SwitchingSet::Kind;
    for (std::size_t t = 0; t < set.size(); ++t) {
        const SwitchingSet::Table& tb = set.table(t);
        // Taken before the table's actions are appended: runActionOf adds an action's place in its
        // table to this.
        actionBase.push_back(static_cast<std::uint32_t>(runActions.size()));
        for (const SwitchingSet::Action& a : tb.actions) {
            // decodeRun starts no key closer than this to the end of the held bytes, so a key it
            // begins is held whole.
            longestKey = std::max<std::size_t>(longestKey, a.length);
            RunAction r;
            r.keyLength = a.length;
            std::uint16_t arguments = 0;
            Piece piece{};
            switch (a.kind) {
            case Kind::text:
                r.kind = RunKind::text;
                piece = text[a.index];
                if (piece.length == 0) {
                    // An empty text writes the marks of its key's bytes.
                    std::string marks;
                    for (std::size_t k = 0; k < a.length; ++k)
                        marks += view(raw[set.keyBytes(a)[k]]);
                    piece = add(marks);
                }
                break;
            case Kind::lineBreak:
                r.kind = RunKind::lineBreak;
                piece = written[a.index];
                break;
            case Kind::end:
                r.kind = RunKind::end;
                piece = written[a.index];
                break;
            case Kind::control: {
                const KeyedCode& code = set.codes()[a.index];
                // Parameter codes are written by the full rules.
                r.kind = code.parameters.empty() && code.argumentCount <= runArgumentLimit
                             ? RunKind::control
                             : RunKind::outOfRuns;
                arguments = static_cast<std::uint16_t>(std::max(0, code.argumentCount));
                piece = written[a.index];
                break;
            }
            case Kind::toTable:
                r.kind = RunKind::toTable;
                break;
            }
            // A text over the limit may not fit the 16-bit length below; outOfRuns keeps the run
            // from using that length.
            if (piece.length > runTextLimit) r.kind = RunKind::outOfRuns;
            r.offset = piece.offset;
            r.length = static_cast<std::uint16_t>(piece.length);
            r.id = static_cast<std::uint32_t>(runActions.size());
            runActions.push_back(r);
            runSources.push_back(&a);
            runArguments.push_back(arguments);
        }
        std::array<std::uint32_t, 256> row{};
        for (int b = 0; b < 256; ++b) {
            const std::uint32_t node = tb.root[b];
            if (node == 0) continue;
            const SwitchingSet::Table::Node& n = tb.nodes[node];
            // One more than the index, so that 0 can mean no key: with a base of 10 and action 0,
            // own is 11 and stands for runActions[10].
            const std::uint32_t own =
                n.action >= 0 ? actionBase[t] + static_cast<std::uint32_t>(n.action) + 1 : 0;
            if (n.childCount == 0) {
                if (own == 0) continue;
                row[b] = leafRow | static_cast<std::uint32_t>(pieces.size());
                pieces.push_back(runActions[own - 1]);
                continue;
            }
            // The pair form needs every child to end a key and have no children; a single
            // three-byte key under this byte makes the entry deep.
            bool pairs = true;
            for (std::uint32_t c = 0; c < n.childCount; ++c) {
                const SwitchingSet::Table::Node& child = tb.nodes[tb.childNode[n.childStart + c]];
                if (child.childCount != 0 || child.action < 0) pairs = false;
            }
            if (!pairs) {
                row[b] = deepRow;
                continue;
            }
            const auto at = static_cast<std::uint32_t>(pieces.size());
            // Filled with the one-byte key, if there is one, then overwritten for the pairs. With
            // keys 41 and 41 42, entry 42 takes two bytes and the other 255 take one.
            pieces.resize(pieces.size() + 256, own != 0 ? runActions[own - 1] : RunAction{});
            for (std::uint32_t c = 0; c < n.childCount; ++c) {
                const SwitchingSet::Table::Node& child = tb.nodes[tb.childNode[n.childStart + c]];
                pieces[at + tb.childByte[n.childStart + c]] =
                    runActions[actionBase[t] + static_cast<std::uint32_t>(child.action)];
            }
            row[b] = pairRow | at;
        }
        rows.push_back(row);
    }
    // The run copies all eight bytes of a mark but advances by five; what is written next covers
    // the rest.
    for (int b = 0; b < 256; ++b)
        std::memcpy(rawMark8[b].data(), data(raw[b]), raw[b].length);
    // copyText reads 16 bytes even for a shorter text, so the pool's last text needs these after
    // it. Add no text to the pool later than this.
    pool.append(slack, '\0');
}

namespace {

// Holds references, so the set and the decoder must outlive it. span() does the reading: decodeRun
// takes what it can, step() the key it stopped at.
struct SwitchingEngine {
    const SwitchingSet& set;
    const SwitchingDecoder& texts;
    FilePosition end;
    // Called with the string's last position, whether an end code closed it, and the output's size
    // after its text.
    const std::function<void(FilePosition, bool, std::size_t)>* stringEnd = nullptr;
    bool stepByStep = false;

    struct State {
        FilePosition p = 0;
        SwitchingSet::Stack stack;
        bool operator==(const State&) const = default;
    };

    State begin(FilePosition p) const { return State{p, SwitchingSet::startAt(0)}; }
    std::size_t lookBehind() const { return 512; }
    // A run writes at most a text, or a control code's label and its
    // arguments, before it looks at the limit again.
    std::size_t reach() const {
        // With the present constants 4096 + 5 * 16 + 16 = 4192; the slack covers copies that write
        // more than they advance.
        return std::max<std::size_t>(64, SwitchingDecoder::runTextLimit +
                                             5 * SwitchingDecoder::runArgumentLimit +
                                             SwitchingDecoder::slack);
    }

    // Ends a string the range cut off. It returns true so that callers can pass its result on as
    // "the range is done".
    bool closeRange(const State& s, ScriptBlock& out) const {
        out.put(texts.view(texts.close));
        if (stringEnd) (*stringEnd)(s.p - 1, false, out.size());
        return true;
    }

    // One key, raw byte or leave at s.p.
    bool step(State& s, HeldBytes& bytes, ScriptBlock& out) const {
        bytes.at(s.p);
        const ByteWindow::Held& h = bytes.held();
        const auto i = static_cast<std::size_t>(s.p - h.first);
        const std::uint8_t* at = h.data + i;
        std::size_t count = static_cast<std::size_t>(h.count) - i;
        // Keys near the end of the held bytes: copied out with the bytes after.
        std::array<std::uint8_t, 256> near;
        if (count < near.size()) {
            std::size_t n = 0;
            for (; n < near.size(); ++n) {
                const int b = bytes.at(s.p + static_cast<FilePosition>(n));
                if (b == ByteWindow::noByte) break;
                near[n] = static_cast<std::uint8_t>(b);
            }
            at = near.data();
            count = n;
        }
        const SwitchingSet::Read r = set.read(s.stack, at, count);
        s.p += static_cast<FilePosition>(r.length);
        if (r.what == SwitchingSet::Read::raw) {
            out.put(texts.view(texts.raw[at[0]]));
            return s.p > end && closeRange(s, out);
        }
        if (r.what == SwitchingSet::Read::leave) return s.p > end && closeRange(s, out);
        const SwitchingSet::Action& a = *r.action;
        switch (a.kind) {
        case SwitchingSet::Kind::text: {
            const Piece t = texts.text[a.index];
            if (t.length != 0) {
                out.put(texts.view(t));
            } else {
                // The marks depend on the key, and keys may share an empty text, so they cannot be
                // stored by text.
                const std::uint8_t* key = set.keyBytes(a);
                for (std::size_t k = 0; k < a.length; ++k)
                    out.put(texts.view(texts.raw[key[k]]));
            }
            break;
        }
        case SwitchingSet::Kind::lineBreak:
            out.put(texts.view(texts.written[a.index]));
            break;
        case SwitchingSet::Kind::end:
            out.put(texts.view(texts.written[a.index]));
            if (stringEnd) (*stringEnd)(s.p - 1, true, out.size());
            // No closeRange here: the end code has closed the string, and a second closing text
            // would follow it.
            return s.p > end;
        case SwitchingSet::Kind::control: {
            const KeyedCode& code = set.codes()[a.index];
            std::array<std::uint8_t, 256> args;
            int n = 0;
            // `end` is not tested, so a code inside the range may take arguments past it. Fewer
            // are read only where no byte is left or args is full.
            for (; n < code.argumentCount && n < 256; ++n) {
                const int b = bytes.at(s.p + n);
                if (b == ByteWindow::noByte) break;
                args[static_cast<std::size_t>(n)] = static_cast<std::uint8_t>(b);
            }
            s.p += n;
            // The parameter form needs all its arguments. A code of two with one byte left is
            // written as its label and one mark.
            if (!code.parameters.empty() && n == code.argumentCount) {
                out.put(parameterText(code, args.data()));
            } else {
                out.put(texts.view(texts.written[a.index]));
                for (int k = 0; k < n; ++k)
                    out.put(texts.view(texts.raw[args[static_cast<std::size_t>(k)]]));
            }
            break;
        }
        case SwitchingSet::Kind::toTable:
            break;
        }
        return s.p > end && closeRange(s, out);
    }

    // Decodes up to stopAt, which is exclusive, and returns true once the range is done. A key
    // that begins before stopAt is taken whole, so the position may end past it.
    bool span(State& s, FilePosition stopAt, HeldBytes& bytes, ScriptBlock& out) const {
        while (s.p < stopAt) {
            // When string ends are told, the runs stop at each end code,
            // which the full rules take.
            if (!stepByStep) {
                s.p = decodeRun(texts, s.stack, bytes, s.p, std::min(end, stopAt - 1), out,
                                !stringEnd);
                // The string is still open here: decodeRun leaves an end code that reaches its
                // limit to step(), which adds no closing text.
                if (s.p > end) return closeRange(s, out);
                if (s.p >= stopAt) break;
            }
            // The run may return without having moved; taking this key by the full rules is what
            // carries the loop on.
            if (step(s, bytes, out)) return true;
        }
        return false;
    }
};

} // namespace
} // namespace switching_decoding

void extractSwitchingScript(const TableSet& tables, const ByteSource& source, FilePosition start,
                            FilePosition end, const ScriptSink& sink,
                            const ExtractionOptions& options) {
    // Made in this order because the decoder keeps a reference to the set and pointers to its
    // actions; both must live until runExtraction returns.
    const SwitchingSet set(tables);
    const switching_decoding::SwitchingDecoder texts(set);
    runExtraction(switching_decoding::SwitchingEngine{set, texts, end,
                                                      options.stringEnd ? &options.stringEnd
                                                                        : nullptr,
                                                      options.stepByStep},
                  source, start, end, sink, options);
}

} // namespace quibex
