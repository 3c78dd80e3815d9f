// batch_scripts.cpp: estrai and inserisci, the D and I commands for build
// scripts, on the same cores: extractScript and encodeScript.
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <ostream>

#include "base/errors.h"
#include "base/file_descriptor.h"
#include "base/replaced_file.h"
#include "patches/patch_files.h"
#include "scripts/pointer_scripts.h"
#include "scripts/insertion_report.h"
#include "scripts/extraction.h"
#include "scripts/insertion.h"
#include "shell/batch_support.h"
#include "shell/progress.h"

namespace quibex::batch {
namespace {

std::string quoted(std::string_view name) {
    return "\"" + std::string(name) + "\"";
}

// The table files: the words after the ROM, up to `count` of them.
std::vector<std::string> tableNames(const Arguments& a, std::size_t count) {
    // Nothing here checks the range: callers run requireWords first and work out `count` from
    // words.size(), so 1 + count cannot pass the end.
    return std::vector<std::string>(a.words.begin() + 1,
                                    a.words.begin() + 1 + static_cast<std::ptrdiff_t>(count));
}

// `what` says where the offset came from: "(--a)", "della voce 2".
void refuseOffsetOutside(FileOffset offset, const std::string& what, const RomFile& rom,
                         bool endAllowed) {
    const std::int64_t length = rom.length();
    // An offset typed on the command line holds digits only and cannot be negative, so this test
    // is for offsets that come from a table's entry. It is shown in decimal to keep the sign.
    if (offset < 0)
        throw Failure("La posizione " + std::to_string(offset) + " " + what + " non e' valida.");
    // With endAllowed, the offset just past the last byte passes too: in a 100-byte file, 100 is
    // good for an insertion that appends, while a range to extract must stop at 99.
    if (offset < length || (endAllowed && offset == length)) return;
    throw Failure("La posizione " + offsetText(offset) + " " + what + " e' oltre la fine di " +
                  quoted(rom.name()) + " (" + std::to_string(length) + " byte).");
}

// `script` is null for an extraction and set for an insertion. All comparisons go through
// sameFile, so another spelling of the path or a link to the same file is refused as well.
void refuseToOverwrite(const std::string& output, const std::string& rom,
                       const std::vector<std::string>& tables, const std::string* script) {
    if (script != nullptr && sameFile(output, *script))
        throw Failure("Il file " + quoted(output) +
                      " e' lo script da inserire: scegliere un altro nome.");
    for (const std::string& table : tables)
        if (sameFile(output, table))
            throw Failure("Il file " + quoted(output) +
                          " e' una delle tabelle: scegliere un altro nome.");
    // An insertion may name the ROM as its output, because writeChangedCopy builds the new version
    // aside before replacing it; an extraction would put a text in place of the ROM.
    if (script == nullptr && sameFile(output, rom))
        throw Failure("Il file " + quoted(output) + " e' la ROM: scegliere un altro nome.");
}

} // namespace

int runExtract(const Arguments& a, ProgramIo& io) {
    if (a.pointers) return runPointerExtract(a, io);
    if (a.project) throw UsageError("--progetto vale solo con --puntatori.");
    requireWords(a, 2, 3, "la ROM e la tabella");
    const ExtractionRequest range = extractionRequest(a);
    const std::vector<std::string> tables = tableNames(a, a.words.size() - 1);
    const TableOptions options = tableOptions(a, tables.size());
    const std::string& romName = a.words[0];
    if (a.output) refuseToOverwrite(*a.output, romName, tables, nullptr);

    const RomFile rom = openForReading(romName);
    const TableSet tableSet = loadTablesFor(tables, options);

    // The range as D takes it: the positions of its first and second press.
    FilePosition start = 0, end = 0;
    if (range.byEntry) {
        const ExtractionEntry& entry = extractionEntry(tableSet, range.entryNumber);
        start = entry.start;
        end = entry.end;
    } else {
        refuseOffsetOutside(range.from, "(--da)", rom, false);
        refuseOffsetOutside(range.to, "(--a)", rom, false);
        start = toPosition(range.from);
        end = toPosition(range.to);
    }

    Progress progress(io.err, io.errIsTerminal, rom.length(), "Estraendo...", end - start + 1);
    const ByteSource source = sourceOf(rom);
    // The progress line is drawn on this thread, as the script is written.
    ExtractionOptions extraction;
    extraction.progress = [&](FileOffset reached) { progress.update(reached - toOffset(start)); };
    if (!a.output) {
        extractScript(
            tableSet, source, start, end,
            [&io](std::string_view bytes) {
                io.out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            },
            extraction);
        rom.requireLength(source.length);
        progress.finish();
        io.out.flush();
        if (!io.out) throw Failure("Impossibile scrivere lo script sullo standard output.");
        return 0;
    }
    replaceFile(*a.output, [&](RomFile& out) {
        extractScript(
            tableSet, source, start, end,
            [&out](std::string_view bytes) {
                if (const int error = writeAll(out.fd(), asBytes(bytes)); error != 0)
                    throwFileError(error, "scrittura di", out.name());
            },
            extraction);
        rom.requireLength(source.length);
    });
    return 0;
}

int runInsert(const Arguments& a, ProgramIo& io) {
    if (a.pointers) return runPointerInsert(a, io);
    if (a.project) throw UsageError("--progetto vale solo con --puntatori.");
    const bool byEntry = a.entry.has_value();
    if (byEntry && a.to) throw UsageError("--voce non va insieme a SCRIPT e --a.");
    if (!byEntry && !a.to) throw UsageError("Serve --voce N, oppure SCRIPT e --a.");
    if (byEntry)
        requireWords(a, 2, 3, "la ROM e la tabella");
    else
        requireWords(a, 3, 4, "la ROM, la tabella e lo script");
    const std::int64_t entryNumber = byEntry ? entryNumberArgument("--voce", *a.entry) : 0;
    FileOffset offset = byEntry ? 0 : offsetArgument("--a", *a.to);
    const std::vector<std::string> tables = tableNames(a, a.words.size() - (byEntry ? 1 : 2));
    const TableOptions options = tableOptions(a, tables.size());
    const std::string& romName = a.words[0];
    const std::string target = a.output ? *a.output : romName;

    const RomFile rom = openForReading(romName);
    // Every reading of the ROM below is of the file as long as this.
    const std::int64_t romLength = rom.length();
    const TableSet tableSet = loadTablesFor(tables, options);

    std::string scriptName = byEntry ? std::string() : a.words.back();
    if (byEntry) {
        const auto count = static_cast<std::int64_t>(tableSet.insertions.size());
        if (entryNumber > count) {
            throw Failure("Le tabelle non hanno la voce " + std::to_string(entryNumber) +
                          " nell'elenco di inserimento (ne hanno " + std::to_string(count) + ").");
        }
        const InsertionEntry& entry =
            tableSet.insertions[static_cast<std::size_t>(entryNumber - 1)];
        scriptName = entry.fileName;
        offset = entry.offset;
    }
    if (a.output) refuseToOverwrite(*a.output, romName, tables, &scriptName);
    // The block may run past the end and lengthen the file, but it starts
    // inside it or right at its end: a far offset is a typing mistake.
    refuseOffsetOutside(offset, byEntry ? "della voce " + std::to_string(entryNumber) : "(--a)",
                        rom, true);

    // The script is read from the page cache's own pages (mapped, not
    // copied into fresh memory), and the block goes straight into the new
    // copy as it is made: neither is ever held whole in memory of this
    // process. The copy takes the ROM's bytes before the block first and
    // those after it last, so that no byte of it is written twice. It
    // takes the place of the target only once the block is known to fit
    // (or is forced); until then the target is untouched.
    struct NothingWritten {};
    EncodedScript encoded;
    bool copied = false;
    std::exception_ptr scriptFault;
    const RomFile script = openForReading(scriptName);
    const FileBytes scriptBytes = mapWholeFile(script.fd(), scriptName, false);
    const auto scriptLength = static_cast<std::int64_t>(scriptBytes.size());
    // The script is gone through twice, a block at a time, the pages behind
    // each block let go: only a few blocks of it are ever in memory.
    const auto scriptSource = [&](std::function<void(FileOffset reached)> onRead) {
        return ByteSource{scriptLength, [&scriptBytes, onRead = std::move(onRead)](
                                            FileOffset at, std::span<std::uint8_t> out) {
                              std::memcpy(out.data(), scriptBytes.bytes().data() + at, out.size());
                              releasePagesBefore(scriptBytes, static_cast<std::size_t>(at));
                              if (onRead) onRead(at + static_cast<FileOffset>(out.size()));
                          }};
    };
    if (const auto line = firstPointerMarkLine(scriptSource(nullptr))) {
        requireWholeFile(scriptBytes, script.fd(), scriptName);
        throw Failure(pointerMarksText(*line));
    }
    try {
        replaceFile(target, [&](RomFile& copy) {
            const auto copyRom = [&](std::int64_t from, std::int64_t to) {
                const int error =
                    from < to ? copyFileData(rom.fd(), copy.fd(), to - from, from) : 0;
                // A ROM that became shorter fails the copy: that is the
                // reason to give.
                rom.requireLength(romLength);
                if (error != 0) throwFileError(error, "scrittura di", copy.name());
            };
            copyRom(0, offset);
            Progress progress(io.err, io.errIsTerminal, scriptLength, "Leggendo lo script...",
                              scriptLength);
            const ByteSource source =
                scriptSource([&progress](FileOffset reached) { progress.update(reached); });
            FilePosition at = toPosition(offset);
            // A fault of the script (unreadable, changed while read) is
            // told as when nothing of the copy has been written; one of the
            // copy as a copy's.
            bool writing = false;
            try {
                encoded = encodeScriptWithReport(tableSet, source, 1, source.length,
                                                 [&](std::span<const std::uint8_t> piece) {
                                                     writing = true;
                                                     copy.write(at, piece);
                                                     writing = false;
                                                     at += static_cast<FilePosition>(piece.size());
                                                 });
                requireWholeFile(scriptBytes, script.fd(), scriptName);
            } catch (...) {
                if (writing) throw;
                scriptFault = std::current_exception();
                throw NothingWritten{};
            }
            progress.finish();
            if (!encoded.refusal.empty()) throw Failure(encoded.refusal);
            // Characters that no entry spells are not written as something
            // else unless forced.
            if (encoded.withoutCode != 0 && !a.force)
                throw Failure(withoutCodeCount(encoded, tableSet.active.encoding) +
                              ": niente scritto; --forza li scrive come 0x20");
            // A block longer than the space its strings had is refused
            // unless forced (forced, the space need not be measured).
            if (!a.force) {
                const auto space = spaceForStrings(rom, tableSet, offset, encoded.endMarks);
                if (space && static_cast<std::int64_t>(encoded.length) > *space)
                    throw Failure(tooLongText(encoded.length, *space) +
                                  " Non e' stato scritto niente (--forza lo scrive comunque).");
            }
            if (encoded.length == 0 && !a.output) throw NothingWritten{};
            copyRom(std::min(offset + static_cast<std::int64_t>(encoded.length), romLength),
                    romLength);
            copied = true;
        });
    } catch (const NothingWritten&) {
        if (scriptFault) std::rethrow_exception(scriptFault);
    }
    if (encoded.length == 0) {
        io.err << "Lo script " << quoted(scriptName) << " non da' nessun byte: "
               << (copied ? "la copia e' uguale alla ROM." : "la ROM resta com'era.") << '\n';
        return 0;
    }
    io.err << insertedText(offset, encoded.length)
           << withoutCodeText(encoded, tableSet.active.encoding) << '\n';
    return 0;
}

} // namespace quibex::batch
