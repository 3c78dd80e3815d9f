// checksum_command.cpp: the F command's dialogue around the checksum core.
#include "gameboy/checksum_command.h"

#include <cctype>

#include "gameboy/checksum.h"
#include "text/numbers.h"

namespace quibex {
namespace {

// Runs the dialogue that checks an image's global checksum and, after a yes, corrects it. The name
// and the length are tested before the question, and refuse explains a failure of either. The sum
// then read from the working file decides whether anything is written. The screen is cleared at
// the start, so every way out asks for the page to be redrawn.
void waitForAnyKey(Editor& e) {
    e.console.readKey();
}

// Two lines that say why the command cannot run, then a key.
void refuse(Editor& e, std::string_view first, std::string_view second) {
    Screen& s = e.screen();
    setColour(s, white, black);
    writeLine(s, first);
    writeLine(s, second);
    writeLine(s, "");
    writeLine(s, "Premi un qualsiasi tasto per tornare all'editor. . .");
    waitForAnyKey(e);
}

} // namespace

PageUpdate checksumCommand(Editor& e) {
    Screen& s = e.screen();
    clearScreen(s);
    if (!isGameBoyName(e.state.romFileName)) {
        refuse(e, "Questa opzione e' usabile solo con ROMs del Game Boy / Game Boy Color.",
               "La ROM deve avere l'estensione .GB o .GBC");
        return redrawPage();
    }
    if (!hasCartridgeHeader(e.romFile)) {
        // Without a whole header there is nowhere to write the checksum.
        refuse(e, "La ROM e' troppo corta per avere l'intestazione di una cartuccia",
               "(servono almeno 336 byte): il checksum non puo' essere corretto.");
        return redrawPage();
    }
    setColour(s, white);
    setPosition(s, 1, 1);
    std::string answer = e.console.lineInput("Calcolare e correggiere checksum? (S/N) \x10");
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : answer)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Only a lone S or s goes on; an empty answer or a longer one such as "SI" leaves the file
    // untouched.
    if (answer != "S") return redrawPage();

    writeLine(s, "");
    setColour(s, lightGrey, black);
    writeLine(s, "Calcolando checksum, attendere...");
    const GlobalChecksum sum = computeGlobalChecksum(e.romFile);
    writeLine(s, "");
    writeLine(s, "Checksum corrente: " + byteHex(sum.storedHigh) + byteHex(sum.storedLow) +
                     " debe ser " + byteHex(sum.computedHigh()) + byteHex(sum.computedLow()));
    if (sum.isCorrect()) {
        writeLine(s, "Il Checksum e' corretto, non serve correggerlo.");
    } else {
        setColour(s, lightRed);
        writeLine(s, "Checksum sbagliato.");
        setColour(s, lightGrey);
        writeLine(s, "Correggendo checksum...");
        // Written through writeChange and not correctGlobalChecksum, which writes straight to the
        // file: this way the two bytes become one journal step that can be undone. The length test
        // above ensures that they overwrite existing bytes.
        writeChange(e, toPosition(globalChecksumOffset), sum.computedBytes());
        writeLine(s, "");
        setColour(s, white);
        writeLine(s, "Checksum corretto!");
        setColour(s, lightGrey);
    }
    writeLine(s, "Premere un tasto qualsiasi per tornare all'editor.");
    waitForAnyKey(e);
    return redrawPage();
}

} // namespace quibex
