// script_extract.cpp: the extraction core. Each byte is decoded by its
// one-byte entry first and only then, when it has none, as the first byte
// of a two-byte entry; line-break codes become CR LF, unmapped bytes and
// control codes with their arguments become raw-byte marks, and a voiced
// or semi-voiced mark byte changes the text of the character before or
// after it. Every lookup is an index built once per run.
#include "scripts/script_extract.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace quibex {
namespace {

constexpr int noByte = ByteWindow::noByte;

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value of a key that is exactly `digits` upper-case hex digits; keys
// are compared as text with the byte's own digits, so no other key can match.
int keyValue(const std::string& key, std::size_t digits) {
    if (key.size() != digits) return -1;
    int value = 0;
    for (const char c : key) {
        const int d = hexDigit(c);
        if (d < 0) return -1;
        value = value << 4 | d;
    }
    return value;
}

bool declared(const std::string& key) { return !key.empty() && key != "  "; }

// Everything the decoder asks of the table, as arrays indexed by byte.
struct Decoder {
    std::array<bool, 256> hasText{};
    std::array<std::string_view, 256> text{};
    std::vector<std::int32_t> pairByBytes; // b1 << 8 | b2 -> first pair, or -1
    std::array<bool, 256> lineBreak{};
    std::array<int, 256> controlArguments{}; // -1: not a control code
    std::array<std::array<char, 5>, 256> rawMark{};
    bool endDeclared = false;
    int endChar = noByte;
    bool marksEnabled = false, marksAfter = false, hideUnmapped = false;
    int voiced = 0, semiVoiced = 0;

    explicit Decoder(const TableSet& t) : pairByBytes(65536, -1) {
        const CharTable& table = t.active;
        // The first slot whose key is the byte's two digits holds its entry.
        for (int slot = 0; slot < 256; ++slot) {
            const int b = keyValue(table.byteKey[slot], 2);
            if (b >= 0 && !hasText[b]) {
                hasText[b] = true;
                text[b] = table.byteText[slot];
            }
        }
        for (std::size_t i = 0; i < table.pairs.size(); ++i) {
            const int bytes = keyValue(table.pairs[i].pairKey, 4);
            if (bytes >= 0 && pairByBytes[bytes] < 0) pairByBytes[bytes] = static_cast<std::int32_t>(i);
        }
        static constexpr char digits[] = "0123456789ABCDEF";
        for (int b = 0; b < 256; ++b) {
            const std::string key{digits[b >> 4], digits[b & 15]};
            lineBreak[b] = key == table.firstLineBreakKey || key == table.lastLineBreakKey;
            rawMark[b] = {'<', '$', digits[b >> 4], digits[b & 15], '>'};
        }
        controlArguments.fill(-1);
        for (const ControlCode& c : t.controlCodes) {
            if (c.code != 0 && controlArguments[c.code] < 0) controlArguments[c.code] = c.argumentCount;
        }
        endDeclared = declared(table.firstEndKey);
        if (endDeclared) endChar = static_cast<int>(hexValue(table.firstEndKey) & 0xFF);
        marksEnabled = t.marksEnabled;
        marksAfter = t.marksAfter;
        hideUnmapped = t.hideUnmapped;
        voiced = t.voicedMarkCode;
        semiVoiced = t.semiVoicedMarkCode;
    }

    std::string_view raw(int b) const { return {rawMark[b].data(), 5}; }
};

// Collects the script and hands it on in blocks.
class BlockWriter {
public:
    BlockWriter(const ScriptSink& sink, std::size_t blockSize) : sink_(sink), buffer_(blockSize) {}

    void put(std::string_view text) {
        if (text.size() > buffer_.size() - used_) {
            flush();
            if (text.size() > buffer_.size()) {
                sink_(text);
                return;
            }
        }
        std::memcpy(buffer_.data() + used_, text.data(), text.size());
        used_ += text.size();
    }

    void flush() {
        if (used_ > 0) sink_(std::string_view(buffer_.data(), used_));
        used_ = 0;
    }

private:
    const ScriptSink& sink_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
};

// Adds `amount` to the second byte of a text; false when the text has no
// second byte or the sum would pass FF.
bool shiftSecondByte(std::string& text, int amount) {
    if (text.size() < 2) return false;
    const int value = static_cast<unsigned char>(text[1]) + amount;
    if (value > 0xFF) return false;
    text[1] = static_cast<char>(value);
    return true;
}

enum class Output { normal, control, silent };

} // namespace

