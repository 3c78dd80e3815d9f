// terminal_input_test.cpp: what the terminal backend makes of keys, Esc
// sequences, mouse reports and colours, without a terminal.
#include <gtest/gtest.h>

#include <set>

#include "console/console.h"
#include "console/keys.h"
#include "console/terminal_input.h"
#include "support/scripted_backend.h"

using namespace quibex;
using namespace std::string_view_literals;

namespace {

// The key texts of a list of events, for compact expectations.
std::vector<std::string> keyTexts(const std::vector<KeyEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events)
        out.push_back(e.key);
    return out;
}

// Feeds characters to a fresh decoder, then tells it that nothing more came.
std::vector<std::string> decode(std::u32string_view input) {
    // A new decoder for each call, since an Esc held back at the end of one case would otherwise
    // be joined to the first character of the next.
    KeyDecoder decoder;
    std::vector<KeyEvent> out;
    for (char32_t c : input)
        for (auto& e : decoder.character(c))
            out.push_back(e);
    // Needed for input that ends in the middle of a key: for a lone Esc, character() gives nothing
    // and only idle() hands the key out. An unfinished "Esc [" gives nothing here either.
    for (auto& e : decoder.idle())
        out.push_back(e);
    return keyTexts(out);
}

// Goes through string_view because the texts of extended keys begin with a NUL byte; built from a
// plain char pointer, "\0;" would come out empty.
std::string s(std::string_view v) {
    return std::string{v};
}

// Control characters cannot be read in a failure message, so the input is shown as decimal codes:
// Esc and h give "27 104 ".
std::string codes(std::u32string_view input) {
    std::string out;
    for (char32_t c : input)
        out += std::to_string(static_cast<std::uint32_t>(c)) + " ";
    return out;
}

std::string rowStart(const Console& console, int row, std::string_view expected) {
    return rowText(console.screen(), row).substr(0, expected.size());
}

} // namespace

TEST(TerminalKeys, CharactersBecomeKeys) {
    struct Case {
        char32_t character;
        // key is the code page 437 byte and typed the same character in UTF-8, so U+00E9 is one
        // byte in the first and two in the second. A character without such a byte has an empty
        // key.
        std::string key, typed;
    };
    const Case cases[] = {
        {U'H', "H", "H"},
        {U' ', " ", " "},
        {127, s(keys::backspace), s(keys::backspace)},
        {8, s(keys::backspace), s(keys::backspace)},
        {U'\r', s(keys::enter), s(keys::enter)},
        {U'\n', s(keys::enter), s(keys::enter)},
        {9, s(keys::tab), s(keys::tab)},
        {1, "\x01", "\x01"},  // Ctrl+A
        {26, "\x1A", "\x1A"}, // Ctrl+Z
        {U'\u00E9', "\x82", "\xC3\xA9"},
        {U'\u00FA', "\xA3", "\xC3\xBA"},
        {U'\u20AC', "", "\xE2\x82\xAC"}, // no code page 437 byte: typed form only
        {U'\u4E00', "", "\xE4\xB8\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<std::uint32_t>(c.character));
        const auto events = keyForCharacter(c.character);
        // Must stop the test on failure, because the next lines read events[0].
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].key, c.key);
        EXPECT_EQ(events[0].typed, c.typed);
    }
    // NUL and the C1 controls are no keys at all.
    EXPECT_TRUE(keyForCharacter(0).empty());
    EXPECT_TRUE(keyForCharacter(0x85).empty());
}

// An extended key is a NUL followed by its scan code as a character: F1 is NUL and ';' (59), F10
// is NUL and 'D' (68). The number counts for function keys only; the other rows pass 0.
TEST(TerminalKeys, NamedKeysBecomeExtendedKeys) {
    struct Case {
        NamedKey key;
        int number;
        std::string text;
    };
    const Case cases[] = {
        {NamedKey::home, 0, s(keys::home)},           {NamedKey::up, 0, s(keys::up)},
        {NamedKey::pageUp, 0, s(keys::pageUp)},       {NamedKey::left, 0, s(keys::left)},
        {NamedKey::right, 0, s(keys::right)},         {NamedKey::end, 0, s(keys::end)},
        {NamedKey::down, 0, s(keys::down)},           {NamedKey::pageDown, 0, s(keys::pageDown)},
        {NamedKey::backspace, 0, s(keys::backspace)}, {NamedKey::enter, 0, s(keys::enter)},
        {NamedKey::function, 1, s("\0;"sv)},          {NamedKey::function, 10, s("\0D"sv)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(keys::scanCode(c.text));
        const auto events = keyForNamedKey(c.key, c.number);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].key, c.text);
    }
    // The scan codes run on without a gap, from 58 + 1 = 59 for F1 to 58 + 10 = 68 for F10. If no
    // event came, at(0) throws and the test fails instead of reading past the end.
    for (int n = 1; n <= 10; ++n)
        EXPECT_EQ(keys::scanCode(keyForNamedKey(NamedKey::function, n).at(0).key), 58 + n);
}

