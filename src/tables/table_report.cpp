// table_report.cpp: the format detection and the summary line.
#include "tables/table_report.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <cstring>

#include "tables/byte_vectors.h"
#include "tables/char_table.h"
#include "tables/line_scan.h"
#include "text/encoding.h"
#include "text/numbers.h"

namespace quibex {
namespace {

// The hex digits from `p` on; a line end or the end of the text stops them.
std::size_t hexRun(const char* p, const char* end) {
    const char* q = p;
    while (q < end && hexDigit(*q) >= 0)
        ++q;
    return static_cast<std::size_t>(q - p);
}

// The line from `p`, which ends before `end` or at a CR or LF.
bool isModernLine(const char* p, const char* end) {
    if (p == end) return false;
    if (p[0] == '*' || p[0] == '/') {
        const std::size_t digits = hexRun(p + 1, end);
        return digits > 0 && p + 1 + digits < end && p[1 + digits] == '=';
    }
    if (p[0] == '$') {
        const std::size_t digits = hexRun(p + 1, end);
        return digits > 0 && p + 2 + digits < end && p[1 + digits] == '=' && p[2 + digits] == '[';
    }
    // Six hex digits or more, then "=": a line of a classic entry ("41=",
    // "8140=") fails at its third or fifth byte.
    if (end - p < 7 || hexDigit(p[4]) < 0 || hexDigit(p[2]) < 0) return false;
    const std::size_t digits = hexRun(p, end);
    return digits >= 6 && p + digits < end && p[digits] == '=';
}

// A switch line, "!" and hex digits then "=", or an ID line, "@" and three
// characters or more: a classic "!HH" or "@HH" line is three characters
// long. The line from `p`, which ends before `end` or at a CR or LF.
bool isSwitchLine(const char* p, const char* end) {
    if (p[0] == '@') {
        if (end - p < 4) return false;
        for (int i = 1; i <= 3; ++i)
            if (p[i] == '\r' || p[i] == '\n') return false;
        return true;
    }
    if (p[0] != '!') return false;
    const std::size_t digits = hexRun(p + 1, end);
    return digits > 0 && p + 1 + digits < end && p[1 + digits] == '=';
}

} // namespace

std::size_t scriptMarkLength(std::string_view text) {
    if (text.size() < 2 || text[0] != '<') return 0;
    switch (text[1]) {
    case 'L':
        return 9;
    case '$':
    case 'E':
    case 'D':
        return 5;
    default:
        return 0;
    }
}

void addWarning(TableFileReport& report, std::size_t line, std::string text) {
    auto& w = report.warnings;
    if (w.empty() || w.back().line < line) {
        w.push_back(TableWarning{line, std::move(text)});
        return;
    }
    const auto at = std::lower_bound(
        w.begin(), w.end(), line, [](const TableWarning& a, std::size_t l) { return a.line < l; });
    if (at != w.end() && at->line == line) return;
    w.insert(at, TableWarning{line, std::move(text)});
}

namespace {

// The lines of a file, found when the first warning needs them.
class LazyLines {
  public:
    LazyLines(std::string_view text, std::optional<LineIndex> index, const PairLines* pairLines)
        : text_(text), index_(std::move(index)), pairLines_(pairLines) {}
    const LineIndex& index() {
        if (!index_) index_.emplace(text_);
        return *index_;
    }
    // Whether `view` lies in the text (a classic file keeps long entries
    // of the modern file read before it, whose texts lie elsewhere).
    bool holds(std::string_view view) const {
        return std::less_equal<const char*>()(text_.data(), view.data()) &&
               std::less<const char*>()(view.data(), text_.data() + text_.size());
    }
    // The line of a view into the text.
    std::size_t lineOf(std::string_view view) {
        return index().lineOf(static_cast<std::size_t>(view.data() - text_.data()));
    }
    // The line of the pair at `pair` in the table's list, whose text is
    // `view` (a view into the text unless the pairs' lines are known).
    std::size_t lineOfPair(std::size_t pair, std::string_view view) {
        if (pairLines_) return pairLines_->lineOf(static_cast<std::uint32_t>(pair), index());
        return lineOf(view);
    }
    // Whether a pair's line can be told: its text lies in the text, or the
    // pairs' lines are known.
    bool holdsPair(std::string_view view) const { return pairLines_ != nullptr || holds(view); }
    // The start of a line, as far as a warning quotes it.
    std::string_view text(std::size_t line) {
        const std::size_t start = index().startOf(line);
        const std::size_t limit = std::min(text_.size(), start + quotedLineLength + 1);
        std::size_t end = start;
        while (end < limit && text_[end] != '\r' && text_[end] != '\n')
            ++end;
        return text_.substr(start, end - start);
    }

