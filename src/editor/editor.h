// editor.h: the editor's one state record and the context object that the
// commands take: state, tables, console, the open working file and the
// journal of its changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/rom_file.h"
#include "console/console.h"
#include "editor/change_journal.h"
#include "editor/entry_slots.h"
#include "pointers/project.h"
#include "tables/char_table.h"
#include "text/numbers.h"

namespace quibex {

struct EditorState {
    std::string romFileName;
    std::string primaryTableName, secondaryTableName; // secondary empty when none
    bool noBackup = false;                            // edits go straight into the ROM file; no U
    std::int64_t fileLength = 0; // length of romFile, taken at the editor entry
    FilePosition pageTop = 1;    // first byte of the page (row 1, column 1)
    int cursorColumn = 8;        // 1-16
    int cursorRow = 10;          // 1-18

    bool selectionActive = false; // after the first Space
    FilePosition selectionStart = 0, selectionEnd = 0;
    bool extractionRangePending = false, insertionRangePending = false;
    FilePosition extractionStart = 0, insertionStart = 0;

    bool mousePresent = false;
    int mouseX = 0, mouseY = 0; // driver units, 8 per cell

    std::string key;           // the key being dispatched
    bool keyFromMouse = false; // key holds a page click code, not a typed character

    std::vector<std::uint8_t> searchBytes;
    bool sixteenBitSearch = false;
    FilePosition findPosition = 1;
    bool suggestMode = false;

    bool quitRequested = false; // set by exit; the main loop returns
};

// The cursor's 1-based file position.
inline FilePosition cursorPosition(const EditorState& s) {
    return s.pageTop + (s.cursorRow - 1) * 16 + (s.cursorColumn - 1);
}

struct Editor;

// True when `name` stands for the file being edited or the ROM file itself,
// by any path or link: a command that writes a file of that name would
// destroy the edits or the original.
bool isEditedFile(const Editor& e, const std::string& name);

struct Editor {
    EditorState state;
    TableSet tables;
    Console& console;
    RomFile romFile;
    ChangeJournal changes; // every write into romFile, for Z and Y
    // The pointer tables of the ROM's project file; none without one (or
    // with errors in it).
    std::optional<Project> project;
    EntryEngine entry;

    explicit Editor(Console& c) : console(c) {}
    Screen& screen() { return console.screen(); }
};

// Every change a command makes to romFile goes through here: it writes the
// bytes, records them as one step for Z and Y, and keeps fileLength up with
// a write past the end.
void writeChange(Editor& e, FilePosition position, std::span<const std::uint8_t> bytes);
// Several writes that Z and Y take back and make again as one step.
void writeChanges(Editor& e, const std::vector<PlannedWrite>& writes);

} // namespace quibex
