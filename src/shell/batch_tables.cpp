// batch_tables.cpp: tabella, what each table file became: its format, its
// encoding, its entries by kind and every warning, line by line.
#include <algorithm>
#include <ostream>
#include <sstream>

#include "shell/batch_support.h"
#include "tables/table_loader.h"
#include "text/numbers.h"

namespace quibex::batch {
namespace {

// The tables of the latest run, kept until the next run or the exit: the
// memory of a large table goes back with the end of the process, at no
// cost, rather than piece by piece just before it.
TableSet& freshTables() {
    static TableSet* const tables = new TableSet;
    *tables = TableSet{};
    return *tables;
}

} // namespace

int runTables(const Arguments& a, ProgramIo& io) {
    requireWords(a, 1, 2, "la tabella");
    const TableOptions options = tableOptions(a, a.words.size());
    for (const std::string& name : a.words)
        openRegular(name); // a message that names a missing file and says why
    for (const std::string& name : options.linked)
        openRegular(name);
    TableSet& tables = freshTables();
    std::ostringstream loading;
    const std::vector<TableFileReport> reports = loadTables(
        tables, a.words[0], a.words.size() > 1 ? a.words[1] : std::string(), loading, options);
    bool warned = false;
    // The reports follow the set's files: primary, secondary, linked.
    std::vector<const CharTable*> files{&tables.active};
    if (a.words.size() > 1) files.push_back(&tables.inactive);
    for (const CharTable& linked : tables.linked)
        files.push_back(&linked);
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const TableFileReport& r = reports[i];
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
        const CharTable& table = *files[i];
        if (!table.tableId.empty()) io.out << "  ID: " << table.tableId << '\n';
        if (!table.switches.empty()) io.out << "  scambi: " << table.switches.size() << '\n';
        for (const TableWarning& w : r.warnings)
            io.out << r.fileName << ':' << w.line << ": " << w.text << '\n';
        warned = warned || !r.warnings.empty();
    }
    const std::vector<const CharTable*> set = setTables(tables);
    const bool switching = !tables.linked.empty() ||
                           std::any_of(set.begin(), set.end(), [](const CharTable* t) {
                               return !t->tableId.empty() || !t->switches.empty();
                           });
    if (switching) {
        io.out << "insieme: " << set.size() << (set.size() == 1 ? " tabella" : " tabelle")
               << " (";
        for (std::size_t i = 0; i < set.size(); ++i)
            io.out << (i ? ", " : "") << (set[i]->tableId.empty() ? "senza ID" : set[i]->tableId);
        io.out << "), si parte da " << (set[0]->tableId.empty() ? "senza ID" : set[0]->tableId)
               << '\n';
        for (const CharTable* table : set) {
            for (const TableSwitch& sw : table->switches) {
                std::string key;
                for (std::uint8_t b : sw.key)
                    key += byteHex(b);
                io.out << "scambio: " << (table->tableId.empty() ? "senza ID" : table->tableId)
                       << ' ' << key << " -> " << sw.target << ", "
                       << (sw.count == -1  ? "-1 (esce allo stesso codice)"
                           : sw.count == 0 ? "0 (esce a un byte che non ha)"
                                           : std::to_string(sw.count) +
                                                 (sw.count == 1 ? " voce" : " voci"))
                       << '\n';
            }
        }
    }
    if (tables.active.format == TableFormat::modern)
        io.out << (bracketStyle(tables) ? "stile: [ ]" : "stile: < >") << '\n';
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