  private:
    std::string_view text_;
    std::optional<LineIndex> index_;
    const PairLines* pairLines_;
};

std::string rawMarks(std::span<const std::uint8_t> key) {
    std::string out;
    for (const std::uint8_t b : key)
        out += "<$" + byteHex(b) + ">";
    return out;
}

// Without the line ends a label ends with or holds: what a text would be.
std::string withoutLineEnds(std::string_view label) {
    std::string out;
    for (const char c : label)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

// A set of texts (views into the table), open addressing: the texts of a
// large table go in at every load, so it must cost little. A slot holds a
// text's hash and its place in `texts_`, eight bytes.
class TextSet {
  public:
    void insert(std::string_view text) {
        if (2 * (texts_.size() + 1) > slots_.size()) grow();
        const std::uint32_t h = hashOf(text);
        const std::size_t i = find(text, h);
        if (slots_[i] != 0) return;
        texts_.push_back(text);
        slots_[i] = std::uint64_t{h} << 32 | texts_.size();
    }
    bool contains(std::string_view text) const {
        return !slots_.empty() && slots_[find(text, hashOf(text))] != 0;
    }
    bool empty() const { return texts_.empty(); }

  private:
    static std::uint32_t hashOf(std::string_view text) {
        std::uint64_t h = 0x9E3779B97F4A7C15ull ^ text.size();
        std::size_t i = 0;
        for (; i + 8 <= text.size(); i += 8) {
            std::uint64_t chunk;
            std::memcpy(&chunk, text.data() + i, 8);
            h = (h ^ chunk) * 0xBF58476D1CE4E5B9ull;
            h ^= h >> 31;
        }
        std::uint64_t last = 0;
        if (i < text.size()) std::memcpy(&last, text.data() + i, text.size() - i);
        h = (h ^ last) * 0x94D049BB133111EBull;
        return static_cast<std::uint32_t>(h >> 32);
    }
    // The slot of `text`, or the free slot where it would go.
    std::size_t find(std::string_view text, std::uint32_t h) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            const std::uint64_t slot = slots_[i];
            if (slot == 0) return i;
            if (slot >> 32 == h && texts_[(slot & 0xFFFFFFFFu) - 1] == text) return i;
        }
    }
    void grow() {
        const std::vector<std::uint64_t> old = std::move(slots_);
        slots_.assign(std::max<std::size_t>(1024, 4 * old.size()), 0);
        const std::size_t mask = slots_.size() - 1;
        for (const std::uint64_t slot : old) {
            if (slot == 0) continue;
            std::size_t i = (slot >> 32) & mask;
            while (slots_[i] != 0)
                i = (i + 1) & mask;
            slots_[i] = slot;
        }
    }

    std::vector<std::uint64_t> slots_;
    std::vector<std::string_view> texts_;
};

// The texts that other keys also spell together: a text of two characters
// or more that texts of the table (fewer characters each) spell one after
// the other. The round trip of either spelling gives only one of them. The
// classic encoding writes a character at a time, through one-byte entries of
// one character; the fewest-bytes one through any entry.
class SeveralKeys {
  public:
    SeveralKeys(TextEncoding encoding, bool anyPieces) : encoding_(encoding), anyPieces_(anyPieces) {}

    // A text a piece may be; `oneCharacter`: of a one-byte entry.
    void addPiece(std::string_view text, bool oneByte) {
        if (text.empty()) return;
        if (!anyPieces_ && !(oneByte && characterLength(encoding_, text) == text.size())) return;
        pieces_.insert(text);
        longestPiece_ = std::max(longestPiece_, text.size());
        lengths_[static_cast<unsigned char>(text[0])] |= lengthBit(text.size());
    }

    // Whether a piece starts `text`: without one, pieces cannot spell it.
    bool mayBeSpelt(std::string_view text) const {
        return !text.empty() && lengths_[static_cast<unsigned char>(text[0])] != 0;
    }

