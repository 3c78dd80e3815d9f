// text_format.h: the number texts used wherever the program writes numbers.
#pragma once

#include <cstdint>
#include <string>

#include "console/screen.h"

namespace quibex {

// The digits, preceded by a blank for zero and positive values and by "-"
// for negative ones.
std::string decimalText(std::int64_t value);
// Upper-case hexadecimal without leading zeros ("0" for zero); a negative
// value shows as its 64-bit two's complement.
std::string hexText(std::int64_t value);
// A number written directly to the screen: its decimal text and one blank.
void writeNumber(Screen& s, std::int64_t value);

} // namespace quibex
