// program.h: the whole program behind main: command line, line mode,
// start-up, the editor run and its end.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/backend.h"
#include "shell/program_io.h"

namespace quibex {

// Makes the full-screen backend when the editor starts.
using BackendFactory = std::function<std::unique_ptr<Backend>()>;

// Runs the program for the arguments after the program name and returns
// the exit status.
int runProgram(const std::vector<std::string>& args, ProgramIo io,
               const BackendFactory& makeBackend);

// main: the standard streams, and the full screen from `makeBackend` (the
// terminal backend in the binary).
int runMain(int argc, char** argv, const BackendFactory& makeBackend);

} // namespace quibex