    // Whether pieces spell `text` (whole, at least two of them).
    bool spelt(std::string_view text) {
        // Longer texts are left alone: the look-up grows with the square.
        const std::size_t n = text.size();
        if (n < 2 || n > longestWhole || pieces_.empty()) return false;
        if (!anyPieces_) {
            // Characters of one-byte entries, one by one.
            for (std::size_t i = 0; i < n;) {
                const std::size_t next = i + length(text, i);
                if ((lengths_[static_cast<unsigned char>(text[i])] & lengthBit(next - i)) == 0 ||
                    !pieces_.contains(text.substr(i, next - i)))
                    return false;
                i = next;
            }
            return true;
        }
        starts_.assign(n + 1, false);
        starts_[0] = true;
        std::size_t furthest = 0; // the furthest place a spelling reaches
        for (std::size_t i = 0; i < n && i <= furthest;) {
            const std::size_t next = i + length(text, i);
            if (starts_[i]) {
                const std::uint64_t lengths = lengths_[static_cast<unsigned char>(text[i])];
                for (std::size_t j = next; j - i <= longestPiece_;) {
                    if ((i != 0 || j != n) && !starts_[j] && (lengths & lengthBit(j - i)) != 0 &&
                        pieces_.contains(text.substr(i, j - i))) {
                        starts_[j] = true;
                        furthest = std::max(furthest, j);
                    }
                    if (j == n) break;
                    j += length(text, j);
                }
            }
            i = next;
        }
        return starts_[n];
    }

    // A piece's length among those of its first byte (63 and more alike).
    static std::uint64_t lengthBit(std::size_t length) {
        return std::uint64_t{1} << (std::min<std::size_t>(length, 64) - 1);
    }

    // The bytes of the character at `i`.
    std::size_t length(std::string_view text, std::size_t i) const {
        if (static_cast<unsigned char>(text[i]) < 0x80) return 1;
        return std::max<std::size_t>(1, characterLength(encoding_, text.substr(i)));
    }

    static constexpr std::size_t longestWhole = 128;

  private:
    TextEncoding encoding_;
    bool anyPieces_;
    TextSet pieces_;
    std::size_t longestPiece_ = 0;
    std::array<std::uint64_t, 256> lengths_{}; // the pieces' lengths by their first byte
    std::vector<bool> starts_;
};

// One warning, on the first line of them, for the entries whose text other
// keys spell together. Most entries of a dictionary table are such texts:
// they are counted, not named one by one. The pairs are looked at one by
// one as the other checks go through them (pair()), so that the list of a
// large table is read once: start() before them, finish() after them.
class SeveralKeysWarning {
  public:
    SeveralKeysWarning(const TableSet& tables, const CharTable& table,
                       const std::array<bool, 256>& code, const std::array<bool, 256>& mark,
                       LazyLines& lines, TableFileReport& report)
        : table_(table), code_(code), mark_(mark), lines_(lines), report_(report),
          classic_(table.format == TableFormat::classic),
          fewestBytes_(!classic_ || tables.compactEncoding), keys_(table.encoding, fewestBytes_) {}

    // Whether the pairs are to be given to pair(): false when no text
    // can be such a one.
    bool start() {
        const bool byteEntry = [&] {
            for (int b = 0; b < 256; ++b)
                if (table_.byteKey[b] == KeyForm::hexDigits && !code_[b] && !mark_[b]) return true;
            return false;
        }();
        // Most tables have no text of several characters: nothing more to do.
        bool anyWhole = false;
        for (int b = 0; b < 256 && !anyWhole; ++b)
            anyWhole = textByte(b) && several(table_.byteText[b]);
        for (std::size_t i = 0; i < table_.pairs.size() && !anyWhole; ++i)
            anyWhole = readPair(table_.pairs[i]) && several(table_.pairs[i].pairText);
        for (std::size_t i = 0; i < table_.longEntries.size() && !anyWhole; ++i)
            anyWhole = several(table_.longEntries[i].text);
        if (!anyWhole || (!fewestBytes_ && !byteEntry)) return false;

        for (int b = 0; b < 256; ++b)
            if (textByte(b)) keys_.addPiece(table_.byteText[b], true);
        if (fewestBytes_) {
            for (const PairEntry& pair : table_.pairs)
                if (readPair(pair)) keys_.addPiece(pair.pairText, false);
            for (const LongEntry& entry : table_.longEntries)
                keys_.addPiece(entry.text, false);
        }
        // The one-byte entries know their lines; the others are found by
        // where their texts lie in the file, the earliest of them looked up
        // alone.
        for (int b = 0; b < 256; ++b) {
            if (!textByte(b) || !keys_.mayBeSpelt(table_.byteText[b]) ||
                !several(table_.byteText[b]) || !keys_.spelt(table_.byteText[b]))
                continue;
            ++count_;
            if (const std::size_t line = report_.byteLines[b]; line != 0) byteLines_.push_back(line);
        }
        started_ = true;
        return true;
    }

