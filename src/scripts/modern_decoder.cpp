// modern_decoder.cpp: the modern decoder's tables, its rules for one
// character at a time, and its moves for the extraction driver.
#include "scripts/modern_decoder.h"

#include "scripts/chunked_extraction.h"
#include "scripts/modern_decoder_runs.h"
#include "text/numbers.h"

#include <string>

namespace quibex {
namespace modern_decoding {
namespace {

std::string rawMark(int b) {
    return "<$" + byteHex(static_cast<std::uint8_t>(b)) + ">";
}

bool endsWithLineEnd(std::string_view text) {
    return !text.empty() && (text.back() == '\n' || text.back() == '\r');
}

// The long entry with the longest key that the bytes from `p` start, or
// -1; `length` gets its key's length.
int longestEntryAt(const ByteTrie& keys, HeldBytes& bytes, FilePosition p, std::size_t& length) {
    std::uint32_t node = 0;
    int found = -1;
    for (std::size_t k = 0;; ++k) {
        const int b = bytes.at(p + static_cast<FilePosition>(k));
        if (b == noByte) break;
        node = keys.next(node, static_cast<std::uint8_t>(b));
        if (node == 0) break;
        if (const int entry = keys.longEntry(node); entry >= 0) {
            found = entry;
            length = k + 1;
        }
    }
    return found;
}

} // namespace

ModernDecoder::ModernDecoder(const TableSet& t) : keys(t.active.keyTrie()), pairSlot(65536, 0) {
    const CharTable& table = t.active;
    for (int b = 0; b < 256; ++b) {
        raw[b] = add(rawMark(b));
        // An entry with an empty text keeps its byte in the script.
        written[b] =
            table.byteKey[b] && !table.byteText[b].empty() ? add(table.byteText[b]) : raw[b];
    }
    for (const ControlCode& c : t.controlCodes) {
        if (kind[c.code] == Kind::control) continue; // the first slot with the code holds
        kind[c.code] = Kind::control;
        arguments[c.code] = c.argumentCount;
        written[c.code] = c.label ? add(*c.label) : raw[c.code];
    }
    for (int b = 0; b < 256; ++b) {
        if (!table.lineBreakByte[b]) continue;
        kind[b] = Kind::lineBreak;
        written[b] = add(table.codeLabel[b].value_or("") + "\r\n");
    }
    // Every end code of a modern table ends a string with its label.
    for (int b = 0; b < 256; ++b) {
        if (!table.endByte[b]) continue;
        kind[b] = Kind::end;
        const std::string label = table.codeLabel[b].value_or("<END>");
        endWritten[b] = add(endsWithLineEnd(label) ? label : label + "\r\n");
    }
    firstEndClose = table.firstEnd ? endWritten[table.firstEnd->code] : add("<END>\r\n");
    pairText.reserve(table.pairs.size());
    for (std::uint32_t i = 0; i < table.pairs.size(); ++i) {
        const PairEntry& pair = table.pairs[i];
        pairText.push_back(add(pair.pairText.empty()
                                   ? rawMark(pair.pairKey[0]) + rawMark(pair.pairKey[1])
                                   : std::string(pair.pairText)));
        auto& slot = pairSlot[pair.pairKey[0] << 8 | pair.pairKey[1]];
        if (slot == 0) slot = i + 1;
        if (pair.keyForm == KeyForm::hexDigits) startsPair[pair.pairKey[0]] = true;
    }
    longText.reserve(table.longEntries.size());
    for (const LongEntry& entry : table.longEntries) {
        startsLong[entry.key[0]] = true;
        std::string marks;
        if (entry.text.empty())
            for (const std::uint8_t b : entry.key)
                marks += rawMark(b);
        longText.push_back(add(entry.text.empty() ? marks : std::string(entry.text)));
    }
    pool.append(slack, '\0');
    buildRuns();
}

void ModernDecoder::buildRuns() {
    runPieces.resize(256);
    auto runPiece = [](Piece text, int width, bool& fits) {
        fits = fits && text.length <= runTextLimit;
        return RunPiece{text.offset, static_cast<std::uint16_t>(fits ? text.length : 0),
                        static_cast<std::uint16_t>(width)};
    };
    for (int b = 0; b < 256; ++b) {
        bool fits = true;
        runPieces[b] = runPiece(written[b], 1, fits);
        runRow[b] = static_cast<std::uint32_t>(b);
        switch (kind[b]) {
        case Kind::end:
            fits = fits && endWritten[b].length <= runTextLimit;
            runRow[b] = endRow;
            break;
        case Kind::control:
            runRow[b] = arguments[b] <= runArgumentLimit ? controlRow : outOfRuns;
            break;
        case Kind::lineBreak:
            break;
        case Kind::text:
            if (startsPair[b]) {
                const auto row = static_cast<std::uint32_t>(runPieces.size());
                for (int b2 = 0; b2 < 256; ++b2) {
                    const std::uint32_t slot = pairSlot[b << 8 | b2];
                    // No pair: the full rules write the byte's own text.
                    runPieces.push_back(slot != 0 ? runPiece(pairText[slot - 1], 2, fits)
                                                  : RunPiece{0, 0, 0});
                }
                runRow[b] = row | pairRow;
            }
            if (startsLong[b]) runRow[b] |= longRow;
            break;
        }
        if (!fits) runRow[b] = outOfRuns;
        std::memcpy(rawMark8[b].data(), data(raw[b]), raw[b].length);
    }
}

FilePosition decodeCharacter(const ModernDecoder& d, HeldBytes& bytes, FilePosition p,
                             ScriptBlock& out) {
    auto byteAt = [&bytes](FilePosition q) { return bytes.at(q); };
    const int b = byteAt(p);
    const auto kind = d.kind[b];
    if (kind == ModernDecoder::Kind::control) {
        out.put(d.view(d.written[b]));
        ++p;
        // The arguments are not decoded and stop at the end of the file.
        for (int k = 0; k < d.arguments[b]; ++k, ++p) {
            const int argument = byteAt(p);
            if (argument == noByte) break;
            out.put(d.view(d.raw[argument]));
        }
        return p;
    }
    if (kind == ModernDecoder::Kind::lineBreak) {
        out.put(d.view(d.written[b]));
        return p + 1;
    }
    if (d.startsLong[b]) {
        std::size_t length = 0;
        const int entry = longestEntryAt(d.keys, bytes, p, length);
        if (entry >= 0) {
            out.put(d.view(d.longText[static_cast<std::size_t>(entry)]));
            return p + static_cast<FilePosition>(length);
        }
    }
    if (d.startsPair[b]) {
        const int next = byteAt(p + 1);
        if (next != noByte) {
            if (const std::uint32_t slot = d.pairSlot[b << 8 | next]; slot != 0) {
                out.put(d.view(d.pairText[slot - 1]));
                return p + 2;
            }
        }
    }
    out.put(d.view(d.written[b]));
    return p + 1;
}

namespace {

// The decoder's moves for the extraction driver: its state is the
// position alone.
struct ModernEngine {
    const ModernDecoder& d;
    FilePosition end;
    const std::function<void(FilePosition, bool, std::size_t)>* stringEnd = nullptr;
    bool stepByStep = false;

