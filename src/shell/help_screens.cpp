// help_screens.cpp: laying the help out on pages and showing them.
#include "shell/help_screens.h"

#include "console/keys.h"

namespace quibex {
namespace {

using Kind = HelpTextLine::Kind;

// Lays the help sections out on pages of fixed height and lets the user leaf through them over the
// editor's screen. The lines of a section are first grouped into blocks that should stay together,
// then the blocks are packed onto pages. Drawing depends on that step, because it fills in the
// text columns the drawing uses. The command saves the whole screen before the first page and puts
// it back on ESC, so the editor's page returns without being drawn again.
constexpr int firstLineRow = 3;
constexpr int keyColumn = 2;

// Lines that belong on one page: a key with its continuation, a paragraph,
// a heading with the block after it, or a blank line.
std::vector<std::vector<HelpTextLine>> blocksOf(const HelpSection& section) {
    std::vector<std::vector<HelpTextLine>> blocks;
    bool joinNext = false;
    Kind previous = Kind::blank;
    for (HelpTextLine line : section.lines) {
        // Column 0 means "not given" and takes the section's column. Text and heading lines are
        // left alone, as they are drawn at keyColumn.
        if ((line.kind == Kind::key || line.kind == Kind::more) && line.column == 0)
            line.column = section.textColumn;
        // A heading pulls in just the line after it; more lines join only if they are
        // continuations or text following text. The empty check keeps back() valid when a section
        // opens with a continuation.
        const bool continues =
            !blocks.empty() && (joinNext || line.kind == Kind::more ||
                                (line.kind == Kind::text && previous == Kind::text));
        if (continues)
            blocks.back().push_back(line);
        else
            blocks.push_back({line});
        joinNext = line.kind == Kind::heading;
        previous = line.kind;
    }
    return blocks;
}

void writeAt(Screen& s, int row, int column, TextColour colour, std::string_view text) {
    setPosition(s, row, column);
    setColour(s, colour, black);
    writeText(s, text);
}

} // namespace

std::vector<HelpPage> helpPages(const std::vector<HelpSection>& sections) {
    std::vector<HelpPage> pages;
    for (const HelpSection& section : sections) {
        HelpPage page{std::string(section.title), {}};
        auto turnPage = [&] {
            pages.push_back(std::move(page));
            // Built from the section's title, not the page's, so a third page does not read
            // "(segue) (segue)".
            page = HelpPage{std::string(section.title) + " (segue)", {}};
        };
        for (const std::vector<HelpTextLine>& block : blocksOf(section)) {
            const bool isBlank = block.front().kind == Kind::blank;
            // With 20 lines on the page, a block of 2 would make 22, over the 21 rows, so it opens
            // the next page. An empty page is not turned, or a block longer than a page would
            // leave an empty one behind.
            if (page.lines.size() + block.size() > static_cast<std::size_t>(helpPageRows) &&
                !page.lines.empty())
                turnPage();
            // Tested after the turn, so a blank line that no longer fits is dropped instead of
            // opening the new page.
            if (isBlank && page.lines.empty()) continue;
            for (const HelpTextLine& line : block) {
                // Only a block longer than a whole page is cut.
                if (page.lines.size() == static_cast<std::size_t>(helpPageRows)) turnPage();
                page.lines.push_back(line);
            }
        }
        pages.push_back(std::move(page));
    }
    return pages;
}

void drawHelpPage(Screen& s, const std::vector<HelpPage>& pages, std::size_t index) {
    // at() throws std::out_of_range for a bad index, before anything on the screen has changed.
    const HelpPage& page = pages.at(index);
    resetScrollingRegion(s);
    setColour(s, lightGrey, black);
    clearScreen(s);
    writeAt(s, 1, keyColumn, white, "QuibexR - Aiuto: " + page.title);
    const std::string number =
        "Pagina " + std::to_string(index + 1) + " di " + std::to_string(pages.size());
    // Right-aligned by its own length: "Pagina 1 di 13" has 14 characters and starts 14 columns
    // before Screen::columns.
    writeAt(s, 1, Screen::columns - static_cast<int>(number.size()), lightGrey, number);
    int row = firstLineRow;
    for (const HelpTextLine& line : page.lines) {
        switch (line.kind) {
        case Kind::key:
            writeAt(s, row, keyColumn, yellow, line.key);
            if (!line.text.empty()) writeAt(s, row, line.column, lightGrey, line.text);
            break;
        case Kind::more:
            writeAt(s, row, line.column, lightGrey, line.text);
            break;
        case Kind::text:
            writeAt(s, row, keyColumn, lightGrey, line.text);
            break;
        case Kind::heading:
            writeAt(s, row, keyColumn, white, line.text);
            break;
        case Kind::blank:
            break;
        }
        ++row;
    }
    // The foot of the screen, as the menu bar: keys in yellow.
    setPosition(s, Screen::rows, keyColumn);
    for (const auto& [text, colour] : {std::pair<std::string_view, TextColour>{"PgUp", yellow},
                                       {" = pagina precedente   ", white},
                                       {"PgDn", yellow},
                                       {" = pagina seguente   ", white},
                                       {"ESC", yellow},
                                       {" = torna all'editor", white}}) {
        setColour(s, colour, black);
        writeText(s, text);
    }
}

PageUpdate helpCommand(Editor& e) {
    Screen& s = e.screen();
    // What the page draw does not draw from the state (a message under the
    // page, the text cursor, the colours of blank cells) comes back from here.
    const Screen before = s;
    const std::vector<HelpPage> pages = helpPages();
    std::size_t shown = 0;
    drawHelpPage(s, pages, shown);
    for (;;) {
        const std::string key = e.console.readKey();
        if (key == keys::escape) break;
        std::size_t next = shown;
        if (key == keys::pageDown && shown + 1 < pages.size()) ++next;
        if (key == keys::pageUp && shown > 0) --next;
        // Other keys, and paging past either end, leave the screen undrawn.
        if (next == shown) continue;
        shown = next;
        drawHelpPage(s, pages, shown);
    }
    // Copying the saved screen back also brings back its old generation. The current number is
    // kept and raised by one, so the counter goes on from the help pages instead of falling back.
    const std::uint64_t generation = s.generation;
    s = before;
    s.generation = generation + 1;
    return {.redraw = true, .keepTextCursor = true};
}

} // namespace quibex
