// relative_command_test.cpp: T in whole editor sessions on the scripted
// backend: the menu of kinds, the word, the list of hits, the page at the
// chosen one, the starter table's file, the refusals, Esc, and the limit
// of the list.
#include <gtest/gtest.h>

#include "search/relative_scan.h"
#include "search/starter_table.h"
#include "support/session.h"

using namespace quibex;
using namespace quibex::test;

namespace {

using k::esc, k::enter, k::down, k::up;

// "Welcome" with A = 80h, a = 9Ah (the demo's values) in a ROM of EEh.
Bytes welcomeRom(std::size_t size, std::initializer_list<std::size_t> offsets) {
    // EEh lies outside both letter runs the tests expect, A-Z at 80h-99h and a-z at 9Ah-B3h, so
    // the filler around a word shows as "·" in the list.
    Bytes rom(size, 0xEE);
    const std::string word = "Welcome";
    // Nothing checks the bounds here: an offset must leave seven bytes up to the end of the ROM,
    // so size - 7 is the highest one allowed.
    for (std::size_t at : offsets)
        for (std::size_t k = 0; k < word.size(); ++k)
            rom[at + k] = static_cast<std::uint8_t>(word[k] >= 'a' ? 0x9A + (word[k] - 'a')
                                                                   : 0x80 + (word[k] - 'A'));
    return rom;
}

// T, the kind (0: 8 bit in order ... 3: repeated), the word and Enter.
Keys relativeKeys(int kind, std::string_view word) {
    // The length of this list matters as much as its keys: the tests use it as an index into the
    // session's screens. For kind 0 and "Welcome" it is 1 + 0 + 1 + 7 + 1 = 10, so before(10) is
    // the screen right after the search.
    Keys keys = {"t"};
    for (int i = 0; i < kind; ++i)
        keys.push_back(down);
    keys.push_back(enter);
    // One key for each byte, which suits ASCII words; the kana test types its word with typedUtf8
    // instead.
    for (char c : word)
        keys.push_back(std::string(1, c));
    keys.push_back(enter);
    return keys;
}

// The expected file comes from the same functions the search tests check by themselves, so these
// sessions test what the command passes to them. The word must be one that readRelativeWord
// accepts, as the query is dereferenced unchecked. The bases go in the order of the query's
// groups, upper case before lower case for "Welcome".
std::string starterFor(std::string_view word, FileOffset offset, std::vector<std::uint32_t> bases) {
    const RelativeQuery q =
        *readRelativeWord(word, RelativeKind::inOrder, ValueWidth::byte, KanaOrder::gojuon).query;
    RelativeHit hit;
    hit.offset = offset;
    hit.bases = std::move(bases);
    return starterTableText(q, starterTable(q, hit), offset);
}

} // namespace

