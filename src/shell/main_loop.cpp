// main_loop.cpp: the main loop and its dispatch table. Each matching row
// runs and the remaining rows are still tested with the same key, so the
// order of the table matters (a right click becomes a Space before the
// Space row is reached).
#include "shell/main_loop.h"

#include <cctype>

#include "console/keys.h"
#include "editing/insertion_editor.h"
#include "gameboy/checksum_command.h"
#include "navigation/mouse_commands.h"
#include "navigation/movement.h"
#include "patches/patch_command.h"
#include "scripts/position_list.h"
#include "scripts/script_commands.h"
#include "typing/selection_menu.h"
#include "search/relative_command.h"
#include "search/search_command.h"
#include "shell/help_screens.h"
#include "view/page_draw.h"
#include "working_copy/undo_exit.h"
#include "working_copy/undo_steps.h"
#include "working_copy/working_copy.h"

namespace quibex {
namespace {

bool isLetter(const Editor& e, char upper) {
    const std::string& k = e.state.key;
    return k.size() == 1 && std::toupper(static_cast<unsigned char>(k[0])) == upper;
}

void switchTablesCommand(Editor& e) {
    switchTables(e.tables);
    pageDraw(e);
}

void textSelection(Editor& e) {
    EditorState& st = e.state;
    Screen& s = e.screen();
    if (!st.selectionActive) {
        st.selectionStart = cursorPosition(st);
        st.selectionActive = true;
        setPosition(s, 22, 1);
        setColour(s, yellow);
        writeText(s, "Selezionando testo (ESC annulla)...");
        return;
    }
    st.selectionEnd = cursorPosition(st);
    st.selectionActive = false;
    clearScreen(s);
    insertionEditor(e);
    pageDraw(e);
}

void cancelSelection(Editor& e) {
    EditorState& st = e.state;
    st.selectionActive = false;
    st.extractionRangePending = false;
    st.insertionRangePending = false;
    Screen& s = e.screen();
    setPosition(s, 22, 1);
    setColour(s, yellow);
    writeText(s, "Selezione annullata.                ");
}

bool isClick(const Editor& e, char code) {
    return e.state.keyFromMouse && e.state.key.size() == 1 && e.state.key[0] == code;
}

void rightClick(Editor& e) {
    mouseMove(e);
    e.state.key = " ";
    e.state.keyFromMouse = false;
}

void positionListRow(Editor& e) {
    positionListCommand(e);
    pageDraw(e);
}

void checksumRow(Editor& e) {
    clearScreen(e.screen());
    checksumCommand(e);
    pageDraw(e);
}

constexpr DispatchRow rows[] = {
    {"clic sinistro sulla pagina", [](const Editor& e) { return isClick(e, leftClickCode); },
     mouseMove},
    {"clic destro sulla pagina", [](const Editor& e) { return isClick(e, rightClickCode); },
     rightClick},
    {"Tab: cambia tabella", [](const Editor& e) { return e.state.key == keys::tab; },
     switchTablesCommand},
    {"Spazio: inizio o fine della selezione",
     [](const Editor& e) { return e.state.key == keys::space; }, textSelection},
    {"D: estrae uno script", [](const Editor& e) { return isLetter(e, 'D'); }, extractionCommand},
    {"I: inserisce uno script", [](const Editor& e) { return isLetter(e, 'I'); }, insertionCommand},
    {"Esc: annulla la selezione",
     [](const Editor& e) { return e.state.key == keys::escape && e.state.selectionActive; },
     cancelSelection},
    {"F: checksum Game Boy", [](const Editor& e) { return isLetter(e, 'F'); }, checksumRow},
    {"P: scrive una patch", [](const Editor& e) { return isLetter(e, 'P'); }, patchCommand},
    {"U: annulla tutti i cambiamenti",
     [](const Editor& e) { return isLetter(e, 'U') && !e.state.noBackup; }, undoCommand},
    {"PgUp: pagina precedente", [](const Editor& e) { return e.state.key == keys::pageUp; },
     previousPage},
    {"PgDn: pagina seguente", [](const Editor& e) { return e.state.key == keys::pageDown; },
     nextPage},
    {"Home: prima pagina", [](const Editor& e) { return e.state.key == keys::home; }, firstPage},
    {"End: ultimo byte", [](const Editor& e) { return e.state.key == keys::end; }, lastBytePage},
    {"Destra", [](const Editor& e) { return e.state.key == keys::right; }, cursorRight},
    {"Su", [](const Editor& e) { return e.state.key == keys::up; }, cursorUp},
    {"Sinistra", [](const Editor& e) { return e.state.key == keys::left; }, cursorLeft},
    {"Giu'", [](const Editor& e) { return e.state.key == keys::down; }, cursorDown},
    {"S: cerca", [](const Editor& e) { return isLetter(e, 'S'); }, searchCommand},
    {"J: vai a una posizione", [](const Editor& e) { return isLetter(e, 'J'); }, positionListRow},
    {"R: trova seguente", [](const Editor& e) { return isLetter(e, 'R'); },
     [](Editor& e) {
         e.state.findPosition = e.state.pageTop + 1;
         findNextCommand(e);
     }},
    {"T: ricerca relativa", [](const Editor& e) { return isLetter(e, 'T'); },
     relativeSearchCommand},
    {"Z: annulla l'ultima modifica", [](const Editor& e) { return isLetter(e, 'Z'); },
     undoStepCommand},
    {"Y: ripristina la modifica annullata", [](const Editor& e) { return isLetter(e, 'Y'); },
     redoStepCommand},
    {"? o F1: aiuto", [](const Editor& e) { return e.state.key == "?" || e.state.key == keys::f1; },
     helpCommand},
    {"Q: esci", [](const Editor& e) { return isLetter(e, 'Q'); }, exitCommand},
};

} // namespace

std::span<const DispatchRow> dispatchTable() {
    return rows;
}

void dispatchKey(Editor& e) {
    for (const DispatchRow& row : rows) {
        if (row.matches(e)) row.action(e);
        if (e.state.quitRequested) return;
    }
}

namespace {

// Keys that only move over the file: they read it and never write it, so
// they need not wait for the working copy.
bool onlyMoves(const Editor& e) {
    const std::string& k = e.state.key;
    if (e.state.keyFromMouse) return k.size() == 1 && k[0] == leftClickCode;
    return k == keys::pageUp || k == keys::pageDown || k == keys::home || k == keys::end ||
           k == keys::up || k == keys::down || k == keys::left || k == keys::right ||
           k == keys::tab;
}

// The page is on the screen first; then the copy goes on block by block
// for as long as nothing is typed.
void continueCopy(Editor& e, PendingCopy& copy) {
    e.console.present();
    while (!copy.step())
        if (e.console.inputWaiting()) return;
    completeCopy(e, copy);
}

} // namespace

void completeCopy(Editor& e, PendingCopy& copy) {
    e.romFile = copy.finish();
}

void mainLoop(Editor& e, PendingCopy* copy) {
    while (!e.state.quitRequested) {
        if (copy != nullptr && copy->pending() && !e.console.inputWaiting()) {
            continueCopy(e, *copy);
            continue;
        }
        // Only the event taken here can be a click (the console reports its
        // press): buttons that changed while a command read the keys, such
        // as a release after a click on the menu bar, are no press.
        const auto event = e.console.pollEvent();
        const auto* key = event ? std::get_if<KeyEvent>(&*event) : nullptr;
        e.state.key = key ? key->key : std::string{};
        e.state.keyFromMouse = false;
        if (e.state.mousePresent) mousePoll(e);
        if (e.state.key.empty()) continue;
        if (copy != nullptr && copy->pending() && !onlyMoves(e)) completeCopy(e, *copy);
        dispatchKey(e);
    }
}

} // namespace quibex
