// command_line.h: reading the arguments and the help screen.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tables/table_options.h"

namespace quibex {

enum class ProgramMode { Editor, Help, TableCreator, BadSwitch, EmptyName };

struct CommandLine {
    ProgramMode mode = ProgramMode::Editor;
    std::string romFileName, primaryTableName, secondaryTableName;
    bool noBackup = false;
    TableOptions tables;          // --codifica=, --formato=, --compatto
    std::optional<std::string> projectFile; // --progetto=FILE
    std::string badSwitch;        // the refused argument
    std::string badSwitchMessage; // why, when it is a known switch with a wrong value
};

// Switches are whole arguments compared without regard to case: "-?", "-h"
// and "--help" show the help, "-t" runs the table creator, "-noback" edits
// without a working copy, "--codifica=NOME" reads every table file in that
// encoding (cp437, utf-8 or utf8, shift-jis or sjis, in any case),
// "--formato=classico|moderno" in that format, "--compatto" inserts scripts
// with the fewest bytes, "--progetto=FILE" names the project file of the
// pointer tables. After "--" every argument is a name. Names keep
// their letter case; the first three are the ROM, the primary and the
// secondary table. An empty argument names no file and is refused (it would
// shift the names after it).
CommandLine parseCommandLine(const std::vector<std::string>& args);

extern const char* const usageLine;

// The 24 lines of the help screen; coloured with terminal escapes when
// `colour`.
void printHelp(std::ostream& out, bool colour);

} // namespace quibex
