// batch_verify.cpp: verifica, the round-trip proof. The range is extracted
// in memory string by string, each string encoded back as inserisci would
// encode it and compared with the bytes it came from; nothing is written.
#include <algorithm>
#include <memory>
#include <ostream>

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

// The piece of a script from `at` on, as a message quotes it: up to the
// line end, at most 16 bytes, and from the start of a mark when `at` is
// inside one.
std::string pieceAt(std::string_view script, std::size_t at) {
    std::size_t from = std::min(at, script.size());
    const std::size_t open = script.rfind('<', from);
    if (open != std::string_view::npos && script.find('>', open) >= from &&
        script.find_first_of("\r\n", open) >= from)
        from = open;
    std::size_t to = from;
    while (to < script.size() && to - from < 16 && script[to] != '\r' && script[to] != '\n')
        ++to;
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

// Why a string that came back different was lost, when it can be told.
std::string causeOf(const TableSet& tables, const Bytes& original, const EncodedScript& encoded) {
    const CharTable& table = tables.active;
    if (encoded.withoutCode != 0)
        return "un carattere senza codice " + quoted(table, encoded.firstWithoutCode);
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
            return "il segno sonoro " + byteHex(b) + " e' fuso nel testo";
    }
    return {};
}

std::string counted(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

VerifyCounts verifyRange(const TableSet& tables, const RomFile& rom, FilePosition start,
                         FilePosition end, std::ostream& out) {
    VerifyCounts counts;
    if (start < 1) start = 1;
    if (end > rom.length()) end = rom.length();
    if (start > end) return counts;
    const ByteSource source = sourceOf(rom);
    // Where each string of the range ends, as the decoder reads it.
    std::vector<FilePosition> lasts;
    ExtractionOptions options;
    options.stringEnd = [&lasts](FilePosition last, bool) { lasts.push_back(last); };
    extractScript(tables, source, start, end, [](std::string_view) {}, options);

    std::vector<std::unique_ptr<std::string>> kept;
    const TableSet apart = withTextsSetApart(tables, kept);
    const CharTable& table = tables.active;
    std::size_t line = 1; // the script line each string starts on
    FilePosition first = start;
    for (const FilePosition last : lasts) {
        Bytes original(static_cast<std::size_t>(std::min(last, rom.length()) - first + 1));
        rom.read(first, original);
        const std::string script = scriptOf(tables, source, first, last);
        const auto scriptBytes = asBytes(script);
        const EncodedScript encoded = encodeScriptWithReport(
            tables, memorySource(scriptBytes), 1, static_cast<FilePosition>(script.size()));
        ++counts.strings;
        const std::string at = offsetText(toOffset(first)) + ": ";
        if (encoded.bytes == original) {
            ++counts.identical;
        } else if (encoded.withoutCode == 0 &&
                   !(tables.hideUnmapped &&
                     std::any_of(original.begin(), original.end(),
                                 [&](std::uint8_t b) { return !table.isMapped(b); })) &&
                   scriptOf(apart, encoded.bytes) == scriptOf(apart, original)) {
            ++counts.equivalent;
            const auto before = static_cast<std::int64_t>(original.size());
            const auto after = static_cast<std::int64_t>(encoded.bytes.size());
            out << at << "equivalente ("
                << (after < before   ? std::to_string(before - after) + " byte in meno"
                    : after > before ? std::to_string(after - before) + " byte in piu'"
                                     : std::string("byte diversi, stessa lunghezza"))
                << ")\n";
        } else {
            ++counts.lost;
            const std::string back = scriptOf(tables, encoded.bytes);
            // The first place where the two scripts differ, and its line.
            std::size_t differ = 0;
            while (differ < script.size() && differ < back.size() && script[differ] == back[differ])
                ++differ;
            if (differ == script.size() && differ == back.size()) differ = 0;
            const std::size_t lineHere =
                line + static_cast<std::size_t>(std::count(script.begin(),
                                                           script.begin() +
                                                               static_cast<std::ptrdiff_t>(differ),
                                                           '\n'));
            out << at << "perso, riga " << lineHere << ": " << quoted(table, pieceAt(script, differ));
            if (back == script) {
                // The same script, but other bytes: a text read back as a mark.
                std::string bytes;
                for (const std::uint8_t b : encoded.bytes)
                    bytes += (bytes.empty() ? "" : " ") + byteHex(b);
                out << " torna come " << (encoded.bytes.size() == 1 ? "il byte " : "i byte ")
                    << bytes;
            } else {
                out << " torna " << quoted(table, pieceAt(back, differ));
            }
            if (const std::string cause = causeOf(tables, original, encoded); !cause.empty())
                out << ": " << cause;
            out << '\n';
        }
        line += static_cast<std::size_t>(std::count(script.begin(), script.end(), '\n'));
        first = last + 1;
    }
    return counts;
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
    if (byEntry && (a.from || a.to)) throw UsageError("--voce non va insieme a --da e --a.");
    if (!byEntry && !a.from && !a.to) throw UsageError("Serve --voce N, oppure --da e --a.");
    if (!byEntry && (!a.from || !a.to)) throw UsageError("--da e --a vanno date insieme.");
    const std::int64_t entryNumber = byEntry ? entryNumberArgument("--voce", *a.entry) : 0;
    const FileOffset from = byEntry ? 0 : offsetArgument("--da", *a.from);
    const FileOffset to = byEntry ? 0 : offsetArgument("--a", *a.to);
    if (to < from) {
        throw UsageError("La fine (--a " + offsetText(to) + ") viene prima dell'inizio (--da " +
                         offsetText(from) + ").");
    }
    const std::vector<std::string> tableNames(a.words.begin() + 1, a.words.end());
    const TableOptions options = tableOptions(a, tableNames.size());
    const RomFile rom = openForReading(a.words[0]);
    const TableSet tables = loadTablesFor(tableNames, options);

    FilePosition start = 0, end = 0;
    if (byEntry) {
        const auto count = static_cast<std::int64_t>(tables.extractions.size());
        if (entryNumber > count) {
            throw Failure("Le tabelle non hanno la voce " + std::to_string(entryNumber) +
                          " nell'elenco di estrazione (ne hanno " + std::to_string(count) + ").");
        }
        const ExtractionEntry& entry = tables.extractions[static_cast<std::size_t>(entryNumber - 1)];
        start = entry.start;
        end = entry.end;
    } else {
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
