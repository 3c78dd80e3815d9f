// table_loader.cpp: reads table files byte by byte into the TableSet.
// A table file is read by position, not by line: each kind of line takes a
// fixed number of bytes or the bytes up to a delimiter, so a malformed line
// is never refused, it just becomes text. Lines may end in CR LF, LF or CR,
// and the last line may have no line end at all.
#include "tables/table_loader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "base/errors.h"
#include "base/file_descriptor.h"
#include "base/mapped_file.h"
#include "base/test_stop.h"
#include "tables/line_scan.h"
#include "tables/modern_table_reader.h"
#include "text/numbers.h"

namespace quibex {
namespace {

std::string upperCase(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The pages of a mapped file's text that a reader went past leave the
// process's memory (they stay in the page cache, and a later read maps them
// again): the reading of a large table holds no more of its file than a
// stretch at a time. Does nothing for a text that is not a mapped file's.
// Each pass over the text goes with its own, from fresh().
class PassedPages {
  public:
    PassedPages() = default;
    PassedPages(const MappedFile* file, std::size_t textStart)
        : file_(file), textStart_(textStart) {}
    // The reader is past byte `offset` of the text.
    void operator()(std::size_t offset) const {
        if (file_ == nullptr || offset <= dropped_) return;
        file_->drop(textStart_ + dropped_, textStart_ + offset);
        dropped_ = offset;
    }
    bool mapped() const { return file_ != nullptr; }
    PassedPages fresh() const { return PassedPages(file_, textStart_); }

  private:
    const MappedFile* file_ = nullptr;
    std::size_t textStart_ = 0;
    mutable std::size_t dropped_ = 0;
};

// How often a reader going through a mapped text lets its pages go.
constexpr std::size_t passedStep = std::size_t{64} << 10;

bool isUpperHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// How a key of `digits` characters was written; `key` is in upper case and
// may be shorter at the end of the file.
KeyForm keyForm(std::string_view key, std::size_t digits) {
    if (key.empty()) return KeyForm::cutOff;
    if (key.size() == digits && key.find_first_not_of(' ') == std::string_view::npos)
        return KeyForm::blanks;
    if (key.size() == digits && std::all_of(key.begin(), key.end(), isUpperHexDigit))
        return KeyForm::hexDigits;
    return KeyForm::other;
}

// The classic format: read by position, not by line. Nothing is refused;
// what a hand meant otherwise than the reading takes it is warned about.
class FileParser {
  public:
    // `bytes` is kept by the table, which the pairs' texts point into.
    FileParser(std::string_view bytes, TableSet& tables, CharTable& table, LoaderState& state,
               TableFileReport& report, const PassedPages& passed)
        : bytes_(bytes), tables_(tables), table_(table), state_(state), report_(report),
          passed_(passed), growingLines_(bytes, LineIndex::Growing{}), lineEnds_(bytes) {}

    void run() {
        table_.pairs.clear();
        table_.pairByBytes.clear();
        // Room for a pair a line, as many lines as the first 64 KiB
        // promise for the whole file (and a twentieth more), so a large table
        // of pairs is put into its list without moving it and nothing much
        // more is asked for than its lines; a file of CR alone, or one that
        // begins otherwise, gets room for a pair every six bytes (the
        // shortest pair line). Counting every line would cost more.
        const std::size_t sampled = std::min<std::size_t>(bytes_.size(), 65536);
        const auto sampleEnd = bytes_.begin() + static_cast<std::ptrdiff_t>(sampled);
        std::size_t room = static_cast<std::size_t>(std::count(bytes_.begin(), sampleEnd, '\n'));
        room = sampled == 0 || room < sampled / 64
                    ? bytes_.size() / 6
                    : room * bytes_.size() / sampled / 20 * 21 + 16;
        table_.pairs.reserve(room + 1);
        if (passed_.mapped()) newTextBlock(0);
        while (p_ < bytes_.size()) {
            pairLines();
            if (p_ < bytes_.size()) parseLine();
        }
        pass(bytes_.size());
        // The line starts were counted as the reading went, unless a
        // warning needed them before.
        if (!lines_) {
            growingLines_.finish();
            lines_.emplace(std::move(growingLines_));
        }
        // Only the first and the last line-break code act as line breaks.
        for (const auto& code : {table_.firstLineBreak, table_.lastLineBreak})
            if (code) table_.lineBreakByte[code->code] = true;
        for (const auto& code : {table_.firstEnd, table_.lastEnd})
            if (code) table_.endByte[code->code] = true;
        warnOfRepeatedPairs();
        for (int b = 0; b < 256; ++b)
            if (byteLineStart_[b] != 0)
                report_.byteLines[b] = lines().lineOf(byteLineStart_[b] - 1);
    }

    // The line starts, when a warning has needed them (for the warnings
    // after the load).
    std::optional<LineIndex> takeLines() { return std::move(lines_); }

    // The lines of the pairs, known also once their texts have moved.
    const PairLines& linesOfPairs() const { return pairLines_; }
    // The blocks of the pairs' texts, where the reading copied them out of
    // a mapped file as it went; none otherwise.
    std::vector<std::shared_ptr<std::string>> takeTexts() {
        if (texts_) fullTexts_.push_back(std::move(texts_));
        return std::move(fullTexts_);
    }
    // The bytes of the pairs' texts, all together.
    std::size_t pairTextBytes() const { return pairTextBytes_; }

  private:
    // The lines of pairs with keys of hex digits, one after another as
    // most of a large table is, read with the reading place held in a
    // local; stops before any other line, which parseLine reads.
    void pairLines() {
        const char* const begin = bytes_.data();
        const std::size_t size = bytes_.size();
        std::size_t p = p_;
        std::size_t longest = 0, count = 0, textBytes = 0;
        std::size_t nextPassed = p + passedStep;
        // The line-end finder is held in a local while the loop runs: as a
        // member, its state would be read again after every write to the
        // list of pairs.
        LineEnds lineEnds = lineEnds_;
        while (p + 4 < size) {
            const char* k = begin + p;
            const int d0 = hexDigit(k[0]), d1 = hexDigit(k[1]), d2 = hexDigit(k[2]),
                      d3 = hexDigit(k[3]);
            // A hex digit is none of the markers, and the third byte is
            // no "=": the line is a pair's.
            if ((d0 | d1 | d2 | d3) < 0 || k[4] != '=') break;
            const std::size_t textStart = p + 5;
            const std::size_t textEnd = lineEnds.next(textStart);
            // One line after another: the run's first pair tells them all.
            if (count == 0)
                pairLines_.startRun(static_cast<std::uint32_t>(table_.pairs.size()), textStart);
            if (table_.pairs.size() == prefaulted_) prefaultPairs();
            // The key is kept at hand: read back from the record just
            // written, its bytes would wait for the writes to finish.
            const auto key = static_cast<std::uint16_t>(d0 << 12 | d1 << 8 | d2 << 4 | d3);
            const auto index = static_cast<std::uint32_t>(table_.pairs.size());
            table_.pairs.push_back(
                PairEntry{{static_cast<std::uint8_t>(key >> 8), static_cast<std::uint8_t>(key)},
                          KeyForm::hexDigits,
                          keptText(std::string_view(begin + textStart, textEnd - textStart))});
            if (const std::uint32_t earlier = table_.pairByBytes.claim(key, index);
                earlier != index)
                notePairRepeated(index, earlier);
            longest = std::max(longest, textEnd - textStart);
            textBytes += textEnd - textStart;
            ++count;
            p = textEnd;
            if (p < size) { // a CR or an LF
                if (begin[p] == '\r' && p + 1 < size && begin[p + 1] == '\n') ++p;
                ++p;
            }
            if (p >= nextPassed) {
                pass(p);
                nextPassed = p + passedStep;
            }
        }
        p_ = p;
        lineEnds_ = lineEnds;
        pairTextBytes_ += textBytes;
        const auto length = static_cast<int>(std::min<std::size_t>(longest, 1 << 30));
        if (count != 0 && length + 1 > tables_.maxTextLength) tables_.maxTextLength = length + 1;
        tables_.twoByteEntriesRead += static_cast<std::int64_t>(count);
        report_.twoByte += count;
    }

    // A pair's text as the table keeps it: for a mapped file, copied at
    // once to the end of the pairs' own text (blocks of `textBlock` bytes,
    // each given to the process a stretch ahead of the copy, so that the
    // table holds little more than its texts), while the page it lies in
    // is at hand; the file's own bytes otherwise.
    std::string_view keptText(std::string_view text) {
        if (!texts_) return text;
        if (texts_->size() + text.size() > texts_->capacity()) newTextBlock(text.size());
        std::string& to = *texts_;
        const std::size_t at = to.size();
        if (at + text.size() > textsPrefaulted_) {
            const std::size_t from = textsPrefaulted_;
            textsPrefaulted_ = std::min(to.capacity(), at + text.size() + passedStep);
            prefaultForWrite(to.data() + from, textsPrefaulted_ - from);
        }
        to.append(text);
        return std::string_view(to.data() + at, text.size());
    }

    // The reader is past byte `offset`: the lines before it are counted
    // while its bytes are at hand, then its pages may go.
    void pass(std::size_t offset) {
        if (!lines_) growingLines_.extendTo(offset);
        passed_(offset);
    }

    // The line starts, found when the first warning needs them.
    const LineIndex& lines() {
        if (!lines_) lines_.emplace(bytes_, passed_.fresh());
        return *lines_;
    }

    // The fresh memory of the pairs' list is given to the process some
    // 4,000 pairs at a time before it is written, not a page at each fault.
    void prefaultPairs() {
        const std::size_t room = table_.pairs.capacity();
        const std::size_t from = table_.pairs.size();
        prefaulted_ = std::min(room, from + 4096);
        if (prefaulted_ > from)
            prefaultForWrite(table_.pairs.data() + from, (prefaulted_ - from) * sizeof(PairEntry));
        else
            prefaulted_ = ~std::size_t{0}; // the list is full: it grows by itself now
    }
    void warn(std::size_t offset, std::string text) {
        addWarning(report_, lines().lineOf(offset), std::move(text));
    }

    // A pair whose key an earlier pair line has: the earlier one holds, as
    // the index keeps the first. Told once the file is read.
    void notePairKey(const PairEntry& entry) {
        if (entry.keyForm != KeyForm::hexDigits) return;
        const std::uint16_t key = static_cast<std::uint16_t>(entry.pairKey[0] << 8 | entry.pairKey[1]);
        const auto earlier = table_.pairByBytes.find(key);
        if (earlier)
            notePairRepeated(static_cast<std::uint32_t>(table_.pairs.size() - 1), *earlier);
    }
    void notePairRepeated(std::uint32_t later, std::uint32_t earlier) {
        // Past the ones that get a line and the one that counts the rest,
        // only the count.
        if (repeatedPairs_.size() <= repeatedPairLines) repeatedPairs_.push_back({later, earlier});
        ++repeatedPairCount_;
    }

    // The line of the pair at `pair` in the list (its text may lie
    // elsewhere by now).
    std::size_t pairLine(std::uint32_t pair) { return pairLines_.lineOf(pair, lines()); }

    // A file can repeat keys by the thousand (one made by a script that
    // counted wrong): the first ones get a line each, the rest one line
    // that counts them, so the report stays readable and the load fast.
    static constexpr std::size_t repeatedPairLines = 100;

    void warnOfRepeatedPairs() {
        const std::size_t told = std::min(repeatedPairs_.size(), repeatedPairLines);
        for (std::size_t i = 0; i < told; ++i) {
            const auto& [later, earlier] = repeatedPairs_[i];
            const PairEntry& entry = table_.pairs[later];
            const std::size_t line = pairLine(later);
            addWarning(report_, line,
                       quotedLine(lineText(line)) + ": la chiave " + byteHex(entry.pairKey[0]) +
                           byteHex(entry.pairKey[1]) + " e' gia' definita alla riga " +
                           std::to_string(pairLine(earlier)) + "; vale quella");
        }
        if (repeatedPairCount_ > told)
            addWarning(report_, pairLine(repeatedPairs_[told].first),
                       "altre " + std::to_string(repeatedPairCount_ - told) +
                           " chiavi gia' definite in righe prima (la prima e' questa): vale "
                           "sempre la prima riga di ciascuna");
    }
    // The physical line around `offset`, for a warning: no more of it than
    // a warning quotes, so that lines run together on one physical line
    // are not read again for each warning.
    std::string_view lineAt(std::size_t offset) { return lineText(lines().lineOf(offset)); }
    // The same for a line by its number.
    std::string_view lineText(std::size_t line) {
        const std::size_t start = lines().startOf(line);
        const std::size_t limit = std::min(bytes_.size(), start + quotedLineLength + 1);
        std::size_t end = start;
        while (end < limit && bytes_[end] != '\r' && bytes_[end] != '\n')
            ++end;
        return bytes_.substr(start, end - start);
    }

    // The byte at p_ + k; bytes past the end of the file count as 00.
    char at(std::size_t k) const { return p_ + k < bytes_.size() ? bytes_[p_ + k] : '\0'; }

    // The two characters after a one-character marker (fewer at the end of the file).
    std::string_view codeField() const { return bytes_.substr(p_ + 1, 2); }
    static std::uint8_t codeValue(std::string_view code) {
        return static_cast<std::uint8_t>(hexValue(code)); // two digits at most
    }

    void skipLineEnd() {
        if (p_ < bytes_.size() && bytes_[p_] == '\r') {
            ++p_;
            if (p_ < bytes_.size() && bytes_[p_] == '\n') ++p_;
        } else if (p_ < bytes_.size() && bytes_[p_] == '\n') {
            ++p_;
        }
    }

    // A fixed-length line: its bytes, then one line end if one follows.
    void skipFixed(std::size_t length) {
        p_ += length;
        if (p_ > bytes_.size()) p_ = bytes_.size();
        skipLineEnd();
    }

    // A text runs to the line end or to the end of the file; the line end
    // after it is consumed.
    std::string_view readText() {
        const std::size_t start = p_;
        p_ = lineEnds_.next(p_);
        const std::string_view text = bytes_.substr(start, p_ - start);
        skipLineEnd();
        return text;
    }

    // The text of an entry or a stray line: it also sets the longest text.
    std::string_view readEntryText() {
        const std::string_view text = readText();
        const auto length = static_cast<int>(std::min<std::size_t>(text.size(), 1 << 30));
        if (length + 1 > tables_.maxTextLength) tables_.maxTextLength = length + 1;
        return text;
    }

    // A list field runs to its delimiter, across line ends, or to the end
    // of the file; the delimiter is consumed.
    std::string_view readField(char delimiter) {
        const std::size_t start = p_;
        while (p_ < bytes_.size() && bytes_[p_] != delimiter)
            ++p_;
        const std::string_view field = bytes_.substr(start, p_ - start);
        if (p_ < bytes_.size()) ++p_;
        return field;
    }

    void parseLine() {
        switch (at(0)) {
        case '$':
            return controlCodeLine();
        case '(':
            return positionLine();
        case '[':
            return extractionLine();
        case '{':
            return insertionLine();
        case '>':
            tables_.marksAfter = true;
            return skipFixed(1);
        case '#':
            warn(p_, "\"#\" toglie dagli script i byte senza voce (in una tabella moderna "
                     "sarebbe un commento)");
            tables_.hideUnmapped = true;
            return skipFixed(1);
        case '\r':
        case '\n':
            return skipLineEnd();
        case '!':
        case '@':
            return markLine(at(0) == '!');
        case '*':
            return codeLine(true);
        case '/':
            return codeLine(false);
        default:
            break;
        }
        if (at(2) == '=') return oneByteLine();
        if (at(4) == '=') return twoByteLine();
        strayLine();
    }

    // "!HH" and "@HH": the voiced and semi-voiced mark codes. Such a byte
    // changes the text beside it and is no text of its own.
    void markLine(bool voiced) {
        const std::uint8_t code = codeValue(codeField());
        (voiced ? tables_.voicedMarkCode : tables_.semiVoicedMarkCode) = code;
        tables_.marksEnabled = true;
        // A line that goes on after the code is warned of for that.
        const char after = at(3);
        if (p_ + 3 >= bytes_.size() || after == '\r' || after == '\n')
            warn(p_, quotedLine(lineAt(p_)) + ": imposta il segno " +
                     (voiced ? "sonoro" : "semisonoro") + " a " + byteHex(code) + ": il byte " +
                     byteHex(code) + " non sara' piu' testo");
        skipFixed(3);
    }

    void controlCodeLine() {
        ControlCode code;
        code.code = codeValue(codeField());
        const char count = at(4);
        code.argumentCount = count >= '0' && count <= '9' ? count - '0' : 0;
        const char after = at(5);
        if (count < '0' || count > '9' ||
            (p_ + 5 < bytes_.size() && after != '\r' && after != '\n'))
            warn(p_, quotedLine(lineAt(p_)) +
                         ": il numero di argomenti deve essere una sola cifra "
                         "(letti " +
                         std::to_string(code.argumentCount) + ")");
        // Each file fills the slots from the first on, so the secondary
        // file's codes replace the primary's.
        auto& codes = tables_.controlCodes;
        if (controlSlot_ < codes.size())
            codes[controlSlot_] = code;
        else
            codes.push_back(code);
        ++controlSlot_;
        ++report_.controls;
        skipFixed(5);
    }

    // A line-break or end line: the code is also an ordinary one-byte
    // entry, whose text a later entry line may replace.
    void codeLine(bool lineBreak) {
        const std::string key = upperCase(codeField());
        const TableCode code{codeValue(key), keyForm(key, 2)};
        auto& first = lineBreak ? table_.firstLineBreak : table_.firstEnd;
        auto& last = lineBreak ? table_.lastLineBreak : table_.lastEnd;
        if (!first) first = code;
        last = code;
        ++(lineBreak ? report_.lineBreaks : report_.ends);
        // A line cut off before its key leaves the byte without an entry.
        if (code.keyForm == KeyForm::cutOff)
            table_.byteKey[code.code].reset();
        else
            table_.byteKey[code.code] = code.keyForm;
        table_.byteText[code.code].assign(1, lineBreak ? '*' : '/');
        skipFixed(3);
    }

    void oneByteLine() {
        const int high = hexDigit(bytes_[p_]), low = hexDigit(bytes_[p_ + 1]);
        std::uint8_t b;
        if ((high | low) >= 0) {
            b = static_cast<std::uint8_t>(high << 4 | low);
            table_.byteKey[b] = KeyForm::hexDigits;
        } else {
            const std::string key = upperCase(bytes_.substr(p_, 2));
            b = codeValue(key);
            table_.byteKey[b] = keyForm(key, 2);
        }
        const std::size_t lineStart = p_;
        p_ += 3;
        table_.byteText[b] = readEntryText();
        state_.lastByteEntry = b;
        ++report_.oneByte;
        if (table_.byteKey[b] == KeyForm::hexDigits) {
            // The classic reading keeps the later line of a key.
            if (byteLineStart_[b] != 0)
                warn(lineStart, quotedLine(lineAt(lineStart)) + ": la chiave " + byteHex(b) +
                                    " e' gia' definita alla riga " +
                                    std::to_string(lines().lineOf(byteLineStart_[b] - 1)) +
                                    "; vale questa riga");
            byteLineStart_[b] = lineStart + 1;
        }
    }

    void twoByteLine() {
        // Filled where it lies in the list: a copy of a small record put
        // together byte by byte would wait for its bytes to reach memory.
        if (table_.pairs.size() == prefaulted_) prefaultPairs();
        PairEntry& entry = table_.pairs.emplace_back();
        const char* k = bytes_.data() + p_;
        const int d0 = hexDigit(k[0]), d1 = hexDigit(k[1]), d2 = hexDigit(k[2]),
                  d3 = hexDigit(k[3]);
        if ((d0 | d1 | d2 | d3) >= 0) {
            // Hex digits in either case, as nearly every key is.
            entry.pairKey[0] = static_cast<std::uint8_t>(d0 << 4 | d1);
            entry.pairKey[1] = static_cast<std::uint8_t>(d2 << 4 | d3);
        } else {
            const std::string key = upperCase(bytes_.substr(p_, 4));
            entry.pairKey = {codeValue(std::string_view(key).substr(0, 2)),
                             codeValue(std::string_view(key).substr(2, 2))};
            entry.keyForm = keyForm(key, 4);
        }
        p_ += 5;
        pairLines_.startRun(static_cast<std::uint32_t>(table_.pairs.size() - 1), p_);
        entry.pairText = keptText(readEntryText());
        pairTextBytes_ += entry.pairText.size();
        notePairKey(entry);
        table_.pairByBytes.add(static_cast<std::uint32_t>(table_.pairs.size() - 1), entry);
        ++tables_.twoByteEntriesRead;
        ++report_.twoByte;
    }

    // A line of no known form is text for the most recent one-byte entry.
    void strayLine() {
        const std::size_t start = p_;
        const std::uint8_t target = state_.lastByteEntry;
        table_.byteText[target] = readEntryText();
        const std::string becomes = ": diventa il testo del byte " + byteHex(target);
        const std::string_view line = lineAt(start);
        const std::size_t lineStart = lines().startOf(lines().lineOf(start));
        if (start > lineStart) {
            // What a fixed-length line left on its own line.
            const char marker = bytes_[lineStart];
            if ((marker == '*' || marker == '/') && bytes_[start] == '=')
                warn(start, quotedLine(line) +
                                ": nel formato classico il testo dopo il codice "
                                "non e' un'etichetta" +
                                becomes);
            else
                warn(start, quotedLine(line) + ": la riga continua dopo il suo codice" + becomes);
            return;
        }
        std::size_t digits = 0;
        while (digits < line.size() && hexDigit(line[digits]) >= 0)
            ++digits;
        if (digits > 4 && digits < line.size() && line[digits] == '=')
            warn(start, quotedLine(line) + ": una chiave di piu' di quattro cifre" + becomes);
        else
            warn(start, quotedLine(line) + ": riga di forma sconosciuta" + becomes);
    }

    void positionLine() {
        ++p_;
        PositionEntry entry;
        entry.encoding = table_.encoding;
        entry.offset = listNumber(readField(')'));
        entry.description = std::string(readText());
        tables_.positions.push_back(std::move(entry));
        ++report_.positions;
    }

    void extractionLine() {
        ++p_;
        ExtractionEntry entry;
        entry.encoding = table_.encoding;
        entry.start = listNumber(readField('-'));
        entry.end = listNumber(readField(']'));
        entry.name = std::string(readText());
        tables_.extractions.push_back(std::move(entry));
        ++report_.extractions;
    }

    void insertionLine() {
        ++p_;
        InsertionEntry entry;
        entry.encoding = table_.encoding;
        entry.offset = listNumber(readField('-'));
        entry.fileName = std::string(readField('}'));
        entry.name = std::string(readText());
        tables_.insertions.push_back(std::move(entry));
        ++report_.insertions;
    }

    std::string_view bytes_;
    TableSet& tables_;
    CharTable& table_;
    LoaderState& state_;
    TableFileReport& report_;
    const PassedPages& passed_;
    std::optional<LineIndex> lines_;
    LineIndex growingLines_; // counted as the reading goes
    // A new block for the pairs' texts, with room for `least` bytes at
    // least; the texts already kept stay where they are.
    void newTextBlock(std::size_t least) {
        if (texts_) fullTexts_.push_back(std::move(texts_));
        texts_ = std::make_shared<std::string>();
        texts_->reserve(std::max(least, std::min(bytes_.size(), textBlock)));
        textsPrefaulted_ = 0;
    }

    static constexpr std::size_t textBlock = std::size_t{64} << 10;
    std::shared_ptr<std::string> texts_; // the pairs' texts, copied out of a mapped file
    std::vector<std::shared_ptr<std::string>> fullTexts_; // the blocks before it
    std::size_t textsPrefaulted_ = 0;
    PairLines pairLines_;
    std::size_t pairTextBytes_ = 0;
    std::size_t prefaulted_ = 0; // the pairs' list is prefaulted up to this size
    LineEnds lineEnds_;
    std::size_t p_ = 0;           // 0-based read offset
    std::size_t controlSlot_ = 0; // 0-based: the first slot is index 0
    // 1 + where the latest one-byte line of each byte starts; 0: none.
    std::array<std::size_t, 256> byteLineStart_{};
    std::vector<std::pair<std::uint32_t, std::uint32_t>> repeatedPairs_; // later, earlier
    std::size_t repeatedPairCount_ = 0;
};

// A table file's bytes: mapped, where the file can be, so that they are the
// page cache's own pages and not a copy in fresh memory; read otherwise.
struct TableFileBytes {
    FileDescriptor fd;
    std::size_t size = 0;
    MappedFile mapped;
    std::string read; // when not mapped

    std::string_view bytes() const {
        return mapped.mapped() ? mapped.text() : std::string_view(read);
    }
};

// Opens a table file. Only a regular file is read (the open of a FIFO does
// not wait for a writer), and only up to a size no table comes near, so a
// device or a ROM named by mistake cannot fill the memory. The file must
// keep its length while it is read (see requireUnchanged).
TableFileBytes openTableFile(const std::string& name) {
    if (name.empty())
        throw FatalError("Bad file name or number", "apertura di una tabella senza nome");
    int error = 0;
    TableFileBytes file;
    file.fd = FileDescriptor::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY, error);
    if (!file.fd.isOpen()) throwFileError(error, "apertura di", name);
    struct stat info {};
    if (::fstat(file.fd.get(), &info) != 0) throwFileError(errno, "lettura di", name);
    if (S_ISDIR(info.st_mode)) throwFileError(EISDIR, "apertura di", name);
    if (!S_ISREG(info.st_mode)) {
        throw FileRefused("Il file \"" + name +
                          "\" non e' un file regolare: non puo' essere letto come tabella.");
    }
    if (info.st_size > tableSizeLimit) {
        throw FileRefused("Il file \"" + name + "\" e' troppo grande per una tabella: " +
                          std::to_string(info.st_size) + " byte, il massimo e' " +
                          std::to_string(tableSizeLimit) + " (64 MiB).");
    }
    file.size = static_cast<std::size_t>(info.st_size);
    file.mapped = MappedFile(file.fd.get(), file.size);
    if (file.mapped.mapped()) return file;
    // One byte more than the file holds: a file that grew shows at once.
    file.read.assign(file.size + 1, '\0');
    const ReadResult r =
        readAllAt(file.fd.get(), 0,
                  std::span(reinterpret_cast<std::uint8_t*>(file.read.data()), file.size + 1));
    if (r.error != 0) throwFileError(r.error, "lettura di", name);
    if (r.count != file.size)
        throw FileRefused(
            changedWhileReadMessage(name, static_cast<std::int64_t>(file.size), file.fd.get()));
    file.read.resize(file.size);
    return file;
}

// A mapped file that became shorter or longer while it was read is refused
// as a read one is.
void requireUnchanged(const TableFileBytes& file, const std::string& name) {
    if (!file.mapped.mapped()) return;
    struct stat info {};
    const bool same =
        ::fstat(file.fd.get(), &info) == 0 && static_cast<std::size_t>(info.st_size) == file.size;
    if (file.mapped.lost() || !same)
        throw FileRefused(
            changedWhileReadMessage(name, static_cast<std::int64_t>(file.size), file.fd.get()));
}

} // namespace

namespace {

// A classic file's pairs are the only entries that point into the text the
// table keeps (the one-byte entries hold their own texts), and of a large
// table of pairs that text is mostly keys and line ends. The pairs' texts
// alone are kept, one after another in a text of their own: always for a
// mapped file (the table keeps nothing of the file; the reading copies
// them as it goes), and for a text that was read when they are well under
// its size (the file's text is let go).
void keepOnlyPairTexts(CharTable& table, std::string_view fileText, std::size_t total,
                       const PassedPages& passed) {
    if (!passed.mapped() && (table.pairs.empty() || total >= fileText.size() / 4 * 3)) return;
    auto texts = std::make_shared<std::string>();
    texts->reserve(total);
    prefaultForWrite(texts->data(), total);
    texts->resize(total);
    char* to = texts->data();
    char* const toEnd = to + total;
    const char* const fileEnd = fileText.data() + fileText.size();
    const PassedPages pass = passed.fresh();
    std::size_t nextPassed = passedStep;
    for (PairEntry& pair : table.pairs) {
        const std::size_t n = pair.pairText.size();
        const char* from = pair.pairText.data();
        if (n != 0) {
            const auto at = static_cast<std::size_t>(from - fileText.data());
            if (at >= nextPassed) {
                pass(at);
                nextPassed = at + passedStep;
            }
            // Most texts are a few characters: 16 bytes are copied at once
            // where both sides have them (the bytes past the text are
            // written over by the next one), not a call a text.
            if (n <= 16 && toEnd - to >= 16 && fileEnd - from >= 16) {
                char sixteen[16];
                std::memcpy(sixteen, from, 16);
                std::memcpy(to, sixteen, 16);
            } else {
                std::memcpy(to, from, n);
            }
        }
        pair.pairText = std::string_view(to, n);
        to += n;
    }
    if (passed.mapped())
        table.stores.push_back(std::move(texts));
    else
        table.stores.back() = std::move(texts);
}

// Parses a file's text, `bytes`: the text `kept` (which the table keeps and
// its entries' texts point into), or for a classic file the text of a
// mapped file, whose pages the reading lets go as `passed` says.
TableFileReport parseKeptTableFile(std::string_view bytes, std::shared_ptr<const std::string> kept,
                                   const PassedPages& passed, TableSet& tables, TableSlot slot,
                                   LoaderState& state, TextEncoding encoding,
                                   std::optional<TableFormat> format) {
    CharTable& table = slot == TableSlot::Active ? tables.active : tables.inactive;
    TableFileReport report;
    report.encoding = encoding;
    report.format = format ? *format : detectTableFormat(bytes);
    // A modern table's entries point into its text: it is kept whole,
    // copied a stretch at a time, the mapped pages let go behind the copy.
    if (!kept && report.format == TableFormat::modern) {
        auto copy = std::make_shared<std::string>();
        copy->reserve(bytes.size());
        const PassedPages pass = passed.fresh();
        for (std::size_t at = 0; at < bytes.size(); at += passedStep) {
            copy->append(bytes.substr(at, passedStep));
            pass(at);
        }
        kept = std::move(copy);
        bytes = *kept;
    }
    // Only a classic file keeps the long entries that a modern file put in
    // the slot before it; nothing else points into the slot's earlier files.
    if (report.format == TableFormat::modern || table.longEntries.empty()) table.stores.clear();
    if (kept) table.stores.push_back(kept);
    table.encoding = encoding;
    table.format = report.format;
    table.lineBreakByte.fill(false);
    table.endByte.fill(false);
    table.codeLabel.fill(std::nullopt);
    if (report.format == TableFormat::modern) {
        readModernTable(bytes, tables, table, report);
        table.buildIndexes({.pairs = true, .longKeys = true});
        warnOfEntries(tables, table, bytes, format.has_value(), report);
        return report;
    }
    const PassedPages none;
    FileParser parser(bytes, tables, table, state, report, kept ? none : passed);
    parser.run();
    // The pairs' texts move before the warnings read them, so that those
    // of a mapped file are read once; the warnings find their lines by
    // their places in the list.
    if (std::vector<std::shared_ptr<std::string>> texts = parser.takeTexts(); !texts.empty())
        table.stores.insert(table.stores.end(), std::make_move_iterator(texts.begin()),
                            std::make_move_iterator(texts.end()));
    else
        keepOnlyPairTexts(table, bytes, parser.pairTextBytes(), kept ? none : passed);
    table.buildIndexes({.pairs = true, .longKeys = false});
    std::optional<LineIndex> lines = parser.takeLines();
    // The lines of a mapped file are counted as the reading lets its pages
    // go, not by the warnings, which would bring them all back.
    if (!lines && !kept && passed.mapped()) lines.emplace(bytes, passed.fresh());
    warnOfEntries(tables, table, bytes, format.has_value(), report, std::move(lines),
                  &parser.linesOfPairs());
    return report;
}

// Reads the table file `name` into the slot: the encoding and format the
// options give or its bytes and lines show. `utf16Refused` is thrown for a
// file that begins with the mark of UTF-16 and holds no valid UTF-16. A
// primary or secondary file read as cp437 is warned of when it looks like
// Shift-JIS (`shiftJisWarned`).
template <class Refusal>
TableFileReport loadTableFile(const std::string& name, TableSet& tables, TableSlot slot,
                              LoaderState& state, const TableOptions& options,
                              std::optional<TableFormat> format, bool shiftJisWarned,
                              Refusal utf16Refused) {
    TableFileBytes file = openTableFile(name);
    const std::optional<TableFileKind> kind = tableFileKind(file.bytes(), options.encoding);
    testStop(TestStop::tableRead);
    std::shared_ptr<const std::string> kept;
    TextEncoding encoding = TextEncoding::utf8;
    FileForm form = FileForm::plain;
    std::string_view text;
    if (kind) {
        encoding = kind->encoding;
        form = kind->form;
        text = file.bytes().substr(kind->textStart);
        if (!file.mapped.mapped()) {
            file.read.erase(0, kind->textStart);
            kept = std::make_shared<const std::string>(std::move(file.read));
            text = *kept;
        }
    } else {
        auto decoded = decodeUtf16TableFile(file.bytes());
        if (!decoded) utf16Refused();
        encoding = decoded->encoding;
        form = decoded->form;
        kept = std::make_shared<const std::string>(std::move(decoded->text));
        text = *kept;
    }
    // Looked for before the file is read as a table, while its pages are
    // in the process's memory anyway.
    std::optional<std::size_t> shiftJisLine;
    if (shiftJisWarned && !options.encoding && encoding == TextEncoding::cp437)
        if (const auto at = firstShiftJisPair(text)) shiftJisLine = 1 + countLineEnds(text, 0, *at);
    const PassedPages passed(kept ? nullptr : &file.mapped, kind ? kind->textStart : 0);
    TableFileReport report =
        parseKeptTableFile(text, kept, passed, tables, slot, state, encoding, format);
    requireUnchanged(file, name);
    report.fileName = name;
    if (shiftJisLine)
        addWarning(report, *shiftJisLine, "sembra Shift-JIS: leggerla con --codifica=sjis");
    CharTable& table = slot == TableSlot::Active ? tables.active : tables.inactive;
    table.fileForm = form;
    return report;
}

// The set's tables by their files' reports (the reports in load order:
// primary, secondary, linked).
std::vector<CharTable*> tablesOfReports(TableSet& tables, std::size_t reportCount) {
    std::vector<CharTable*> out{&tables.active};
    if (reportCount > 1 + tables.linked.size()) out.push_back(&tables.inactive);
    for (CharTable& linked : tables.linked)
        out.push_back(&linked);
    return out;
}

void addSetWarning(TableFileReport& report, std::size_t line, std::string text) {
    auto at = std::find_if(report.warnings.begin(), report.warnings.end(),
                           [line](const TableWarning& w) { return w.line > line; });
    report.warnings.insert(at, TableWarning{line, std::move(text)});
}

// What holds only across the set: an ID once, a switch to a table loaded,
// a set of at most maxSetTables tables.
void checkTableSet(TableSet& tables, std::vector<TableFileReport>& reports) {
    const std::vector<CharTable*> set = tablesOfReports(tables, reports.size());
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < set.size(); ++i) {
        CharTable& table = *set[i];
        if (table.format != TableFormat::modern || table.tableId.empty()) continue;
        if (std::find(ids.begin(), ids.end(), table.tableId) != ids.end()) {
            addSetWarning(reports[i], reports[i].idLine,
                       "l'ID " + table.tableId + " e' gia' di un'altra tabella; qui non vale");
            table.tableId.clear();
            continue;
        }
        ids.push_back(table.tableId);
    }
    for (std::size_t i = 0; i < set.size(); ++i) {
        auto& switches = set[i]->switches;
        std::erase_if(switches, [&](const TableSwitch& s) {
            if (std::find(ids.begin(), ids.end(), s.target) != ids.end()) return false;
            addSetWarning(reports[i], s.line,
                       "nessuna tabella caricata ha l'ID " + s.target + "; scambio ignorato");
            return true;
        });
    }
}

} // namespace

