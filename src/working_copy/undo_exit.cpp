// undo_exit.cpp: undo and exit.
#include "working_copy/undo_exit.h"

#include <cctype>

#include "navigation/movement.h"
#include "working_copy/working_copy.h"

namespace quibex {

PageUpdate undoCommand(Editor& e) {
    Screen& s = e.screen();
    resetScrollingRegion(s);
    clearScreen(s);
    setPosition(s, 1, 1);
    std::string answer = e.console.lineInput("Annullare TUTTI i cambiamenti? (S/N) \x10 ");
    for (char& c : answer)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (answer == "S") {
        const std::string failure = replaceWorkingCopy(e);
        if (failure.empty()) {
            // Every step is gone with the copy: nothing is left to undo or redo.
            e.changes.clear();
            return editorEntry(e);
        }
        setColour(s, lightRed);
        writeLine(s, failure);
        setColour(s, lightGrey);
        writeLine(s, "Premere un tasto qualsiasi per tornare all'editor.");
        e.console.readKey();
        clearScreen(s);
    }
    return redrawPage();
}

namespace {

std::string upperCase(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A write-protected ROM file is replaced only when the user says so. On
// any other answer the session ends with the ROM as it was and the edits in
// the working copy, which the message names. Returns true to replace.
bool replaceProtectedRom(Editor& e) {
    Screen& s = e.screen();
    resetScrollingRegion(s);
    clearScreen(s);
    setPosition(s, 1, 1);
    const std::string answer =
        e.console.lineInput("Il file ROM e' protetto da scrittura: sostituirlo comunque? (S/N)");
    if (upperCase(answer) == "S") return true;
    e.romFile.close();
    writeLine(s, "");
    writeLine(s, std::string("La ROM non e' stata sostituita: le modifiche restano in ") +
                     workingCopyName + ".");
    writeLine(s, "Copiarlo altrove prima di riaprire la ROM da questa cartella.");
    writeLine(s, "");
    writeLine(s, "Premere un tasto qualsiasi per uscire.");
    e.console.readKey();
    return false;
}

} // namespace

PageUpdate exitCommand(Editor& e) {
    if (e.state.noBackup || !romIsWriteProtected(e.state.romFileName) || replaceProtectedRom(e))
        saveOnExit(e);
    if (e.state.mousePresent) e.console.mouseHide();
    e.state.quitRequested = true;
    return {};
}

} // namespace quibex
