// text_format.cpp: numbers written directly to the screen.
#include "console/text_format.h"

#include "text/numbers.h"

namespace quibex {

void writeNumber(Screen& s, std::int64_t value) {
    std::string text = decimalText(value);
    text.push_back(' ');
    writeText(s, text);
}

} // namespace quibex
