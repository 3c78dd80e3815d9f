// script_extract.cpp: the extraction core. Each byte is decoded by its
// one-byte entry first and only then, when it has none, as the first byte
// of a two-byte entry; line-break codes become CR LF, unmapped bytes and
// control codes with their arguments become raw-byte marks, and a voiced
// or semi-voiced mark byte changes the text of the character before or
// after it. Every lookup is an index built once per run.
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
    std::array<bool, 256> hasText{};
    std::array<Piece, 256> single{};   // the text of a byte with a one-byte entry
    std::array<Piece, 256> unmapped{}; // the text of a byte with none (and no pair)
    std::array<Piece, 256> raw{};      // its raw-byte mark
    // b1 << 8 | b2 -> 1 + the index of the first pair with that key, 0: none.
    // Small enough to stay in the processor's cache for tables of up to
    // 65,534 pairs; larger tables take the wide slots.
    std::vector<std::uint16_t> pairSlot;
    std::vector<std::uint32_t> widePairSlot;
    std::vector<std::uint32_t> pairStart; // pair i's text is pool[pairStart[i], pairStart[i + 1])
    Piece empty;
    std::array<int, 256> controlArguments{}; // -1: not a control code
    // Per byte + 1 (so that noByte has a place): is it a control code, a mark.
    static constexpr std::uint8_t controlBit = 1, markBit = 2;
    std::array<std::uint8_t, 257> flags{};
    std::uint8_t nextMarkMask = 0; // markBit when a mark after a character counts
    // The end code, or a value no byte has when the table declares none.
    int stopChar = 256;
    bool marksEnabled = false, marksAfter = false, hideUnmapped = false;
    int voiced = 0, semiVoiced = 0;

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
        for (int b = 0; b < 256; ++b) {
            if (table.byteKey[b] == KeyForm::hexDigits) {
                hasText[b] = true;
                single[b] = lineBreak[b] ? lineEnd : add(table.byteText[b]);
            }
        }
        for (int b = 0; b < 256; ++b)
            unmapped[b] = lineBreak[b] ? lineEnd : hideUnmapped ? empty : raw[b];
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
            flags[t.voicedMarkCode + 1] |= markBit;
            flags[t.semiVoicedMarkCode + 1] |= markBit;
            if (t.marksAfter) nextMarkMask = markBit;
        }
        if (const auto end = declaredCode(table.firstEnd)) stopChar = *end;
        marksEnabled = t.marksEnabled;
        marksAfter = t.marksAfter;
        voiced = t.voicedMarkCode;
        semiVoiced = t.semiVoicedMarkCode;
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

// The raw-byte marks kept beside a text: two at most on either side.
struct Marks {
    int code[2] = {};
    int count = 0;
    void add(int c) { code[count++] = c; }
};

enum class Output { normal, control, silent };

} // namespace

void extractScript(const TableSet& tables, const ByteSource& source, FilePosition start,
                   FilePosition end, const ScriptSink& sink, std::size_t blockSize) {
    if (tables.active.format == TableFormat::modern)
        return extractModernScript(tables, source, start, end, sink, blockSize);
    const Decoder d(tables);
    ByteWindow window(source, blockSize);
    // The window's bytes, kept in locals so the decoding loop reads them
    // without going through the window each time.
    ByteWindow::Held held;
    auto byteAt = [&window, &held](FilePosition q) {
        const auto i = static_cast<std::uint64_t>(q - held.first);
        if (i < held.count) return static_cast<int>(held.data[i]);
        held = window.hold(q);
        return held.value;
    };
    BlockWriter out(sink, std::max<std::size_t>(blockSize, 64));
    if (start < 1) start = 1;
    if (end > source.length) end = source.length;

    Output state = Output::normal;
    // A pending mark waits for the next character, across string ends too.
    bool voicedPending = false, semiVoicedPending = false;

    while (start < end) {
        FilePosition p = start;
        int current = byteAt(p);
        int look = byteAt(p + 1);
        while (current != d.stopChar && p <= end) {
            ++p;
            Piece text;
            bool pair = false;
            std::uint32_t slot = 0;
            if (d.hasText[current]) {
                text = d.single[current];
            } else if (look != noByte && (slot = d.pairAt(current, look)) != 0) {
                text = d.pairText(slot);
                ++p;
                pair = true;
            } else {
                text = d.unmapped[current];
            }
            // A mark after the character is the byte after all of its bytes:
            // the second byte of a two-byte entry is never taken for one.
            const int next = pair ? byteAt(p) : look;
            const int arguments = d.controlArguments[current];
            const std::uint8_t flags = d.flags[current + 1];

            if (!(voicedPending | semiVoicedPending) && !(flags & Decoder::markBit) &&
                !(d.flags[next + 1] & d.nextMarkMask)) {
                // No mark is pending, so the output state is normal here.
                if (flags & Decoder::controlBit) {
                    state = Output::control;
                    if (!d.hideUnmapped) out.put(d, d.raw[current]);
                } else {
                    out.put(d, text);
                }
            } else {
                // The change goes to the text's second byte; a mark that the
                // text cannot take is kept as a raw byte beside it, so it is
                // not lost.
                const int second =
                    text.length >= 2 ? static_cast<unsigned char>(d.data(text)[1]) : -1;
                int shift = 0;
                Marks before, after;
                auto apply = [&](int amount, int code, Marks& kept) {
                    if (second >= 0 && second + shift + amount <= 0xFF)
                        shift += amount;
                    else if (!d.hideUnmapped)
                        kept.add(code);
                };
                if (voicedPending) {
                    apply(1, d.voiced, before);
                    voicedPending = false;
                    state = Output::normal;
                }
                if (semiVoicedPending) {
                    apply(2, d.semiVoiced, before);
                    semiVoicedPending = false;
                    state = Output::normal;
                }
                if (arguments >= 0) state = Output::control;
                if (d.marksEnabled) {
                    if (current == d.voiced) {
                        voicedPending = true;
                        state = Output::silent;
                    }
                    if (next == d.voiced && d.marksAfter) {
                        apply(1, d.voiced, after);
                        voicedPending = false;
                        state = Output::normal;
                        ++p;
                    }
                    if (current == d.semiVoiced) {
                        semiVoicedPending = true;
                        state = Output::silent;
                    }
                    if (next == d.semiVoiced && d.marksAfter) {
                        apply(2, d.semiVoiced, after);
                        semiVoicedPending = false;
                        state = Output::normal;
                        ++p;
                    }
                }
                for (int i = 0; i < before.count; ++i)
                    out.put(d, d.raw[before.code[i]]);
                if (state == Output::control) {
                    if (!d.hideUnmapped) out.put(d, d.raw[current]);
                } else if (state == Output::normal) {
                    out.putShifted(d, text, shift);
                }
                for (int i = 0; i < after.count; ++i)
                    out.put(d, d.raw[after.code[i]]);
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
                state = Output::normal;
            }
        }
        start = p + 1;
        out.put("<END>\r\n");
    }
    out.flush();
}

} // namespace quibex
