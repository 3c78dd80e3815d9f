// golden.cpp: the golden screen files.
#include "support/golden.h"

#include <cstdlib>
#include <sstream>
#include <vector>

#include "support/test_support.h"

namespace quibex::test {
namespace {

// Only the exact value "1" turns recording on; unset, empty or "true" leaves matchesGolden()
// comparing.
bool updating() {
    const char* v = std::getenv("QUIBEX_UPDATE_GOLDENS");
    return v != nullptr && std::string_view(v) == "1";
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // getline drops the newline and yields no extra entry after a final one, so "a\n" and "a" give
    // the same list.
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Where line `index` (0-based) of a golden file stands, for the report.
std::string lineName(std::size_t index) {
    // With 25 rows, indexes 0-24 are text, 25 the cursor line, 26 a header, 27-51 foreground, 52 a
    // header and 53-77 background. Index 53 gives 53 - 50 - 2 = background row 1.
    const auto rows = static_cast<std::size_t>(Screen::rows);
    if (index < rows) return "text row " + std::to_string(index + 1);
    if (index == rows) return "cursor line";
    if (index == rows + 1) return "the \"foreground\" header";
    if (index < 2 * rows + 2) return "foreground row " + std::to_string(index - rows - 1);
    if (index == 2 * rows + 2) return "the \"background\" header";
    if (index < 3 * rows + 3) return "background row " + std::to_string(index - 2 * rows - 2);
    return "line " + std::to_string(index + 1) + " (past the background rows)";
}

} // namespace

std::string goldenText(const Screen& s) {
    std::string out = screenText(s);
    out += "cursor " + std::to_string(s.cursorRow) + " " + std::to_string(s.cursorColumn) + "\n";
    out += "foreground\n";
    for (int r = 1; r <= Screen::rows; ++r)
        out += foregroundRow(s, r) + "\n";
    out += "background\n";
    for (int r = 1; r <= Screen::rows; ++r)
        out += backgroundRow(s, r) + "\n";
    return out;
}

std::string goldenPath(std::string_view name) {
    return std::string(QUIBEX_SOURCE_DIR) + "/tests/data/" + std::string(name) + ".txt";
}

::testing::AssertionResult matchesGolden(const Screen& s, std::string_view name) {
    const std::string path = goldenPath(name);
    const std::string actual = goldenText(s);
    if (updating()) {
        // A golden that already matches is not rewritten; in either case the test succeeds without
        // a comparison.
        if (readFile(path) != actual) writeFile(path, actual);
        return ::testing::AssertionSuccess() << "golden " << path << " written";
    }
    const std::string expected = readFile(path);
    // goldenText() always holds at least the cursor line and headers, so an empty text can't be a
    // recorded golden.
    if (expected.empty()) {
        return ::testing::AssertionFailure()
               << "no golden " << path << "; QUIBEX_UPDATE_GOLDENS=1 records it. The screen:\n"
               << actual;
    }
    if (actual == expected) return ::testing::AssertionSuccess();
    const std::vector<std::string> got = lines(actual), want = lines(expected);
    for (std::size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
        // The loop runs to the longer list, so a line that only one side has is reported against
        // this placeholder.
        const std::string g = i < got.size() ? got[i] : "(missing)";
        const std::string w = i < want.size() ? want[i] : "(missing)";
        if (g == w) continue;
        return ::testing::AssertionFailure()
               << "screen differs from " << path << " first at " << lineName(i) << "\n  got:  " << g
               << "\n  want: " << w << "\nThe whole screen:\n"
               << actual;
    }
    // Reached when the texts differ but their split lines don't, as when only one of them ends in
    // a newline.
    return ::testing::AssertionFailure() << "screen differs from " << path << " in its line ends";
}

} // namespace quibex::test
