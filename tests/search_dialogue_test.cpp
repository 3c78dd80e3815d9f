// search_dialogue_test.cpp: search and find next in whole editor sessions
// on the scripted backend: what the dialogue shows, which bytes it searches
// for, where the page lands, and Esc during a long scan.
#include <gtest/gtest.h>

#include "support/golden.h"
#include "support/session.h"

using namespace quibex;
using namespace quibex::test;

namespace {

using k::esc, k::altH, k::home;

// A session on `rom` and the ASCII table with `extraTableLines`. The scan's
// polls for Esc never wait; they find nothing typed, except Esc at the poll
// `escAtPoll` (0-based) when one is given.
struct Search : Session {
    Search(const Keys& ks, const Bytes& romBytes, const std::string& extraTableLines = {},
           int escAtPoll = -1) {
        rom(romBytes)
            .table(asciiTableText() + extraTableLines)
            .keys(ks)
            .quietPolls(escAtPoll)
            .run();
    }
    // The screen while the program waited for key `i` (0-based); i = the
    // number of keys gives the last screen.
    const Screen& at(std::size_t i) const { return before(i); }
};

Bytes romWith(std::size_t size, std::initializer_list<std::pair<std::size_t, Bytes>> pieces) {
    Bytes rom(size, 0xEE);
    for (const auto& [offset, bytes] : pieces)
        std::copy(bytes.begin(), bytes.end(), rom.begin() + offset);
    return rom;
}

const Bytes hero = {'H', 'e', 'r', 'o'};

} // namespace

TEST(Search, FindsAtThePageTopThenFindNextSteps) {
    const Keys keys = Keys{"s"} + text("Hero") + Keys{esc, "R", "r", "R"};
    Search s(keys, romWith(1000, {{0, hero}, {500, hero}, {700, hero}}));
    ASSERT_TRUE(s.result().exhausted) << s.result().err;
    struct Step {
        std::size_t key;
        const char* offset;
    };
    // The search starts at the page top itself; R from the byte after it;
    // after the last hit the page stays.
    for (const Step step : {Step{6, "0 ( 0 )"}, Step{7, "1F4 ( 500 )"}, Step{8, "2BC ( 700 )"},
                            Step{9, "2BC ( 700 )"}}) {
        SCOPED_TRACE(step.key);
        const Screen& screen = s.at(step.key);
        EXPECT_EQ(positionLine(screen), step.offset);
        // The hit is the first byte of the page, under the cursor.
        EXPECT_EQ(rowText(screen, 1).substr(35, 4), "Hero");
        EXPECT_EQ(backgroundRow(screen, 1).substr(1, 2), "77");
    }
}

