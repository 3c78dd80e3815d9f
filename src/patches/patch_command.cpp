// patch_command.cpp: the P command's dialogue around the patch library.
#include "patches/patch_command.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include "base/errors.h"
#include "base/file_descriptor.h"
#include "base/replaced_file.h"
#include "patches/patch.h"
#include "patches/patch_bytes.h"
#include "patches/patch_files.h"
#include "view/page_update.h"

namespace quibex {
namespace {

std::string quoted(const std::string& name) {
    return "\"" + name + "\"";
}

// The page with a message on row 22 in yellow, over whatever an earlier one
// left there; the text cursor rests top-left.
PageUpdate withMessage(std::string text) {
    PageUpdate update = redrawWithMessage(PageUpdate::Message::cp437, std::move(text));
    update.restRow = 1;
    return update;
}

// A command's file error, below the answer, as D and I show theirs; a key
// goes back to the editor.
void showError(Editor& e, const CommandFileError& error) {
    Screen& s = e.screen();
    // A long message scrolls; the page draw blanks what it wrote below the page.
    const auto before = s.cells;
    if (s.cursorColumn != 1) lineEnd(s);
    setColour(s, lightRed, black);
    // File names stand in the message as the terminal gave them.
    writeUtf8(s, error.what());
    lineEnd(s);
    setColour(s, white, black);
    writeLine(s, "");
    writeLine(s, "Premi un qualsiasi tasto per tornare all'editor. . .");
    e.console.noteChangedRows(before);
    e.console.readKey();
}

FileBytes readRomFile(const std::string& name) {
    int error = 0;
    // O_NONBLOCK keeps the open from hanging on a name that is a FIFO with no writer.
    const FileDescriptor fd = FileDescriptor::open(name, O_RDONLY | O_NONBLOCK, error);
    if (!fd.isOpen()) throw CommandFileError(commandFileMessage(name, error));
    return readWholeFile(fd.get(), name);
}

// Makes the patch and puts it in place; returns its length.
std::size_t writePatch(Editor& e, const std::string& name) {
    const auto format = patchFormatForName(name);
    if (!format) {
        throw CommandFileError("Il nome " + quoted(name) +
                               " non finisce in .ips, .ips32 o .bps: nessuna patch scritta.");
    }
    if (isEditedFile(e, name)) {
        throw CommandFileError("Il file " + quoted(name) +
                               " e' la ROM in modifica: scegliere un altro nome.");
    }
    const FileBytes original = readRomFile(e.state.romFileName);
    const FileBytes modified = readWholeFile(e.romFile.fd(), e.romFile.name());
    std::vector<std::uint8_t> patch;
    try {
        patch = createPatch(*format, original.bytes(), modified.bytes());
    } catch (const PatchReachError& error) {
        // In the editor the way to IPS32 is the name.
        throw CommandFileError("Impossibile scrivere la patch " + quoted(name) +
                               ": I file differiscono all'offset " +
                               patch_detail::hexOffset(error.offset) +
                               ": una patch IPS arriva solo fino a 0xFFFFFF; usare un nome .ips32 "
                               "o .bps.");
    } catch (const PatchError& error) {
        throw CommandFileError("Impossibile scrivere la patch " + quoted(name) + ": " +
                               error.what());
    }
    ReplacedFile out;
    auto fail = [&name](int error) {
        if (error == ENODEV)
            throw CommandFileError("Il file " + quoted(name) + " non e' un file regolare.");
        throw CommandFileError(commandFileMessage(name, error));
    };
    if (const int error = out.open(name); error != 0) fail(error);
    const std::string_view bytes(reinterpret_cast<const char*>(patch.data()), patch.size());
    if (const int error = out.write(bytes); error != 0) fail(error);
    if (const int error = out.commit(); error != 0) fail(error);
    return patch.size();
}

} // namespace

PageUpdate patchCommand(Editor& e) {
    if (e.state.noBackup)
        return withMessage("Senza copia di lavoro non c'e' un originale per la patch.");
    Screen& s = e.screen();
    clearScreen(s);
    setColour(s, white, black);
    setPosition(s, 1, 1);
    const std::string name = e.console.lineInput("Nome della patch (.ips o .bps)?: ", true);
    try {
        const std::size_t length = writePatch(e, name);
        return withMessage("Patch scritta: " + std::to_string(length) + " byte.");
    } catch (const CommandFileError& error) {
        showError(e, error);
        return redrawPage();
    }
}

} // namespace quibex
