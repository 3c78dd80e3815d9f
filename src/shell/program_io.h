// program_io.h: the standard streams a run of the program works with, and
// what they are connected to.
#pragma once

#include <iosfwd>

namespace quibex {

struct ProgramIo {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    bool outIsTerminal = false; // colours in line mode
    bool errIsTerminal = false; // progress lines of the batch commands
};

} // namespace quibex
