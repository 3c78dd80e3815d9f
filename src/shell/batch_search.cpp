// batch_search.cpp: cerca, the search of S and R for build scripts, on the
// same scan: scanForward from the given offset, then from the byte after
// each hit, as R does.
#include <ostream>

#include "scripts/insertion.h"
#include "search/scan.h"
#include "shell/batch_support.h"
#include "shell/progress.h"
#include "text/encoding.h"
#include "text/utf8.h"

namespace quibex::batch {

int runSearch(const Arguments& a, ProgramIo& io) {
    requireWords(a, 3, 4, "la ROM, la tabella e il testo");
    const std::string& text = a.words.back();
    const std::vector<std::string> tables(a.words.begin() + 1, a.words.end() - 1);
    const TableOptions options = tableOptions(a, tables.size());
    const FileOffset from = a.from ? offsetArgument("--da", *a.from) : 0;
    std::vector<std::uint8_t> pattern;
    if (a.hex) pattern = hexBytesArgument(text);

    const RomFile rom = openForReading(a.words[0]);
    const TableSet tableSet = loadTablesFor(tables, options);
    if (!a.hex) {
        // The text is read as one line of a script: characters, tiles by
        // their one-character entries, and marks such as <$HH> and <END>.
        // The command line gives UTF-8; the script is in the table's
        // encoding. Bytes that are no UTF-8 are taken as they are.
        std::string script = text;
        if (isValidUtf8(text)) {
            const auto encoded = encodeUtf8Text(tableSet.active.encoding, text);
            if (!encoded)
                throw Failure("Il testo \"" + text + "\" ha caratteri che la tabella (" +
                              std::string(encodingName(tableSet.active.encoding)) +
                              ") non sa scrivere.");
            script = *encoded;
        }
        const auto bytes = asBytes(script);
        pattern = encodeScript(tableSet, memorySource(bytes), 1,
                               static_cast<FilePosition>(script.size()));
        if (pattern.empty())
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
    for (FilePosition p = toPosition(from);;) {
        const ScanResult result = scanForward(rom, p, pattern, stride, observer);
        if (result.outcome != ScanResult::Outcome::found) break;
        ++hits;
        // A hit is printed at once, so that a long --tutti shows what it finds.
        progress.clear();
        io.out << offsetText(toOffset(result.position)) << '\n';
        if (!a.all) break;
        p = result.position + 1;
    }
    progress.finish();
    io.out.flush();
    if (!io.out) throw Failure("Impossibile scrivere sullo standard output.");
    return hits > 0 ? 0 : 1;
}

} // namespace quibex::batch
