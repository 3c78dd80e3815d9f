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

#include "console/text_format.h"
#include "scripts/script_commands.h"
#include "scripts/selection_menu.h"
#include "shell/fatal_error.h"
#include "shell/movement.h"

namespace quibex {
namespace {

// Appends the whole of `bytes` or nothing: a write that fails part-way (a
// full disk) is cut off again, so no half line is left for the next
// bookmark to run into.
void appendToFile(const std::string& name, std::string_view bytes) {
    auto fail = [&name](int errnoValue) {
        throw CommandFileError(commandFileMessage(name, errnoValue));
    };
    const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) fail(errno);
    struct stat before {};
    if (::fstat(fd, &before) != 0) {
        const int e = errno;
        ::close(fd);
        fail(e);
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            if (S_ISREG(before.st_mode)) ::ftruncate(fd, before.st_size);
            ::close(fd);
            fail(e);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && errno != EINTR) fail(errno);
}

} // namespace

std::string bookmarkLine(FileOffset offset, std::string_view description) {
    std::string line = "\r\n(" + hexText(offset) + "h)";
    line += description;
    line += "\r\n";
    return line;
}

void positionListCommand(Editor& e) {
    EditorState& st = e.state;
    auto& positions = e.tables.positions;
    clearScreen(e.screen());
    std::vector<std::string> items{"Posizione Manuale"};
    for (const PositionEntry& entry : positions)
        items.push_back(entry.description);
    items.emplace_back("Aggiungere Posizione");
    const int addItem = static_cast<int>(items.size());

    st.menuChoice = selectionMenu(e, items);
    if (st.menuChoice == menuChoiceCancelled) return;
    if (st.menuChoice == addItem) {
        // The prompt stands where the menu left the text cursor, below the
        // item highlighted last.
        const std::string description = e.console.lineInput("Descrizione?");
        const FileOffset offset = toOffset(cursorPosition(st));
        try {
            appendToFile(st.primaryTableName, bookmarkLine(offset, description));
        } catch (const CommandFileError& error) {
            showCommandFileError(e, error);
            return;
        }
        positions.push_back(PositionEntry{offset, description});
    } else if (st.menuChoice == 1) {
        goToPosition(e, rowBelowMenu(items.size()));
    } else {
        st.pageTop = positions[static_cast<std::size_t>(st.menuChoice - 2)].offset + 1;
    }
    st.cursorRow = 1;
    st.cursorColumn = 1;
}

} // namespace quibex