TEST(TerminalKeys, OtherKeysNeverLookLikeKeysTheEditorUses) {
    // Scan codes with a meaning in the editor: Alt+H, F1-F10, the cursor block.
    std::set<int> used = {35};
    for (int code = 59; code <= 68; ++code)
        used.insert(code);
    for (int code : {71, 72, 73, 75, 77, 79, 80, 81})
        used.insert(code);
    struct Case {
        NamedKey key;
        int number;
    };
    const Case cases[] = {{NamedKey::insert, 0},    {NamedKey::del, 0},
                          {NamedKey::backTab, 0},   {NamedKey::function, 11},
                          {NamedKey::function, 12}, {NamedKey::function, 20},
                          {NamedKey::function, 0},  {NamedKey::other, 0}};
    for (const auto& c : cases) {
        // The number is part of the trace because several cases share NamedKey::function and
        // differ only in it.
        SCOPED_TRACE(static_cast<int>(c.key) * 100 + c.number);
        // A key may also give no event at all, and the loop then checks nothing. What does come
        // out has to be an extended key, so that it cannot pass for typed text, and must keep
        // clear of the codes in use.
        for (const auto& e : keyForNamedKey(c.key, c.number)) {
            EXPECT_TRUE(keys::isExtended(e.key));
            EXPECT_FALSE(used.count(keys::scanCode(e.key)));
        }
    }
}

