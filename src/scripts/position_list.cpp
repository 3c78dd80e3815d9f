// position_list.cpp: the J menu. Its first item asks for a position, the
// last stores a bookmark; a new bookmark goes to the end of the primary
// table file, where the loader finds it at the next start, and into the
// list in memory, so the next J shows it at once.
#include "scripts/position_list.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/errors.h"
#include "base/file_descriptor.h"
#include "navigation/movement.h"
#include "scripts/script_commands.h"
#include "typing/selection_menu.h"
#include "text/numbers.h"
#include "text/utf8.h"

namespace quibex {
namespace {

// Appends the whole of `bytes` or nothing: a write that fails part-way (a
// full disk) is cut off again, so no half line is left for the next
// bookmark to run into.
void appendToFile(const std::string& name, std::string_view bytes) {
    auto fail = [&name](int errnoValue) {
        throw CommandFileError(commandFileMessage(name, errnoValue));
    };
    int error = 0;
    FileDescriptor fd = FileDescriptor::open(name, O_WRONLY | O_APPEND, error);
    if (!fd.isOpen()) fail(error);
    struct stat before {};
    if (::fstat(fd.get(), &before) != 0) fail(errno);
    if (const int e = writeAll(fd.get(), asBytes(bytes)); e != 0) {
        if (S_ISREG(before.st_mode)) ::ftruncate(fd.get(), before.st_size);
        fail(e);
    }
    if (const int e = fd.close(); e != 0) fail(e);
}

// The table that the primary file was loaded into: the active one until
// Tab makes the other active.
const CharTable& primaryTable(const TableSet& t) {
    return t.activeTableNumber == 1 ? t.active : t.inactive;
}

// The description of a new bookmark, in the encoding of the table file it
// goes into. A cp437 table reads it as any answer is read; in another
// encoding each character is taken as typed and written in its form there,
// and a character that has none is left out.
std::string askDescription(Editor& e, TextEncoding encoding) {
    if (encoding == TextEncoding::cp437) return e.console.lineInput("Descrizione?");
    const std::string typed = e.console.lineInput("Descrizione?", true);
    std::string description;
    for (std::size_t i = 0; i < typed.size();) {
        const std::size_t length = decodeUtf8(typed, i).length;
        if (const auto encoded =
                encodeUtf8Text(encoding, std::string_view(typed).substr(i, length)))
            description += *encoded;
        i += length;
    }
    return description;
}

} // namespace

std::string bookmarkLine(FileOffset offset, std::string_view description) {
    std::string line = "\r\n(" + hexText(offset) + "h)";
    line += description;
    line += "\r\n";
    return line;
}

PageUpdate positionListCommand(Editor& e) {
    EditorState& st = e.state;
    auto& positions = e.tables.positions;
    clearScreen(e.screen());
    std::vector<MenuItem> items{{"Posizione Manuale"}};
    for (const PositionEntry& entry : positions)
        items.push_back({entry.description, entry.encoding});
    items.push_back({"Aggiungere Posizione"});
    const int addItem = static_cast<int>(items.size());

    const int choice = selectionMenu(e, items);
    if (choice == menuChoiceCancelled) return redrawPage();
    if (choice == addItem) {
        // The prompt stands where the menu left the text cursor, below the
        // item highlighted last.
        const CharTable& primary = primaryTable(e.tables);
        const std::string description = askDescription(e, primary.encoding);
        const FileOffset offset = toOffset(cursorPosition(st));
        try {
            // The line takes the file's own form: UTF-16 in its byte order.
            const auto line = toFileForm(primary.fileForm, bookmarkLine(offset, description));
            if (!line) {
                throw CommandFileError("La descrizione non si puo' scrivere nella tabella \"" +
                                       st.primaryTableName + "\".");
            }
            appendToFile(st.primaryTableName, *line);
        } catch (const CommandFileError& error) {
            showCommandFileError(e, error);
            return redrawPage();
        }
        positions.push_back(PositionEntry{offset, description, primary.encoding});
    } else if (choice == 1) {
        goToPosition(e, rowBelowMenu(items.size()));
    } else {
        st.pageTop = positions[static_cast<std::size_t>(choice - 2)].offset + 1;
    }
    st.cursorRow = 1;
    st.cursorColumn = 1;
    return redrawPage();
}

} // namespace quibex
