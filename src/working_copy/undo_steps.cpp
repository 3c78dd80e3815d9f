// undo_steps.cpp: Z and Y around the journal of changes.
#include "working_copy/undo_steps.h"

#include <string>


namespace quibex {
namespace {

// "... la modifica N di M."
std::string stepText(std::string_view verb, std::size_t number, std::size_t count) {
    return std::string(verb) + " la modifica " + std::to_string(number) + " di " +
           std::to_string(count) + ".";
}

// The page shows the bytes as they are now, and the file's length (a step
// that lengthened the file takes its new bytes away again).
PageUpdate showOutcome(Editor& e, std::string message) {
    e.state.fileLength = e.romFile.length();
    return redrawWithMessage(PageUpdate::Message::cp437, std::move(message));
}

} // namespace

PageUpdate undoStepCommand(Editor& e) {
    const std::size_t number = e.changes.undo(e.romFile);
    return showOutcome(e, number == 0 ? std::string("Niente da annullare.")
                               : stepText("Annullata", number, e.changes.size()));
}

PageUpdate redoStepCommand(Editor& e) {
    const std::size_t number = e.changes.redo(e.romFile);
    return showOutcome(e, number == 0 ? std::string("Niente da ripristinare.")
                               : stepText("Ripristinata", number, e.changes.size()));
}

} // namespace quibex