TEST(TerminalKeys, EscapeSequences) {
    const std::string esc = s(keys::escape), altH = s(keys::altH);
    struct Case {
        std::u32string_view input;
        std::vector<std::string> keys;
    };
    // The literal for Alt+1 is in two pieces because a hex escape takes in all the hex digits
    // after it: in one piece, the 1 would be read as part of the character's code. The same care
    // is needed for new cases where 0-9 or a-f follows the Esc.
    const Case cases[] = {
        {U"\x1B", {esc}},
        {U"\x1Bh", {altH}},
        {U"\x1BH", {altH}},
        {U"\x1Bx", {keys::extended(45)}}, // Alt+X
        {U"\x1B"
         "1",
         {keys::extended(120)}}, // Alt+1
        {U"\x1B\x1B", {esc, esc}},
        {U"\x1B\x1Bh", {esc, altH}},
        {U"\x1B\r", {esc, s(keys::enter)}},
        {U"\x1B ", {esc, " "}},
        {U"\x1B\u00E9", {esc, "\x82"}},
        // Sequences the terminal library did not know vanish whole.
        {U"\x1B[1;5Ca", {"a"}},
        {U"\x1B[<0;13;20Mb", {"b"}},
        {U"\x1BOx", {}},
        {U"\x1B[", {}},
        // A character that cannot belong to a sequence ends it and counts.
        {U"\x1B[1\r", {s(keys::enter)}},
        {U"\x1B[2\x1Bh", {altH}},
        {U"hH", {"h", "H"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(codes(c.input));
        EXPECT_EQ(decode(c.input), c.keys);
    }
}

// An Esc alone looks the same as the first character of a sequence, so character() returns nothing
// for it. One of three things settles it: another character, a decoded key or idle().
TEST(TerminalKeys, EscapeIsHeldBackUntilTheNextInput) {
    KeyDecoder decoder;
    EXPECT_TRUE(decoder.character(27).empty());
    EXPECT_TRUE(decoder.holding());
    // A key the library decoded after the Esc: the Esc comes first.
    EXPECT_EQ(keyTexts(decoder.namedKey(NamedKey::up)),
              (std::vector{s(keys::escape), s(keys::up)}));
    EXPECT_FALSE(decoder.holding());
    // The Esc already went out ahead of Up; a second one here would mean that namedKey() left it
    // held.
    EXPECT_TRUE(decoder.idle().empty());
    EXPECT_TRUE(decoder.character(27).empty());
    EXPECT_EQ(keyTexts(decoder.idle()), std::vector{s(keys::escape)});
    EXPECT_FALSE(decoder.holding());
}

// An Esc taken to stop a scan: the key it begins is dropped whole, what
// follows it is decoded as ever. In the inputs, T takes the Esc (held back
// or still to come), I is the library's "nothing more came", U and D are
// Up and Down as the library decodes them.
TEST(TerminalKeys, ATakenEscapeDropsTheKeyItBegins) {
    const std::string esc = s(keys::escape);
    struct Case {
        const char* name;
        // The loop below takes the capitals T, I, U and D as steps, so a case cannot use them as
        // typed characters.
        std::u32string_view input;
        std::vector<std::string> keys;
    };
    // What goes with the Esc depends on what it begins. In "T Esc h h" the first h is part of
    // Alt+H and is dropped, the second counts; in "T Esc ." the dot forms no key with Esc and
    // stays. With T before Up, the whole Up is dropped, but if an Esc was already held, only that
    // Esc goes and Up stays.
    const Case cases[] = {
        {"a lone Esc still to come", U"T\x1BI", {}},
        {"the Esc held back", U"\x1BTI", {}},
        {"only the one Esc", U"T\x1BI\x1BI", {esc}},
        {"a sequence the library did not know", U"T\x1B[1;5Cb", {"b"}},
        {"a mouse report", U"T\x1B[<0;13;20Mb", {"b"}},
        {"Alt+H", U"T\x1Bhh", {"h"}},
        {"Esc and a character", U"T\x1B.", {"."}},
        {"Esc and Esc", U"T\x1B\x1BI", {esc}},
        {"a key the library decoded", U"TUD", {s(keys::down)}},
        {"the held Esc before a decoded key", U"\x1BTUD", {s(keys::up), s(keys::down)}},
        {"a resize before the Esc", U"TI\x1BIa", {"a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeyDecoder decoder;
        std::vector<KeyEvent> out;
        auto add = [&](std::vector<KeyEvent> events) {
            out.insert(out.end(), events.begin(), events.end());
        };
        for (char32_t step : c.input) {
            if (step == U'T')
                decoder.takeEscape();
            else if (step == U'I')
                add(decoder.idle());
            else if (step == U'U')
                add(decoder.namedKey(NamedKey::up));
            else if (step == U'D')
                add(decoder.namedKey(NamedKey::down));
            else
                add(decoder.character(step));
        }
        // Brings out an Esc that a case might still hold, so that it shows up as an extra key.
        add(decoder.idle());
        EXPECT_EQ(keyTexts(out), c.keys);
    }
}

// One tracker serves the whole test, and each step builds on the buttons left down by the one
// before: 1 for left, 1 + 2 = 3 with right added, 2 once left is released.
TEST(TerminalMouse, PressesAndReleasesAreEventsInDriverUnits) {
    MouseTracker mouse;
    // Cells count from 0 and are 8 units wide and high in the events: column 12, row 19 becomes x
    // 96, y 152.
    auto at = [](int column, int row) {
        MouseReport r;
        r.column = column;
        r.row = row;
        return r;
    };
    MouseReport r = at(12, 19);
    r.leftPressed = true;
    auto events = mouse.report(r);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].buttons, 1);
    EXPECT_EQ(events[0].x, 96);
    EXPECT_EQ(events[0].y, 152);

    // A fresh report clears the flags of the last one. leftPressed is not set here, yet left stays
    // down in the result, because the tracker remembers it.
    r = at(35, 4);
    r.rightPressed = true;
    events = mouse.report(r);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].buttons, 3);
    EXPECT_EQ(events[0].x, 280);
    EXPECT_EQ(events[0].y, 32);

    r = at(35, 4);
    r.leftReleased = true;
    events = mouse.report(r);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].buttons, 2);

    // A release that names no button lets go of all of them.
    r = at(0, 0);
    // Only the right button is down at this point, so the state goes from 2 to 0.
    r.releasedUnknown = true;
    events = mouse.report(r);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].buttons, 0);

    // A click reported whole is still a press and a release.
    r = at(79, 24);
    r.leftClicked = true;
    events = mouse.report(r);
    // The order matters: press first, then release, or a click would end with the button down.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].buttons, 1);
    EXPECT_EQ(events[1].buttons, 0);
    EXPECT_EQ(events[1].x, 632);
    EXPECT_EQ(events[1].y, 192);
}

