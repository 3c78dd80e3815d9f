// movement.cpp: cursor moves repaint just the two rows concerned; moves
// that change pageTop repaint the page. pageTop keeps whatever alignment
// it has: only the page draw's clamps limit it.
#include "navigation/movement.h"

#include "view/page_draw.h"

namespace quibex {
namespace {

constexpr int pageStep = 288;
constexpr int rowStep = 16;

void redrawPage(Editor& e) {
    e.state.drawPosition = e.state.pageTop;
    pageDraw(e);
}

FilePosition rowPosition(const EditorState& st) {
    return st.pageTop + (st.cursorRow - 1) * rowStep;
}

// Paints the cursor's row with the highlight.
void paintCursorRow(Editor& e) {
    EditorState& st = e.state;
    st.drawPosition = rowPosition(st);
    setPosition(e.screen(), st.cursorRow, 1);
    st.rowDrawMode = 1;
    rowRedraw(e);
}

} // namespace

void editorEntry(Editor& e) {
    EditorState& st = e.state;
    clearScreen(e.screen());
    st.fileLength = e.romFile.length();
    st.pageTop = 1;
    st.drawPosition = st.pageTop;
    pageDraw(e);
}

void previousPage(Editor& e) {
    e.state.pageTop -= pageStep;
    redrawPage(e);
}

void nextPage(Editor& e) {
    e.state.pageTop += pageStep;
    redrawPage(e);
}

void firstPage(Editor& e) {
    e.state.pageTop = 1;
    redrawPage(e);
}

void lastBytePage(Editor& e) {
    e.state.pageTop = e.romFile.length();
    redrawPage(e);
}

void cursorUp(Editor& e) {
    EditorState& st = e.state;
    if (st.cursorRow > 1) {
        --st.cursorRow;
        paintCursorRow(e);
        // The first redraw left drawPosition and the text cursor on the
        // row the cursor left.
        st.rowDrawMode = -1;
        rowRedraw(e);
        st.rowDrawMode = 0;
    } else {
        st.pageTop -= rowStep;
        redrawPage(e);
    }
}

void cursorDown(Editor& e) {
    EditorState& st = e.state;
    if (st.cursorRow < 18) {
        ++st.cursorRow;
        paintCursorRow(e);
        st.drawPosition -= 2 * rowStep;
        setPosition(e.screen(), st.cursorRow - 1, 1);
        st.rowDrawMode = 2;
        rowRedraw(e);
        st.rowDrawMode = 0;
    } else {
        st.pageTop += rowStep;
        redrawPage(e);
    }
}

void cursorLeft(Editor& e) {
    EditorState& st = e.state;
    if (st.cursorColumn > 1) {
        --st.cursorColumn;
        paintCursorRow(e);
        st.rowDrawMode = 0;
    } else if (st.cursorRow > 1) {
        st.cursorColumn = 16;
        cursorUp(e);
    } else {
        st.cursorColumn = 16;
        st.pageTop -= rowStep;
        redrawPage(e);
    }
}

void cursorRight(Editor& e) {
    EditorState& st = e.state;
    if (st.cursorColumn < 16) {
        ++st.cursorColumn;
        paintCursorRow(e);
        st.rowDrawMode = 0;
    } else {
        st.cursorColumn = 1;
        cursorDown(e);
    }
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