TEST(Search, WhatTheDialogueSearchesFor) {
    struct Case {
        const char* name;
        std::string table;
        Keys typed;
        Bytes rom;
        const char* offset; // where the cursor ends
        std::size_t scanPolls;
    };
    Keys longText = text(std::string(28, 'a')) + text("yz");
    Bytes longBytes(28, 'a');
    longBytes.push_back(0x81);
    longBytes.push_back(0x40);
    const Case cases[] = {
        {"a tile searches for its code", tableText({"80=th"}), text("th"),
         romWith(1000, {{100, {'t', 'h'}}, {600, {0x80}}}), "258 ( 600 )", 1},
        {"hex bytes", "", Keys{altH, "4", "1", "4", "2"}, romWith(1000, {{300, {'A', 'B'}}}),
         "12C ( 300 )", 1},
        {"a two-byte tile in the last slot adds a byte", tableText({"8140=yz"}), longText,
         romWith(1000, {{100, Bytes(28, 'a')}, {400, longBytes}}), "190 ( 400 )", 1},
        {"an unencodable text ends at once", "", text("@"), romWith(1000, {{0, {'@'}}}),
         "97 ( 151 )", 0},
        {"Esc at once ends at once", "", {}, romWith(1000, {}), "97 ( 151 )", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Keys keys = Keys{"S"} + c.typed + Keys{esc};
        Search s(keys, c.rom, c.table);
        ASSERT_TRUE(s.result().exhausted) << s.result().err;
        EXPECT_EQ(positionLine(s.at(keys.size())), c.offset);
        EXPECT_EQ(s.quietPollScreens().size(), c.scanPolls);
    }
}

TEST(Search, DialogueScreenAndSixteenBitMode) {
    // 41 ?? 42 at 300 and 900, 41 42 at 500.
    const Bytes rom =
        romWith(1000, {{300, {'A', 0, 'B'}}, {500, {'A', 'B'}}, {900, {'A', 1, 'B'}}});
    const Keys keys = Keys{"S", "{"} + text("AB") + Keys{esc, "R", home, "S"} + text("AB") +
                      Keys{esc, "S", "{", "{", "{"} + text("AB") + Keys{esc};
    Search s(keys, rom);
    ASSERT_TRUE(s.result().exhausted) << s.result().err;

    const Screen& opened = s.at(1);
    EXPECT_EQ(rowText(opened, 2),
              "Scrivere il testo da cercare.  Premere ESC per iniziare la ricerca.             ");
    EXPECT_EQ(rowText(opened, 4).substr(0, 61), "[" + std::string(58, ' ') + "] ");
    EXPECT_EQ(rowText(opened, 23).substr(0, 33), "{ = Attiva/Disattiva modo 16 bits");
    EXPECT_EQ(foregroundRow(opened, 23).substr(0, 33), "E" + std::string(32, 'F'));
    EXPECT_EQ(rowText(opened, 24).substr(0, 46), "ALT + H = Attiva/Disattiva ricerca esadecimale");
    EXPECT_EQ(foregroundRow(opened, 24).substr(0, 46), std::string(7, 'E') + std::string(39, 'F'));
    EXPECT_EQ(opened.regionBottom, 20);

    const Screen& toggled = s.at(2);
    EXPECT_EQ(rowText(toggled, 23).substr(69, 6), "16Bit ");
    EXPECT_EQ(foregroundRow(toggled, 23).substr(69, 5), "DDDDD");
    // Empty slots write nothing; "]" stays at column 60.
    EXPECT_EQ(rowText(s.at(4), 4).substr(0, 61), "[4142" + std::string(54, ' ') + "] ");
    EXPECT_EQ(rowText(s.at(4), 15).substr(0, 3), "AB_");

    EXPECT_EQ(positionLine(s.at(5)), "12C ( 300 )"); // stride 2 from the page top
    EXPECT_EQ(positionLine(s.at(6)), "384 ( 900 )"); // find next keeps the mode
    // The next dialogue does not show the mode, but it is still on.
    EXPECT_EQ(rowText(s.at(8), 23).substr(69, 5), "     ");
    EXPECT_EQ(positionLine(s.at(11)), "12C ( 300 )");
    // Three toggles switch it off: byte after byte from the page top.
    EXPECT_EQ(rowText(s.at(13), 23).substr(69, 6), "      ");
    EXPECT_EQ(rowText(s.at(14), 23).substr(69, 5), "16Bit");
    EXPECT_EQ(rowText(s.at(15), 23).substr(69, 6), "      ");
    EXPECT_EQ(positionLine(s.at(keys.size())), "1F4 ( 500 )");

    struct Shown {
        std::size_t key;
        const char* golden;
    };
    for (const Shown& shown :
         {Shown{1, "search_dialogue_opened"}, Shown{2, "search_dialogue_16bit_on"},
          Shown{4, "search_dialogue_typed"}, Shown{5, "search_hit"},
          Shown{8, "search_dialogue_reopened_in_16bit_mode"},
          Shown{15, "search_dialogue_16bit_off"}}) {
        SCOPED_TRACE(shown.golden);
        EXPECT_TRUE(matchesGolden(s.at(shown.key), shown.golden));
    }
}

TEST(Search, HexModeAndTileQuestionInTheDialogue) {
    Search hex(Keys{"S", altH, "4", "1", "4", esc}, romWith(1000, {}));
    ASSERT_TRUE(hex.result().exhausted) << hex.result().err;
    EXPECT_EQ(rowText(hex.at(2), 24).substr(69, 3), "Hex");
    EXPECT_TRUE(matchesGolden(hex.at(2), "search_dialogue_hex_mode"));
    // 41 is stored and shown as "#"; the pending 4 is not shown.
    EXPECT_EQ(rowText(hex.at(5), 4).substr(0, 4), "[41 ");
    EXPECT_TRUE(matchesGolden(hex.at(5), "search_dialogue_hex_typed"));

    Search tile(Keys{"S", "~", "t", "h", "S", esc}, romWith(1000, {}), tableText({"80=th"}));
    ASSERT_TRUE(tile.result().exhausted) << tile.result().err;
    EXPECT_EQ(rowText(tile.at(4), 1).substr(9, 44),
              "Suggerisco usare il tile \"th\"... Scriverlo? ");
    EXPECT_TRUE(matchesGolden(tile.at(4), "search_dialogue_tile_question"));
}

TEST(Search, EscDuringALongScanKeepsThePage) {
    // 3 MiB without the letter, then the letter in the last byte.
    const std::size_t size = std::size_t{3} << 20;
    const Keys keys = Keys{"S", "Z", esc};
    for (const int escAtPoll : {-1, 2}) {
        SCOPED_TRACE(escAtPoll);
        Search s(keys, romWith(size, {{size - 1, {'Z'}}}), "", escAtPoll);
        ASSERT_TRUE(s.result().exhausted) << s.result().err;
        const Screen& after = s.at(keys.size());
        if (escAtPoll < 0) {
            EXPECT_EQ(positionLine(after), "2FFFFF ( 3145727 )");
            continue;
        }
        EXPECT_EQ(positionLine(after), "97 ( 151 )");
        EXPECT_EQ(rowText(after, 1).substr(0, 9), "[EEEEEEEE");
        ASSERT_EQ(s.quietPollScreens().size(), 3u);
        const auto& polls = s.quietPollScreens();
        EXPECT_EQ(rowText(polls[0], 1).substr(0, 49),
                  "Cercando... Premere ESC per annullare la ricerca ");
        // The position reached is shown at row 2 and grows.
        EXPECT_EQ(rowText(polls[1], 2).substr(0, 4), " 1  ");
        EXPECT_TRUE(matchesGolden(polls[0], "search_scanning"));
        EXPECT_TRUE(matchesGolden(polls[1], "search_scanning_shows_the_position"));
        // Shown anew a few times a second, not at every poll.
        const std::int64_t later = std::stoll(rowText(polls[2], 2));
        EXPECT_GE(later, 1);
        EXPECT_LT(later, static_cast<std::int64_t>(size));
    }
}

TEST(Search, FindNextBeforeAnySearchOnlyRedraws) {
    Search s({"R"}, romWith(1000, {{0, hero}}));
    ASSERT_TRUE(s.result().exhausted) << s.result().err;
    EXPECT_TRUE(s.quietPollScreens().empty());
    EXPECT_EQ(positionLine(s.at(1)), "97 ( 151 )");
    EXPECT_EQ(screenText(s.at(1)), screenText(s.at(0)));
}

// Row 22 says "Testo non trovato." in yellow when S or R scanned to the end
// without a hit; not after a hit, a scan stopped with Esc, or nothing to
// look for. A hit after it takes the word away again.
TEST(Search, SaysWhenNothingIsFound) {
    const std::string notFound = "Testo non trovato.";
    const Bytes large = romWith(std::size_t{3} << 20, {});
    struct Case {
        const char* name;
        Keys keys;
        Bytes rom;
        bool said;
        int escAtPoll = -1;
    };
    const Case cases[] = {
        {"S finds nothing", Keys{"S"} + text("Hero") + Keys{esc}, romWith(1000, {}), true},
        {"R after the last hit", Keys{"s"} + text("Hero") + Keys{esc, "R"},
         romWith(1000, {{300, hero}}), true},
        {"R finds nothing after the page top",
         Keys{"s"} + text("Hero") + Keys{esc, k::pageDown, "r"}, romWith(1000, {{100, hero}}),
         true},
        {"S finds", Keys{"S"} + text("Hero") + Keys{esc}, romWith(1000, {{300, hero}}), false},
        {"R finds", Keys{"S"} + text("Hero") + Keys{esc, "R"},
         romWith(1000, {{300, hero}, {600, hero}}), false},
        {"a hit after nothing found", Keys{"S"} + text("Hero") + Keys{esc, "R", home, "R"},
         romWith(1000, {{300, hero}}), false},
        {"Esc stops the scan", Keys{"S"} + text("Z") + Keys{esc}, large, false, 2},
        {"R before any search", Keys{"R"}, romWith(1000, {}), false},
        {"nothing typed", Keys{"S", esc}, romWith(1000, {}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Search s(c.keys, c.rom, "", c.escAtPoll);
        ASSERT_TRUE(s.result().exhausted) << s.result().err;
        const Screen& after = s.screen();
        if (c.said) {
            EXPECT_EQ(rowText(after, 22), notFound + std::string(80 - notFound.size(), ' '));
            EXPECT_EQ(foregroundRow(after, 22).substr(0, notFound.size()),
                      std::string(notFound.size(), 'E'));
        } else {
            EXPECT_EQ(rowText(after, 22), std::string(80, ' '));
        }
    }
    Search shown(Keys{"S"} + text("Hero") + Keys{esc}, romWith(1000, {}));
    EXPECT_TRUE(matchesGolden(shown.screen(), "search_not_found"));
    // The page stays where it was.
    EXPECT_EQ(positionLine(shown.screen()), "97 ( 151 )");
}
