// program.cpp: the program behind main (filled in as start-up lands).
#include "shell/program.h"

#include <iostream>

namespace quibex {

int runProgram(const std::vector<std::string>&, ProgramIo io, const BackendFactory&) {
    io.err << "QuibexR: avvio non ancora disponibile\n";
    return 1;
}

int runMain(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return runProgram(args, ProgramIo{std::cin, std::cout, std::cerr, false}, nullptr);
}

} // namespace quibex
