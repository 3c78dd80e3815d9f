// help_text.h: what the help screens of the editor ("?" or F1) say, as
// data: sections of lines. The screens are laid out from it, so a key or a
// command that changes needs only its line changed here.
#pragma once

#include <string_view>
#include <vector>

namespace quibex {

struct HelpTextLine {
    enum class Kind {
        key,     // a key (or a table line, a command) and what it does
        more,    // what the key above does, continued in the text column
        text,    // a line of text from the left margin
        heading, // a heading inside the section
        blank,
    };
    Kind kind = Kind::blank;
    std::string_view key;  // kind key only
    std::string_view text; // code page 437
    int column = 0;        // key and more lines: the text column, when not the section's
};

struct HelpSection {
    std::string_view title;
    int textColumn = 0; // where the texts of key and more lines start (1-based)
    std::vector<HelpTextLine> lines;
};

// Every section, in the order the screens show them.
const std::vector<HelpSection>& helpSections();

} // namespace quibex