void extractScript(const TableSet& tables, const ByteSource& source, FilePosition start,
                   FilePosition end, const ScriptSink& sink, std::size_t blockSize) {
    const Decoder d(tables);
    const auto& pairs = tables.active.pairs;
    ByteWindow window(source, blockSize);
    BlockWriter out(sink, std::max<std::size_t>(blockSize, 64));
    if (start < 1) start = 1;
    if (end > source.length) end = source.length;

    Output state = Output::normal;
    int arguments = 0;
    // A pending mark waits for the next character, across string ends too.
    bool voicedPending = false, semiVoicedPending = false;
    std::string changed, keptBefore, keptAfter;

    while (start < end) {
        FilePosition p = start;
        int current = window.at(p);
        int look = window.at(p + 1);
        while ((!d.endDeclared || current != d.endChar) && p <= end) {
            ++p;
            std::string_view text;
            bool pair = false;
            if (d.hasText[current]) {
                text = d.text[current];
            } else if (look != noByte && d.pairByBytes[current << 8 | look] >= 0) {
                text = pairs[static_cast<std::size_t>(d.pairByBytes[current << 8 | look])].pairText;
                ++p;
                pair = true;
            } else if (!d.hideUnmapped) {
                text = d.raw(current);
            }
            if (!pair && d.lineBreak[current]) text = "\r\n";
            // A mark after the character is the byte after all of its bytes:
            // the second byte of a two-byte entry is never taken for one.
            const int next = pair ? window.at(p) : look;

            const bool marksInvolved =
                voicedPending || semiVoicedPending ||
                (d.marksEnabled && (current == d.voiced || current == d.semiVoiced ||
                                    (d.marksAfter && (next == d.voiced || next == d.semiVoiced))));
            keptBefore.clear();
            keptAfter.clear();
            if (marksInvolved) {
                changed.assign(text);
                // A mark whose change the text cannot take is kept as a raw
                // byte beside it, so it is not lost.
                auto apply = [&](int amount, int code, std::string& kept) {
                    if (!shiftSecondByte(changed, amount) && !d.hideUnmapped) kept += d.raw(code);
                };
                if (voicedPending) {
                    apply(1, d.voiced, keptBefore);
                    voicedPending = false;
                    state = Output::normal;
                }
                if (semiVoicedPending) {
                    apply(2, d.semiVoiced, keptBefore);
                    semiVoicedPending = false;
                    state = Output::normal;
                }
            }
            if (current != 0 && d.controlArguments[current] >= 0) {
                state = Output::control;
                arguments = d.controlArguments[current];
            }
            if (marksInvolved && d.marksEnabled) {
                auto apply = [&](int amount, int code) {
                    if (!shiftSecondByte(changed, amount) && !d.hideUnmapped) keptAfter += d.raw(code);
                };
                if (current == d.voiced) {
                    voicedPending = true;
                    state = Output::silent;
                }
                if (next == d.voiced && d.marksAfter) {
                    apply(1, d.voiced);
                    voicedPending = false;
                    state = Output::normal;
                    ++p;
                }
                if (current == d.semiVoiced) {
                    semiVoicedPending = true;
                    state = Output::silent;
                }
                if (next == d.semiVoiced && d.marksAfter) {
                    apply(2, d.semiVoiced);
                    semiVoicedPending = false;
                    state = Output::normal;
                    ++p;
                }
            }
            if (marksInvolved) text = changed;

            out.put(keptBefore);
            if (state == Output::control) {
                if (!d.hideUnmapped) out.put(d.raw(current));
            } else if (state == Output::normal) {
                out.put(text);
            }
            out.put(keptAfter);

            current = window.at(p);
            look = window.at(p + 1);
            if (state == Output::control) {
                // Arguments are copied as they are: not decoded, not tested
                // against the end code or the range end.
                for (int i = 0; i < arguments && current != noByte; ++i) {
                    if (!d.hideUnmapped) out.put(d.raw(current));
                    ++p;
                    current = window.at(p);
                    look = window.at(p + 1);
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
