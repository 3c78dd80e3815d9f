// batch_pointers.cpp: the pointer tables in batch: estrai and inserisci
// with --puntatori, and the listing of `quibexr puntatori`.
#include <algorithm>
#include <ostream>

#include "base/errors.h"
#include "pointers/project.h"
#include "scripts/insertion_report.h"
#include "scripts/pointer_scripts.h"
#include "shell/batch_support.h"

namespace quibex::batch {
namespace {

// Runs the batch commands that reach strings through a pointer table described in a project:
// writing the strings out, inserting a script, verifying the strings and listing the tables. Each
// command opens the ROM or is given it open, loads the project, picks its tables by name and hands
// a ByteSource over the ROM to the pointer functions. A PointerError from those becomes a Failure
// that ends the command, except in the listing, which reports it and goes on to the next table.
std::string quoted(std::string_view name) {
    return "\"" + std::string(name) + "\"";
}

// The project of the ROM: --progetto=FILE, or the ROM's name plus ".toml".
// Its errors refuse the command, each on a line of its own.
Project loadProject(const Arguments& a, const std::string& romName) {
    const std::string name = a.project ? *a.project : projectFileFor(romName);
    // Reached, for one, when the option is given with nothing after the equals sign.
    if (name.empty()) throw UsageError("--progetto vuole il nome di un file.");
    ProjectRead read = readProject(name, true);
    if (!read.errors.empty()) {
        std::string message;
        for (const std::string& e : read.errors)
            message += (message.empty() ? "" : "\n") + e;
        throw Failure(message);
    }
    // Only valid after the check above: it counts on readProject giving a project whenever it
    // gives no errors.
    return std::move(*read.project);
}

// The result refers into `project`, so the caller must keep that object alive as long as the table
// is used; a temporary Project would leave it dangling. An unknown name is refused with the names
// that do exist, joined by commas.
const PointerTable& tableNamed(const Project& project, const std::string& name) {
    if (const PointerTable* t = project.find(name)) return *t;
    std::string names;
    for (const PointerTable& t : project.tables)
        names += (names.empty() ? "" : ", ") + t.name;
    throw Failure("Il progetto " + quoted(project.fileName) + " non ha la tabella di puntatori " +
                  quoted(name) + (names.empty() ? " (non ne ha nessuna)." : " (ha: " + names + ")."));
}

// Word 0 is the ROM, so the tables start at word 1. The range is not checked here: `count` must be
// at most a.words.size() - 1. With ROM, T1, T2, SCRIPT and a count of 2 it gives T1 and T2.
std::vector<std::string> tableNames(const Arguments& a, std::size_t count) {
    return std::vector<std::string>(a.words.begin() + 1,
                                    a.words.begin() + 1 + static_cast<std::ptrdiff_t>(count));
}

// The whole file; one that changes while it is read is refused.
std::vector<std::uint8_t> wholeFile(const RomFile& file) {
    const std::int64_t length = file.length();
    // Positions start at 1, unlike offsets, which start at 0.
    std::vector<std::uint8_t> bytes = file.read(1, static_cast<std::size_t>(length));
    if (file.length() != length) throw FileChangedError(file.name(), length, file.fd());
    return bytes;
}

} // namespace

int runPointerExtract(const Arguments& a, ProgramIo& io) {
    requireWords(a, 2, 3, "la ROM e la tabella");
    // The pointers decide which strings are taken, so a range or an entry has no meaning here.
    if (a.entry || a.from || a.to)
        throw UsageError("--puntatori non va insieme a --voce, --da e --a.");
    const std::vector<std::string> tables = tableNames(a, a.words.size() - 1);
    const TableOptions options = tableOptions(a, tables.size());
    const std::string& romName = a.words[0];
    // Done before anything is opened for writing, since the script would otherwise take the place
    // of a file it is made from.
    if (a.output) {
        for (const std::string& name : tables)
            if (sameFile(*a.output, name))
                throw Failure("Il file " + quoted(*a.output) +
                              " e' una delle tabelle: scegliere un altro nome.");
        if (sameFile(*a.output, romName))
            throw Failure("Il file " + quoted(*a.output) + " e' la ROM: scegliere un altro nome.");
    }
    const RomFile rom = openForReading(romName);
    const Project project = loadProject(a, romName);
    const PointerTable& table = tableNamed(project, *a.pointers);
    const TableSet tableSet = loadTablesFor(tables, options);
    const ByteSource source = sourceOf(rom);
    try {
        if (!a.output) {
            // Every pointer and string is checked before the first byte goes out.
            std::string script;
            extractPointerScript(tableSet, source, table,
                                 [&script](std::string_view bytes) { script += bytes; });
            io.out.write(script.data(), static_cast<std::streamsize>(script.size()));
            // The stream may hold bytes back, so a failed write may show only after the flush; the
            // test below must follow it.
            io.out.flush();
            if (!io.out) throw Failure("Impossibile scrivere lo script sullo standard output.");
            return 0;
        }
        replaceFile(*a.output, [&](RomFile& out) {
            extractPointerScript(tableSet, source, table, [&out](std::string_view bytes) {
                // writeAll returns an error number, not an exception. It has to be thrown here, or
                // replaceFile would go on as if the script were complete.
                if (const int error = writeAll(out.fd(), asBytes(bytes)); error != 0)
                    throwFileError(error, "scrittura di", out.name());
            });
        });
    } catch (const PointerError& error) {
        throw Failure(error.what());
    }
    return 0;
}

// Expects a.pointers to be set and the ROM already open. It finds the distinct strings first, then
// verifies each as a range of its own and adds up the four counts.
VerifyCounts verifyPointerStrings(const Arguments& a, const RomFile& rom, const TableSet& tables,
                                  std::ostream& out) {
    const Project project = loadProject(a, rom.name());
    const PointerTable& table = tableNamed(project, *a.pointers);
    const ByteSource source = sourceOf(rom);
    VerifyCounts counts;
    try {
        const PointerTableRead read = readPointerTable(table, source);
        // Each string once, in the order of the lowest pointer to it, as
        // extraction writes them; a bad pointer refuses, as it does there.
        std::vector<FileOffset> offsets;
        for (const PointerRead& p : read.pointers) {
            if (p.isNull) continue;
            if (const std::string bad = badPointerText(read.layout, p); !bad.empty())
                throw Failure(bad);
            // Several pointers may share a string, which must be counted once. Targets 0x200,
            // 0x100, 0x200 leave 0x200, 0x100: a sorted container would lose this order.
            if (std::find(offsets.begin(), offsets.end(), p.target.offset) == offsets.end())
                offsets.push_back(p.target.offset);
        }
        for (const FileOffset offset : offsets) {
            const auto length = stringLength(tables, source, offset, table.maxLength);
            if (!length)
                throw Failure("La stringa a " + offsetText(offset) + " non finisce entro " +
                              std::to_string(table.maxLength) + " byte.");
            // The end position is inclusive, hence the - 1: a string of 5 bytes at position p runs
            // from p to p + 4.
            const VerifyCounts c =
                verifyRange(tables, rom, toPosition(offset), toPosition(offset) + *length - 1, out);
            counts.strings += c.strings;
            counts.identical += c.identical;
            counts.equivalent += c.equivalent;
            counts.lost += c.lost;
        }
    } catch (const PointerError& error) {
        throw Failure(error.what());
    }
    return counts;
}

// The whole insertion is planned in memory before the target is touched, so a script that is
// refused leaves it as it was. Without an output name the target is the ROM itself.
int runPointerInsert(const Arguments& a, ProgramIo& io) {
    if (a.force)
        throw UsageError("--forza non vale con --puntatori: lo spazio dichiarato non si supera.");
    if (a.entry || a.to) throw UsageError("--puntatori non va insieme a --voce e --a.");
    // ROM TABELLA [SCRIPT], or ROM TABELLA TABELLA2 SCRIPT.
    requireWords(a, 2, 4, "la ROM e la tabella");
    // Three words are always ROM, table and script, so a second table can be given only together
    // with an explicit script.
    const std::size_t tableCount = a.words.size() == 4 ? 2 : 1;
    const std::vector<std::string> tables = tableNames(a, tableCount);
    const TableOptions options = tableOptions(a, tables.size());
    const std::string& romName = a.words[0];
    const std::string target = a.output ? *a.output : romName;
    const RomFile rom = openForReading(romName);
    // Taken before the plan is made, so that writeChangedCopy is given the length the ROM had at
    // that point.
    const std::int64_t romLength = rom.length();
    const Project project = loadProject(a, romName);
    const PointerTable& table = tableNamed(project, *a.pointers);
    // Two words leave no script (2 > 2 is false), so the project's is used; with three (3 > 2) or
    // four (4 > 3) the last word is the script.
    std::string scriptName = a.words.size() > 1 + tableCount ? a.words.back() : project.scriptPath(table);
    if (scriptName.empty())
        throw UsageError("Manca lo script: la tabella " + quoted(table.name) +
                         " del progetto non ha \"script\".");
    // Unlike extraction, the ROM is not refused as output, since changing it in place is what
    // happens by default.
    if (a.output) {
        if (sameFile(*a.output, scriptName))
            throw Failure("Il file " + quoted(*a.output) +
                          " e' lo script da inserire: scegliere un altro nome.");
        for (const std::string& name : tables)
            if (sameFile(*a.output, name))
                throw Failure("Il file " + quoted(*a.output) +
                              " e' una delle tabelle: scegliere un altro nome.");
    }
    const TableSet tableSet = loadTablesFor(tables, options);
    const std::vector<std::uint8_t> scriptBytes = wholeFile(openForReading(scriptName));
    // Only a view: scriptBytes must stay alive and unchanged while it is used.
    const std::string_view script(reinterpret_cast<const char*>(scriptBytes.data()),
                                  scriptBytes.size());
    PointerInsertion plan;
    try {
        plan = planPointerInsertion(tableSet, sourceOf(rom), project, table, script);
    } catch (const PointerError& error) {
        throw Failure(error.what());
    }
    // One character without a code refuses the whole script, and --forza, refused above, cannot
    // override this.
    if (plan.withoutCode > 0) {
        // Filled only with the fields about missing codes, to borrow the wording of
        // withoutCodeText.
        EncodedScript counted;
        counted.withoutCode = plan.withoutCode;
        counted.firstWithoutCode = plan.firstWithoutCode;
        counted.firstLine = plan.firstLine;
        std::string text = withoutCodeText(counted, tableSet.active.encoding);
        // The two cuts depend on the exact shape of that text: " X." becomes "X", and then "X:
        // niente scritto.". If withoutCodeText changes its first or last character, these must
        // change too.
        text.erase(0, 1);        // the blank that joins it to a report
        text.pop_back();         // and its full stop
        throw Failure(text + ": niente scritto.");
    }
    writeChangedCopy(rom, romLength, target, [&](RomFile& copy) {
        for (const auto& [offset, bytes] : plan.writes)
            copy.write(toPosition(offset), bytes);
    });
    io.err << pointerInsertedText(plan) << '\n';
    return 0;
}

// Returns 1 if any listed table cannot be read or has a bad pointer, otherwise 0. A project
// without tables lists nothing and returns 0.
int runPointers(const Arguments& a, ProgramIo& io) {
    requireWords(a, 1, 2, "la ROM");
    const std::string& romName = a.words[0];
    const RomFile rom = openForReading(romName);
    const Project project = loadProject(a, romName);
    // These point into project.tables, which must not change while they are in use.
    std::vector<const PointerTable*> chosen;
    if (a.words.size() == 2)
        chosen.push_back(&tableNamed(project, a.words[1]));
    else
        for (const PointerTable& t : project.tables)
            chosen.push_back(&t);
    const ByteSource source = sourceOf(rom);
    bool anyBad = false;
    for (const PointerTable* t : chosen) {
        PointerTableRead read;
        try {
            read = readPointerTable(*t, source);
        } catch (const PointerError& error) {
            // One unreadable table does not stop the listing; it only makes the result 1.
            io.err << "quibexr puntatori: " << t->name << ": " << error.what() << '\n';
            anyBad = true;
            continue;
        }
        io.out << pointerTableSummary(project, *t, read) << '\n';
        std::size_t bad = 0;
        for (const PointerRead& p : read.pointers) {
            // Bad pointers are counted in a full pass first, because the message below gives the
            // first one together with how many others there are.
            if (!badPointerText(read.layout, p).empty()) ++bad;
            if (a.all) io.out << pointerLine(read.layout, p) << '\n';
        }
        if (bad > 0) {
            anyBad = true;
            for (const PointerRead& p : read.pointers) {
                if (const std::string text = badPointerText(read.layout, p); !text.empty()) {
                    io.err << "quibexr puntatori: " << t->name << ": " << text;
                    // With 3 bad pointers the first is described and followed by "(e altri 2)";
                    // with one, nothing is added.
                    if (bad > 1) io.err << " (e altri " << bad - 1 << ")";
                    io.err << '\n';
                    break;
                }
            }
        }
    }
    io.out.flush();
    return anyBad ? 1 : 0;
}

} // namespace quibex::batch
