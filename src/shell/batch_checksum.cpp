// batch_checksum.cpp: gcs, the two checksums of a Game Boy cartridge for
// build scripts. The global checksum is the sum the F command checks; the
// header checksum is corrected first, since the global sum includes it.
#include <ostream>

#include "gameboy/checksum.h"
#include "shell/batch_support.h"
#include "shell/progress.h"
#include "text/numbers.h"

namespace quibex::batch {
namespace {

std::string state(bool right) {
    return right ? "corretto" : "errato";
}

// Both lines show the stored value beside the computed one, the global as high byte then low byte
// (01h and 50h print as 0150). runChecksum calls this before any writing, so even with --correggi
// the two lines describe the ROM as it was found.
void printChecksums(std::ostream& out, const GlobalChecksum& global, const HeaderChecksum& header) {
    out << "Checksum globale: " << byteHex(global.storedHigh) << byteHex(global.storedLow)
        << ", calcolato " << byteHex(global.computedHigh()) << byteHex(global.computedLow()) << ": "
        << state(global.isCorrect()) << '\n';
    out << "Checksum dell'intestazione: " << byteHex(header.stored) << ", calcolato "
        << byteHex(header.computed) << ": " << state(header.isCorrect()) << '\n';
}

} // namespace

int runChecksum(const Arguments& a, ProgramIo& io) {
    requireWords(a, 1, 1, "la ROM");
    const std::string& romName = a.words[0];
    const RomFile rom = openForReading(romName);
    // The sums and the corrected copy are of the file as long as this.
    const std::int64_t romLength = rom.length();
    if (!hasCartridgeHeader(rom)) {
        throw Failure("Il file \"" + romName +
                      "\" e' troppo corto per avere l'intestazione di una cartuccia (servono "
                      "almeno 336 byte, ne ha " +
                      std::to_string(rom.length()) + ").");
    }
    Progress progress(io.err, io.errIsTerminal, rom.length(), "Calcolando il checksum...",
                      rom.length());
    const GlobalChecksum global =
        computeGlobalChecksum(rom, [&](std::int64_t done) { progress.update(done); });
    progress.finish();
    const HeaderChecksum header = computeHeaderChecksum(rom);
    printChecksums(io.out, global, header);
    const bool right = global.isCorrect() && header.isCorrect();
    if (!a.correct || right) return right ? 0 : 1;

    const GlobalChecksum after = withCorrectedHeader(global, header);
    writeChangedCopy(rom, romLength, romName, [&](RomFile& copy) {
        correctHeaderChecksum(copy, header);
        correctGlobalChecksum(copy, after);
    });
    io.out << "Corretti e scritti in \"" << romName << "\": globale "
           << byteHex(after.computedHigh()) << byteHex(after.computedLow()) << ", intestazione "
           << byteHex(header.computed) << ".\n";
    return 0;
}

} // namespace quibex::batch
