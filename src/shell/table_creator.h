// table_creator.h: writes a starter table file of the 26 capital and the
// 26 small letters from the byte values of "A" and "a".
#pragma once

#include <istream>
#include <ostream>

namespace quibex {

// Asks on `out` for the file name and the two hex values, reading each
// answer as a line of `in`, and writes the table file. A file it cannot
// create is reported on `err` and gives 1; otherwise the result is 0.
// `colour` lets the closing line be drawn in white.
int createBasicTable(std::istream& in, std::ostream& out, std::ostream& err, bool colour);

} // namespace quibex
