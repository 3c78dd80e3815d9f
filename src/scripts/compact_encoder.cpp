// compact_encoder.cpp: the compact encoder's reading of the script: marks,
// labels, line ends and the text between them, gathered into segments.
#include "scripts/compact_encoder.h"

#include <algorithm>
#include <memory>

#include "scripts/compact_encoding.h"
#include "text/encoding.h"
#include "text/utf8.h"

namespace quibex {
namespace compact_encoding {

EncodedScript Encoder::run(std::size_t limit) {
    out_.bytes.resize(limit / 2 + 64);
    limit_ = limit;
    // Marks cut off by the range are completed from the bytes after it.
    std::size_t p = 0;
    const bool oneByteCharacters = table_.encoding == TextEncoding::cp437;
    while (p < limit) {
        // A mark or a label where the script holds one (see syntaxAt).
        if (const Syntax at = syntaxAt(p); at != Syntax::none) {
            if (at == Syntax::label)
                p += label(p);
            else
                p = mark(p);
            continue;
        }
        const unsigned char c = byte(p);
        if (c == '\r' || c == '\n') {
            p += lineEndLength(p);
            ++line_;
            if (lineEnd_) fixed(*lineEnd_);
            continue;
        }
        const std::size_t stretch = p;
        if (!gathering()) {
            // Nothing before the text depends on it: spelt at once, unless
            // a key in it may run into a longer one (then it is gathered).
            std::size_t q = p;
            unsigned high = byte(p);
            if (oneByteCharacters || table_.encoding == TextEncoding::utf8) {
                // The byte at p is text and starts no label; a byte that may
                // end text is never inside a character of UTF-8.
                for (++q; q < limit; ++q) {
                    const unsigned char d = byte(q);
                    if (textEnds_[d] && (d == '\r' || d == '\n' || syntaxAt(q) != Syntax::none))
                        break;
                    high |= d;
                }
                // A character the range cuts off is taken whole.
                if (q == limit && !oneByteCharacters)
                    for (q = stretch; q < limit;)
                        q += byte(q) < 0x80 ? 1 : characterLength(table_.encoding, s_.substr(q));
            } else {
                high = 0x80; // not looked at
                while (q < limit && byte(q) != '\r' && byte(q) != '\n' &&
                       !(q > stretch && syntaxAt(q) != Syntax::none))
                    q += byte(q) < 0x80 ? 1 : characterLength(table_.encoding, s_.substr(q));
            }
            // Letters of ASCII alone are one byte each in every encoding.
            if (spellAlone(stretch, q, oneByteCharacters || (high < 0x80 && q < limit))) {
                p = q;
                argumentsLeft_ = 0;
                continue;
            }
        }
        // Text up to the next mark, label or line end: one unit a character.
        std::uint8_t kind = Unit::textStart;
        for (std::size_t q = p; q < limit;) {
            const unsigned char d = byte(q);
            if (d == '\r' || d == '\n') break;
            if (q > stretch && syntaxAt(q) != Syntax::none) break;
            const std::size_t length =
                oneByteCharacters || d < 0x80 ? 1 : characterLength(table_.encoding, s_.substr(q));
            units_.push_back(Unit{static_cast<std::uint32_t>(q), static_cast<std::uint32_t>(line_),
                                  static_cast<std::uint8_t>(length), kind, 0});
            kind = Unit::text;
            q += length;
            p = q;
        }
        argumentsLeft_ = 0;
    }
    solve();
    out_.bytes.resize(used_);
    out_.withoutCode = withoutCode_;
    return std::move(out_);
}

std::size_t Encoder::label(std::size_t p, bool write, std::size_t* shortCore,
                          std::uint8_t* code) {
    if (shortCore != nullptr) *shortCore = 0;
    if (p >= s_.size()) return 0;
    // The label's text from `q` on, its line ends matching any line end; with
    // `shortEnd`, its last line ends only as far as the script has them.
    auto matchAt = [&](const Label& l, std::size_t core, bool shortEnd, std::size_t& q,
                       std::size_t& lineEnds) {
        for (std::size_t i = 0; i < l.text.size(); ++i) {
            if (l.text.compare(i, 2, "\r\n") == 0) {
                const std::size_t n = lineEndLength(q);
                if (n == 0) return shortEnd && i >= core;
                q += n;
                ++lineEnds;
                ++i;
            } else {
                if (byteOr(q) != static_cast<unsigned char>(l.text[i])) return false;
                ++q;
            }
        }
        return true;
    };
    const Label* found = nullptr;
    std::size_t q = p, lineEnds = 0;
    for (const Label& l : labelsByFirst_[byte(p)]) {
        q = p;
        lineEnds = 0;
        if (matchAt(l, l.text.size(), false, q, lineEnds)) {
            found = &l;
            break;
        }
    }
    if (found == nullptr) {
        // A label that ends with line ends, typed with fewer of them (a blank
        // line dropped after it, or the script's last line): the code still,
        // and the line ends it lacks are no text. The longest such match.
        std::size_t longest = 0, longestLineEnds = 0;
        for (const Label& l : labelsByFirst_[byte(p)]) {
            std::size_t core = l.text.size();
            while (core >= 2 && l.text.compare(core - 2, 2, "\r\n") == 0)
                core -= 2;
            if (core == l.text.size() || core == 0) continue;
            std::size_t r = p, n = 0;
            if (!matchAt(l, core, true, r, n) || r - p <= longest) continue;
            found = &l;
            longest = r - p;
            longestLineEnds = n;
            if (shortCore != nullptr) *shortCore = core;
        }
        if (found == nullptr) return 0;
        if (code != nullptr) *code = found->code;
        if (write) {
            fixed(found->code);
            if (found->endCode) ++out_.endMarks;
            line_ += longestLineEnds;
        }
        return longest;
    }
    {
        const Label& l = *found;
        // Extraction writes a line end after a line-break code's label, and
        // after an end code's label that ends with none.
        if (l.lineBreak || (l.endCode && !l.text.ends_with("\r\n"))) {
            const std::size_t n = lineEndLength(q);
            if (n != 0) ++lineEnds;
            q += n;
        }
        if (code != nullptr) *code = l.code;
        if (write) {
            fixed(l.code);
            if (l.endCode) ++out_.endMarks;
            line_ += lineEnds;
        }
        return q - p;
    }
}

Encoder::Syntax Encoder::syntaxAt(std::size_t p) {
    const unsigned char c = byte(p);
    if (p < textUntil_ || !textEnds_[c] || c == '\r' || c == '\n') return Syntax::none;
    const std::size_t m = markLength(p);
    std::size_t shortCore = 0;
    const std::size_t l = labelStart_[c] ? label(p, false, &shortCore) : 0;
    if (m == 0 && l == 0) {
        // A "<" that starts no mark is dropped, as always, unless a text of
        // the table starts with it.
        if (c != '<') return Syntax::none;
        const std::size_t t = textLength(p);
        if (t == 0) return Syntax::mark;
        textUntil_ = p + t;
        return Syntax::none;
    }
    // A label short of its line ends is read only where the texts of the
    // table cannot spell what it has: those texts are what extraction wrote.
    if (const std::size_t t = textLength(p);
        t > m && (t > l || (shortCore != 0 && textsSpell(p, shortCore)))) {
        textUntil_ = p + t;
        return Syntax::none;
    }
    return l > m ? Syntax::label : Syntax::mark;
}

std::size_t Encoder::markLength(std::size_t p) const {
    if (byteOr(p) != '<') return 0;
    switch (byteOr(p + 1)) {
    case '$':
    case 'E':
    case 'D':
        return 5;
    case 'L':
        return 9;
    default:
        return 0;
    }
}

bool Encoder::textsSpell(std::size_t p, std::size_t length) const {
    if (p + length > s_.size()) return false;
    std::vector<bool> reached(length + 1, false);
    reached[0] = true;
    for (std::size_t i = 0; i < length; ++i) {
        if (!reached[i]) continue;
        const TextTrie::Cell* e = nullptr;
        for (std::size_t q = p + i; q < p + length; ++q) {
            e = e == nullptr ? texts_.first(byte(q))
                             : (TextTrie::goesOn(e) ? texts_.next(e, byte(q)) : nullptr);
            if (e == nullptr) break;
            if (TextTrie::hasValuesAt(e)) reached[q - p + 1] = true;
        }
    }
    return reached[length];
}

std::size_t Encoder::textLength(std::size_t p) const {
    std::size_t longest = 0;
    const TextTrie::Cell* e = nullptr;
    for (std::size_t q = p; q < s_.size(); ++q) {
        e = e == nullptr ? texts_.first(byte(q))
                         : (TextTrie::goesOn(e) ? texts_.next(e, byte(q)) : nullptr);
        if (e == nullptr) break;
        if (TextTrie::hasValuesAt(e)) longest = q - p + 1;
    }
    return longest;
}

std::size_t Encoder::mark(std::size_t p) {
    const int kind = byteOr(p + 1);
    auto skipLineEnd = [&](std::size_t q) {
        const std::size_t n = lineEndLength(q);
        if (n) ++line_;
        return q + n;
    };
    switch (kind) {
    case '$':
        if (byteOr(p + 2) >= 0) fixed(twoDigitValue(byteOr(p + 2), byteOr(p + 3)));
        return p + 5;
    case 'E':
        if (byteOr(p + 4) >= 0 && endMarkCode_) {
            fixed(*endMarkCode_);
            ++out_.endMarks;
        }
        return skipLineEnd(p + 5);
    case 'L':
        if (byteOr(p + 8) >= 0) {
            fixed(lMarkByte);
            fixed(twoDigitValue(byteOr(p + 6), byteOr(p + 7)));
        }
        return p + 9;
    case 'D':
        return skipLineEnd(p + 5);
    default:
        return p + 1; // no mark: the "<" is dropped
    }
}

void Encoder::fixed(std::uint8_t b) {
    // Decoding takes a control code's arguments as they are, and a code
    // as its code: only another byte may start an entry with what follows.
    bool free = false;
    if (argumentsLeft_ > 0) {
        --argumentsLeft_;
    } else {
        free = !codeByte_[b];
        argumentsLeft_ = arguments_[b];
    }
    if (free) {
        // What follows it decides whether it stays a byte of its own.
        if (byteFollow_[b].any()) {
            follow_ |= byteFollow_[b];
            depth_ = std::min(std::max(depth_, byteDepth_[b]), Lead::capacity);
        }
    } else if (!follow_[b]) {
        // No key before it runs into this byte: what comes before it
        // is spelt whatever comes after.
        solve();
    }
    if (!gathering() && !(free && byteFollow_[b].any())) {
        put(b);
        return;
    }
    units_.push_back(
        Unit{0, static_cast<std::uint32_t>(line_), 1, free ? Unit::fixedFree : Unit::fixedCode, b});
}
std::optional<std::uint8_t> Encoder::byteAfter(std::size_t q) {
    const int c = byteOr(q);
    if (c == '\r' || c == '\n') return lineEnd_;
    if (q >= limit_) return std::nullopt;
    const Syntax at = syntaxAt(q);
    if (at == Syntax::label) {
        std::uint8_t code = 0;
        label(q, false, nullptr, &code);
        return code;
    }
    switch (at == Syntax::mark && markLength(q) != 0 ? byteOr(q + 1) : 0) {
    case '$':
        if (byteOr(q + 2) >= 0) return twoDigitValue(byteOr(q + 2), byteOr(q + 3));
        return std::nullopt;
    case 'E':
        return endMarkCode_;
    case 'L':
        return lMarkByte;
    default:
        return std::nullopt;
    }
}

bool Encoder::spellAlone(std::size_t p, std::size_t q, bool everyByte) {
    const std::size_t m = q - p;
    int chars = oneByteChars;
    if (!everyByte) {
        chars = table_.encoding == TextEncoding::utf8 ? wellFormedUtf8 : markedChars;
        const auto* t = reinterpret_cast<const std::uint8_t*>(s_.data()) + p;
        for (std::size_t i = 0; i < m && chars == wellFormedUtf8;) {
            std::uint64_t word;
            if (i + 8 <= m && (std::memcpy(&word, t + i, 8), (word & 0x8080808080808080ull) == 0)) {
                i += 8; // eight letters of ASCII
                continue;
            }
            const std::uint8_t b = t[i];
            auto goesOn = [&](std::size_t k) { return k < m && (t[k] & 0xC0) == 0x80; };
            if (b < 0x80) {
                ++i;
            } else if (b >= 0xC2 && b <= 0xDF && goesOn(i + 1)) {
                i += 2; // an accented letter, a Cyrillic one
            } else if (b >= 0xE1 && b <= 0xEF && b != 0xED && goesOn(i + 1) && goesOn(i + 2)) {
                i += 3; // kana, kanji
            } else {
                const Utf8Character c = decodeUtf8(s_, p + i);
                if (!c.valid || i + c.length > m) chars = markedChars;
                i += c.length;
            }
        }
        if (chars == markedChars) {
            // Where the characters begin, as the encoding reads them.
            boundary_.assign(m + 1, 0);
            for (std::size_t i = 0; i < m;) {
                boundary_[i] = 1;
                i += byte(p + i) < 0x80 ? 1 : characterLength(table_.encoding, s_.substr(p + i));
            }
            boundary_[m] = 1;
        }
    }
    auto spell = [&] {
        if (chars == oneByteChars)
            spellStretch<oneByteChars>(p, q);
        else if (chars == wellFormedUtf8)
            spellStretch<wellFormedUtf8>(p, q);
        else
            spellStretch<markedChars>(p, q);
    };
    if (staticDepth_ == 0) {
        spell();
        return true;
    }
    if (!aloneChecked_) return false;
    // The shortest spelling of the text alone, kept when decoding reads
    // each of its keys back whole and no key of it may run into what
    // follows: then no way that spells the text otherwise to fit what
    // is around it can be shorter, nor come first at equal length.
    const std::size_t used = used_, withoutCode = withoutCode_;
    const std::string firstWithoutCode = withoutCode_ == 0 ? std::string() : out_.firstWithoutCode;
    const std::size_t firstLine = out_.firstLine;
    spell();
    const std::span<const std::uint8_t> written(out_.bytes.data() + used, used_ - used);
    bool readBack = true;
    int endsWalks = -1; // whether what follows stops every walk: not asked yet
    for (std::size_t i = 0, at = 0; i < q - p && readBack;) {
        const Step& step = steps_[i];
        const std::size_t length = step.cost - steps_[step.end].cost;
        const auto sp = static_cast<std::size_t>(step.spelling);
        if (step.spelling >= 0 && (extendable_[sp / 64] >> (sp % 64) & 1) != 0) {
            const std::span<const std::uint8_t> rest = written.subspan(at);
            const std::size_t taken = decodedLength(rest);
            readBack = length <= 1 ? taken <= 1 : taken == length;
            // A walk still inside a key at the end: what follows decides.
            std::uint32_t node = rootKey_[rest[0]];
            for (std::size_t k = 1; node != 0 && k < rest.size(); ++k)
                node = keys_.next(node, rest[k]);
            if (node != 0 && keys_.hasChildren(node)) {
                if (endsWalks < 0) {
                    const std::optional<std::uint8_t> b = byteAfter(q);
                    endsWalks = q >= limit_ || (b && !staticFollow_[*b]) ? 1 : 0;
                }
                if (endsWalks == 0) readBack = false;
            }
        }
        at += length;
        i = step.end;
    }
    if (readBack) return true;
    used_ = used;
    withoutCode_ = withoutCode;
    if (withoutCode_ == 0) {
        out_.firstWithoutCode = {};
        out_.firstLine = 0;
    } else {
        out_.firstWithoutCode = firstWithoutCode;
        out_.firstLine = firstLine;
    }
    return false;
}

} // namespace compact_encoding

EncodedScript encodeScriptCompact(const TableSet& tables, const ByteSource& source,
                                  FilePosition start, FilePosition end) {
    if (start < 1) start = 1;
    if (end > source.length) end = source.length;
    if (start > end) return {};
    // The range, and the few bytes after it that complete a mark it cuts off.
    const auto count = static_cast<std::size_t>(end - start + 1);
    const auto extra = static_cast<std::size_t>(std::min<std::int64_t>(16, source.length - end));
    // Read in one go, into memory that is not cleared first.
    const std::unique_ptr<char[]> script(new char[count + extra]);
    source.read(toOffset(start),
                std::span(reinterpret_cast<std::uint8_t*>(script.get()), count + extra));
    compact_encoding::Encoder encoder(tables, std::string_view(script.get(), count + extra));
    return encoder.run(count);
}

std::vector<EncodedScript> encodePiecesCompact(const TableSet& tables, std::string_view script,
                                               std::span<const ScriptRange> pieces) {
    std::vector<EncodedScript> out;
    out.reserve(pieces.size());
    compact_encoding::Encoder encoder(tables, script.substr(0, 0));
    for (const ScriptRange& piece : pieces) {
        if (piece.count == 0) {
            out.emplace_back();
            continue;
        }
        // The piece, and the few bytes after it that complete a mark it cuts off.
        const std::size_t extra =
            std::min<std::size_t>(16, script.size() - piece.offset - piece.count);
        encoder.restart(script.substr(piece.offset, piece.count + extra));
        out.push_back(encoder.run(piece.count));
    }
    return out;
}

std::size_t mostCompactStates(const TableSet& tables, std::string_view script) {
    compact_encoding::Encoder encoder(tables, script);
    encoder.run(script.size());
    return encoder.mostStates();
}

} // namespace quibex