    // The pair at `i` in the list, whose key is of hex digits and is read
    // (in a classic file, its first byte has no entry and is no code), in
    // list order.
    void pair(std::size_t i, std::string_view text) {
        if (other(text) && lines_.holdsPair(text)) otherPairs_.push_back(i);
    }

    void finish() {
        if (!started_) return;
        for (const LongEntry& entry : table_.longEntries)
            if (other(entry.text) && lines_.holds(entry.text)) others_.push_back(entry.text);
        if (count_ == 0) return;
        const std::size_t count = count_;
        std::size_t firstLine = 0;
        std::vector<std::size_t>& byteLines = byteLines_;
        const auto before = [](std::string_view a, std::string_view b) {
            return std::less<const char*>()(a.data(), b.data());
        };
        if (!byteLines.empty()) firstLine = *std::min_element(byteLines.begin(), byteLines.end());
        // The pairs are in file order: the first of them is the earliest.
        if (!otherPairs_.empty()) {
            const std::size_t first = otherPairs_.front();
            const std::size_t line = lines_.lineOfPair(first, table_.pairs[first].pairText);
            if (line != 0 && (firstLine == 0 || line < firstLine)) firstLine = line;
        }
        if (!others_.empty()) {
            const std::size_t line =
                lines_.lineOf(*std::min_element(others_.begin(), others_.end(), before));
            if (line != 0 && (firstLine == 0 || line < firstLine)) firstLine = line;
        }
        if (firstLine == 0) return;
        // A line keeps its first warning: where the first of them has one
        // already, the count goes on the first of them that has none.
        auto warned = [&](std::size_t line) {
            const auto at = std::lower_bound(
                report_.warnings.begin(), report_.warnings.end(), line,
                [](const TableWarning& w, std::size_t l) { return w.line < l; });
            return at != report_.warnings.end() && at->line == line;
        };
        if (warned(firstLine)) {
            for (const std::size_t i : otherPairs_)
                if (const std::size_t line = lines_.lineOfPair(i, table_.pairs[i].pairText);
                    line != 0)
                    byteLines.push_back(line);
            for (const std::string_view text : others_)
                if (const std::size_t line = lines_.lineOf(text); line != 0)
                    byteLines.push_back(line);
            std::sort(byteLines.begin(), byteLines.end());
            const auto free = std::find_if(byteLines.begin(), byteLines.end(),
                                           [&](std::size_t line) { return !warned(line); });
            if (free == byteLines.end()) return;
            firstLine = *free;
        }
        std::string text = quotedLine(lines_.text(firstLine)) + ": " + std::to_string(count) +
                           (count == 1 ? " testo si scrive anche con piu' chiavi: "
                                       : " testi si scrivono anche con piu' chiavi: ");
        text += fewestBytes_ ? "il ritorno da' una sola scrittura, la piu' corta"
                : count == 1 ? "il ritorno lo scrive carattere per carattere"
                             : "il ritorno li scrive carattere per carattere";
        addWarning(report_, firstLine, std::move(text));
    }

  private:
    bool textByte(int b) const {
        return table_.byteKey[b] == KeyForm::hexDigits && !code_[b] && !mark_[b] &&
               !table_.byteText[b].empty();
    }
    // A classic pair is read only where its first byte has no entry and is no code.
    bool readPair(const PairEntry& pair) const {
        if (pair.keyForm != KeyForm::hexDigits) return false;
        const std::uint8_t first = pair.pairKey[0];
        return !classic_ ||
               !(table_.byteKey[first] == KeyForm::hexDigits || code_[first] || mark_[first]);
    }
    bool several(std::string_view text) const {
        return text.size() >= 2 && text.size() <= SeveralKeys::longestWhole &&
               (static_cast<unsigned char>(text[0]) < 0x80 ||
                characterLength(table_.encoding, text) < text.size());
    }
    // Most texts start with a character that no piece starts with: they
    // are passed over before their characters are counted.
    bool other(std::string_view text) {
        if (!keys_.mayBeSpelt(text) || !several(text) || !keys_.spelt(text)) return false;
        ++count_;
        return true;
    }

