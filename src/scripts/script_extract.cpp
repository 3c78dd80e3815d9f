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
#include "scripts/script_extract.h"

#include "scripts/modern_extract.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace quibex {
namespace {

constexpr int noByte = ByteWindow::noByte;

// A text of the decoder's pool.
struct Piece {
    std::uint32_t offset = 0, length = 0;
};

// Everything the decoder asks of the table, as arrays indexed by byte,
// with every text it writes in one pool.
struct Decoder {
    // Bytes readable past the end of any piece, so short pieces can be
    // copied in one fixed-size move.
    static constexpr std::size_t slack = 16;

    std::string pool;
    // The text of a byte that starts no pair: CR LF for a line-break code,
    // its one-byte entry's text, or its raw-byte mark (nothing while
    // unmapped bytes are hidden).
    std::array<Piece, 256> single{};
    std::array<Piece, 256> raw{}; // the byte's raw-byte mark
    // b1 << 8 | b2 -> 1 + the index of the first pair with that key, 0: none.
    // Small enough to stay in the processor's cache for tables of up to
    // 65,534 pairs; larger tables take the wide slots.
    std::vector<std::uint16_t> pairSlot;
    std::vector<std::uint32_t> widePairSlot;
    std::vector<std::uint32_t> pairStart; // pair i's text is pool[pairStart[i], pairStart[i + 1])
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
        for (int b = 0; b < 256; ++b) {
            hasText[b] = table.byteKey[b] == KeyForm::hexDigits;
            single[b] = lineBreak[b]   ? lineEnd
                        : hasText[b]   ? add(table.byteText[b])
                        : hideUnmapped ? empty
                                       : raw[b];
        }
        std::vector<std::uint32_t> slots(65536, 0);
        for (const PairEntry& pair : table.pairs) {
            if (pair.keyForm != KeyForm::hexDigits) continue;
            const int bytes = pair.pairKey[0] << 8 | pair.pairKey[1];
            if (slots[bytes] != 0) continue;
            pairStart.push_back(add(pair.pairText).offset);
            slots[bytes] = static_cast<std::uint32_t>(pairStart.size());
        }
        pairStart.push_back(static_cast<std::uint32_t>(pool.size()));
        if (pairStart.size() <= 65535)
            pairSlot.assign(slots.begin(), slots.end());
        else
            widePairSlot = std::move(slots);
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
            entryText[b] = hasText[b] && !lineBreak[b] && !(flags[b + 1] & (controlBit | markBit));
        for (const PairEntry& pair : table.pairs) {
            const int b = pair.pairKey[0];
            if (pair.keyForm == KeyForm::hexDigits && !hasText[b] &&
                !(flags[b + 1] & (controlBit | markBit)))
                flags[b + 1] |= pairBit;
        }
        if (const auto end = declaredCode(table.firstEnd)) stopChar = *end;
    }

    Piece add(std::string_view text) {
        const Piece piece{static_cast<std::uint32_t>(pool.size()),
                          static_cast<std::uint32_t>(text.size())};
        pool += text;
        return piece;
    }
    const char* data(Piece piece) const { return pool.data() + piece.offset; }
    Piece pairText(std::uint32_t slot) const {
        return Piece{pairStart[slot - 1], pairStart[slot] - pairStart[slot - 1]};
    }
    std::uint32_t pairAt(int b1, int b2) const {
        const auto key = static_cast<std::size_t>(b1 << 8 | b2);
        return pairSlot.empty() ? widePairSlot[key] : pairSlot[key];
    }
    std::string_view view(Piece piece) const { return {data(piece), piece.length}; }
};

// Collects the script and hands it on in blocks.
class BlockWriter {
  public:
    BlockWriter(const ScriptSink& sink, std::size_t blockSize)
        : sink_(sink), buffer_(blockSize + Decoder::slack), capacity_(blockSize) {}

    // A piece of the decoder's pool, which may be read past its end. The
    // buffer always has room for one fixed-size move: used_ <= capacity_.
    void put(const Decoder& d, Piece piece) {
        if (piece.length <= Decoder::slack) {
            std::memcpy(buffer_.data() + used_, d.data(piece), Decoder::slack);
            used_ += piece.length;
            if (used_ >= capacity_) flush();
        } else {
            put(d.view(piece));
        }
    }

