// main_loop.cpp: the main loop and its dispatch table. Each matching row
// runs and the remaining rows are still tested with the same key, so the
// order of the table matters (a right click becomes a Space before the
// Space row is reached). Rows return what the page shows after them; the
// dispatch draws it once, after the last.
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
#include "search/relative_command.h"
#include "search/search_command.h"
#include "shell/help_screens.h"
#include "typing/selection_menu.h"
#include "working_copy/undo_exit.h"
#include "working_copy/undo_steps.h"
#include "working_copy/working_copy.h"

namespace quibex {
namespace {

bool isLetter(const Editor& e, char upper) {
    const std::string& k = e.state.key;
    return k.size() == 1 && std::toupper(static_cast<unsigned char>(k[0])) == upper;
}

PageUpdate switchTablesCommand(Editor& e) {
    switchTables(e.tables);
    return redrawPage();
}

// The selection messages are written over the page as it stands.
PageUpdate selectionMessage(std::string text) {
    return {.message = PageUpdate::Message::over, .messageText = std::move(text)};
}

PageUpdate textSelection(Editor& e) {
    EditorState& st = e.state;
    if (!st.selectionActive) {
        st.selectionStart = cursorPosition(st);
        st.selectionActive = true;
        return selectionMessage("Selezionando testo (ESC annulla)...");
    }
    st.selectionEnd = cursorPosition(st);
    st.selectionActive = false;
    clearScreen(e.screen());
    insertionEditor(e);
    return redrawPage();
}

PageUpdate cancelSelection(Editor& e) {
    EditorState& st = e.state;
    st.selectionActive = false;
    st.extractionRangePending = false;
    st.insertionRangePending = false;
    return selectionMessage("Selezione annullata.                ");
}

bool isClick(const Editor& e, char code) {
    return e.state.keyFromMouse && e.state.key.size() == 1 && e.state.key[0] == code;
}

PageUpdate rightClick(Editor& e) {
    const PageUpdate moved = mouseMove(e);
    e.state.key = " ";
    e.state.keyFromMouse = false;
    return moved;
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
    {"F: checksum Game Boy", [](const Editor& e) { return isLetter(e, 'F'); }, checksumCommand},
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
    {"J: vai a una posizione", [](const Editor& e) { return isLetter(e, 'J'); }, positionListCommand},
    {"R: trova seguente", [](const Editor& e) { return isLetter(e, 'R'); },
     findNextCommand},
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
    PageUpdate shown;
    for (const DispatchRow& row : rows) {
        if (row.matches(e)) shown.then(row.action(e));
        if (e.state.quitRequested) break;
    }
    showPage(e, shown);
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