TEST(RelativeCommand, FindsAWordMovesToTheChosenHitAndWritesItsTable) {
    Session s;
    // After the ten keys of the search, Enter chooses the hit, then come the file's name and its
    // Enter.
    const Keys keys = relativeKeys(0, "Welcome") + Keys{enter} + text("t.tbl") + Keys{enter};
    s.rom(welcomeRom(1000, {0x200})).keys(keys).quietPolls().run();
    ASSERT_TRUE(s.result().exhausted) << s.result().err;

    // before(n) is the screen that key n finds, counting from 0: before(1) follows T, and
    // before(3) follows T, Enter and "W".
    const Screen& kinds = s.before(1);
    EXPECT_EQ(rowText(kinds, 2).substr(0, 34), "         Lettere in ordine (8 bit)");
    EXPECT_EQ(rowText(kinds, 3).substr(9, 30), "Lettere in ordine (16 bit, LE)");
    EXPECT_EQ(rowText(kinds, 4).substr(9, 30), "Lettere in ordine (16 bit, BE)");
    EXPECT_EQ(rowText(kinds, 5).substr(9, 24), "Lettere ripetute (8 bit)");
    EXPECT_EQ(rowText(s.before(3), 6).substr(0, 21), "Parola da cercare?: W");

    const std::size_t menuAt = relativeKeys(0, "Welcome").size();
    const Screen& hits = s.before(menuAt);
    std::string dots; // the 17 values after the word that the table does not know
    for (int i = 0; i < 17; ++i)
        dots += "\u00B7";
    // The whole row is compared, blanks included: 9 columns of margin, 23 of offset, values and
    // word, 17 dots and 31 blanks make 80.
    EXPECT_EQ(rowText(hits, 2), "         0x200 A=80 a=9A Welcome" + dots + std::string(31, ' '));
    EXPECT_EQ(rowText(hits, 3).find_first_not_of(' '), std::string::npos); // one hit only

    const Screen& question = s.before(menuAt + 1);
    // The page is already at the hit while the name is still being asked for, so the move does not
    // depend on a table being written.
    EXPECT_EQ(positionLine(question), "200 ( 512 )");
    EXPECT_EQ(rowText(question, 22).substr(0, 47),
              "Nome della tabella iniziale (Invio: nessuna)?: ");

    const Screen& after = s.screen();
    EXPECT_EQ(positionLine(after), "200 ( 512 )");
    EXPECT_EQ(rowText(after, 22).substr(0, 26), "Tabella scritta: 52 voci. ");
    EXPECT_EQ(s.text("t.tbl"), starterFor("Welcome", 0x200, {0x80, 0x9A}));
    EXPECT_EQ(s.workingCopy(), s.romGiven()); // the ROM is only read
}

TEST(RelativeCommand, RefusalsNoHitsAndEscLeaveThePage) {
    struct Case {
        const char* name;
        Keys keys;
        // An empty word expects a blank row here, although readRelativeWord has a refusal for it:
        // the command ends without a message.
        std::string row22; // what row 22 begins with; empty: blank
        std::string position = "97 ( 151 )";
    };
    const Case cases[] = {
        {"one letter", relativeKeys(0, "a"), "Servono almeno due lettere dello stesso gruppo."},
        {"no repeated letter", relativeKeys(3, "abc"),
         "La parola non ha lettere ripetute: niente da confrontare."},
        {"no hit", relativeKeys(0, "xylophone"), "Nessun risultato."},
        {"no word", relativeKeys(0, ""), ""},
        {"Esc in the kinds", {"t", esc}, ""},
        {"Esc in the hits", relativeKeys(0, "Welcome") + Keys{esc}, ""},
        {"Enter for no table", relativeKeys(0, "Welcome") + Keys{enter, enter}, "", "200 ( 512 )"},
    };
    // A new session for each case, so that neither the position nor the files of one case reach
    // the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        s.rom(welcomeRom(1000, {0x200})).keys(c.keys).quietPolls().run();
        ASSERT_TRUE(s.result().exhausted) << s.result().err;
        const Screen& after = s.screen();
        // Two checks together fix the whole row: the message at its start, then blanks to its end.
        // With an empty row22 the first passes by itself and the second asks for a blank row.
        EXPECT_EQ(rowText(after, 22).substr(0, c.row22.size()), c.row22);
        EXPECT_EQ(rowText(after, 22).substr(c.row22.size()).find_first_not_of(' '),
                  std::string::npos);
        EXPECT_EQ(positionLine(after), c.position);
        // A fourth entry would mean that a table was written, which none of these cases may do.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(s.dir().path()),
                                std::filesystem::directory_iterator{}),
                  3); // the ROM, its table and the working copy
    }
}

