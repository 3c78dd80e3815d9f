// batch_search.cpp: cerca, the search of S and R for build scripts, on the
// same scan: scanForward from the given offset, then from the byte after
// each hit, as R does. relativa, the search of T: every hit of a word by
// the order or the repetition of its letters, and the starter table of one.
#include <algorithm>
#include <cctype>
#include <optional>
#include <ostream>

#include "scripts/insertion.h"
#include "search/relative_scan.h"
#include "search/scan.h"
#include "search/starter_table.h"
#include "shell/batch_support.h"
#include "shell/progress.h"
#include "text/encoding.h"
#include "text/utf8.h"

namespace quibex::batch {
namespace {

// TESTO holds a character that no entry of the table spells: exit 2, and
// nothing is searched.
int noCodeFor(const std::string& character, ProgramIo& io) {
    io.err << "quibexr cerca: Nessun codice per \xC2\xAB" << character
           << "\xC2\xBB nella tabella.\n";
    return 2;
}

} // namespace

int runSearch(const Arguments& a, ProgramIo& io) {
    requireWords(a, 3, 4, "la ROM, la tabella e il testo");
    const std::string& text = a.words.back();
    const std::vector<std::string> tables(a.words.begin() + 1, a.words.end() - 1);
    const TableOptions options = tableOptions(a, tables.size());
    const FileOffset from = a.from ? offsetArgument("--da", *a.from) : 0;
    std::vector<std::vector<std::uint8_t>> patterns;
    if (a.hex) patterns.push_back(hexBytesArgument(text));

    const RomFile rom = openForReading(a.words[0]);
    const TableSet tableSet = loadTablesFor(tables, options);
    if (!a.hex) {
        // The text is read as one line of a script: characters, tiles by
        // their one-character entries, and marks such as <$HH> and <END>.
        // The command line gives UTF-8; the script is in the table's
        // encoding. Bytes that are no UTF-8 are taken as they are.
        std::string script = text;
        if (isValidUtf8(text)) {
            // A character the table's encoding cannot write has no code.
            for (std::size_t at = 0; at < text.size();) {
                const Utf8Character c = decodeUtf8(text, at);
                const std::string_view one = std::string_view(text).substr(at, c.length);
                if (!encodeUtf8Text(tableSet.active.encoding, one))
                    return noCodeFor(std::string(one), io);
                at += c.length;
            }
            script = *encodeUtf8Text(tableSet.active.encoding, text);
        }
        // From each table a string may start in (a set of linked tables
        // has several); a character that none spells has no code.
        const std::vector<EncodedScript> encodings = encodeFromEachStart(tableSet, script);
        const EncodedScript* missing = nullptr;
        for (const EncodedScript& encoded : encodings) {
            // A character without a code is never searched for as a blank.
            if (encoded.withoutCode != 0 || !encoded.refusal.empty()) {
                if (!missing && encoded.withoutCode != 0) missing = &encoded;
                continue;
            }
            if (encoded.bytes.empty()) continue;
            if (std::find(patterns.begin(), patterns.end(), encoded.bytes) == patterns.end())
                patterns.push_back(encoded.bytes);
        }
        if (patterns.empty() && missing) {
            std::string character;
            for (const char32_t c : decodeText(tableSet.active.encoding, missing->firstWithoutCode))
                character += utf8Encode(c);
            return noCodeFor(character, io);
        }
        if (patterns.empty())
            throw Failure("Il testo \"" + text + "\" non da' nessun byte da cercare.");
    }
    if (from >= rom.length()) {
        throw Failure("La posizione " + offsetText(from) + " (--da) e' oltre la fine di \"" +
                      rom.name() + "\" (" + std::to_string(rom.length()) + " byte).");
    }

    Progress progress(io.err, io.errIsTerminal, rom.length(), "Cercando...", rom.length() - from);
    const ScanObserver observer{
        {}, [&](FilePosition reached) { progress.update(toOffset(reached) - from); }};
    const int stride = a.sixteenBit ? 2 : 1;
    int hits = 0;
    // Each pattern's next hit; the hits of all of them in offset order.
    std::vector<std::optional<FilePosition>> next(patterns.size());
    auto find = [&](std::size_t k, FilePosition p) {
        const ScanResult result = scanForward(rom, p, patterns[k], stride, observer);
        next[k] = result.outcome == ScanResult::Outcome::found
                      ? std::optional<FilePosition>(result.position)
                      : std::nullopt;
    };
    for (std::size_t k = 0; k < patterns.size(); ++k)
        find(k, toPosition(from));
    for (;;) {
        std::optional<FilePosition> first;
        for (const auto& n : next)
            if (n && (!first || *n < *first)) first = n;
        if (!first) break;
        ++hits;
        // A hit is printed at once, so that a long --tutti shows what it finds.
        progress.clear();
        io.out << offsetText(toOffset(*first)) << '\n';
        if (!a.all) break;
        for (std::size_t k = 0; k < patterns.size(); ++k)
            if (next[k] && *next[k] == *first) find(k, *first + 1);
    }
    progress.finish();
    io.out.flush();
    if (!io.out) throw Failure("Impossibile scrivere sullo standard output.");
    return hits > 0 ? 0 : 1;
}

} // namespace quibex::batch