    const CharTable& table_;
    const std::array<bool, 256>& code_;
    const std::array<bool, 256>& mark_;
    LazyLines& lines_;
    TableFileReport& report_;
    bool classic_, fewestBytes_;
    SeveralKeys keys_;
    bool started_ = false;
    std::size_t count_ = 0;
    std::vector<std::size_t> byteLines_;
    std::vector<std::size_t> otherPairs_; // by their places in the list
    std::vector<std::string_view> others_;
};

} // namespace

void warnOfEntries(const TableSet& tables, const CharTable& table, std::string_view fileText,
                   bool formatGiven, TableFileReport& report, std::optional<LineIndex> known,
                   const PairLines* pairLines) {
    LazyLines lines(fileText, std::move(known), pairLines);
    const bool classic = table.format == TableFormat::classic;
    // The bytes that are codes; a classic code line's entry text is its
    // marker, a modern one's its label: neither is an entry's text.
    std::array<bool, 256> code{};
    for (int b = 0; b < 256; ++b)
        code[b] = table.lineBreakByte[b] || table.endByte[b] || table.codeLabel[b].has_value();
    for (const auto& c : {table.firstLineBreak, table.lastLineBreak, table.firstEnd, table.lastEnd})
        if (c) code[c->code] = true;
    for (const ControlCode& c : tables.controlCodes)
        code[c.code] = true;
    std::array<bool, 256> mark{};
    if (classic && tables.marksEnabled)
        mark[tables.voicedMarkCode] = mark[tables.semiVoicedMarkCode] = true;
    std::vector<std::string> labels;
    for (const auto& label : table.codeLabel)
        if (label && !label->empty()) labels.push_back(withoutLineEnds(*label));

    // What is wrong with an entry's text, if anything; most entries have
    // nothing, so their line is looked up only for a warning.
    auto problem = [&](std::span<const std::uint8_t> key, std::string_view text) -> std::string {
        if (text.empty()) return ": testo vuoto: nello script resta " + rawMarks(key);
        if (const std::size_t m = scriptMarkLength(text); m != 0 && m >= text.size())
            return ": il testo si legge come un segno dello script: reinserito non torna";
        if (std::find(labels.begin(), labels.end(), text) != labels.end())
            return ": il testo e' l'etichetta di un codice: reinserito torna come il codice";
        if (text[0] == '<' || text[0] == '[')
            return std::string(text[0] == '<' ? ": il testo apre un segno dello script"
                                              : ": il testo comincia come un'etichetta") +
                   ": nell'inserimento vale il piu' lungo fra segno, etichetta e testo";
        return {};
    };
    auto check = [&](auto lineOfEntry, std::span<const std::uint8_t> key, std::string_view text) {
        std::string what = problem(key, text);
        if (what.empty()) return;
        const std::size_t line = lineOfEntry();
        if (line == 0) return;
        addWarning(report, line, quotedLine(lines.text(line)) + what);
    };

    for (int b = 0; b < 256; ++b) {
        if (table.byteKey[b] != KeyForm::hexDigits || code[b]) continue;
        const std::uint8_t key[] = {static_cast<std::uint8_t>(b)};
        check([&] { return report.byteLines[b]; }, key, table.byteText[b]);
    }
    // The first bytes that make a classic pair unreadable.
    std::array<bool, 256> unread{};
    if (classic)
        for (int b = 0; b < 256; ++b)
            unread[b] = table.byteKey[b] == KeyForm::hexDigits || code[b] || mark[b];
    SeveralKeysWarning severalKeys(tables, table, code, mark, lines, report);
    const bool spelling = severalKeys.start();
    std::size_t unreadable = 0, firstUnreadable = 0;
    for (std::size_t i = 0; i < table.pairs.size(); ++i) {
        const PairEntry& pair = table.pairs[i];
        if (pair.keyForm != KeyForm::hexDigits) continue;
        // Only an empty text, one that starts a mark or a label, or a
        // label itself has a problem: most pairs are passed at once.
        const std::string_view text = pair.pairText;
        if (text.empty() || text[0] == '<' || text[0] == '[' || !labels.empty())
            check([&] { return lines.lineOfPair(i, text); }, pair.pairKey, text);
        if (unread[pair.pairKey[0]]) {
            if (unreadable++ == 0) firstUnreadable = lines.lineOfPair(i, text);
        } else if (spelling) {
            severalKeys.pair(i, text);
        }
    }
    for (const LongEntry& entry : table.longEntries)
        check([&] { return lines.lineOf(entry.text); }, entry.key, entry.text);
    severalKeys.finish();
    if (unreadable != 0) {
        std::string text = quotedLine(lines.text(firstUnreadable)) + ": " +
                           std::to_string(unreadable) +
                           (unreadable == 1 ? " coppia che la lettura classica non legge mai"
                                            : " coppie che la lettura classica non legge mai") +
                           ": il primo byte ha una voce di un byte o e' un codice";
        if (!formatGiven) text += "; leggerla con --formato=moderno";
        addWarning(report, firstUnreadable, std::move(text));
    }
}

