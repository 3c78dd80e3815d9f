// undo_steps.cpp: Z and Y around the journal of changes.
#include "working_copy/undo_steps.h"

#include <string>

#include "view/page_draw.h"

namespace quibex {
namespace {

// "... la modifica N di M."
std::string stepText(std::string_view verb, std::size_t number, std::size_t count) {
    return std::string(verb) + " la modifica " + std::to_string(number) + " di " +
           std::to_string(count) + ".";
}

// The page shows the bytes as they are now, and the file's length (a step
// that lengthened the file takes its new bytes away again).
void showOutcome(Editor& e, const std::string& message) {
    e.state.fileLength = e.romFile.length();
    pageDraw(e);
    writeMessage(e.screen(), message);
}

} // namespace

void undoStepCommand(Editor& e) {
    const std::size_t number = e.changes.undo(e.romFile);
    showOutcome(e, number == 0 ? std::string("Niente da annullare.")
                               : stepText("Annullata", number, e.changes.size()));
}

void redoStepCommand(Editor& e) {
    const std::size_t number = e.changes.redo(e.romFile);
    showOutcome(e, number == 0 ? std::string("Niente da ripristinare.")
                               : stepText("Ripristinata", number, e.changes.size()));
}

} // namespace quibex