TEST(RelativeCommand, AnExistingTableIsReplacedOnlyWhenTheUserSaysSo) {
    // Of the three replies, the lower-case "s" replaces the file; "N" and a bare Enter keep it.
    for (const char* reply : {"N", "", "s"}) {
        SCOPED_TRACE(reply);
        Session s;
        const Keys keys = relativeKeys(0, "Welcome") + Keys{enter} + text("t.tbl") + Keys{enter} +
                          text(reply) + Keys{enter};
        // The old table has a single line ending in CR LF, so an untouched file can be told from a
        // rewritten one to the byte.
        s.rom(welcomeRom(1000, {0x40})).file("t.tbl", "80=A\r\n").keys(keys).quietPolls().run();
        ASSERT_TRUE(s.result().exhausted) << s.result().err;
        EXPECT_NE(s.screenWith(22, "Il file esiste: sostituirlo? (S/N)"), nullptr);
        if (std::string_view(reply) == "s") {
            EXPECT_EQ(s.text("t.tbl"), starterFor("Welcome", 0x40, {0x80, 0x9A}));
            EXPECT_EQ(rowText(s.screen(), 22).substr(0, 25), "Tabella scritta: 52 voci.");
        } else {
            EXPECT_EQ(s.text("t.tbl"), "80=A\r\n");
            EXPECT_EQ(rowText(s.screen(), 22).substr(0, 43),
                      "Tabella non scritta: il file resta com'era.");
        }
        // The reply decides about the file alone: the page is at the hit after all three.
        EXPECT_EQ(positionLine(s.screen()), "40 ( 64 )");
    }
    // The ROM's own name is refused, and the ROM stays as it was.
    Session rom;
    const Keys keys =
        relativeKeys(0, "Welcome") + Keys{enter} + text("game.gb") + Keys{enter, enter};
    rom.rom(welcomeRom(1000, {0x40})).keys(keys).quietPolls().run();
    ASSERT_TRUE(rom.result().exhausted) << rom.result().err;
    // The Enter before the last one sends the name, so the screen that the last key finds must
    // hold the refusal.
    EXPECT_NE(screenText(rom.before(keys.size() - 1))
                  .find("Il file \"game.gb\" e' la ROM in modifica: scegliere un altro nome."),
              std::string::npos)
        << screenText(rom.before(keys.size() - 1));
    EXPECT_EQ(rom.bytes("game.gb"), rom.romGiven());
    EXPECT_EQ(rom.workingCopy(), rom.romGiven());
}

TEST(RelativeCommand, OverFiveHundredHitsTheListSaysSoAndEndsAtTheFiveHundredth) {
    Bytes rom(2000, 0x00);
    // The pairs 41 42 start at 0, 3, 6 up to 1998, 667 in all, so the limit of 500 is really
    // passed.
    for (std::size_t at = 0; at + 1 < rom.size(); at += 3) {
        rom[at] = 0x41;
        rom[at + 1] = 0x42;
    }
    Session s;
    // Up from the first item goes to the last one.
    const Keys keys = relativeKeys(0, "AB") + Keys{up, enter, enter};
    s.rom(rom).keys(keys).quietPolls().run();
    ASSERT_TRUE(s.result().exhausted) << s.result().err;
    // The search takes five keys and three follow: before(5) is the fresh list, before(6) the list
    // after Up, with its last item on row 24.
    const Screen& list = s.before(keys.size() - 3);
    EXPECT_EQ(rowText(list, 1).substr(0, 74),
              "Oltre 500 risultati: si mostrano i primi 500; usare una parola piu' lunga.");
    EXPECT_EQ(rowText(list, 2).substr(9, 11), "0x0 A=41 AB");
    EXPECT_TRUE(
        rowText(s.before(keys.size() - 2), 24).substr(9).starts_with("0x5D9 A=41 AB\u00B7"));
    EXPECT_EQ(positionLine(s.screen()), "5D9 ( 1497 )"); // hit 500 at 3 x 499
}

