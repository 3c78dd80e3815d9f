// batch_patch.cpp: patch crea and patch applica. patch crea reads both
// files whole into memory; patch applica reads the patch whole and the
// original a block at a time. Both put the file they make in place safely
// (a temporary file, flushed, renamed).
#include <algorithm>
#include <fcntl.h>
#include <ostream>

#include "base/errors.h"
#include "base/file_descriptor.h"
#include "patches/patch.h"
#include "patches/patch_files.h"
#include "shell/batch_support.h"
#include "shell/progress.h"

namespace quibex::batch {
namespace {

std::string quoted(const std::string& name) {
    return "\"" + name + "\"";
}

FileBytes readInput(const std::string& name) {
    const RomFile file = openForReading(name);
    return readWholeFile(file.fd(), name);
}

std::string formatName(PatchFormat format) {
    return format == PatchFormat::ips ? "IPS" : "BPS";
}

// Writes `bytes` into the temporary file in blocks, asking the kernel after
// each block to start putting it on the disk and waiting for the block
// before it: the disk works while the rest is written, so the flush before
// the rename has little left to do, and `written` hears how far the disk
// has got.
void writeOut(RomFile& temp, std::span<const std::uint8_t> bytes,
              const std::function<void(std::int64_t written)>& written) {
    constexpr std::size_t block = std::size_t{8} << 20;
    for (std::size_t at = 0; at < bytes.size(); at += block) {
        const std::size_t count = std::min(block, bytes.size() - at);
        if (const int error =
                writeAllAt(temp.fd(), static_cast<std::int64_t>(at), bytes.subspan(at, count));
            error != 0)
            throwFileError(error, "scrittura di", temp.name());
#ifdef SYNC_FILE_RANGE_WRITE
        // Only a hint: the flush of the commit reports any failure.
        const auto start = static_cast<off_t>(at), length = static_cast<off_t>(count);
        ::sync_file_range(temp.fd(), start, length, SYNC_FILE_RANGE_WRITE);
        if (at >= block)
            ::sync_file_range(temp.fd(), start - static_cast<off_t>(block),
                              static_cast<off_t>(block), SYNC_FILE_RANGE_WAIT_BEFORE);
#endif
        if (written) written(static_cast<std::int64_t>(at + count));
    }
}

int createPatchFile(const std::string& originalName, const std::string& modifiedName,
                    const std::string& patchName, ProgramIo& io) {
    const auto format = patchFormatForName(patchName);
    if (!format)
        throw UsageError("Il nome della patch deve finire in .ips o .bps: " + quoted(patchName) +
                         ".");
    for (const std::string* input : {&originalName, &modifiedName})
        if (sameFile(patchName, *input))
            throw Failure("La patch " + quoted(patchName) +
                          " e' uno dei file da confrontare: scegliere un altro nome.");
    const FileBytes original = readInput(originalName);
    const FileBytes modified = readInput(modifiedName);

    Progress progress(io.err, io.errIsTerminal,
                      static_cast<std::int64_t>(std::max(original.size(), modified.size())),
                      "Creando la patch...", static_cast<std::int64_t>(modified.size()));
    std::vector<std::uint8_t> patch;
    try {
        patch = createPatch(*format, original.bytes(), modified.bytes(),
                            [&progress](std::uint64_t done, std::uint64_t) {
                                progress.update(static_cast<std::int64_t>(done));
                            });
    } catch (const PatchError& error) {
        throw Failure("Impossibile creare la patch " + quoted(patchName) + ": " + error.what() +
                      " La patch non e' stata scritta.");
    }
    progress.finish();
    replaceFile(patchName, [&](RomFile& temp) { writeOut(temp, patch, {}); });
    io.out << "Patch " << formatName(*format) << " scritta in " << quoted(patchName) << ": "
           << patch.size() << " byte.\n";
    return 0;
}

int applyPatchFile(const std::string& patchName, const std::string& originalName,
                   const std::string& outputName, ProgramIo& io) {
    if (sameFile(outputName, patchName))
        throw Failure("L'uscita " + quoted(outputName) +
                      " e' la patch stessa: scegliere un altro nome.");
    const FileBytes patch = readInput(patchName);
    if (!detectPatchFormat(patch.bytes()))
        throw Failure("Il file " + quoted(patchName) +
                      " non e' una patch IPS o BPS (non comincia con PATCH o BPS1).");
    const RomFile originalFile = openForReading(originalName);
    FileSource original(originalFile.fd(), originalName);

    auto refused = [&](const PatchError& error) {
        return Failure("La patch " + quoted(patchName) + " non si applica a " +
                       quoted(originalName) + ": " + error.what() + " " + quoted(outputName) +
                       " non e' stato scritto.");
    };
    // The checks of the patch come before the output is touched (but the
    // CRC32 of a large original, which is computed while the result is
    // written); the result is written straight into the temporary file
    // and put in place only when it is right.
    PreparedPatch prepared;
    try {
        prepared = preparePatch(patch.bytes(), original);
    } catch (const PatchError& error) {
        throw refused(error);
    }
    const std::uint64_t length = prepared.resultLength;
    Progress progress(io.err, io.errIsTerminal,
                      static_cast<std::int64_t>(std::max<std::uint64_t>(
                          length, std::max<std::uint64_t>(original.size(), patch.size()))),
                      "Applicando la patch...", static_cast<std::int64_t>(length));
    try {
        replaceFile(outputName, [&](RomFile& temp) {
            FileOutput out(temp, original);
            prepared.write(out, [&](std::uint64_t done, std::uint64_t) {
                progress.update(static_cast<std::int64_t>(done));
            });
            original.requireUnchanged();
        });
    } catch (const PatchError& error) {
        throw refused(error);
    } catch (...) {
        // A wrong original is refused before any failure of the output.
        try {
            prepared.checkOriginal();
        } catch (const PatchError& error) {
            throw refused(error);
        }
        throw;
    }
    progress.finish();
    io.out << "Patch applicata: " << quoted(outputName) << ", " << length << " byte.\n";
    return 0;
}

} // namespace

int runPatch(const Arguments& a, ProgramIo& io) {
    requireWords(a, 1, 4, "crea o applica e tre file");
    const std::string& action = a.words[0];
    if (action != "crea" && action != "applica")
        throw UsageError("Azione sconosciuta: \"" + action + "\" (crea o applica).");
    if (action == "crea") {
        requireWords(a, 4, 4, "ORIGINALE, MODIFICATA e PATCH");
        return createPatchFile(a.words[1], a.words[2], a.words[3], io);
    }
    requireWords(a, 4, 4, "PATCH, ORIGINALE e USCITA");
    return applyPatchFile(a.words[1], a.words[2], a.words[3], io);
}

} // namespace quibex::batch
