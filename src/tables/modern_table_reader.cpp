// modern_table_reader.cpp: the lines of the modern format.
#include "tables/modern_table_reader.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tables/line_scan.h"
#include "tables/packed_key_map.h"
#include "text/numbers.h"

namespace quibex {
namespace {

using KeyBytes = std::span<const std::uint8_t>;

// The bytes of a key of 2k hex digits (k >= 1, either case), written into
// `out`; false for anything else.
bool readKey(std::string_view digits, std::vector<std::uint8_t>& out) {
    if (digits.empty() || digits.size() % 2 != 0) return false;
    out.resize(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = hexDigit(digits[i]), low = hexDigit(digits[i + 1]);
        if ((high | low) < 0) return false;
        out[i / 2] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

// "\n" in a label stands for a line end, which scripts write as CR LF.
std::string labelText(std::string_view label) {
    std::string out;
    for (std::size_t i = 0; i < label.size(); ++i) {
        // A backslash at the end of the label, or before any other character, is kept as it
        // stands.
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

std::string hexKey(KeyBytes key) {
    std::string out;
    for (std::uint8_t b : key)
        out += byteHex(b);
    return out;
}

class ModernReader {
  public:
    ModernReader(TableSet& tables, CharTable& table, TableFileReport& report)
        : tables_(tables), table_(table), report_(report) {}

    void run(std::string_view text) {
        table_.pairs.clear();
        table_.pairByBytes.clear();
        table_.longEntries.clear();
        table_.tableId.clear();
        table_.switches.clear();
        table_.codes.clear();
        const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
        table_.pairs.reserve(std::min<std::size_t>(lines, 65536));
        table_.longEntries.reserve(lines);
        const char* const begin = text.data();
        const char* const end = begin + text.size();
        const char* p = begin;
        std::size_t number = 0;
        while (p < end) {
            const char* lineEnd = findLineEnd(p, end);
            line(std::string_view(p, static_cast<std::size_t>(lineEnd - p)), ++number);
            if (lineEnd == end) break;
            p = lineEnd + (lineEnd[0] == '\r' && lineEnd + 1 < end && lineEnd[1] == '\n' ? 2 : 1);
        }
        keepLongKeys();
        keepFirstOfEachLongKey();
        for (int b = 0; b < 256; ++b)
            report_.byteLines[b] = oneByteLine_[b];
    }

  private:
    void warn(std::size_t line, std::string text) {
        report_.warnings.push_back(TableWarning{line, std::move(text)});
    }

    // A long key defined twice: the first line holds, the second is warned
    // about and left out. Found once the file is read, while the table's
    // index of long keys is built: one pass, whose look-ups are fetched
    // ahead, as a dictionary has far more keys than the caches hold.
    void keepFirstOfEachLongKey() {
        auto& entries = table_.longEntries;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> duplicates;
        table_.longByBytes.build(entries, &duplicates);
        // Left empty when nothing is repeated, which the loop below tests before it indexes.
        std::vector<bool> dropped(duplicates.empty() ? 0 : entries.size());
        for (const auto& [later, earlier] : duplicates) {
            // The line is found again from the text view, which must still point into the file's
            // text. For "8140A9=ciao" the text starts at offset 7, so going back 1 + 2 * 3 reaches
            // the line's start, and its length is 6 + 1 + 4 = 11.
            const LongEntry& entry = entries[later];
            // The line is the key's digits, "=" and the text.
            const std::string_view line(entry.text.data() - 1 - 2 * entry.key.size(),
                                        2 * entry.key.size() + 1 + entry.text.size());
            // longLine_ runs parallel to the entries as read, so the warnings must be made before
            // the list is closed up below.
            warn(longLine_[later], quoted(line) + ": la chiave " + hexKey(entry.key) +
                                       " e' gia' definita alla riga " +
                                       std::to_string(longLine_[earlier]) + "; vale quella");
            dropped[later] = true;
        }
        std::size_t kept = 0, longest = 0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (!dropped.empty() && dropped[i]) continue;
            longest = std::max(longest, entries[i].text.size());
            // `kept` never passes `i`, so closing up in place overwrites no entry still to be
            // read, and file order holds.
            entries[kept++] = entries[i];
        }
        entries.resize(kept);
        report_.longEntries = kept;
        // The limit is the longest kept text in bytes plus one; the cap at 1 << 30 keeps the
        // conversion to int in range.
        if (kept != 0)
            tables_.maxTextLength =
                std::max(tables_.maxTextLength,
                         static_cast<int>(std::min<std::size_t>(longest, 1 << 30)) + 1);
        // With nothing left out, the index built above already fits the list.
        if (duplicates.empty()) return;
        // Leaving an entry out moves the later ones down: without entry 1, entry 2 becomes entry
        // 1, and the first index would name the wrong entries.
        table_.longByBytes.build(entries); // without the lines left out
        // The warnings in line order, as the lines were read.
        std::stable_sort(
            report_.warnings.begin(), report_.warnings.end(),
            [](const TableWarning& a, const TableWarning& b) { return a.line < b.line; });
    }

    // The long entries' keys were written into one string as they came;
    // the entries see them there once it no longer grows.
    void keepLongKeys() {
        if (table_.longEntries.empty()) return;
        auto keys = std::make_shared<const std::string>(std::move(longKeys_));
        // The address is taken after the move, because a short string may hold its bytes inside
        // itself and so change place.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(keys->data());
        // The sizes in the views were right from the start; only the addresses are replaced. Keys
        // of 3 and 4 bytes start at 0 and 3.
        for (std::size_t i = 0; i < table_.longEntries.size(); ++i)
            table_.longEntries[i].key =
                KeyBytes(bytes + longKeyStart_[i], table_.longEntries[i].key.size());
        // The table now owns the key bytes, and copies of it share them, so the views outlive this
        // reader.
        table_.stores.push_back(std::move(keys));
    }

    // False (and a warning) when the key was defined by an earlier line.
    bool claim(KeyBytes key, std::size_t line, std::string_view text) {
        std::size_t first = 0;
        const auto number = static_cast<std::uint32_t>(line);
        if (key.size() == 1) {
            std::uint32_t& known = oneByteLine_[key[0]];
            if (known == 0) return known = number, true;
            first = known;
        } else if (key.size() == 2) {
            if (pairLine_.empty()) pairLine_.assign(65536, 0);
            std::uint32_t& known = pairLine_[key[0] << 8 | key[1]];
            if (known == 0) return known = number, true;
            first = known;
        } else {
            // Long keys of entries: see keepFirstOfEachLongKey; here the
            // codes and switches of three bytes or more.
            const std::string bytes(reinterpret_cast<const char*>(key.data()), key.size());
            const auto [at, added] = longCodeLine_.emplace(bytes, number);
            if (added) return true;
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
        case '@':
            return idLine(text, number);
        case '!':
            return switchLine(text, number);
        case '>':
            return warn(number, quoted(text) + ": riga di forma sconosciuta; ignorata");
        default:
            return entryLine(text, number);
        }
    }

    void entryLine(std::string_view text, std::size_t number) {
        // The first "=" ends the key, so the text may hold more of them: "41==" gives the text
        // "=".
        const std::size_t equals = text.find('=');
        if (equals == std::string_view::npos || !readKey(text.substr(0, equals), key_))
            return warn(number, quoted(text) + ": riga di forma sconosciuta; ignorata");
        // A view of key_, good only until the next readKey().
        const KeyBytes key = key_;
        const std::string_view value = text.substr(equals + 1);
        if (key.size() >= 3) {
            // The key's place in the string of keys; its bytes are seen
            // there when the file is read, and whether an earlier line
            // defined it.
            longKeyStart_.push_back(longKeys_.size());
            // The start was noted before the append, so it is the offset of this key's first byte.
            // Offsets are kept because the string may move as it grows.
            longKeys_.append(reinterpret_cast<const char*>(key.data()), key.size());
            longLine_.push_back(static_cast<std::uint32_t>(number));
            // Only the size of this key view is lasting; keepLongKeys() sets its address.
            // longKeyStart_, longLine_ and longEntries must grow together, as they share one
            // index.
            table_.longEntries.push_back(LongEntry{KeyBytes(key.data(), key.size()), value});
            return;
        }
        // Claimed before anything is written, so a repeated key leaves the earlier entry
        // untouched.
        if (!claim(key, number, text)) return;
        tables_.maxTextLength =
            std::max(tables_.maxTextLength,
                     static_cast<int>(std::min<std::size_t>(value.size(), 1 << 30)) + 1);
        if (key.size() == 1) {
            table_.byteKey[key[0]] = KeyForm::hexDigits;
            // One-byte texts are copied into the table, while the texts of pairs and long entries
            // stay views of the file's text.
            table_.byteText[key[0]] = value;
            ++report_.oneByte;
        } else {
            table_.pairs.push_back(PairEntry{{key[0], key[1]}, KeyForm::hexDigits, value});
            // The index is filled along with the list, so the position passed must be that of the
            // pair just added.
            table_.pairByBytes.add(static_cast<std::uint32_t>(table_.pairs.size() - 1),
                                   table_.pairs.back());
            ++tables_.twoByteEntriesRead;
            ++report_.twoByte;
        }
    }

    // "*HEX[=LABEL]" and "/HEX[=LABEL]".
    void codeLine(std::string_view text, std::size_t number) {
        const bool lineBreak = text[0] == '*';
        const std::size_t equals = text.find('=');
        const std::string_view digits =
            text.substr(1, equals == std::string_view::npos ? std::string_view::npos : equals - 1);
        if (!readKey(digits, key_))
            return warn(number, quoted(text) + ": codice non valido; riga ignorata");
        if (!claim(key_, number, text)) return;
        std::optional<std::string> label;
        if (equals != std::string_view::npos) label = labelText(text.substr(equals + 1));
        if (label && label->empty()) {
            // Nothing in a script could stand for the code.
            warn(number, quoted(text) + ": etichetta vuota: vale come nessuna etichetta");
            label.reset();
        }
        table_.codes.push_back(
            KeyedCode{lineBreak ? CodeKind::lineBreak : CodeKind::end, key_, label, 0, {}, number});
        if (lineBreak)
            ++report_.lineBreaks;
        else
            ++report_.ends;
        if (key_.size() != 1) return; // a code of several bytes: only the switching decoder has it
        const std::uint8_t b = key_[0];
        const TableCode code{b, KeyForm::hexDigits};
        auto& first = lineBreak ? table_.firstLineBreak : table_.firstEnd;
        auto& last = lineBreak ? table_.lastLineBreak : table_.lastEnd;
        if (!first) first = code;
        last = code;
        if (lineBreak)
            table_.lineBreakByte[b] = true;
        else
            table_.endByte[b] = true;
        table_.codeLabel[b] = label;
        table_.byteKey[b] = KeyForm::hexDigits;
        table_.byteText[b] = label ? shownLabel(*label) : std::string(1, lineBreak ? '*' : '/');
    }

    // The parameters of "$HEX=[label],p1=%X,...": each holds exactly one
    // placeholder. Empty when the code has none, or (with a warning) when
    // one has none or two, or when its label is not in "[ ]".
    std::vector<CodeParameter> parametersOf(std::string_view label,
                                            const std::vector<std::string_view>& names,
                                            std::string_view line, std::size_t number) {
        std::vector<CodeParameter> out;
        bool anyPlaceholder = false, wrong = false;
        for (std::string_view name : names) {
            CodeParameter parameter;
            int placeholders = 0;
            std::string* part = &parameter.before;
            for (std::size_t i = 0; i < name.size(); ++i) {
                if (name[i] != '%' || i + 1 >= name.size()) {
                    *part += name[i];
                    continue;
                }
                const char c = name[i + 1];
                if (c == '%') {
                    *part += '%';
                } else if (c == 'X' || c == 'D' || c == 'B') {
                    ++placeholders;
                    parameter.form = c;
                    part = &parameter.after;
                } else {
                    *part += name[i];
                    continue;
                }
                ++i;
            }
            anyPlaceholder = anyPlaceholder || placeholders > 0;
            wrong = wrong || placeholders != 1;
            out.push_back(std::move(parameter));
        }
        if (!anyPlaceholder) return {};
        if (wrong) {
            warn(number, quoted(line) +
                             ": ogni parametro vuole un solo segnaposto (%X, %D o %B); "
                             "gli argomenti restano byte");
            return {};
        }
        std::string_view bare = label;
        while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r'))
            bare.remove_suffix(1);
        if (!bare.starts_with('[') || !bare.ends_with(']')) return {};
        return out;
    }

    // "$HEX=LABEL,P1,P2,...": as many argument bytes as parameter names.
    void controlLine(std::string_view text, std::size_t number) {
        const std::size_t equals = text.find('=');
        if (equals == std::string_view::npos || !readKey(text.substr(1, equals - 1), key_))
            return warn(number, quoted(text) + ": codice di controllo non valido; riga ignorata");
        if (!claim(key_, number, text)) return;
        std::string_view rest = text.substr(equals + 1);
        const std::size_t comma = rest.find(',');
        ControlCode code;
        code.code = key_[0];
        code.key = key_;
        code.label = labelText(rest.substr(0, comma));
        if (code.label->empty()) {
            // Nothing in a script could stand for the code: it writes its
            // bytes as raw-byte marks.
            std::string marks;
            for (std::uint8_t b : key_)
                marks += "<$" + byteHex(b) + ">";
            warn(number, quoted(text) + ": etichetta vuota: il codice si scrive " + marks);
            code.label = marks;
        }
        std::vector<std::string_view> names;
        if (comma != std::string_view::npos) {
            std::string_view parameters = rest.substr(comma + 1);
            for (;;) {
                const std::size_t next = parameters.find(',');
                names.push_back(parameters.substr(0, next));
                if (next == std::string_view::npos) break;
                parameters.remove_prefix(next + 1);
            }
        }
        code.argumentCount = static_cast<int>(names.size());
        code.parameters = parametersOf(*code.label, names, text, number);
        table_.codes.push_back(KeyedCode{CodeKind::control, key_, code.label, code.argumentCount,
                                         code.parameters, number});
        ++report_.controls;
        if (key_.size() != 1) return; // a code of several bytes: only the switching decoder has it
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
    }

    // "@ID": the table's ID in a set of linked tables.
    void idLine(std::string_view text, std::size_t number) {
        const std::string_view id = text.substr(1);
        if (id.empty() || id.find(',') != std::string_view::npos)
            return warn(number, quoted(text) + ": ID di tabella non valido; riga ignorata");
        if (!table_.tableId.empty())
            return warn(number, quoted(text) + ": la tabella ha gia' l'ID " + table_.tableId +
                                    "; riga ignorata");
        table_.tableId = std::string(id);
        report_.idLine = number;
    }

    // "!HEX=[ID],N": a switch to the table ID, for N matches (0: until a
    // key of it is not there; -1: until these bytes come again).
    void switchLine(std::string_view text, std::size_t number) {
        const std::size_t equals = text.find('=');
        if (equals == std::string_view::npos || !readKey(text.substr(1, equals - 1), key_))
            return warn(number, quoted(text) + ": scambio di tabella non valido; riga ignorata");
        const std::string_view rest = text.substr(equals + 1);
        const std::size_t comma = rest.rfind(',');
        if (comma == std::string_view::npos)
            return warn(number, quoted(text) + ": lo scambio vuole [ID],N; riga ignorata");
        std::string_view target = rest.substr(0, comma);
        const std::string_view count = rest.substr(comma + 1);
        if (target.size() >= 2 && target.front() == '[' && target.back() == ']') {
            target = target.substr(1, target.size() - 2);
        } else {
            warn(number, quoted(text) + ": l'ID va scritto tra parentesi, [" +
                             std::string(target) + "]; letto lo stesso");
        }
        int n = 0;
        bool valid = !count.empty() && count.size() <= 5;
        std::size_t i = 0;
        if (valid && count[0] == '-') i = 1;
        valid = valid && i < count.size();
        for (std::size_t k = i; valid && k < count.size(); ++k) {
            if (count[k] < '0' || count[k] > '9') valid = false;
            else n = n * 10 + (count[k] - '0');
        }
        if (i == 1) n = -n;
        if (!valid || n < -1 || n > 9999)
            return warn(number, quoted(text) +
                                    ": N vale -1, 0 o da 1 a 9999; riga ignorata");
        if (target.empty() || target.find(',') != std::string_view::npos)
            return warn(number, quoted(text) + ": ID di tabella non valido; riga ignorata");
        for (const TableSwitch& s : table_.switches)
            if (s.target == target)
                return warn(number, quoted(text) + ": c'e' gia' uno scambio a " +
                                        std::string(target) + " alla riga " +
                                        std::to_string(s.line) + "; riga ignorata");
        if (!claim(key_, number, text)) return;
        table_.switches.push_back(TableSwitch{key_, std::string(target), n, number});
    }

    // The lists, as in the classic format, but each on its own line.
    void positionLine(std::string_view text, std::size_t number) {
        const std::size_t close = text.find(')');
        if (close == std::string_view::npos)
            return warn(number, quoted(text) + ": manca \")\"; riga ignorata");
        // The number may be hexadecimal with a final H: "(1FH)Menu" gives offset 31 and the
        // description "Menu".
        tables_.positions.push_back(PositionEntry{listNumber(text.substr(1, close - 1)),
                                                  std::string(text.substr(close + 1))});
        ++report_.positions;
    }

    void extractionLine(std::string_view text, std::size_t number) {
        const std::size_t dash = text.find('-'), close = text.find(']');
        // A "-" found only after the "]" belongs to the name, so the line is refused; this also
        // keeps the length taken between them from going below zero.
        if (dash == std::string_view::npos || close == std::string_view::npos || close < dash)
            return warn(number, quoted(text) + ": serve [inizio-fine]Nome; riga ignorata");
        ExtractionEntry entry;
        entry.start = listNumber(text.substr(1, dash - 1));
        // "[10H-1FH]Intro" has "-" at 4 and "]" at 8, so the start is 16 and the end 31.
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
        // Only the first "-" divides, so a file name may contain others: "{0-a-b.bin}Font" gives
        // "a-b.bin".
        entry.fileName = std::string(text.substr(dash + 1, close - dash - 1));
        entry.name = std::string(text.substr(close + 1));
        tables_.insertions.push_back(std::move(entry));
        ++report_.insertions;
    }

    TableSet& tables_;
    CharTable& table_;
    TableFileReport& report_;
    // The line that defined each key, by its length: one byte, two bytes,
    // up to eight bytes, longer.
    std::array<std::uint32_t, 256> oneByteLine_{};
    std::vector<std::uint32_t> pairLine_; // 65,536 lines once a pair is read
    std::vector<std::uint8_t> key_;       // the key of the line being read
    std::string longKeys_;                // the long entries' keys, one after another
    std::vector<std::size_t> longKeyStart_;
    std::vector<std::uint32_t> longLine_; // the line of each long entry read
    std::size_t controlSlot_ = 0;
    std::unordered_map<std::string, std::uint32_t> longCodeLine_;
};

} // namespace

// Pairs and long entries keep views into `text`, so its bytes must stay in place as long as the
// table uses them.
void readModernTable(std::string_view text, TableSet& tables, CharTable& table,
                     TableFileReport& report) {
    ModernReader(tables, table, report).run(text);
}

} // namespace quibex