    struct State {
        FilePosition p = 0;
        bool operator==(const State&) const = default;
    };

    State begin(FilePosition p) const { return State{p}; }
    // The window keeps behind the furthest byte read as much as a key may
    // have looked ahead.
    std::size_t lookBehind() const { return d.keys.longestLongKey(); }
    // A run writes at most a text, or a control code's label and its
    // arguments, before it looks at the limit again.
    std::size_t reach() const {
        return ModernDecoder::runTextLimit + 5 * ModernDecoder::runArgumentLimit +
               ModernDecoder::slack;
    }

    // A string cut off by the range is closed as the first end code closes one.
    bool close(const State& s, ScriptBlock& out) const {
        out.put(d.view(d.firstEndClose));
        if (stringEnd) (*stringEnd)(s.p - 1, false, out.size());
        return true;
    }

    bool step(State& s, HeldBytes& bytes, ScriptBlock& out) const {
        const int b = bytes.at(s.p);
        if (d.kind[b] != ModernDecoder::Kind::end) {
            s.p = decodeCharacter(d, bytes, s.p, out);
            return s.p > end && close(s, out);
        }
        out.put(d.view(d.endWritten[b]));
        if (stringEnd) (*stringEnd)(s.p, true, out.size());
        ++s.p;
        return s.p > end;
    }

    bool span(State& s, FilePosition stopAt, HeldBytes& bytes, ScriptBlock& out) const {
        while (s.p < stopAt) {
            // When string ends are told, the runs stop at each end code,
            // which the full rules take.
            if (!stepByStep) {
                s.p = decodeRun(d, bytes, s.p, std::min(end, stopAt - 1), out, !stringEnd);
                if (s.p > end) return close(s, out);
                if (s.p >= stopAt) break;
            }
            if (step(s, bytes, out)) return true;
        }
        return false;
    }
};

} // namespace
} // namespace modern_decoding

void extractModernScript(const TableSet& tables, const ByteSource& source, FilePosition start,
                         FilePosition end, const ScriptSink& sink,
                         const ExtractionOptions& options) {
    const modern_decoding::ModernDecoder d(tables);
    runExtraction(
        modern_decoding::ModernEngine{d, end, options.stringEnd ? &options.stringEnd : nullptr,
                                      options.stepByStep},
        source, start, end, sink, options);
}

} // namespace quibex
