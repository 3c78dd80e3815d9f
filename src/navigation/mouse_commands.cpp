// mouse_commands.cpp: the click zones in mouse driver units (8 per cell).
// The zones are fixed and do not follow the label widths exactly.
#include "navigation/mouse_commands.h"

#include "navigation/movement.h"

namespace quibex {
namespace {

// Turns mouse presses into the keys that the editor dispatches, and a clicked place into a cursor
// move. mousePoll stores the mouse position in the editor state and sets the key; mouseMove later
// works out row and column from that stored position, so mousePoll must run first.
struct Zone {
    int y;
    int fromX, toX; // fromX <= x < toX
    char key;
};

// Neighbouring zones share a bound without overlapping: at y 152, x 72 gives S and x 73 a space.
constexpr Zone zones[] = {
    {152, 0, 73, 'S'},    {152, 73, 336, ' '},  {152, 336, 504, 'R'},
    {152, 504, 608, 'U'}, {160, 0, 144, 'D'},   {160, 144, 312, 'I'},
    {160, 312, 464, 'J'}, {160, 464, 608, 'F'}, {184, 536, 1 << 30, 'Q'},
};

bool inPageArea(int x, int y) {
    return y <= 136 && x > 272 && x < 408;
}

void setMouseKey(EditorState& st, std::string key, bool fromPage) {
    st.key = std::move(key);
    st.keyFromMouse = fromPage;
}

} // namespace

void mousePoll(Editor& e) {
    EditorState& st = e.state;
    const MouseState m = e.console.mouseRead();
    st.mouseX = m.x;
    st.mouseY = m.y;
    const auto press = e.console.lastPress();
    // Without a new press the position is still updated, but the key stays as it was.
    if (!press) return;
    if (press->buttons == 1) {
        for (const Zone& z : zones) {
            if (st.mouseY == z.y && st.mouseX >= z.fromX && st.mouseX < z.toX) {
                setMouseKey(st, std::string(1, z.key), false);
            }
        }
        if (inPageArea(st.mouseX, st.mouseY)) setMouseKey(st, std::string(1, leftClickCode), true);
    } else if (press->buttons == 2 && inPageArea(st.mouseX, st.mouseY)) {
        setMouseKey(st, std::string(1, rightClickCode), true);
    }
}

PageUpdate mouseMove(Editor& e) {
    const EditorState& st = e.state;
    // For example, x 280 and y 136 give row 18, column 1.
    return moveCursorTo(e, st.mouseY / 8 + 1, st.mouseX / 8 - 34);
}

} // namespace quibex