TEST(TerminalMouse, PressesOutsideTheScreenAreNotTaken) {
    MouseTracker mouse;
    // The screen has columns 0 to 79 and rows 0 to 24, so 80 and 25 are the first values outside,
    // each tried with the other coordinate inside.
    for (auto [column, row] : {std::pair{80, 3}, std::pair{3, 25}, std::pair{120, 40}}) {
        SCOPED_TRACE(column * 100 + row);
        MouseReport r;
        r.column = column;
        r.row = row;
        r.leftPressed = true;
        EXPECT_TRUE(mouse.report(r).empty());
        // The refused press must not be remembered either, or a later event would report a button
        // that was not taken.
        EXPECT_EQ(mouse.buttons(), 0);
    }
    // A press inside and its release outside still end the press.
    MouseReport r;
    r.column = 5;
    r.row = 5;
    r.rightPressed = true;
    ASSERT_EQ(mouse.report(r).size(), 1u);
    r.column = 90;
    // The report is used again, so the press flag has to be cleared by hand before the release is
    // set.
    r.rightPressed = false;
    r.rightReleased = true;
    const auto events = mouse.report(r);
    ASSERT_EQ(events.size(), 1u);
    // If the release were dropped for its column 90, the right button would stay down.
    EXPECT_EQ(events[0].buttons, 0);
}

TEST(TerminalColoursTest, TextColoursInTerminalOrder) {
    // The two orders swap red and blue, bits 0 and 2 of the number, and keep the other bits: 1
    // becomes 4, 3 becomes 6, and 11 (1011) becomes 14 (1110).
    constexpr short ansi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
    for (int c = 0; c < 16; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(ansiColour(c), ansi[c]);
    }
}

TEST(TerminalColoursTest, PairsForEachDepth) {
    std::set<short> pairs;
    // 0 and 7 read the same in both colour orders, so the background can be compared without
    // conversion.
    for (int bg : {0, 7}) {
        for (int fg = 0; fg < 16; ++fg) {
            SCOPED_TRACE(fg * 100 + bg);
            const auto full = terminalColours(fg, bg, ColourDepth::sixteen);
            EXPECT_EQ(full.foreground, ansiColour(fg));
            EXPECT_EQ(full.background, bg);
            EXPECT_FALSE(full.bold);
            EXPECT_GE(full.pair, 1);
            EXPECT_LE(full.pair, colourPairCount);
            pairs.insert(full.pair);

            const auto eight = terminalColours(fg, bg, ColourDepth::eight);
            EXPECT_EQ(eight.foreground, ansiColour(fg & 7));
            EXPECT_EQ(eight.background, bg);
            // With eight colours, bold stands for the bright half: colour 12 is shown as colour 4,
            // number 1 in terminal order, in bold.
            EXPECT_EQ(eight.bold, fg >= 8);
            // Bright and dark share a pair, 12 with 4 for example, as bold already tells them
            // apart.
            EXPECT_EQ(eight.pair, terminalColours(fg & 7, bg, ColourDepth::eight).pair);

            const auto none = terminalColours(fg, bg, ColourDepth::none);
            EXPECT_EQ(none.pair, 0);
            // Without colours, reverse is what still sets background 7 off from background 0.
            EXPECT_EQ(none.reverse, bg == 7);
        }
    }
    EXPECT_EQ(pairs.size(), 32u); // every colour pair of the screen has its own
}

TEST(TerminalKeys, CharactersWithoutCodePage437ByteReachFileNamesOnly) {
    const auto euro = keyForCharacter(U'\u20AC').at(0);
    const auto eAcute = keyForCharacter(U'\u00E9').at(0);
    ScriptedBackend backend;
    backend.add(keyEvent("a"));
    backend.add(euro);
    backend.add(eAcute);
    backend.add(euro);
    // The backspace takes away the second euro sign whole, though it is three bytes long in its
    // typed form.
    backend.addKeys({keys::backspace, keys::enter});
    backend.add(keyEvent("a"));
    backend.add(euro);
    backend.add(eAcute);
    backend.addKeys({keys::enter});
    Console console(backend);

    // With true, the line is built from the typed forms, so the euro sign is kept and the result
    // is UTF-8.
    EXPECT_EQ(console.lineInput("Nome?", true), "a\xE2\x82\xAC\xC3\xA9");
    EXPECT_EQ(rowStart(console, 1, "Nome?a\u20AC\u00E9 "), "Nome?a\u20AC\u00E9 ");
    // Without the flag the key bytes count: the euro sign has none and is passed over, and the
    // accented e is returned as the single byte 82h. The row on the screen still shows it as a
    // letter.
    EXPECT_EQ(console.lineInput("Testo?"), "a\x82");
    EXPECT_EQ(rowStart(console, 2, "Testo?a\u00E9 "), "Testo?a\u00E9 ");
}