    // A piece whose second byte is raised by `shift`.
    void putShifted(const Decoder& d, Piece piece, int shift) {
        if (shift == 0) return put(d, piece);
        std::string text(d.view(piece));
        text[1] = static_cast<char>(static_cast<unsigned char>(text[1]) + shift);
        put(text);
    }

    void put(std::string_view text) {
        if (text.size() > capacity_ - used_) {
            flush();
            if (text.size() > capacity_) {
                sink_(text);
                return;
            }
        }
        std::memcpy(buffer_.data() + used_, text.data(), text.size());
        used_ += text.size();
        if (used_ >= capacity_) flush();
    }

    void flush() {
        if (used_ > 0) sink_(std::string_view(buffer_.data(), used_));
        used_ = 0;
    }

  private:
    const ScriptSink& sink_;
    std::vector<char> buffer_;
    std::size_t capacity_;
    std::size_t used_ = 0;
};

enum class Output { normal, control, silent };

} // namespace

void extractScript(const TableSet& tables, const ByteSource& source, FilePosition start,
                   FilePosition end, const ScriptSink& sink, std::size_t blockSize) {
    if (tables.active.format == TableFormat::modern)
        return extractModernScript(tables, source, start, end, sink, blockSize);
    const Decoder d(tables);
    ByteWindow window(source, blockSize);
    HeldBytes bytes(window);
    auto byteAt = [&bytes](FilePosition q) { return bytes.at(q); };
    BlockWriter out(sink, std::max<std::size_t>(blockSize, 64));
    if (start < 1) start = 1;
    if (end > source.length) end = source.length;

    // A mark byte waits for the next character, across string ends too.
    int pending = noByte;

    while (start <= end) {
        FilePosition p = start;
        int current = byteAt(p);
        int look = byteAt(p + 1);
        while (current != d.stopChar && p <= end) {
            ++p;
            const std::uint8_t flags = d.flags[current + 1];
            Piece text;
            bool pair = false;
            std::uint32_t slot = 0;
            if ((flags & Decoder::pairBit) && look != noByte &&
                (slot = d.pairAt(current, look)) != 0) {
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

            // The common case, tested without branches: no mark is waiting,
            // this byte is no mark byte and no mark after it counts.
            if (!((pending != noByte) |
                  ((flags | (d.flags[next + 1] & d.nextMarkMask)) & Decoder::markBit))) {
                if (flags & Decoder::controlBit) {
                    state = Output::control;
                    if (!d.hideUnmapped) out.put(d, d.raw[current]);
                } else {
                    out.put(d, text);
                }
            } else {
                // The change goes to the second byte of an entry's text. A
                // mark that meets anything else, or a text it cannot change,
                // is kept as a raw byte beside it, so it is not lost.
                const bool changeable = pair || d.entryText[current];
                const int second = changeable && text.length >= 2
                                       ? static_cast<unsigned char>(d.data(text)[1])
                                       : -1;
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
                if (before != noByte) out.put(d, d.raw[before]);
                if (state == Output::control) {
                    if (!d.hideUnmapped) out.put(d, d.raw[current]);
                } else if (state == Output::normal) {
                    out.putShifted(d, text, shift);
                }
                if (after != noByte) out.put(d, d.raw[after]);
            }

            current = byteAt(p);
            look = byteAt(p + 1);
            if (state == Output::control) {
                // Arguments are copied as they are: not decoded, not tested
                // against the end code or the range end.
                for (int i = 0; i < arguments && current != noByte; ++i) {
                    if (!d.hideUnmapped) out.put(d, d.raw[current]);
                    ++p;
                    current = byteAt(p);
                    look = byteAt(p + 1);
                }
            }
        }
        start = p + 1;
        // A mark still waiting when the range ends has no character left.
        if (pending != noByte && start > end) {
            if (!d.hideUnmapped) out.put(d, d.raw[pending]);
            pending = noByte;
        }
        out.put("<END>\r\n");
    }
    out.flush();
}

} // namespace quibex
