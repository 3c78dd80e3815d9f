// terminal_input.cpp: terminal keys, Esc sequences, mouse reports and
// colours, as the terminal backend needs them.
#include "console/terminal_input.h"

#include <array>
#include <string_view>

#include "console/keys.h"
#include "console/screen.h"
#include "text/cp437.h"

namespace quibex {
namespace {

constexpr char32_t escapeCode = 27;

KeyEvent extendedKey(int scanCode) {
    return keyEvent(keys::extended(scanCode));
}

// The keyboard scan codes that Alt+letter gives, "a" to "z".
constexpr std::array<int, 26> altLetterScanCodes = {
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50, // a-m
    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44, // n-z
};

// Alt+character as an extended key: letters (either case) and digits have
// their keyboard scan codes, Alt+1 to Alt+9 are 120-128 and Alt+0 is 129.
int altScanCode(char32_t c) {
    if (c >= U'a' && c <= U'z') return altLetterScanCodes[c - U'a'];
    if (c >= U'A' && c <= U'Z') return altLetterScanCodes[c - U'A'];
    if (c >= U'1' && c <= U'9') return 120 + static_cast<int>(c - U'1');
    if (c == U'0') return 129;
    return -1;
}

} // namespace

std::vector<KeyEvent> keyForCharacter(char32_t c) {
    if (c == 0 || (c >= 0x80 && c < 0xA0)) return {};
    // Terminals send Backspace as DEL or as Ctrl+H, Enter as CR or LF.
    if (c == 127 || c == 8) return {keyEvent(std::string{keys::backspace})};
    if (c == U'\r' || c == U'\n') return {keyEvent(std::string{keys::enter})};
    if (c < 0x20) return {keyEvent(std::string(1, static_cast<char>(c)))};
    // A character that code page 437 cannot hold has no key, but keeps its
    // typed form for answers that name files.
    const auto byte = cp437Byte(c);
    KeyEvent event;
    if (byte) event.key = std::string(1, static_cast<char>(*byte));
    event.typed = utf8Encode(c);
    return {event};
}

std::vector<KeyEvent> keyForNamedKey(NamedKey key, int number) {
    switch (key) {
    case NamedKey::home:
        return {keyEvent(std::string{keys::home})};
    case NamedKey::up:
        return {keyEvent(std::string{keys::up})};
    case NamedKey::pageUp:
        return {keyEvent(std::string{keys::pageUp})};
    case NamedKey::left:
        return {keyEvent(std::string{keys::left})};
    case NamedKey::right:
        return {keyEvent(std::string{keys::right})};
    case NamedKey::end:
        return {keyEvent(std::string{keys::end})};
    case NamedKey::down:
        return {keyEvent(std::string{keys::down})};
    case NamedKey::pageDown:
        return {keyEvent(std::string{keys::pageDown})};
    case NamedKey::insert:
        return {extendedKey(82)};
    case NamedKey::del:
        return {extendedKey(83)};
    case NamedKey::backspace:
        return {keyEvent(std::string{keys::backspace})};
    case NamedKey::enter:
        return {keyEvent(std::string{keys::enter})};
    case NamedKey::backTab:
        return {extendedKey(15)};
    case NamedKey::function:
        if (number >= 1 && number <= 10) return {keyEvent(keys::functionKey(number))};
        if (number == 11) return {extendedKey(133)};
        if (number == 12) return {extendedKey(134)};
        return {};
    case NamedKey::other:
        return {};
    }
    return {};
}

void KeyDecoder::escapeKey(std::vector<KeyEvent>& out) {
    if (escapeTaken_)
        escapeTaken_ = false;
    else
        out.push_back(keyEvent(std::string{keys::escape}));
}

void KeyDecoder::ground(char32_t c, std::vector<KeyEvent>& out) {
    if (c == escapeCode) {
        state_ = State::afterEscape;
        return;
    }
    // A taken Esc never came this way: nothing is left to drop.
    escapeTaken_ = false;
    for (auto& event : keyForCharacter(c))
        out.push_back(std::move(event));
}

std::vector<KeyEvent> KeyDecoder::character(char32_t c) {
    std::vector<KeyEvent> out;
    switch (state_) {
    case State::ground:
        ground(c, out);
        break;
    case State::afterEscape:
        if (c == U'[' || c == U'O') {
            state_ = State::inSequence;
        } else if (const int scan = altScanCode(c); scan >= 0) {
            state_ = State::ground;
            if (escapeTaken_)
                escapeTaken_ = false;
            else
                out.push_back(extendedKey(scan));
        } else {
            // Esc followed by anything else is two keys; a second Esc is
            // held back in its turn.
            escapeKey(out);
            state_ = State::ground;
            ground(c, out);
        }
        break;
    case State::inSequence:
        // Parameters and intermediates run up to a final character; a
        // character that cannot belong to a sequence ends it and counts.
        // The sequence is swallowed, taken or not.
        if (c >= 0x40 && c <= 0x7E) {
            state_ = State::ground;
            escapeTaken_ = false;
        } else if (c < 0x20 || c > 0x7E) {
            state_ = State::ground;
            escapeTaken_ = false;
            ground(c, out);
        }
        break;
    }
    return out;
}

std::vector<KeyEvent> KeyDecoder::namedKey(NamedKey key, int number) {
    if (libraryKeyTaken()) {
        escapeTaken_ = false;
        return {};
    }
    std::vector<KeyEvent> out = idle();
    for (auto& event : keyForNamedKey(key, number))
        out.push_back(std::move(event));
    return out;
}

std::vector<KeyEvent> KeyDecoder::idle() {
    std::vector<KeyEvent> out;
    // A taken Esc still to come stays taken (a resize may come first).
    if (state_ == State::afterEscape) escapeKey(out);
    if (state_ == State::inSequence) escapeTaken_ = false;
    state_ = State::ground;
    return out;
}

void MouseTracker::change(int bit, bool down, const MouseReport& r, std::vector<MouseEvent>& out) {
    if (down) {
        const bool onScreen =
            r.column >= 0 && r.column < Screen::columns && r.row >= 0 && r.row < Screen::rows;
        if (!onScreen) return;
        buttons_ |= bit;
    } else {
        buttons_ &= ~bit;
    }
    out.push_back(MouseEvent{buttons_, 8 * r.column, 8 * r.row});
}

std::vector<MouseEvent> MouseTracker::report(const MouseReport& r) {
    std::vector<MouseEvent> out;
    if (r.leftPressed || r.leftClicked) change(1, true, r, out);
    if (r.rightPressed || r.rightClicked) change(2, true, r, out);
    if (r.leftReleased || r.leftClicked) change(1, false, r, out);
    if (r.rightReleased || r.rightClicked) change(2, false, r, out);
    if (r.releasedUnknown) change(1 | 2, false, r, out);
    return out;
}

short ansiColour(int textColour) {
    // Text colours count blue as 1 and red as 4; terminals the other way round.
    constexpr std::array<short, 8> base = {0, 4, 2, 6, 1, 5, 3, 7};
    const int c = textColour & 15;
    return static_cast<short>(base[c & 7] + (c >= 8 ? 8 : 0));
}

TerminalColours terminalColours(int foreground, int background, ColourDepth depth) {
    const int fg = foreground & 15;
    const bool greyBackground = background == lightGrey;
    TerminalColours out;
    switch (depth) {
    case ColourDepth::sixteen:
        out.pair = static_cast<short>(1 + fg + (greyBackground ? 16 : 0));
        out.foreground = ansiColour(fg);
        out.background = greyBackground ? 7 : 0;
        break;
    case ColourDepth::eight:
        out.pair = static_cast<short>(1 + (fg & 7) + (greyBackground ? 8 : 0));
        out.foreground = ansiColour(fg & 7);
        out.background = greyBackground ? 7 : 0;
        out.bold = fg >= 8;
        break;
    case ColourDepth::none:
        out.bold = fg >= 8;
        out.reverse = greyBackground;
        break;
    }
    return out;
}

} // namespace quibex
