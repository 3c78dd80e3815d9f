// script_extract.cpp: the extraction core. Each byte is decoded by its
// one-byte entry first and only then, when it has none, as the first byte
// of a two-byte entry; line-break codes become CR LF, unmapped bytes and
// control codes with their arguments become raw-byte marks, and a voiced
// or semi-voiced mark byte changes the second byte of the entry text
// before or after it. No byte of the range is lost: a mark that has no
// entry text to change (a raw-byte mark, a line break, a control code,
// another mark byte, a text too short or whose byte would pass FF, the end
// of the range) is written as its own raw-byte mark, and a control code or
// a mark byte never starts a two-byte entry. Every lookup is an index
// built once per run.
//
// Most characters of a script are a text and nothing more: no mark waits
// for them, none follows them, they are no control code. A run of those is
// decoded straight from the bytes held in memory into the output block,
// one table lookup a character; every other character takes the full
// rules, one at a time.
#include "scripts/script_extract.h"

#include "scripts/chunked_extraction.h"
#include "scripts/modern_extract.h"
#include "scripts/script_block.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace quibex {
namespace {

constexpr int noByte = ByteWindow::noByte;

// What a character of a run writes and how many bytes it takes; `room`
// tells whether a mark after it changes its text: 0 when it cannot (no
// entry text, or shorter than two bytes), otherwise how much its second
// byte may grow plus one, at most 3.
struct RunPiece {
    std::uint32_t offset = 0;
    std::uint16_t length = 0;
    std::uint8_t width = 1;
    std::uint8_t room = 0;
};

// Everything the decoder asks of the table, as arrays indexed by byte,
// with every text it writes in one pool.
struct Decoder : TextPool {
    // Bytes readable past the end of any piece, so short pieces can be
    // copied in one fixed-size move.
    static constexpr std::size_t slack = 16;
    // The longest text a run copies; a byte with a longer text (or that
    // starts a pair with one) takes the full rules.
    static constexpr std::size_t runTextLimit = 4096;

    // The text of a byte that starts no pair: CR LF for a line-break code,
    // its one-byte entry's text, or its raw-byte mark (nothing while
    // unmapped bytes are hidden).
    std::array<Piece, 256> single{};
    std::array<Piece, 256> raw{}; // the byte's raw-byte mark
    // b1 << 8 | b2 -> 1 + the index of the first pair with that key, 0: none.
    std::vector<std::uint32_t> pairSlot;
    std::vector<std::uint32_t> pairStart; // pair i's text is pool[pairStart[i], pairStart[i + 1])
    // Pair i has an empty text and writes its bytes' raw-byte marks, which
    // no mark byte changes.
    std::vector<bool> pairRaw;
    Piece empty;
    std::array<int, 256> controlArguments{}; // -1: not a control code
    // Whether a mark can change the byte's text: it has a one-byte entry
    // and is no line break, control code or mark byte.
    std::array<bool, 256> entryText{};
    // Per byte + 1 (so that noByte has a place): is it a control code, a
    // mark, the first byte of some pair that it may start (it has no
    // one-byte entry and is no control code or mark byte).
    static constexpr std::uint8_t controlBit = 1, markBit = 2, pairBit = 4;
    std::array<std::uint8_t, 257> flags{};
    // Per byte + 1: what a mark byte adds to a text, 1 for the voiced mark,
    // 2 for the semi-voiced one; a byte that is both codes is the voiced.
    std::array<std::uint8_t, 257> markAmount{};
    std::uint8_t nextMarkMask = 0; // markBit when a mark after a character counts
    // The end code, or a value no byte has when the table declares none.
    int stopChar = 256;
    bool hideUnmapped = false;

    // For runs. The pieces of a byte: runPieces[b] for a byte that starts
    // no pair, runPieces[row + b2] for a pair's first byte and the byte
    // after it (the pair's text; width 0 when there is no such pair, which
    // the full rules decode).
    // runRow[b] holds that row (or b) in its low bits and says what else
    // the byte is: a pair's first byte, a control code whose arguments a
    // run writes, the end code, or a byte that takes the full rules (a mark
    // byte, a text too long, a control code with many arguments).
    static constexpr std::uint32_t pairRow = 1u << 24, controlRow = 1u << 25, stopRow = 1u << 26,
                                   outOfRuns = 1u << 27;
    static constexpr std::uint32_t rowMask = pairRow - 1;
    static constexpr std::uint32_t specialRow = controlRow | stopRow | outOfRuns;
    static constexpr int runArgumentLimit = 16;
    std::array<std::uint32_t, 256> runRow{};
    std::vector<RunPiece> runPieces;
    // Per byte: what it adds to the text before it as a mark after a
    // character, 0 when it is none.
    std::array<std::uint8_t, 256> markAfter{};
    // Raw-byte marks in eight bytes each, for fixed-size moves; five count.
    std::array<std::array<char, 8>, 256> rawMark{};

