// batch_search.cpp: cerca, the search of S and R for build scripts, on the
// same scan: scanForward from the given offset, then from the byte after
// each hit, as R does.
#include <algorithm>
#include <optional>
#include <ostream>

#include "scripts/insertion.h"
#include "search/scan.h"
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