std::optional<std::size_t> firstShiftJisPair(std::string_view text) {
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80 || (b >= 0xA1 && b <= 0xDF)) continue;
        const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
        if (!lead || i + 1 >= text.size()) return std::nullopt;
        const auto t = static_cast<unsigned char>(text[i + 1]);
        if (t < 0x40 || t == 0x7F || t > 0xFC) return std::nullopt;
        if (!first) first = i;
        ++i;
    }
    return first;
}

std::string quotedLine(std::string_view line) {
    constexpr std::size_t shown = quotedLineLength;
    std::string out = "\"";
    out += line.substr(0, shown);
    if (line.size() > shown) out += "...";
    return out + "\"";
}

std::string warningSummary(const TableFileReport& report) {
    const std::size_t n = report.warnings.size();
    if (n == 0) return {};
    return report.fileName + ": " + std::to_string(n) + (n == 1 ? " avviso" : " avvisi") +
           " (quibexr tabella " + report.fileName + ")";
}

namespace {

// For 64 bytes of a text: bit i of each mask tells of byte i.
struct BlockMasks {
    std::uint64_t lineEnds = 0;  // CR or LF
    std::uint64_t hexDigits = 0; // 0-9, A-F, a-f
    std::uint64_t markers = 0;   // "*", "/", "$": code lines
    std::uint64_t switchMarkers = 0; // "!", "@": switch and ID lines
};

// Fewer than 64 bytes, at the end of a text.
BlockMasks lastBlockMasks(const char* p, std::size_t n) {
    BlockMasks m;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        if (p[i] == '\n' || p[i] == '\r') m.lineEnds |= bit;
        if (hexDigit(p[i]) >= 0) m.hexDigits |= bit;
        if (p[i] == '*' || p[i] == '/' || p[i] == '$') m.markers |= bit;
        if (p[i] == '!' || p[i] == '@') m.switchMarkers |= bit;
    }
    return m;
}

#if defined(__SSE2__)
namespace narrow {
using Ops = byte_vectors::Sse2;
#include "tables/detection_blocks.inc"
} // namespace narrow
#endif

#if defined(QUIBEX_WIDE_BYTE_VECTORS)
// The same with 32 bytes at a time, where the processor has them.
#pragma GCC push_options
#pragma GCC target("avx2")
namespace wide {
using Ops = byte_vectors::Avx2;
#include "tables/detection_blocks.inc"
} // namespace wide
#pragma GCC pop_options
#endif

#if !defined(__SSE2__)
// Without vector instructions: one byte at a time, a true lane all ones.
namespace plain {
struct Ops {
    using Vector = unsigned char;
    static constexpr int width = 1;
    static Vector load(const char* p) { return static_cast<unsigned char>(*p); }
    static std::uint64_t bits(Vector x) { return x >> 7; }
    static Vector is(Vector v, char c) { return v == static_cast<unsigned char>(c) ? 0xFF : 0; }
    static Vector below(Vector v, int limit) {
        return static_cast<signed char>(v) < limit ? 0xFF : 0;
    }
    static Vector plus(Vector v, int n) { return static_cast<Vector>(v + n); }
    static Vector withBits(Vector v, int n) { return static_cast<Vector>(v | n); }
    static Vector either(Vector a, Vector b) { return a | b; }
};
#include "tables/detection_blocks.inc"
} // namespace plain
#endif

} // namespace

// Only lines that start with a marker or with six hex digits can be modern
// lines; they are found 64 bytes at a time, then looked at one by one.
namespace {

TableFormat detectByLines(std::string_view text) {
#if defined(QUIBEX_WIDE_BYTE_VECTORS)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return wide::detectInBlocks(text);
#endif
#if defined(__SSE2__)
    return narrow::detectInBlocks(text);
#else
    return plain::detectInBlocks(text);
#endif
}

} // namespace

TableFormat detectTableFormat(std::string_view text) {
    return detectByLines(text);
}

} // namespace quibex
