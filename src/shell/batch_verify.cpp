// batch_verify.cpp: verifica, the round-trip proof. The range is extracted
// in memory string by string, each string encoded back as inserisci would
// encode it and compared with the bytes it came from; nothing is written.
#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <span>

#include "scripts/extraction.h"
#include "scripts/insertion.h"
#include "tables/table_report.h"
#include "text/encoding.h"
#include "shell/batch_support.h"
#include "text/numbers.h"
#include "text/utf8.h"

namespace quibex::batch {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string scriptOf(const TableSet& tables, const ByteSource& source, FilePosition start,
                     FilePosition end) {
    std::string script;
    extractScript(tables, source, start, end,
                  [&script](std::string_view bytes) { script.append(bytes); });
    return script;
}

std::string scriptOf(const TableSet& tables, const Bytes& bytes) {
    return scriptOf(tables, memorySource(bytes), 1, static_cast<FilePosition>(bytes.size()));
}

// The characters that make a text look like script syntax: the "<" of the
// marks, the "[" of labels, the first character of every label.
std::array<bool, 256> syntaxStarts(const CharTable& table) {
    std::array<bool, 256> starts{};
    starts['<'] = starts['['] = true;
    for (const auto& label : table.codeLabel)
        if (label && !label->empty()) starts[static_cast<unsigned char>((*label)[0])] = true;
    return starts;
}

// Whether some entry's text holds a character that starts script syntax:
// without one, the copy would be the tables themselves.
bool anyTextLooksLikeSyntax(const CharTable& table) {
    const auto starts = syntaxStarts(table);
    auto holds = [&](std::string_view text) {
        return std::any_of(text.begin(), text.end(),
                           [&](char c) { return starts[static_cast<unsigned char>(c)]; });
    };
    for (int b = 0; b < 256; ++b)
        if (!table.codeLabel[b] && holds(table.byteText[b])) return true;
    for (const PairEntry& pair : table.pairs)
        if (holds(pair.pairText)) return true;
    for (const LongEntry& entry : table.longEntries)
        if (holds(entry.text)) return true;
    return false;
}

// A copy of the tables whose entry texts have each character that starts
// script syntax turned into a byte no script holds (01): decoded through
// it, a text that reads like a mark or a label no longer looks like one,
// so two blocks decode alike through it only when they say the same
// texts, codes and raw bytes.
TableSet withTextsSetApart(const TableSet& tables, std::vector<std::unique_ptr<std::string>>& keep) {
    TableSet t = tables;
    CharTable& table = t.active;
    const auto starts = syntaxStarts(table);
    auto setApart = [&](std::string_view text) {
        std::string out(text);
        for (char& c : out)
            if (starts[static_cast<unsigned char>(c)]) c = '\x01';
        return out;
    };
    for (int b = 0; b < 256; ++b)
        if (!table.codeLabel[b]) table.byteText[b] = setApart(table.byteText[b]);
    for (PairEntry& pair : table.pairs) {
        keep.push_back(std::make_unique<std::string>(setApart(pair.pairText)));
        pair.pairText = *keep.back();
    }
    for (LongEntry& entry : table.longEntries) {
        keep.push_back(std::make_unique<std::string>(setApart(entry.text)));
        entry.text = *keep.back();
    }
    table.buildIndexes({});
    return t;
}

// The piece of a script from `at` on, as a message quotes it: from the
// start of the character `at` is in (of a mark, when `at` is inside one),
// whole characters up to the line end and past at most 16 bytes.
std::string pieceAt(TextEncoding encoding, std::string_view script, std::size_t at) {
    at = std::min(at, script.size());
    std::size_t from = 0;
    for (std::size_t next = 0; next <= at && next < script.size();) {
        from = next;
        next += std::max<std::size_t>(1, characterLength(encoding, script.substr(next)));
    }
    if (at == script.size()) from = at;
    const std::size_t open = script.rfind('<', from);
    if (open != std::string_view::npos && script.find('>', open) >= from &&
        script.find_first_of("\r\n", open) >= from)
        from = open;
    std::size_t to = from;
    while (to < script.size() && to - from < 16 && script[to] != '\r' && script[to] != '\n')
        to += std::min(script.size() - to,
                       std::max<std::size_t>(1, characterLength(encoding, script.substr(to))));
    return std::string(script.substr(from, to - from));
}

// The script's text as a message shows it: UTF-8.
std::string shown(const CharTable& table, std::string_view text) {
    std::string out;
    for (const char32_t c : decodeText(table.encoding, text))
        out += utf8Encode(c);
    return out;
}

std::string quoted(const CharTable& table, std::string_view text) {
    return "\xC2\xAB" + shown(table, text) + "\xC2\xBB";
}

// "il segno sonoro DE" or "il segno semisonoro DF": the mark that byte is.
std::string markNamed(const TableSet& tables, std::uint8_t b) {
    return std::string(b == tables.voicedMarkCode ? "il segno sonoro " : "il segno semisonoro ") +
           byteHex(b);
}

// The first voiced or semi-voiced mark byte of a string, when a classic
// table's marks are on.
std::optional<std::uint8_t> firstMarkByte(const TableSet& tables,
                                          std::span<const std::uint8_t> original) {
    if (!tables.marksEnabled || tables.active.format != TableFormat::classic) return std::nullopt;
    for (const std::uint8_t b : original)
        if (b == tables.voicedMarkCode || b == tables.semiVoicedMarkCode) return b;
    return std::nullopt;
}

// Why a string that came back different was lost, when it can be told.
// `withoutMarks` is the script of the string's bytes decoded with the marks
// off, asked for only when a mark may be the cause.
template <typename WithoutMarks>
std::string causeOf(const TableSet& tables, std::span<const std::uint8_t> original,
                    const EncodedScript& encoded, WithoutMarks withoutMarks) {
    const CharTable& table = tables.active;
    if (encoded.withoutCode != 0) {
        // A character that no entry has, made by a mark merged into the
        // text beside it: the mark is why, and that character is not in the
        // string's texts as the entries spell them.
        if (const auto mark = firstMarkByte(tables, original);
            mark && withoutMarks().find(encoded.firstWithoutCode) == std::string::npos)
            return markNamed(tables, *mark) + " e' fuso nel testo in " +
                   quoted(table, encoded.firstWithoutCode) + ", che non ha codice";
        return "un carattere senza codice " + quoted(table, encoded.firstWithoutCode);
    }
    const auto starts = syntaxStarts(table);
    for (const std::uint8_t b : original) {
        if (tables.hideUnmapped && !table.isMapped(b))
            return "il byte " + byteHex(b) + " senza voce e' tolto dagli script da \"#\"";
        const std::string& text = table.byteText[b];
        if (table.isMapped(b) && !table.codeLabel[b] && !text.empty() &&
            starts[static_cast<unsigned char>(text[0])])
            return "il testo di " + byteHex(b) + " " + quoted(table, text) +
                   (scriptMarkLength(text) >= text.size() ? " si legge come un segno"
                    : text[0] == '<'                     ? " apre un segno"
                                                         : " comincia come un'etichetta");
        if (tables.marksEnabled && table.format == TableFormat::classic &&
            (b == tables.voicedMarkCode || b == tables.semiVoicedMarkCode))
            return markNamed(tables, b) + " e' fuso nel testo";
    }
    return {};
}

std::string counted(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

namespace {

// A decoded range and its strings, as the decoder read them.
struct Strings {
    std::string script;
    std::vector<FilePosition> lasts;     // the last byte of each string
    std::vector<std::size_t> scriptEnds; // where the script of each ends
};

Strings decodeStrings(const TableSet& tables, const ByteSource& source, FilePosition start,
                      FilePosition end) {
    Strings r;
    ExtractionOptions options;
    options.stringEnd = [&r](FilePosition last, bool, std::size_t unsent) {
        r.lasts.push_back(last);
        r.scriptEnds.push_back(r.script.size() + unsent);
    };
    extractScript(tables, source, start, end,
                  [&r](std::string_view bytes) { r.script.append(bytes); }, options);
    return r;
}

std::string_view piece(const Strings& s, std::size_t i) {
    const std::size_t from = i == 0 ? 0 : s.scriptEnds[i - 1];
    return std::string_view(s.script).substr(from, s.scriptEnds[i] - from);
}

// One string's round trip: its bytes and script, and what came back.
struct Trip {
    FilePosition first = 0;
    std::span<const std::uint8_t> original, back;
    std::string_view script, backScript;
    bool sameMeaning = false; // the texts, codes and raw bytes are the same
    bool withoutCode = false;
    std::string firstWithoutCode;
};

class Report {
  public:
    Report(const TableSet& tables, std::ostream& out) : tables_(tables), out_(out) {}

    void add(const Trip& t) {
        const CharTable& table = tables_.active;
        ++counts.strings;
        const std::string at = offsetText(toOffset(t.first)) + ": ";
        const bool hidden = tables_.hideUnmapped &&
                            std::any_of(t.original.begin(), t.original.end(),
                                        [&](std::uint8_t b) { return !table.isMapped(b); });
        if (std::ranges::equal(t.back, t.original)) {
            ++counts.identical;
        } else if (!t.withoutCode && !hidden && t.sameMeaning) {
            ++counts.equivalent;
            const auto before = static_cast<std::int64_t>(t.original.size());
            const auto after = static_cast<std::int64_t>(t.back.size());
            out_ << at << "equivalente ("
                 << (after < before   ? std::to_string(before - after) + " byte in meno"
                     : after > before ? std::to_string(after - before) + " byte in piu'"
                                      : std::string("byte diversi, stessa lunghezza"))
                 << ")\n";
        } else {
            ++counts.lost;
            const std::string_view script = t.script, back = t.backScript;
            // The first place where the two scripts differ, and its line.
            std::size_t differ = 0;
            while (differ < script.size() && differ < back.size() && script[differ] == back[differ])
                ++differ;
            if (differ == script.size() && differ == back.size()) differ = 0;
            const std::size_t lineHere =
                line_ + static_cast<std::size_t>(std::count(
                            script.begin(), script.begin() + static_cast<std::ptrdiff_t>(differ),
                            '\n'));
            out_ << at << "perso, riga " << lineHere << ": "
                 << quoted(table, pieceAt(table.encoding, script, differ));
            if (back == script) {
                // The same script, but other bytes: a text read back as a mark.
                std::string bytes;
                for (const std::uint8_t b : t.back)
                    bytes += (bytes.empty() ? "" : " ") + byteHex(b);
                out_ << " torna come " << (t.back.size() == 1 ? "il byte " : "i byte ") << bytes;
            } else {
                out_ << " torna " << quoted(table, pieceAt(table.encoding, back, differ));
            }
            EncodedScript encoded;
            if (t.withoutCode) {
                encoded.withoutCode = 1;
                encoded.firstWithoutCode = t.firstWithoutCode;
            }
            auto withoutMarks = [&] {
                if (!withoutMarks_) {
                    withoutMarks_.emplace(tables_);
                    withoutMarks_->marksEnabled = false;
                }
                return scriptOf(*withoutMarks_, Bytes(t.original.begin(), t.original.end()));
            };
            if (const std::string cause = causeOf(tables_, t.original, encoded, withoutMarks);
                !cause.empty())
                out_ << ": " << cause;
            out_ << '\n';
        }
        line_ += static_cast<std::size_t>(std::count(t.script.begin(), t.script.end(), '\n'));
    }

    VerifyCounts counts;

  private:
    const TableSet& tables_;
    std::ostream& out_;
    std::size_t line_ = 1; // the script line the next string starts on
    std::optional<TableSet> withoutMarks_; // the tables with the marks off, once needed
};

// The bytes of the range, read once: each string's bytes are a view into
// them (one read a string would be the most of the work on a range of
// short strings). A string that runs past the range is read on its own.
class RangeBytes {
  public:
    RangeBytes(const ByteSource& source, FilePosition start, FilePosition end)
        : source_(source), start_(start), bytes_(static_cast<std::size_t>(end - start + 1)) {
        if (!bytes_.empty()) source.read(toOffset(start), bytes_);
    }
    std::span<const std::uint8_t> of(FilePosition first, FilePosition last) {
        if (last > source_.length) last = source_.length;
        if (last < first) return {};
        const auto count = static_cast<std::size_t>(last - first + 1);
        if (first >= start_ && static_cast<std::size_t>(last - start_) < bytes_.size())
            return std::span<const std::uint8_t>(bytes_).subspan(
                static_cast<std::size_t>(first - start_), count);
        beyond_.push_back(std::make_unique<Bytes>(count));
        source_.read(toOffset(first), *beyond_.back());
        return *beyond_.back();
    }

  private:
    const ByteSource& source_;
    FilePosition start_;
    Bytes bytes_;
    std::vector<std::unique_ptr<Bytes>> beyond_;
};

} // namespace

VerifyCounts verifyRange(const TableSet& tables, const RomFile& rom, FilePosition start,
                         FilePosition end, std::ostream& out) {
    if (start < 1) start = 1;
    if (end > rom.length()) end = rom.length();
    if (start > end) return {};
    const ByteSource source = sourceOf(rom);
    // Texts that look like marks or labels need a second decoding, through
    // a copy of the tables where they do not: most tables have none.
    const bool setApart = anyTextLooksLikeSyntax(tables.active);
    std::vector<std::unique_ptr<std::string>> kept;
    const TableSet apart = setApart ? withTextsSetApart(tables, kept) : TableSet{};
    Report report(tables, out);
    RangeBytes range(source, start, end);

    // The whole range at once, as inserisci would insert its script: then
    // the strings of both sides side by side.
    const Strings original = decodeStrings(tables, source, start, end);
    const auto scriptBytes = asBytes(original.script);
    const EncodedScript whole = encodeScriptWithReport(
        tables, memorySource(scriptBytes), 1, static_cast<FilePosition>(original.script.size()));
    const std::span<const std::uint8_t> block(whole.bytes);
    const auto blockEnd = static_cast<FilePosition>(whole.bytes.size());
    const Strings back = decodeStrings(tables, memorySource(block), 1, blockEnd);
    const Strings originalApart =
        setApart ? decodeStrings(apart, source, start, end) : Strings{};
    const Strings backApart = setApart ? decodeStrings(apart, memorySource(block), 1, blockEnd)
                                       : Strings{};
    const Strings& originalMeaning = setApart ? originalApart : original;
    const Strings& backMeaning = setApart ? backApart : back;
    const std::size_t n = original.lasts.size();
    if (back.lasts.size() == n && originalMeaning.lasts.size() == n &&
        backMeaning.lasts.size() == n) {
        FilePosition first = start, backFirst = 1;
        for (std::size_t i = 0; i < n; ++i) {
            Trip t;
            t.first = first;
            t.original = range.of(first, original.lasts[i]);
            const FilePosition backLast = std::min(back.lasts[i], blockEnd);
            t.back = backLast >= backFirst
                         ? block.subspan(static_cast<std::size_t>(backFirst - 1),
                                         static_cast<std::size_t>(backLast - backFirst + 1))
                         : std::span<const std::uint8_t>{};
            t.script = piece(original, i);
            t.backScript = piece(back, i);
            t.sameMeaning = piece(originalMeaning, i) == piece(backMeaning, i);
            t.withoutCode = whole.withoutCode != 0 &&
                            t.script.find(whole.firstWithoutCode) != std::string_view::npos;
            t.firstWithoutCode = whole.firstWithoutCode;
            report.add(t);
            first = original.lasts[i] + 1;
            backFirst = back.lasts[i] + 1;
        }
        return report.counts;
    }

    // The block has other strings than the range (an end code read where a
    // text was meant): each string on its own.
    const TableSet& meaning = setApart ? apart : tables;
    FilePosition first = start;
    for (std::size_t i = 0; i < n; ++i) {
        Trip t;
        t.first = first;
        t.original = range.of(first, original.lasts[i]);
        const std::string script(piece(original, i));
        const auto bytes = asBytes(script);
        const EncodedScript encoded = encodeScriptWithReport(
            tables, memorySource(bytes), 1, static_cast<FilePosition>(script.size()));
        t.back = encoded.bytes;
        const std::string backScript = scriptOf(tables, encoded.bytes);
        const Bytes originalBytes(t.original.begin(), t.original.end());
        t.script = script;
        t.backScript = backScript;
        t.sameMeaning = scriptOf(meaning, encoded.bytes) == scriptOf(meaning, originalBytes);
        t.withoutCode = encoded.withoutCode != 0;
        t.firstWithoutCode = encoded.firstWithoutCode;
        report.add(t);
        first = original.lasts[i] + 1;
    }
    return report.counts;
}

std::string verifySummary(const VerifyCounts& c) {
    return counted(c.strings, "stringa", "stringhe") + ": " +
           counted(c.identical, "identica", "identiche") + ", " +
           counted(c.equivalent, "equivalente", "equivalenti") + ", " +
           counted(c.lost, "persa", "perse") + ".";
}

int runVerify(const Arguments& a, ProgramIo& io) {
    requireWords(a, 2, 3, "la ROM e la tabella");
    const bool byEntry = a.entry.has_value();
    if (a.pointers) {
        if (byEntry || a.from || a.to)
            throw UsageError("--puntatori non va insieme a --voce, --da e --a.");
        const std::vector<std::string> tableNames(a.words.begin() + 1, a.words.end());
        const TableOptions options = tableOptions(a, tableNames.size());
        const RomFile rom = openForReading(a.words[0]);
        const TableSet tables = loadTablesFor(tableNames, options);
        const VerifyCounts counts = verifyPointerStrings(a, rom, tables, io.out);
        io.out << verifySummary(counts) << '\n';
        io.out.flush();
        if (!io.out) throw Failure("Impossibile scrivere sullo standard output.");
        return counts.lost != 0 || (a.exact && counts.equivalent != 0) ? 1 : 0;
    }
    const ExtractionRequest range = extractionRequest(a);
    const std::vector<std::string> tableNames(a.words.begin() + 1, a.words.end());
    const TableOptions options = tableOptions(a, tableNames.size());
    const RomFile rom = openForReading(a.words[0]);
    const TableSet tables = loadTablesFor(tableNames, options);

    FilePosition start = 0, end = 0;
    if (range.byEntry) {
        const ExtractionEntry& entry = extractionEntry(tables, range.entryNumber);
        start = entry.start;
        end = entry.end;
    } else {
        const FileOffset from = range.from, to = range.to;
        if (from >= rom.length() || to >= rom.length())
            throw Failure("La posizione " + offsetText(std::max(from, to)) +
                          " e' oltre la fine di \"" + rom.name() + "\" (" +
                          std::to_string(rom.length()) + " byte).");
        start = toPosition(from);
        end = toPosition(to);
    }
    const VerifyCounts counts = verifyRange(tables, rom, start, end, io.out);
    io.out << verifySummary(counts) << '\n';
    io.out.flush();
    if (!io.out) throw Failure("Impossibile scrivere sullo standard output.");
    const bool failed = counts.lost != 0 || (a.exact && counts.equivalent != 0);
    return failed ? 1 : 0;
}

} // namespace quibex::batch
