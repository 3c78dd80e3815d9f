// terminal_input.h: what the terminal backend does with what a terminal
// sends, kept apart from the terminal library so it can be tested: keys and
// characters become the program's key texts, Esc-prefixed characters become
// Alt keys, mouse reports become button changes in driver units, and the 16
// text colours become terminal colours.
#pragma once

#include <cstdint>
#include <vector>

#include "console/input_event.h"

namespace quibex {

// The keys the terminal library names (its keypad decoding), apart from the
// characters it passes on as they are.
enum class NamedKey {
    home,
    up,
    pageUp,
    left,
    right,
    end,
    down,
    pageDown,
    insert,
    del,
    backspace,
    enter,
    backTab,
    function,
    other
};

// Turns the terminal's input into keys. An Esc is held back until the next
// input shows what it is: alone, the start of Alt+letter (a terminal sends
// Alt+H as Esc followed by "h"), or the start of a key sequence the library
// did not know, which is swallowed whole so that no part of it reaches the
// program as typed text.
class KeyDecoder {
  public:
    // A character as the terminal library read it.
    std::vector<KeyEvent> character(char32_t c);
    // A key the library decoded; `number` is the function key number (1 for F1).
    std::vector<KeyEvent> namedKey(NamedKey key, int number = 0);
    // Nothing more is pending: an Esc held back is a lone Esc.
    std::vector<KeyEvent> idle();
    // True while an Esc or an unknown sequence waits for its next character.
    bool holding() const { return state_ != State::ground; }
    // True while an Esc is held back: one came in and is not yet a key.
    bool holdingEscape() const { return state_ == State::afterEscape; }

    // The Esc held back, or else the next Esc to come, has been taken (a
    // long scan stopped on it): the key it begins is dropped whole, be it
    // a lone Esc, Alt+letter, a key sequence or a key the library decoded.
    // What follows that key is decoded as usual.
    void takeEscape() { escapeTaken_ = true; }
    // True when the next key the library decodes is the one a taken Esc
    // began (the Esc itself went to the library, not through here).
    bool libraryKeyTaken() const { return escapeTaken_ && state_ == State::ground; }

  private:
    enum class State { ground, afterEscape, inSequence };
    void ground(char32_t c, std::vector<KeyEvent>& out);
    // The Esc that a key began: a key of its own, unless it was taken.
    void escapeKey(std::vector<KeyEvent>& out);
    State state_ = State::ground;
    bool escapeTaken_ = false;
};

// The key for one character outside any Esc sequence, none for characters
// that are no key (NUL, the C1 control range).
std::vector<KeyEvent> keyForCharacter(char32_t c);
std::vector<KeyEvent> keyForNamedKey(NamedKey key, int number = 0);

// One mouse report as the terminal library gave it.
struct MouseReport {
    int column = 0, row = 0; // 0-based cell
    bool leftPressed = false, leftReleased = false, leftClicked = false;
    bool rightPressed = false, rightReleased = false, rightClicked = false;
    // A release that does not say which button (older terminal reports).
    bool releasedUnknown = false;
};

// Keeps the button state across reports: every press and every release is
// its own event carrying the buttons after it. Presses outside the 80 x 25
// screen are not taken, since there is nothing of the program there.
class MouseTracker {
  public:
    std::vector<MouseEvent> report(const MouseReport& r);
    int buttons() const { return buttons_; }

  private:
    void change(int bit, bool down, const MouseReport& r, std::vector<MouseEvent>& out);
    int buttons_ = 0;
};

// How a text colour pair is shown on a terminal.
enum class ColourDepth { none, eight, sixteen };

struct TerminalColours {
    short pair = 0;       // colour pair number, 0 when the terminal has no colours
    short foreground = 0; // terminal colour numbers of the pair
    short background = 0;
    bool bold = false;    // bright colours on an 8-colour terminal
    bool reverse = false; // the light grey background on a terminal without colours
};

// The terminal's colour number (ANSI order) for a text colour 0-15.
short ansiColour(int textColour);
// The pair and attributes for a text colour on one of the two backgrounds
// (0 black, 7 light grey; any other background counts as black).
TerminalColours terminalColours(int foreground, int background, ColourDepth depth);
// How many colour pairs `terminalColours` can name.
inline constexpr int colourPairCount = 32;

} // namespace quibex
