// help_screens.h: the help of the editor on full screens, paged with PgUp
// and PgDn; ESC gives the page back as it was.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "console/screen.h"
#include "editor/editor.h"
#include "shell/help_text.h"
#include "view/page_update.h"

namespace quibex {

// Lines of help a screen holds (rows 3 to 23).
inline constexpr int helpPageRows = 21;

struct HelpPage {
    std::string title;
    std::vector<HelpTextLine> lines; // every text column filled in
};

// The sections laid out on pages. A section starts a page of its own and
// goes on over as many as it needs; a key stays on one page with the lines
// that continue it, a heading with what follows it, and a page never
// starts with a blank line.
std::vector<HelpPage> helpPages(const std::vector<HelpSection>& sections = helpSections());

// Draws page `index` (0-based) of `pages` over the whole screen.
void drawHelpPage(Screen& s, const std::vector<HelpPage>& pages, std::size_t index);

// "?" and F1: the help from its first page until ESC.
PageUpdate helpCommand(Editor& e);

} // namespace quibex
