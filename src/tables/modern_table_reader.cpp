// modern_table_reader.cpp: the lines of the modern format.
#include "tables/modern_table_reader.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tables/hex.h"

namespace quibex {
namespace {

// The bytes of a key of 2k hex digits (k >= 1, either case); none for
// anything else.
std::optional<std::vector<std::uint8_t>> keyBytes(std::string_view digits) {
    if (digits.empty() || digits.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = hexDigit(digits[i]), low = hexDigit(digits[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

// "\n" in a label stands for a line end, which scripts write as CR LF.
std::string labelText(std::string_view label) {
    std::string out;
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (label[i] == '\\' && i + 1 < label.size() && label[i + 1] == 'n') {
            out += "\r\n";
            ++i;
        } else {
            out += label[i];
        }
    }
    return out;
}

// The label as the page shows it: without its line ends.
std::string shownLabel(std::string_view label) {
    std::string out;
    for (char c : label)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

std::string quoted(std::string_view line) {
    return quotedLine(line);
}

std::string hexKey(const std::vector<std::uint8_t>& key) {
    std::string out;
    for (std::uint8_t b : key)
        out += byteHex(b);
    return out;
}

// Open addressing over 64-bit keys that are never 0: the line of each.
class ShortKeyLines {
  public:
    void reserve(std::size_t count) {
        std::size_t size = 16;
        while (size < 2 * count)
            size *= 2;
        keys_.assign(size, 0);
        lines_.assign(size, 0);
        used_ = 0;
    }
    // The line already stored for `key` (and false), or `line` stored (and true).
    std::pair<std::size_t, bool> insertOrFind(std::uint64_t key, std::size_t line) {
        if (2 * (used_ + 1) > keys_.size()) grow();
        const std::size_t mask = keys_.size() - 1;
        for (std::size_t i = slot(key);; i = (i + 1) & mask) {
            if (keys_[i] == key) return {lines_[i], false};
            if (keys_[i] == 0) {
                keys_[i] = key;
                lines_[i] = static_cast<std::uint32_t>(line);
                ++used_;
                return {line, true};
            }
        }
    }

  private:
    std::size_t slot(std::uint64_t key) const {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & (keys_.size() - 1);
    }
    void grow() {
        std::vector<std::uint64_t> keys = std::move(keys_);
        std::vector<std::uint32_t> lines = std::move(lines_);
        reserve(std::max<std::size_t>(keys.size(), 16));
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (keys[i] != 0) insertOrFind(keys[i], lines[i]);
    }
    std::vector<std::uint64_t> keys_;
    std::vector<std::uint32_t> lines_;
    std::size_t used_ = 0;
};

class ModernReader {
  public:
    ModernReader(TableSet& tables, CharTable& table, TableFileReport& report)
        : tables_(tables), table_(table), report_(report) {}

    void run(std::string_view text) {
        table_.pairs.clear();
        table_.longEntries.clear();
        shortKeys_.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) +
                           16);
        std::size_t start = 0, number = 0;
        while (start < text.size()) {
            std::size_t end = text.find_first_of("\r\n", start);
            if (end == std::string_view::npos) end = text.size();
            line(text.substr(start, end - start), ++number);
            if (end == text.size()) break;
            start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        }
    }

  private:
    void warn(std::size_t line, std::string text) {
        report_.warnings.push_back(TableWarning{line, std::move(text)});
    }

    // False (and a warning) when the key was defined by an earlier line.
    bool claim(const std::vector<std::uint8_t>& key, std::size_t line, std::string_view text) {
        std::size_t first = 0;
        if (key.size() <= 7) {
            // Short keys, nearly all of them, in a table of their own: the key
            // and its length packed in 64 bits (never 0).
            std::uint64_t packed = 0;
            for (const std::uint8_t b : key)
                packed = packed << 8 | b;
            packed = packed << 8 | key.size();
            const auto [known, fresh] = shortKeys_.insertOrFind(packed, line);
            if (fresh) return true;
            first = known;
        } else {
            const auto [at, fresh] = firstLine_.emplace(std::string(key.begin(), key.end()), line);
            if (fresh) return true;
            first = at->second;
        }
        warn(line, quoted(text) + ": la chiave " + hexKey(key) + " e' gia' definita alla riga " +
                       std::to_string(first) + "; vale quella");
        return false;
    }

    void line(std::string_view text, std::size_t number) {
        if (text.empty() || text[0] == '#' || text[0] == ';') return;
        switch (text[0]) {
        case ' ':
        case '\t':
            return warn(number, quoted(text) + ": spazi prima della riga; riga ignorata");
        case '*':
        case '/':
            return codeLine(text, number);
        case '$':
            return controlLine(text, number);
        case '(':
            return positionLine(text, number);
        case '[':
            return extractionLine(text, number);
        case '{':
            return insertionLine(text, number);
        case '!':
        case '@':
        case '>':
            return warn(number, quoted(text) +
                                    ": i segni sonori non fanno parte del formato moderno; "
                                    "riga ignorata");
        default:
            return entryLine(text, number);
        }
    }

    void entryLine(std::string_view text, std::size_t number) {
        const std::size_t equals = text.find('=');
        const auto key =
            equals == std::string_view::npos ? std::nullopt : keyBytes(text.substr(0, equals));
        if (!key) return warn(number, quoted(text) + ": riga di forma sconosciuta; ignorata");
        if (!claim(*key, number, text)) return;
        std::string value(text.substr(equals + 1));
        tables_.maxTextLength =
            std::max(tables_.maxTextLength,
                     static_cast<int>(std::min<std::size_t>(value.size(), 1 << 30)) + 1);
        if (key->size() == 1) {
            table_.byteKey[(*key)[0]] = KeyForm::hexDigits;
            table_.byteText[(*key)[0]] = std::move(value);
            ++report_.oneByte;
        } else if (key->size() == 2) {
            PairEntry pair;
            pair.pairKey = {(*key)[0], (*key)[1]};
            pair.pairText = std::move(value);
            table_.pairs.push_back(std::move(pair));
            ++tables_.twoByteEntriesRead;
            ++report_.twoByte;
        } else {
            table_.longEntries.push_back(LongEntry{*key, std::move(value)});
            ++report_.longEntries;
        }
    }

    // "*HEX[=LABEL]" and "/HEX[=LABEL]".
    void codeLine(std::string_view text, std::size_t number) {
        const bool lineBreak = text[0] == '*';
        const std::size_t equals = text.find('=');
        const std::string_view digits =
            text.substr(1, equals == std::string_view::npos ? std::string_view::npos : equals - 1);
        const auto key = keyBytes(digits);
        if (!key) return warn(number, quoted(text) + ": codice non valido; riga ignorata");
        if (key->size() != 1)
            return warn(number,
                        quoted(text) + ": un codice di piu' byte non e' gestito; riga ignorata");
        if (!claim(*key, number, text)) return;
        const std::uint8_t b = (*key)[0];
        const TableCode code{b, KeyForm::hexDigits};
        auto& first = lineBreak ? table_.firstLineBreak : table_.firstEnd;
        auto& last = lineBreak ? table_.lastLineBreak : table_.lastEnd;
        if (!first) first = code;
        last = code;
        if (lineBreak) {
            table_.lineBreakByte[b] = true;
            ++report_.lineBreaks;
        } else {
            table_.endByte[b] = true;
            ++report_.ends;
        }
        std::optional<std::string> label;
        if (equals != std::string_view::npos) label = labelText(text.substr(equals + 1));
        table_.codeLabel[b] = label;
        table_.byteKey[b] = KeyForm::hexDigits;
        table_.byteText[b] = label ? shownLabel(*label) : std::string(1, lineBreak ? '*' : '/');
    }

    // "$HEX=LABEL,P1,P2,...": as many argument bytes as parameter names.
    void controlLine(std::string_view text, std::size_t number) {
        const std::size_t equals = text.find('=');
        const auto key =
            equals == std::string_view::npos ? std::nullopt : keyBytes(text.substr(1, equals - 1));
        if (!key)
            return warn(number, quoted(text) + ": codice di controllo non valido; riga ignorata");
        if (key->size() != 1)
            return warn(number,
                        quoted(text) + ": un codice di piu' byte non e' gestito; riga ignorata");
        if (!claim(*key, number, text)) return;
        std::string_view rest = text.substr(equals + 1);
        const std::size_t comma = rest.find(',');
        ControlCode code;
        code.code = (*key)[0];
        code.label = labelText(rest.substr(0, comma));
        if (comma != std::string_view::npos) {
            std::string_view parameters = rest.substr(comma + 1);
            code.argumentCount = 1;
            for (char c : parameters)
                if (c == ',') ++code.argumentCount;
        }
        auto& codes = tables_.controlCodes;
        if (controlSlot_ < codes.size())
            codes[controlSlot_] = code;
        else
            codes.push_back(code);
        ++controlSlot_;
        table_.codeLabel[code.code] = code.label;
        if (!code.label->empty()) {
            table_.byteKey[code.code] = KeyForm::hexDigits;
            table_.byteText[code.code] = shownLabel(*code.label);
        }
        ++report_.controls;
    }

    // The lists, as in the classic format, but each on its own line.
    void positionLine(std::string_view text, std::size_t number) {
        const std::size_t close = text.find(')');
        if (close == std::string_view::npos)
            return warn(number, quoted(text) + ": manca \")\"; riga ignorata");
        tables_.positions.push_back(PositionEntry{listNumber(text.substr(1, close - 1)),
                                                  std::string(text.substr(close + 1))});
        ++report_.positions;
    }

    void extractionLine(std::string_view text, std::size_t number) {
        const std::size_t dash = text.find('-'), close = text.find(']');
        if (dash == std::string_view::npos || close == std::string_view::npos || close < dash)
            return warn(number, quoted(text) + ": serve [inizio-fine]Nome; riga ignorata");
        ExtractionEntry entry;
        entry.start = listNumber(text.substr(1, dash - 1));
        entry.end = listNumber(text.substr(dash + 1, close - dash - 1));
        entry.name = std::string(text.substr(close + 1));
        tables_.extractions.push_back(std::move(entry));
        ++report_.extractions;
    }

    void insertionLine(std::string_view text, std::size_t number) {
        const std::size_t dash = text.find('-'), close = text.find('}');
        if (dash == std::string_view::npos || close == std::string_view::npos || close < dash)
            return warn(number, quoted(text) + ": serve {offset-file}Nome; riga ignorata");
        InsertionEntry entry;
        entry.offset = listNumber(text.substr(1, dash - 1));
        entry.fileName = std::string(text.substr(dash + 1, close - dash - 1));
        entry.name = std::string(text.substr(close + 1));
        tables_.insertions.push_back(std::move(entry));
        ++report_.insertions;
    }

    TableSet& tables_;
    CharTable& table_;
    TableFileReport& report_;
    std::unordered_map<std::string, std::size_t>
        firstLine_;           // keys of 8 bytes or more -> the line that defined them
    ShortKeyLines shortKeys_; // the shorter keys
    std::size_t controlSlot_ = 0;
};

} // namespace

void readModernTable(std::string_view text, TableSet& tables, CharTable& table,
                     TableFileReport& report) {
    ModernReader(tables, table, report).run(text);
}

} // namespace quibex
