// batch_commands.h: the batch commands, for build scripts. `quibexr` with a
// command word as its first argument (estrai, inserisci, cerca, gcs, patch,
// tabella) runs that command in line mode and never opens the full screen;
// `quibexr --version` prints the version. Each command calls the same core
// as the editor command it stands for.
//
// Exit statuses: 0 done (cerca: found; gcs: both checksums right), 1 an
// error named on standard error (cerca: nothing found; gcs: a wrong
// checksum), 2 a wrong command line (the message and the command's usage
// line on standard error).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/program_io.h"

namespace quibex {

// The words that start a batch command when they come first.
bool isBatchCommandWord(std::string_view word);

// What the man page and the help describe of each command: its word, its
// usage line (one line per form, each starting "Sintassi: " or blanks) and
// the options its parser takes ("--voce", "-o"; --help aside), in the
// order of the program's command table.
struct BatchCommandDescription {
    std::string word;
    std::string usage;
    std::vector<std::string> options;
};
std::vector<BatchCommandDescription> batchCommandDescriptions();

// Runs the batch command that `args` starts with, or "--version", and
// returns its exit status; nothing when the arguments are the editor's.
std::optional<int> runBatchCommand(const std::vector<std::string>& args, ProgramIo& io);

// "quibexr" and the version from the build, as --version prints it.
std::string versionLine();

} // namespace quibex
