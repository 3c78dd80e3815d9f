// text_format.h: numbers written directly to the screen.
#pragma once

#include <cstdint>

#include "console/screen.h"

namespace quibex {

// A number written directly to the screen: its decimal text and one blank.
void writeNumber(Screen& s, std::int64_t value);

} // namespace quibex
