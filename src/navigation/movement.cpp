// movement.cpp: the navigation keys change pageTop or the cursor and draw
// the page. pageTop keeps whatever alignment it has: only the page draw's
// clamps limit it.
#include "navigation/movement.h"

#include "view/page_draw.h"

namespace quibex {
namespace {

constexpr int pageStep = 288;
constexpr int rowStep = 16;
constexpr int lastRow = 18;

// A move inside the page draws the page like any other change; the text
// cursor then rests at column 1 below `row`, where the repaint of the two
// rows concerned always left it.
void drawAfterMove(Editor& e, int row) {
    pageDraw(e);
    setPosition(e.screen(), row + 1, 1);
}

} // namespace

void editorEntry(Editor& e) {
    clearScreen(e.screen());
    e.state.fileLength = e.romFile.length();
    e.state.pageTop = 1;
    pageDraw(e);
}

void previousPage(Editor& e) {
    e.state.pageTop -= pageStep;
    pageDraw(e);
}

void nextPage(Editor& e) {
    e.state.pageTop += pageStep;
    pageDraw(e);
}

void firstPage(Editor& e) {
    e.state.pageTop = 1;
    pageDraw(e);
}

void lastBytePage(Editor& e) {
    e.state.pageTop = e.romFile.length();
    pageDraw(e);
}

// Vertical moves rest below the row the cursor left, horizontal ones below
// the cursor's row.
void cursorUp(Editor& e) {
    EditorState& st = e.state;
    if (st.cursorRow > 1) {
        --st.cursorRow;
        drawAfterMove(e, st.cursorRow + 1);
    } else {
        st.pageTop -= rowStep;
        pageDraw(e);
    }
}

void cursorDown(Editor& e) {
    EditorState& st = e.state;
    if (st.cursorRow < lastRow) {
        ++st.cursorRow;
        drawAfterMove(e, st.cursorRow - 1);
    } else {
        st.pageTop += rowStep;
        pageDraw(e);
    }
}

void cursorLeft(Editor& e) {
    EditorState& st = e.state;
    if (st.cursorColumn > 1) {
        --st.cursorColumn;
        drawAfterMove(e, st.cursorRow);
    } else if (st.cursorRow > 1) {
        st.cursorColumn = 16;
        cursorUp(e);
    } else {
        st.cursorColumn = 16;
        st.pageTop -= rowStep;
        pageDraw(e);
    }
}

void cursorRight(Editor& e) {
    EditorState& st = e.state;
    if (st.cursorColumn < 16) {
        ++st.cursorColumn;
        drawAfterMove(e, st.cursorRow);
    } else {
        st.cursorColumn = 1;
        cursorDown(e);
    }
}

void moveCursorTo(Editor& e, int row, int column) {
    e.state.cursorRow = row;
    e.state.cursorColumn = column;
    drawAfterMove(e, row);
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
