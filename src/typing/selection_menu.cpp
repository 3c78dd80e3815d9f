// selection_menu.cpp: items in light grey, the highlighted one in yellow.
// Up and Down wrap around the ends; when the list is longer than the rows
// between 2 and 24, the shown stretch follows the highlight. A left click
// (the left button going down while no button was held) on a shown item's
// row chooses that item at once.
#include "typing/selection_menu.h"

#include <algorithm>
#include <string>

#include "console/keys.h"

namespace quibex {
namespace {

constexpr int unitsPerRow = 8;

class Menu {
  public:
    Menu(Editor& e, const std::vector<MenuItem>& items, std::string_view heading)
        : e_(e), heading_(heading), count_(static_cast<int>(items.size())),
          shown_(std::min(count_, menuCapacity)) {
        labels_.reserve(items.size());
        for (const MenuItem& item : items)
            labels_.push_back(label(decodeText(item.encoding, item.text)));
    }

    int run() {
        drawAll();
        // The console reports a press only when a button goes down with
        // none held, so a button still held from the click that opened the
        // menu is not a new one.
        for (;;) {
            const auto event = e_.console.pollEvent();
            std::string key;
            if (event) {
                if (const auto* k = std::get_if<KeyEvent>(&*event)) key = k->key;
            }
            if (e_.state.mousePresent) {
                const int firstY = unitsPerRow * menuFirstRow - unitsPerRow;
                const int endY = unitsPerRow * lastShownRow();
                const auto press = e_.console.lastPress();
                if (press && press->buttons == 1 && press->y >= firstY && press->y < endY) {
                    // The item shown on the clicked row; the highlight is
                    // not redrawn, the choice is made at once.
                    highlighted_ = top_ + press->y / unitsPerRow - menuFirstRow + 1;
                    key = std::string(keys::enter);
                }
            }
            if (key.empty()) continue;
            if (key == keys::up) {
                move(highlighted_ <= 1 ? count_ : highlighted_ - 1);
            } else if (key == keys::down) {
                move(highlighted_ >= count_ ? 1 : highlighted_ + 1);
            } else if (key == keys::enter) {
                setColour(screen(), white);
                return highlighted_;
            } else if (key == keys::escape) {
                setColour(screen(), white);
                return menuChoiceCancelled;
            }
        }
    }

  private:
    Screen& screen() { return e_.screen(); }
    int rowOf(int item) const { return menuFirstRow + item - top_; }
    int lastShownRow() const { return menuFirstRow + shown_ - 1; }

    // A label fills at most the rest of its row, so it never runs into the
    // next item's row: it is cut by cells, and a wide character that would
    // cross column 80 is left out.
    static std::u32string label(std::u32string glyphs) {
        int cells = Screen::columns - menuColumn + 1;
        std::size_t kept = 0;
        for (; kept < glyphs.size(); ++kept) {
            const int width = glyphWidth(glyphs[kept]);
            if (width > cells) break;
            cells -= width;
        }
        glyphs.resize(kept);
        return glyphs;
    }

    // Grey leaves the text cursor after the label; the highlight leaves it
    // at column 1 of the row below (never scrolling the screen), where a
    // prompt after the menu stands.
    void drawItem(int item, bool highlight) {
        Screen& s = screen();
        setPosition(s, rowOf(item), menuColumn);
        setColour(s, highlight ? yellow : lightGrey);
        writeGlyphs(s, labels_[static_cast<std::size_t>(item - 1)]);
        if (highlight) setPosition(s, rowOf(item) + 1, 1);
    }

    void drawAll() {
        clearScreen(screen());
        if (!heading_.empty()) {
            setPosition(screen(), 1, 1);
            setColour(screen(), yellow);
            writeText(screen(), heading_);
        }
        for (int item = top_; item < top_ + shown_; ++item)
            drawItem(item, false);
        drawItem(highlighted_, true);
    }

    void move(int item) {
        const int oldTop = top_;
        if (item < top_)
            top_ = item;
        else if (item >= top_ + shown_)
            top_ = item - shown_ + 1;
        if (top_ != oldTop) {
            highlighted_ = item;
            drawAll();
            return;
        }
        drawItem(highlighted_, false);
        highlighted_ = item;
        drawItem(highlighted_, true);
    }

    Editor& e_;
    std::string_view heading_;
    std::vector<std::u32string> labels_;
    int count_, shown_;
    int top_ = 1; // the item shown on row 2
    int highlighted_ = 1;
};

} // namespace

int selectionMenu(Editor& e, const std::vector<MenuItem>& items, std::string_view heading) {
    return Menu(e, items, heading).run();
}

int rowBelowMenu(std::size_t count) {
    return menuFirstRow + static_cast<int>(std::min<std::size_t>(count, menuCapacity));
}

} // namespace quibex