namespace quibex::batch {
namespace {

KanaOrder kanaOrderArgument(const std::optional<std::string>& text) {
    if (!text) return KanaOrder::gojuon;
    std::string lower = *text;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "gojuon") return KanaOrder::gojuon;
    if (lower == "unicode") return KanaOrder::unicode;
    throw UsageError("Ordine dei kana sconosciuto: \"" + *text + "\" (gojuon o unicode).");
}

} // namespace

int runRelative(const Arguments& a, ProgramIo& io) {
    requireWords(a, 2, 2, "la ROM e la parola");
    if (a.sixteenBit && a.bigEndian) throw UsageError("--16 e --16be non vanno insieme.");
    if (a.choice && !a.writeTable) throw UsageError("--scelta vale solo con --scrivi TABELLA.");
    const std::size_t choice =
        a.choice ? static_cast<std::size_t>(entryNumberArgument("--scelta", *a.choice)) : 1;
    const ValueWidth width = a.bigEndian    ? ValueWidth::bigEndian16
                             : a.sixteenBit ? ValueWidth::littleEndian16
                                            : ValueWidth::byte;
    const KanaOrder kana = kanaOrderArgument(a.kana);
    const FileOffset from = a.from ? offsetArgument("--da", *a.from) : 0;
    const QueryReading reading = readRelativeWord(
        a.words[1], a.repeated ? RelativeKind::repeated : RelativeKind::inOrder, width, kana);
    if (!reading.query) throw UsageError(reading.refusal);
    const RelativeQuery& query = *reading.query;
    if (a.writeTable && sameFile(*a.writeTable, a.words[0]))
        throw Failure("La tabella \"" + *a.writeTable + "\" e' la ROM: scegliere un altro nome.");

    const RomFile rom = openForReading(a.words[0]);
    if (from >= rom.length()) {
        throw Failure("La posizione " + offsetText(from) + " (--da) e' oltre la fine di \"" +
                      rom.name() + "\" (" + std::to_string(rom.length()) + " byte).");
    }
    Progress progress(io.err, io.errIsTerminal, rom.length(), "Cercando...", rom.length() - from);
    const ScanObserver observer{
        {}, [&](FilePosition reached) { progress.update(toOffset(reached) - from); }};
    std::optional<RelativeHit> chosen;
    std::size_t count = 0;
    std::vector<std::uint8_t> bytes(previewValues * query.valueBytes());
    scanRelative(
        rom, from, query, SIZE_MAX,
        [&](const RelativeHit& hit) {
            ++count;
            if (count == choice) chosen = hit;
            const StarterTable table = starterTable(query, hit);
            const std::size_t got = rom.readAvailable(toPosition(hit.offset), bytes);
            progress.clear();
            io.out << offsetText(hit.offset) << ' ' << hitValuesText(query, hit) << " \u00AB"
                   << hitPreview(query, table, std::span(bytes.data(), got)) << "\u00BB\n";
        },
        observer);
    progress.finish();
    io.out.flush();
    if (!io.out) throw Failure("Impossibile scrivere sullo standard output.");
    if (count == 0) {
        io.err << "Nessun risultato.\n";
        return 1;
    }
    if (!a.writeTable) return 0;
    if (count > 1 && !a.choice) throw Failure("Piu' risultati: sceglierne uno con --scelta K.");
    if (!chosen) {
        throw Failure("Il risultato " + std::to_string(choice) + " non c'e': i risultati sono " +
                      std::to_string(count) + ".");
    }
    const StarterTable table = starterTable(query, *chosen);
    const std::string text = starterTableText(query, table, chosen->offset);
    replaceFile(*a.writeTable, [&](RomFile& temp) {
        temp.write(1, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    });
    io.err << starterTableMessage(table) << '\n';
    return 0;
}

} // namespace quibex::batch
