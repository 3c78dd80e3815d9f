// classic_decoder.cpp: the classic decoder's tables, its step-by-step
// rules for one character, and its moves for the extraction driver.
#include "scripts/classic_decoder.h"

#include "scripts/chunked_extraction.h"
#include "scripts/classic_decoder_runs.h"
#include "text/numbers.h"

#include <cstring>
#include <string>

namespace quibex {
namespace classic_decoding {

Decoder::Decoder(const TableSet& t) {
    const CharTable& table = t.active;
    const Piece lineEnd = add("\r\n");
    for (int b = 0; b < 256; ++b)
        raw[b] = add("<$" + byteHex(static_cast<std::uint8_t>(b)) + ">");
    // Keys are compared with the bytes' digits: a code or an entry whose
    // key has other characters is found by no byte here.
    std::array<bool, 256> lineBreak{};
    for (const auto& code : {table.firstLineBreak, table.lastLineBreak})
        if (const auto b = codeOfHexKey(code)) lineBreak[*b] = true;
    hideUnmapped = t.hideUnmapped;
    std::array<bool, 256> hasText{};
    // An entry with an empty text keeps its byte in the script: it is
    // written as an unmapped byte is.
    std::array<bool, 256> emptyText{};
    for (int b = 0; b < 256; ++b) {
        hasText[b] = table.byteKey[b] == KeyForm::hexDigits;
        emptyText[b] = hasText[b] && table.byteText[b].empty();
        single[b] = lineBreak[b]                 ? lineEnd
                    : hasText[b] && !emptyText[b] ? add(table.byteText[b])
                    : hideUnmapped                ? empty
                                                  : raw[b];
    }
    pairSlot.assign(65536, 0);
    for (const PairEntry& pair : table.pairs) {
        if (pair.keyForm != KeyForm::hexDigits) continue;
        const int bytes = pair.pairKey[0] << 8 | pair.pairKey[1];
        if (pairSlot[bytes] != 0) continue;
        const bool rawMarks = pair.pairText.empty();
        pairStart.push_back(
            add(!rawMarks || hideUnmapped
                    ? std::string(pair.pairText)
                    : "<$" + byteHex(pair.pairKey[0]) + "><$" + byteHex(pair.pairKey[1]) + ">")
                .offset);
        pairRaw.push_back(rawMarks);
        pairSlot[bytes] = static_cast<std::uint32_t>(pairStart.size());
    }
    pairStart.push_back(static_cast<std::uint32_t>(pool.size()));
    pool.append(slack, '\0');
    controlArguments.fill(-1);
    for (const ControlCode& c : t.controlCodes) {
        if (c.code != 0 && controlArguments[c.code] < 0) {
            controlArguments[c.code] = c.argumentCount;
            flags[c.code + 1] |= controlBit;
        }
    }
    if (t.marksEnabled) {
        flags[t.semiVoicedMarkCode + 1] |= markBit;
        markAmount[t.semiVoicedMarkCode + 1] = 2;
        flags[t.voicedMarkCode + 1] |= markBit;
        markAmount[t.voicedMarkCode + 1] = 1;
        if (t.marksAfter) nextMarkMask = markBit;
    }
    for (int b = 0; b < 256; ++b)
        entryText[b] = hasText[b] && !emptyText[b] && !lineBreak[b] &&
                       !(flags[b + 1] & (controlBit | markBit));
    for (const PairEntry& pair : table.pairs) {
        const int b = pair.pairKey[0];
        if (pair.keyForm == KeyForm::hexDigits && !hasText[b] &&
            !(flags[b + 1] & (controlBit | markBit)))
            flags[b + 1] |= pairBit;
    }
    if (const auto end = declaredCode(table.firstEnd)) stopChar = *end;
    buildRuns();
}

void Decoder::buildRuns() {
    auto runPiece = [this](Piece text, int width, bool changeable, bool& fits) {
        fits = fits && text.length <= runTextLimit;
        RunPiece piece{text.offset, static_cast<std::uint16_t>(fits ? text.length : 0),
                       static_cast<std::uint8_t>(width), 0};
        if (changeable && text.length >= 2)
            piece.room = static_cast<std::uint8_t>(
                std::min(3, 0x100 - static_cast<unsigned char>(data(text)[1])));
        return piece;
    };
    runPieces.resize(256);
    for (int b = 0; b < 256; ++b) {
        bool fits = !(flags[b + 1] & markBit);
        if (flags[b + 1] & pairBit) {
            const auto row = static_cast<std::uint32_t>(runPieces.size());
            for (int b2 = 0; b2 < 256; ++b2) {
                const std::uint32_t slot = pairAt(b, b2);
                // The byte's own text after a first byte without a pair
                // is left to the full rules: a run takes two bytes here.
                runPieces.push_back(slot != 0 ? runPiece(pairText(slot), 2, !pairRaw[slot - 1],
                                                         fits)
                                              : RunPiece{0, 0, 0, 0});
            }
            runRow[b] = row | pairRow;
        } else {
            runPieces[b] = runPiece(single[b], 1, entryText[b], fits);
            runRow[b] = static_cast<std::uint32_t>(b);
        }
        if (flags[b + 1] & controlBit) {
            runRow[b] = controlArguments[b] <= runArgumentLimit ? controlRow : outOfRuns;
        }
        if (b == stopChar) runRow[b] = stopRow;
        if (!fits) runRow[b] = outOfRuns;
        if (flags[b + 1] & nextMarkMask) markAfter[b] = markAmount[b + 1];
        std::memcpy(rawMark[b].data(), data(raw[b]), raw[b].length);
    }
}

namespace {

enum class Output { normal, control, silent };

} // namespace

FilePosition decodeCharacter(const Decoder& d, HeldBytes& bytes, FilePosition p, int& pending,
                             ScriptBlock& out) {
    auto byteAt = [&bytes](FilePosition q) { return bytes.at(q); };
    const int current = byteAt(p);
    const int look = byteAt(p + 1);
    ++p;
    const std::uint8_t flags = d.flags[current + 1];
    Piece text;
    bool pair = false;
    std::uint32_t slot = 0;
    if ((flags & Decoder::pairBit) && look != noByte && (slot = d.pairAt(current, look)) != 0) {
        text = d.pairText(slot);
        ++p;
        pair = true;
    } else {
        text = d.single[current];
    }
    // A mark after the character is the byte after all of its bytes:
    // the second byte of a two-byte entry is never taken for one.
    const int next = pair ? byteAt(p) : look;
    const int arguments = d.controlArguments[current];
    Output state = Output::normal;

    if (!((pending != noByte) |
          ((flags | (d.flags[next + 1] & d.nextMarkMask)) & Decoder::markBit))) {
        if (flags & Decoder::controlBit) {
            state = Output::control;
            if (!d.hideUnmapped) out.put(d.view(d.raw[current]));
        } else {
            out.put(d.view(text));
        }
    } else {
        // The change goes to the second byte of an entry's text. A
        // mark that meets anything else, or a text it cannot change,
        // is kept as a raw byte beside it, so it is not lost.
        const bool changeable = pair ? !d.pairRaw[slot - 1] : d.entryText[current];
        const int second =
            changeable && text.length >= 2 ? static_cast<unsigned char>(d.data(text)[1]) : -1;
        // At most one mark waits before a character and one follows it.
        int shift = 0, before = noByte, after = noByte;
        auto apply = [&](int code, int& kept) {
            const int amount = d.markAmount[code + 1];
            if (second >= 0 && second + shift + amount <= 0xFF)
                shift += amount;
            else if (!d.hideUnmapped)
                kept = code;
        };
        if (pending != noByte) {
            apply(pending, before);
            pending = noByte;
        }
        if (flags & Decoder::markBit) {
            // A mark byte writes nothing and waits for the next
            // character; the byte after it is read next, as itself.
            pending = current;
            state = Output::silent;
        } else {
            if (flags & Decoder::controlBit) state = Output::control;
            // The byte after a control code with arguments is its
            // first argument, never a mark.
            if (arguments <= 0 && (d.flags[next + 1] & d.nextMarkMask)) {
                apply(next, after);
                ++p;
            }
        }
        if (before != noByte) out.put(d.view(d.raw[before]));
        if (state == Output::control) {
            if (!d.hideUnmapped) out.put(d.view(d.raw[current]));
        } else if (state == Output::normal) {
            if (shift == 0)
                out.put(d.view(text));
            else
                out.putShifted(d.view(text), shift);
        }
        if (after != noByte) out.put(d.view(d.raw[after]));
    }

    if (state == Output::control) {
        // Arguments are copied as they are: not decoded, not tested
        // against the end code or the range end.
        for (int i = 0; i < arguments; ++i, ++p) {
            const int argument = byteAt(p);
            if (argument == noByte) break;
            if (!d.hideUnmapped) out.put(d.view(d.raw[argument]));
        }
    }
    return p;
}

namespace {

// The decoder's moves for the extraction driver: its state is the
// position and the mark byte waiting for the next character, which is all
// it carries from one character to the next (string ends included).
struct ClassicEngine {
    const Decoder& d;
    FilePosition end;
    const std::function<void(FilePosition, bool, std::size_t)>* stringEnd = nullptr;
    bool stepByStep = false;

