// movement.cpp: the navigation keys change pageTop or the cursor and have
// the page drawn again. pageTop keeps whatever alignment it has: only the
// page draw's clamps limit it.
#include "navigation/movement.h"

namespace quibex {
namespace {

constexpr int pageStep = 288;
constexpr int rowStep = 16;
constexpr int lastRow = 18;

// A move inside the page draws the page like any other change; the text
// cursor then rests at column 1 below `row`, where the repaint of the two
// rows concerned always left it.
PageUpdate drawAfterMove(int row) {
    return {.redraw = true, .restRow = row + 1};
}

} // namespace

PageUpdate editorEntry(Editor& e) {
    clearScreen(e.screen());
    e.state.fileLength = e.romFile.length();
    e.state.pageTop = 1;
    return redrawPage();
}

PageUpdate previousPage(Editor& e) {
    e.state.pageTop -= pageStep;
    return redrawPage();
}

PageUpdate nextPage(Editor& e) {
    e.state.pageTop += pageStep;
    return redrawPage();
}

PageUpdate firstPage(Editor& e) {
    e.state.pageTop = 1;
    return redrawPage();
}

PageUpdate lastBytePage(Editor& e) {
    e.state.pageTop = e.romFile.length();
    return redrawPage();
}

// Vertical moves rest below the row the cursor left, horizontal ones below
// the cursor's row.
PageUpdate cursorUp(Editor& e) {
    EditorState& st = e.state;
    if (st.cursorRow > 1) {
        --st.cursorRow;
        return drawAfterMove(st.cursorRow + 1);
    } else {
        st.pageTop -= rowStep;
        return redrawPage();
    }
}

PageUpdate cursorDown(Editor& e) {
    EditorState& st = e.state;
    if (st.cursorRow < lastRow) {
        ++st.cursorRow;
        return drawAfterMove(st.cursorRow - 1);
    } else {
        st.pageTop += rowStep;
        return redrawPage();
    }
}

PageUpdate cursorLeft(Editor& e) {
    EditorState& st = e.state;
    if (st.cursorColumn > 1) {
        --st.cursorColumn;
        return drawAfterMove(st.cursorRow);
    } else if (st.cursorRow > 1) {
        st.cursorColumn = 16;
        return cursorUp(e);
    } else {
        st.cursorColumn = 16;
        st.pageTop -= rowStep;
        return redrawPage();
    }
}

PageUpdate cursorRight(Editor& e) {
    EditorState& st = e.state;
    if (st.cursorColumn < 16) {
        ++st.cursorColumn;
        return drawAfterMove(st.cursorRow);
    } else {
        st.cursorColumn = 1;
        return cursorDown(e);
    }
}

PageUpdate moveCursorTo(Editor& e, int row, int column) {
    e.state.cursorRow = row;
    e.state.cursorColumn = column;
    return drawAfterMove(row);
}

FilePosition positionFromAnswer(std::string_view answer, std::int64_t fileLength) {
    if (!answer.empty() && (answer.back() == 'H' || answer.back() == 'h')) {
        const std::int64_t value = hexValue(answer.substr(0, answer.size() - 1));
        return value > fileLength ? fileLength : value + 1;
    }
    const std::int64_t value = decimalValue(answer);
    return value >= numberLimit ? numberLimit : value + 1;
}

void goToPosition(Editor& e, int row) {
    setPosition(e.screen(), row, 1);
    const std::string answer = e.console.lineInput("Posizione?");
    e.state.pageTop = positionFromAnswer(answer, e.romFile.length());
}

} // namespace quibex
