// undo_exit.cpp: undo and exit.
#include "working_copy/undo_exit.h"

#include <cctype>

#include "navigation/movement.h"
#include "view/page_draw.h"
#include "working_copy/working_copy.h"

namespace quibex {

void undoCommand(Editor& e) {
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
            editorEntry(e);
            return;
        }
        setColour(s, lightRed);
        writeLine(s, failure);
        setColour(s, lightGrey);
        writeLine(s, "Premere un tasto qualsiasi per tornare all'editor.");
        e.console.readKey();
        clearScreen(s);
    }
    e.state.drawPosition = e.state.pageTop;
    pageDraw(e);
}

void exitCommand(Editor& e) {
    saveOnExit(e);
    if (e.state.mousePresent) e.console.mouseHide();
    e.state.quitRequested = true;
}

} // namespace quibex