    struct State {
        FilePosition p = 0;
        int pending = noByte;
        bool operator==(const State&) const = default;
    };

    State begin(FilePosition p) const { return State{p, noByte}; }
    std::size_t lookBehind() const { return 0; }
    // A run writes at most a text, or a fixed-size move, and a raw-byte mark
    // after it, or a control code and its arguments, before it looks at the
    // limit again.
    std::size_t reach() const {
        return std::max<std::size_t>(Decoder::runTextLimit + Decoder::slack,
                                     8 * (Decoder::runArgumentLimit + 2));
    }

    // The range ends inside a string, or with its end code: a mark still
    // waiting has no character left.
    bool close(State& s, ScriptBlock& out, bool endCode = false) const {
        if (s.pending != noByte && !d.hideUnmapped) out.put(d.view(d.raw[s.pending]));
        s.pending = noByte;
        out.put("<END>\r\n");
        if (stringEnd) (*stringEnd)(s.p - 1, endCode, out.size());
        return true;
    }

    bool step(State& s, HeldBytes& bytes, ScriptBlock& out) const {
        if (bytes.at(s.p) != d.stopChar) {
            s.p = decodeCharacter(d, bytes, s.p, s.pending, out);
            return s.p > end && close(s, out);
        }
        // A mark byte waits for the next character across string ends too.
        ++s.p;
        if (s.p > end) return close(s, out, true);
        out.put("<END>\r\n");
        if (stringEnd) (*stringEnd)(s.p - 1, true, out.size());
        return false;
    }

    bool span(State& s, FilePosition stopAt, HeldBytes& bytes, ScriptBlock& out) const {
        while (s.p < stopAt) {
            // When string ends are told, the runs stop at each end code,
            // which the full rules take.
            if (s.pending == noByte && !stepByStep) {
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
} // namespace classic_decoding

void extractClassicScript(const TableSet& tables, const ByteSource& source, FilePosition start,
                          FilePosition end, const ScriptSink& sink,
                          const ExtractionOptions& options) {
    const classic_decoding::Decoder d(tables);
    runExtraction(classic_decoding::ClassicEngine{d, end,
                                                  options.stringEnd ? &options.stringEnd : nullptr,
                                                  options.stepByStep},
                  source, start, end, sink, options);
}

} // namespace quibex