TEST(RelativeCommand, SixteenBitsAndKanaAndTheScanAsSShowsIt) {
    // 16-bit big endian "ab" (a = 1234h) at the odd offset 101h.
    Bytes rom(1000, 0xEE);
    // Values 1234h and 1235h are one apart, as a and b are. The odd offset shows that 16-bit words
    // are also found off even addresses.
    rom[0x101] = 0x12;
    rom[0x102] = 0x34;
    rom[0x103] = 0x12;
    rom[0x104] = 0x35;
    Session big;
    big.rom(rom).keys(relativeKeys(2, "ab") + Keys{enter, enter}).quietPolls().run();
    ASSERT_TRUE(big.result().exhausted) << big.result().err;
    EXPECT_TRUE(rowText(big.before(relativeKeys(2, "ab").size()), 2)
                    .substr(9)
                    .starts_with("0x101 a=1234 ab\u00B7"));
    EXPECT_EQ(positionLine(big.screen()), "101 ( 257 )");

    // Kana: the order is asked; gojuon finds さくら at 40h with あ = 20h,
    // the Unicode order does not.
    Bytes kana(1000, 0xEE);
    // In gojuon さ, く and ら have places 10, 7 and 38, so with あ = 20h they are 2Ah, 27h and 46h. In
    // the Unicode order さ is 6 places after く, not 3, and the word does not fit.
    kana[0x40] = 0x2A;
    kana[0x41] = 0x27;
    kana[0x42] = 0x46;
    for (const char* order : {"", "u"}) {
        SCOPED_TRACE(order);
        Session s;
        s.rom(kana).key("t").key(enter).typedUtf8("さくら").key(enter);
        // The count of events is taken here because the kana are typed as UTF-8; it names the
        // screen that shows the question before the answer is typed.
        const std::size_t asked = s.eventCount();
        // The first Enter answers the question about the order; where there is a hit, the second
        // chooses it and the third gives no table name.
        s.typed(order).keys({enter, enter, enter}).quietPolls().run();
        ASSERT_TRUE(s.result().exhausted) << s.result().err;
        EXPECT_EQ(rowText(s.before(asked), 7).substr(0, 46),
                  "Ordine dei kana (Invio: gojuon; U: unicode)?: ");
        if (std::string_view(order).empty())
            EXPECT_EQ(positionLine(s.screen()), "40 ( 64 )");
        else
            EXPECT_EQ(rowText(s.screen(), 22).substr(0, 17), "Nessun risultato.");
    }

    // A long scan shows where it is on row 2, and Esc stops it.
    const std::size_t size = std::size_t{3} << 20;
    Session esc3;
    // The word is on the last seven bytes of 3 MiB, so a scan stopped early cannot have reached
    // it. The keys hold no Esc: the stop comes from quietPolls(2), and the position stays at 97h.
    esc3.rom(welcomeRom(size, {size - 7})).keys(relativeKeys(0, "Welcome")).quietPolls(2).run();
    ASSERT_TRUE(esc3.result().exhausted) << esc3.result().err;
    const auto& polls = esc3.quietPollScreens();
    ASSERT_EQ(polls.size(), 3u);
    EXPECT_EQ(rowText(polls[0], 1).substr(0, 48),
              "Cercando... Premere ESC per annullare la ricerca");
    EXPECT_EQ(rowText(polls[1], 2).substr(0, 4), " 1  ");
    EXPECT_EQ(positionLine(esc3.screen()), "97 ( 151 )");
    EXPECT_EQ(rowText(esc3.screen(), 22).find_first_not_of(' '), std::string::npos);
    // Without Esc it finds the word on the file's last bytes.
    Session whole;
    whole.rom(welcomeRom(size, {size - 7}))
        .keys(relativeKeys(0, "Welcome") + Keys{enter, enter})
        .quietPolls()
        .run();
    ASSERT_TRUE(whole.result().exhausted) << whole.result().err;
    // 3 x 1048576 - 7 = 3145721, or 2FFFF9h.
    EXPECT_EQ(positionLine(whole.screen()), "2FFFF9 ( 3145721 )");
}