TableFileReport parseTableFile(std::string_view bytes, TableSet& tables, TableSlot slot,
                               LoaderState& state, TextEncoding encoding,
                               std::optional<TableFormat> format) {
    auto kept = std::make_shared<const std::string>(bytes);
    return parseKeptTableFile(*kept, kept, PassedPages(), tables, slot, state, encoding, format);
}

std::vector<TableFileReport> loadTables(TableSet& tables, const std::string& primaryName,
                                        const std::string& secondaryName, std::ostream& out,
                                        const TableOptions& options) {
    out << "\n"
        << "Caicando. . .\n";
    out.flush();
    LoaderState state;
    tables.compactEncoding = options.compact;
    std::vector<TableFileReport> reports;
    auto load = [&](const std::string& name, TableSlot slot) {
        reports.push_back(
            loadTableFile(name, tables, slot, state, options, options.format, true, [&] {
                throw FileRefused(
                    "Il file \"" + name +
                    "\" comincia con il segno di UTF-16 ma il suo testo non e' UTF-16 "
                    "valido: non puo' essere letto come tabella.");
            }));
    };
    load(primaryName, TableSlot::Active);
    if (!secondaryName.empty()) load(secondaryName, TableSlot::Inactive);
    for (const std::string& name : options.linked) {
        // A linked file is read on its own: its lists and control codes
        // belong to it, not to the primary table.
        TableSet own;
        LoaderState ownState;
        TableFileReport report =
            loadTableFile(name, own, TableSlot::Active, ownState, options,
                          options.format.value_or(TableFormat::modern), false, [&] {
                              throw FatalError("Bad file name or number",
                                               "lettura di " + name + " (UTF-16 non valido)");
                          });
        tables.maxTextLength = std::max(tables.maxTextLength, own.maxTextLength);
        tables.linked.push_back(std::move(own.active));
        reports.push_back(std::move(report));
    }
    if (tables.linked.size() + 2 > maxSetTables)
        throw FatalError("Bad file name or number",
                         "troppe tabelle collegate (al massimo " +
                             std::to_string(maxSetTables - 2) + ")");
    checkTableSet(tables, reports);
    for (const TableFileReport& report : reports)
        if (const std::string summary = warningSummary(report); !summary.empty())
            out << summary << '\n';
    out.flush();
    return reports;
}

} // namespace quibex