    explicit Decoder(const TableSet& t) {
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

    void buildRuns() {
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
                    runPieces.push_back(slot != 0 ? runPiece(pairText(slot), 2,
                                                             !pairRaw[slot - 1], fits)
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

    Piece pairText(std::uint32_t slot) const {
        return Piece{pairStart[slot - 1], pairStart[slot] - pairStart[slot - 1]};
    }
    std::uint32_t pairAt(int b1, int b2) const {
        return pairSlot[static_cast<std::size_t>(b1 << 8 | b2)];
    }
};

enum class Output { normal, control, silent };

// Decodes the run of characters from `p` that need no mark waiting before
// them, no control code with a mark after it and no byte past the bytes
// held in memory: texts, pairs, marks after them, control codes with their
// arguments and string ends. Returns where it stopped: at the end of the
// range, at the end code of the last string the range starts, or at a
// character that takes the full rules (the next byte may be any of those).
FilePosition decodeRun(const Decoder& d, HeldBytes& bytes, FilePosition p, FilePosition end,
                       ScriptBlock& out) {
    const char* const pool = d.pool.data();
    const RunPiece* const pieces = d.runPieces.data();
    static constexpr char endLine[8] = "<END>\r\n";
    for (;;) {
        if (bytes.at(p) == noByte) return p;
        const ByteWindow::Held& held = bytes.held();
        const std::uint8_t* const heldEnd = held.data + held.count;
        // A character, its second byte and the byte after them are held.
        const FilePosition last =
            std::min(end, held.first + static_cast<FilePosition>(held.count) - 3);
        if (p > last) return p;
        const std::uint8_t* const from = held.data + (p - held.first);
        const std::uint8_t* q = from;
        const std::uint8_t* const qLast = held.data + (last - held.first);
        // The last string end at which a run goes on: a string starts after
        // it only while that is before `end`.
        const std::ptrdiff_t lastStop = end - 2 - held.first;
        char* w = out.cursor();
        char* const wLimit = out.limit();
        while (q <= qLast && w < wLimit) {
            const std::uint32_t row = d.runRow[q[0]];
            if (row & Decoder::specialRow) [[unlikely]] {
                if (row & Decoder::controlRow) {
                    const int arguments = d.controlArguments[q[0]];
                    if (heldEnd - q < arguments + 2) break;
                    // A mark after a control code without arguments is
                    // kept as a raw byte by the full rules.
                    if (arguments == 0 && d.markAfter[q[1]]) break;
                    if (!d.hideUnmapped) {
                        for (int i = 0; i <= arguments; ++i, w += 5)
                            std::memcpy(w, d.rawMark[q[i]].data(), 8);
                    }
                    q += 1 + arguments;
                    continue;
                }
                if ((row & Decoder::stopRow) && q - held.data <= lastStop) {
                    std::memcpy(w, endLine, 8);
                    w += 7;
                    ++q;
                    continue;
                }
                break;
            }
            RunPiece piece;
            unsigned width = 1;
            if (row & Decoder::pairRow) {
                piece = pieces[(row & Decoder::rowMask) + q[1]];
                if (piece.width == 0) [[unlikely]]
                    break;
                width = 2;
            } else {
                piece = pieces[row];
            }
            std::memcpy(w, pool + piece.offset, Decoder::slack);
            if (piece.length > Decoder::slack) std::memcpy(w, pool + piece.offset, piece.length);
            if (const std::uint8_t amount = d.markAfter[q[width]]) [[unlikely]] {
                // The mark changes the text's second byte, or is kept as a
                // raw byte after it.
                if (amount < piece.room) {
                    w[1] = static_cast<char>(static_cast<unsigned char>(w[1]) + amount);
                    w += piece.length;
                } else {
                    w += piece.length;
                    if (!d.hideUnmapped) {
                        std::memcpy(w, d.rawMark[q[width]].data(), 8);
                        w += 5;
                    }
                }
                ++q;
            } else {
                w += piece.length;
            }
            q += width;
        }
        p += q - from;
        const bool full = w >= wLimit;
        out.moveTo(w);
        if (!full) return p;
    }
}

// Decodes the character at `p` by every rule; returns the position after
// it (and after its marks and arguments).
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

// The decoder's moves for the extraction driver: its state is the
// position and the mark byte waiting for the next character, which is all
// it carries from one character to the next (string ends included).
struct ClassicEngine {
    const Decoder& d;
    FilePosition end;
    const std::function<void(FilePosition, bool)>* stringEnd = nullptr;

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
        if (stringEnd) (*stringEnd)(s.p - 1, endCode);
        if (s.pending != noByte && !d.hideUnmapped) out.put(d.view(d.raw[s.pending]));
        s.pending = noByte;
        out.put("<END>\r\n");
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
        if (stringEnd) (*stringEnd)(s.p - 1, true);
        out.put("<END>\r\n");
        return false;
    }

    bool span(State& s, FilePosition stopAt, HeldBytes& bytes, ScriptBlock& out) const {
        while (s.p < stopAt) {
            // Runs pass string ends by themselves: when those are told, each
            // character takes the rules the runs are tested against.
            if (s.pending == noByte && !stringEnd) {
                s.p = decodeRun(d, bytes, s.p, std::min(end, stopAt - 1), out);
                if (s.p > end) return close(s, out);
                if (s.p >= stopAt) break;
            }
            if (step(s, bytes, out)) return true;
        }
        return false;
    }
};

} // namespace

void extractScript(const TableSet& tables, const ByteSource& source, FilePosition start,
                   FilePosition end, const ScriptSink& sink, const ExtractionOptions& options) {
    if (tables.active.format == TableFormat::modern)
        return extractModernScript(tables, source, start, end, sink, options);
    const Decoder d(tables);
    if (start < 1) start = 1;
    if (end > source.length) end = source.length;
    runExtraction(ClassicEngine{d, end, options.stringEnd ? &options.stringEnd : nullptr}, source,
                  start, end, sink, options);
}

} // namespace quibex
