// batch_tables.cpp: tabella, what each table file became: its format, its
// encoding, its entries by kind and every warning, line by line.
#include <ostream>
#include <sstream>

#include "shell/batch_support.h"
#include "tables/table_loader.h"

namespace quibex::batch {

int runTables(const Arguments& a, ProgramIo& io) {
    requireWords(a, 1, 2, "la tabella");
    const TableOptions options = tableOptions(a, a.words.size());
    for (const std::string& name : a.words)
        openRegular(name); // a message that names a missing file and says why
    TableSet tables;
    std::ostringstream loading;
    const std::vector<TableFileReport> reports = loadTables(
        tables, a.words[0], a.words.size() > 1 ? a.words[1] : std::string(), loading, options);
    bool warned = false;
    for (const TableFileReport& r : reports) {
        io.out << r.fileName << ": " << (r.format == TableFormat::modern ? "moderno" : "classico")
               << ", " << encodingName(r.encoding) << '\n'
               << "  voci di un byte: " << r.oneByte << '\n'
               << "  voci di due byte: " << r.twoByte << '\n'
               << "  voci di piu' byte: " << r.longEntries << '\n'
               << "  codici di a capo: " << r.lineBreaks << '\n'
               << "  codici di fine: " << r.ends << '\n'
               << "  codici di controllo: " << r.controls << '\n'
               << "  segnalibri: " << r.positions << '\n'
               << "  intervalli di estrazione: " << r.extractions << '\n'
               << "  voci di inserimento: " << r.insertions << '\n';
        for (const TableWarning& w : r.warnings)
            io.out << r.fileName << ':' << w.line << ": " << w.text << '\n';
        warned = warned || !r.warnings.empty();
    }
    // Every extraction range of the tables, proved on the ROM.
    bool lost = false;
    if (a.verifyRom) {
        const RomFile rom = openForReading(*a.verifyRom);
        for (const ExtractionEntry& entry : tables.extractions) {
            io.out << "verifica [" << entry.start << "-" << entry.end << "]" << entry.name << ":\n";
            const VerifyCounts counts = verifyRange(tables, rom, entry.start, entry.end, io.out);
            io.out << verifySummary(counts) << '\n';
            lost = lost || counts.lost != 0;
        }
    }
    io.out.flush();
    if (!io.out) throw Failure("Impossibile scrivere sullo standard output.");
    return warned || lost ? 1 : 0;
}

} // namespace quibex::batch
