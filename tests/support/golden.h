// golden.h: whole screens kept as text files under tests/data/, compared
// cell by cell: glyphs, text cursor, foreground and background colours.
//
// A golden file holds, in this order:
//   the 25 rows as UTF-8 text, each ended with "|" so trailing blanks show;
//   "cursor R C": the text cursor's row and column (column 81: after 80);
//   "foreground" and its 25 rows, one hex digit per cell (0-F);
//   "background" and its 25 rows, one hex digit per cell (0-7).
//
// With QUIBEX_UPDATE_GOLDENS=1 in the environment, a compare writes the
// screen it was given as the new golden instead; read every rewritten file
// (git diff) before committing it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "console/screen.h"

namespace quibex::test {

// The screen in the golden file format.
std::string goldenText(const Screen& s);

// tests/data/NAME.txt in the source tree.
std::string goldenPath(std::string_view name);

// Success when the screen equals tests/data/NAME.txt; otherwise names the
// first differing line (section and row) with both versions of it.
::testing::AssertionResult matchesGolden(const Screen& s, std::string_view name);

} // namespace quibex::test
