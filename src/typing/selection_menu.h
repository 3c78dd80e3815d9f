// selection_menu.h: the full-screen list from which the D, I, J and T
// commands let the user pick one item with the arrow keys, Enter or a
// left click.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "editor/editor.h"
#include "text/encoding.h"

namespace quibex {

inline constexpr int menuChoiceCancelled = 999;
inline constexpr int menuFirstRow = 2, menuLastRow = 24, menuColumn = 10;
// Items shown at a time; longer lists scroll.
inline constexpr int menuCapacity = menuLastRow - menuFirstRow + 1;

// One item: the program's own text, or a text from a table file's lists
// in that file's encoding.
struct MenuItem {
    std::string text;
    TextEncoding encoding = TextEncoding::cp437;
};

// Shows the items from row 2, column 10, each decoded from its encoding,
// and returns the 1-based number of the chosen item, or 999 when the menu
// is left with Esc. `items` is not empty. Leaves white as the colour. A
// `heading` (code page 437) stands on row 1, in yellow, above the items.
int selectionMenu(Editor& e, const std::vector<MenuItem>& items, std::string_view heading = {});

// The screen row just below the last item a menu of `count` items shows.
int rowBelowMenu(std::size_t count);

} // namespace quibex
