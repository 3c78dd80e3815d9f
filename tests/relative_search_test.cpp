// relative_search_test.cpp: the search for a word by the order of its
// letters or by its repeated letters, without a table: the groups and "*",
// the refusals, the vector search against a plain one, the scan over a
// file (its last byte, block ends, the limit of hits), and the starter
// table each table reading takes alike.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "search/relative_scan.h"
#include "search/starter_table.h"
#include "support/test_support.h"
#include "tables/table_loader.h"
#include "text/utf8.h"

using namespace quibex;
using namespace quibex::test;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A refused word is reported with EXPECT, since ASSERT cannot be used in a function that returns a
// value; the empty query lets the test go on to its own checks.
RelativeQuery query(std::string_view word, RelativeKind kind = RelativeKind::inOrder,
                    ValueWidth width = ValueWidth::byte, KanaOrder kana = KanaOrder::gojuon) {
    QueryReading r = readRelativeWord(word, kind, width, kana);
    EXPECT_TRUE(r.query.has_value()) << word << ": " << r.refusal;
    return r.query ? *r.query : RelativeQuery{};
}

// Writes values as the width stores them.
void put(Bytes& file, std::size_t at, ValueWidth width, std::uint32_t value) {
    // The casts keep the low bits and drop the rest. With 1234h, little endian stores 34 12 and
    // big endian 12 34. A write past the end makes at() throw instead of spoiling memory.
    if (width == ValueWidth::byte) {
        file.at(at) = static_cast<std::uint8_t>(value);
    } else if (width == ValueWidth::littleEndian16) {
        file.at(at) = static_cast<std::uint8_t>(value);
        file.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
    } else {
        file.at(at) = static_cast<std::uint8_t>(value >> 8);
        file.at(at + 1) = static_cast<std::uint8_t>(value);
    }
}

// The rule said plainly, apart from the program's: for every place, the
// values of the word's characters; in order each group's first member's
// value from each of its letters, the same for all, the group inside the
// range, and every two different letters of different values.
std::vector<std::size_t> referenceHits(const Bytes& file, std::string_view word, RelativeKind kind,
                                       ValueWidth width, KanaOrder kana) {
    // The program's query is used for the word's letters, groups and sizes; the comparison of
    // values below is written out again, without the matcher.
    const RelativeQuery q = query(word, kind, width, kana);
    const std::size_t step = q.valueBytes();
    const std::uint32_t largest = q.largestValue();
    std::vector<std::size_t> hits;
    // Places advance by one byte even for 16-bit values, so odd offsets count too. The last place
    // is the one where the word ends on the file's last byte.
    for (std::size_t p = 0; p + q.valueCount() * step <= file.size(); ++p) {
        std::map<char32_t, std::int64_t> letterValue;
        std::map<int, std::int64_t> groupBase;
        bool ok = true;
        for (std::size_t k = 0; k < q.valueCount() && ok; ++k) {
            const int l = q.letterAt[k];
            // A place in the word with letterAt of -1 takes any value, so it fixes neither a
            // letter nor a base.
            if (l < 0) continue;
            const auto& letter = q.letters[static_cast<std::size_t>(l)];
            // Signed and wide, so that a base below zero stays negative until the range check.
            // With "bc" on 00 01 the base is 0 - 1 = -1; unsigned arithmetic would turn it into a
            // large number.
            const std::int64_t v = valueAt(file.data() + p, width, k);
            // emplace keeps the first value seen for a letter; a later occurrence must equal it.
            // Assigning ok afresh loses nothing, because the loop goes on only while ok is true.
            auto [at, fresh] = letterValue.emplace(letter.character, v);
            ok = fresh || at->second == v;
            if (kind == RelativeKind::inOrder) {
                // The first letter of a group sets its base and the others must give the same one.
                // W = 96h has index 22, so A = 80h; the lower-case letters agree on a base of
                // their own.
                auto [g, first] =
                    groupBase.emplace(static_cast<int>(letter.group), v - letter.index);
                ok = ok && (first || g->second == v - letter.index);
            }
        }
        // The whole group must fit, not just the letters in the word: in one byte a-z can start at
        // E6h, as E6h + 25 = FFh, but not at E7h. For repeated letters groupBase is empty and this
        // loop checks nothing.
        for (const auto& [g, base] : groupBase)
            ok = ok && base >= 0 &&
                 base + groupSize(static_cast<LetterGroup>(g), kana) - 1 <= std::int64_t{largest};
        // Two different letters on one value could not both be entries of one table, so such a
        // place is no hit, even when the letters are of different groups.
        for (auto a = letterValue.begin(); ok && a != letterValue.end(); ++a)
            for (auto b = std::next(a); ok && b != letterValue.end(); ++b)
                ok = a->second != b->second;
        if (ok) hits.push_back(p);
    }
    return hits;
}

// Drives find() as a scan would: it gives the distance to the next hit, or the whole remaining
// count when there is none. The loop's own step then moves one byte past the hit, so that
// overlapping hits are found too.
std::vector<std::size_t> matcherHits(const Bytes& file, const RelativeQuery& q) {
    const RelativeMatcher m(q);
    std::vector<std::size_t> hits;
    // span() is the distance from the word's first byte to its last, 6 for "Welcome" in bytes.
    // Without this check the subtraction below would wrap around for a file shorter than the word.
    if (file.size() < m.span() + 1) return hits;
    const std::size_t count = file.size() - m.span();
    for (std::size_t at = 0; at < count; ++at) {
        at += m.find(file.data() + at, count - at);
        if (at < count) hits.push_back(at);
    }
    return hits;
}

// Blocks of 4 KiB, and a stop request (Esc) before every one.
ScanPace smallBlocks() {
    ScanPace pace;
    pace.blockSize = 4096;
    // With a request at each block and an interval of an hour, the count of blocks decides when a
    // stop is asked for, not the speed of the machine.
    pace.stopEvery = 1;
    pace.stopInterval = std::chrono::hours{1};
    pace.showInterval = std::chrono::milliseconds{0};
    return pace;
}

class RelativeFileTest : public ::testing::Test {
  protected:
    // The name is the same at each call, so a second call in a test writes over the first file.
    // Finish with the earlier RomFile before making another.
    RomFile makeFile(const Bytes& bytes) {
        const auto name = dir_.file("rom.bin");
        writeFile(name, bytes);
        return RomFile::open(name);
    }
    // GoogleTest builds a new fixture for each test, so each has a directory of its own.
    TempDir dir_;
};

// Gathers the offsets in the order the scan reports them. The defaults mean no practical limit,
// the usual pace and a scan from the start; pass result to see the count, the limit flag or the
// outcome.
std::vector<FileOffset> scanHits(const RomFile& file, const RelativeQuery& q,
                                 std::size_t limit = SIZE_MAX, const ScanPace& pace = {},
                                 RelativeScanResult* result = nullptr, FileOffset from = 0) {
    std::vector<FileOffset> hits;
    const RelativeScanResult r = scanRelative(
        file, from, q, limit, [&](const RelativeHit& h) { hits.push_back(h.offset); }, {}, pace);
    if (result) *result = r;
    return hits;
}

} // namespace

TEST(RelativeWord, GroupsKanaOrdersAndTheWildcard) {
    struct Case {
        const char* word;
        KanaOrder kana;
        std::vector<int> letterAt; // -1: any value
        std::vector<LetterGroup> groups;
    };
    using G = LetterGroup;
    // letterAt numbers the different letters in the order they first appear, so both e's of
    // "Welcome" are letter 1. Characters outside the groups, such as é, the blank or "ー", count as
    // "*" does.
    const Case cases[] = {
        {"Welcome", KanaOrder::gojuon, {0, 1, 2, 3, 4, 5, 1}, {G::upper, G::lower}},
        {"*ab", KanaOrder::gojuon, {-1, 0, 1}, {G::lower}},
        {"a b-c", KanaOrder::gojuon, {0, -1, 1, -1, 2}, {G::lower}},
        {"é1a2b", KanaOrder::gojuon, {-1, 0, 1, 2, 3}, {G::lower, G::digit}},
        {"さくら", KanaOrder::gojuon, {0, 1, 2}, {G::hiragana}},
        // Voiced and small kana are no letters of the syllabary's order...
        {"がっこう", KanaOrder::gojuon, {-1, -1, 0, 1}, {G::hiragana}},
        // ... and letters in the Unicode order.
        {"がっこう", KanaOrder::unicode, {0, 1, 2, 3}, {G::hiragana}},
        {"ポーション", KanaOrder::gojuon, {-1, -1, 0, -1, 1}, {G::katakana}},
        {"ゐろは", KanaOrder::gojuon, {-1, 0, 1}, {G::hiragana}},
    };
    for (const Case& c : cases) {
        const RelativeQuery q = query(c.word, RelativeKind::inOrder, ValueWidth::byte, c.kana);
        EXPECT_EQ(q.letterAt, c.letterAt) << c.word;
        // The groups come in a fixed order and not in the word's: in "é1a2b" the digit is first,
        // yet lower case leads the list. A hit's bases follow this same order.
        EXPECT_EQ(q.groups, c.groups) << c.word;
    }
    // The places the two orders give.
    EXPECT_EQ(groupPlaceOf(U'ん', KanaOrder::gojuon)->index, 45);
    EXPECT_EQ(groupPlaceOf(U'ン', KanaOrder::gojuon)->index, 45);
    // The Unicode order starts with the small ぁ at 0, which puts あ at 1. Its last places, 85 and
    // 89, give groups of 86 hiragana and 90 katakana, against 46 for each in gojuon.
    EXPECT_EQ(groupPlaceOf(U'あ', KanaOrder::unicode)->index, 1);
    EXPECT_EQ(groupPlaceOf(U'ゖ', KanaOrder::unicode)->index, 85);
    EXPECT_EQ(groupPlaceOf(U'ヺ', KanaOrder::unicode)->index, 89);
    // A character without a place gives an empty result, so callers must test it before they read
    // the index.
    EXPECT_FALSE(groupPlaceOf(U'ゖ', KanaOrder::gojuon));
    EXPECT_EQ(groupSize(G::hiragana, KanaOrder::gojuon), 46);
    EXPECT_EQ(groupSize(G::katakana, KanaOrder::unicode), 90);
}

TEST(RelativeWord, WordsWithNothingToCompareAreRefused) {
    struct Case {
        const char* word;
        RelativeKind kind;
        std::string_view refusal; // empty: taken
    };
    // In order, the word needs two different letters of one group: "Ab" has one in each of two
    // groups and is refused, "Abc" is taken for its b and c. Repeated, it needs one character
    // twice, of whatever script.
    const Case cases[] = {
        {"a", RelativeKind::inOrder, tooFewLettersMessage},
        {"", RelativeKind::inOrder, tooFewLettersMessage},
        {"aa", RelativeKind::inOrder, tooFewLettersMessage},  // one letter twice
        {"Ab1", RelativeKind::inOrder, tooFewLettersMessage}, // one letter a group
        {"***", RelativeKind::inOrder, tooFewLettersMessage},
        {"がぎ", RelativeKind::inOrder, tooFewLettersMessage}, // voiced: no letters
        {"Ab", RelativeKind::inOrder, tooFewLettersMessage},
        {"Abc", RelativeKind::inOrder, ""},
        {"abc", RelativeKind::repeated, noRepeatsMessage},
        {"a*a", RelativeKind::repeated, ""},
        {"**", RelativeKind::repeated, noRepeatsMessage}, // "*" is no letter
        {"", RelativeKind::repeated, noRepeatsMessage},
        {"банан", RelativeKind::repeated, ""}, // any script
        {"!?!", RelativeKind::repeated, ""},
        // Bytes that are no UTF-8 (a command-line word in another encoding)
        // would all read as one character.
        {"ab\xE9\xE8", RelativeKind::inOrder, notUtf8Message},
        {"\xE9"
         "a\xE8"
         "a",
         RelativeKind::repeated, notUtf8Message},
    };
    for (const Case& c : cases) {
        const QueryReading r =
            readRelativeWord(c.word, c.kind, ValueWidth::byte, KanaOrder::gojuon);
        EXPECT_EQ(r.refusal, c.refusal) << c.word;
        // The query and the refusal exclude each other, so a caller may test either one.
        EXPECT_EQ(r.query.has_value(), c.refusal.empty()) << c.word;
    }
}

TEST(RelativeMatch, TableOfPlacesThatAreAndAreNotHits) {
    struct Case {
        const char* name;
        const char* word;
        RelativeKind kind;
        ValueWidth width;
        KanaOrder kana;
        std::vector<std::uint32_t> values; // from offset 3 of a file of 00
        bool hit;
    };
    using K = RelativeKind;
    using W = ValueWidth;
    const KanaOrder go = KanaOrder::gojuon, uni = KanaOrder::unicode;
    // The range cases turn on the group's ends. "yz" on FE FF puts a at FEh - 24 = E6h and z at
    // FFh, which fits; "ab" on E7 E8 would put z at 100h. "bc" on 00 01 would need a at -1.
    const Case cases[] = {
        {"one group", "abc", K::inOrder, W::byte, go, {0x10, 0x11, 0x12}, true},
        {"a wrong distance", "abc", K::inOrder, W::byte, go, {0x10, 0x11, 0x13}, false},
        {"the wildcard first", "*bc", K::inOrder, W::byte, go, {0x77, 0x11, 0x12}, true},
        {"other characters match anything",
         "b-c",
         K::inOrder,
         W::byte,
         go,
         {0x11, 0x99, 0x12},
         true},
        {"a group fixed by one letter", "Abc", K::inOrder, W::byte, go, {0x40, 0x61, 0x62}, true},
        {"two groups' letters on one value",
         "Abc",
         K::inOrder,
         W::byte,
         go,
         {0x61, 0x61, 0x62},
         false},
        {"groups overlap, letters differ",
         "Zab",
         K::inOrder,
         W::byte,
         go,
         {0x60, 0x61, 0x62},
         true},
        {"a-z would pass FF", "yz", K::inOrder, W::byte, go, {0xFE, 0xFF}, true},
        {"a-z would pass FF (base E7)", "ab", K::inOrder, W::byte, go, {0xE7, 0xE8}, false},
        {"a group below 0", "bc", K::inOrder, W::byte, go, {0x00, 0x01}, false},
        {"digits", "1a90", K::inOrder, W::byte, go, {0x31, 0x61, 0x39, 0x30}, true},
        {"gojuon kana", "さくら", K::inOrder, W::byte, go, {0x2A, 0x27, 0x46}, true},
        {"the same in the Unicode order",
         "さくら",
         K::inOrder,
         W::byte,
         uni,
         {0x2A, 0x27, 0x46},
         false},
        {"Unicode kana: small ones in place", "あぃ", K::inOrder, W::byte, uni, {0x11, 0x12}, true},
        {"katakana", "アイ", K::inOrder, W::byte, go, {0x80, 0x81}, true},
        {"16-bit little endian",
         "Potion",
         K::inOrder,
         W::littleEndian16,
         go,
         {0x010F, 0x012E, 0x0133, 0x0128, 0x012E, 0x012D},
         true},
        {"16-bit big endian", "ab", K::inOrder, W::bigEndian16, go, {0x1234, 0x1235}, true},
        {"16-bit past FFFF",
         "yz",
         K::inOrder,
         W::bigEndian16,
         go,
         {0xFFFF, 0x10000 & 0xFFFF},
         false},
        {"repeated letters", "banana", K::repeated, W::byte, go, {7, 3, 9, 3, 9, 3}, true},
        {"repeated: one value for two letters",
         "banana",
         K::repeated,
         W::byte,
         go,
         {3, 3, 9, 3, 9, 3},
         false},
        {"repeated: an equal letter differs",
         "banana",
         K::repeated,
         W::byte,
         go,
         {7, 3, 9, 3, 9, 4},
         false},
        {"repeated with the wildcard", "b*b", K::repeated, W::byte, go, {7, 7, 7}, true},
        {"repeated, 16-bit",
         "aba",
         K::repeated,
         W::littleEndian16,
         go,
         {0x100, 0x200, 0x100},
         true},
        {"repeated, 16-bit bytes alike but values not",
         "aba",
         K::repeated,
         W::littleEndian16,
         go,
         {0x100, 0x200, 0x101},
         false},
    };
    for (const Case& c : cases) {
        const RelativeQuery q = query(c.word, c.kind, c.width, c.kana);
        // The values start at offset 3, so 16-bit ones lie at odd addresses. The 40 zero bytes
        // after them give the search more places to try beyond the one under test.
        Bytes file(3 + c.values.size() * q.valueBytes() + 40, 0);
        for (std::size_t k = 0; k < c.values.size(); ++k)
            put(file, 3 + k * q.valueBytes(), c.width, c.values[k]);
        const RelativeMatcher m(q);
        // The place is tested by itself first and then through the search, so a failure shows
        // whether the rule or the way to the place is at fault.
        EXPECT_EQ(m.matchesAt(file.data() + 3), c.hit) << c.name;
        const auto hits = matcherHits(file, q);
        // Looks for offset 3 in the list instead of comparing the list with it, because the zeros
        // can be hits too: "b*b" fits a run of equal bytes.
        EXPECT_EQ(std::count(hits.begin(), hits.end(), 3u), c.hit ? 1 : 0) << c.name;
        EXPECT_EQ(hits, referenceHits(file, c.word, c.kind, c.width, c.kana)) << c.name;
    }
}

TEST(RelativeMatch, TheVectorSearchFindsWhatThePlainRuleFinds) {
    // Noise of few values (so that pair tests pass often), fill runs, and
    // planted words; every width and both kinds, at every alignment.
    struct Word {
        const char* word;
        RelativeKind kind;
    };
    const Word words[] = {{"Welcome", RelativeKind::inOrder}, {"ab", RelativeKind::inOrder},
                          {"*Zza", RelativeKind::inOrder},    {"banana", RelativeKind::repeated},
                          {"a*a", RelativeKind::repeated},    {"さくら", RelativeKind::inOrder}};
    const ValueWidth widths[] = {ValueWidth::byte, ValueWidth::littleEndian16,
                                 ValueWidth::bigEndian16};
    // A fixed seed, so a failing round comes back with the same bytes on the next run.
    std::mt19937 random(7);
    for (int round = 0; round < rounds(6); ++round) {
        Bytes file(3000 + random() % 200);
        // Between 1 and 6 different byte values from 60h up. With a spread of 1 the noise is one
        // long run of 60h.
        const auto spread = static_cast<std::uint32_t>(1 + random() % 6);
        for (auto& b : file)
            b = static_cast<std::uint8_t>(0x60 + random() % spread);
        std::fill(file.begin() + 500, file.begin() + 700, 0x00);
        for (const Word& w : words) {
            for (ValueWidth width : widths) {
                const RelativeQuery q = query(w.word, w.kind, width);
                // A fresh copy for each word and width, so words planted earlier do not add hits
                // to this one.
                Bytes f = file;
                // A planted hit at an odd place and one ending on the last byte.
                for (std::size_t at : {std::size_t{1001}, f.size() - q.span() - 1}) {
                    for (std::size_t k = 0; k < q.valueCount(); ++k) {
                        const int l = q.letterAt[k];
                        // The wildcard gets 5. Letters start at 20h plus their index, and 40 for
                        // each group number keeps upper and lower case, 26 letters each, apart.
                        // For repeated letters l * 3 adds a further 3 for the second different
                        // letter and 6 for the third.
                        const std::uint32_t v =
                            l < 0 ? 5
                                  : 0x20 + q.letters[static_cast<std::size_t>(l)].index +
                                        (w.kind == RelativeKind::repeated ? l * 3 : 0) +
                                        static_cast<std::uint32_t>(
                                            q.letters[static_cast<std::size_t>(l)].group) *
                                            40;
                        put(f, at + k * q.valueBytes(), width, v);
                    }
                }
                const auto expected = referenceHits(f, w.word, w.kind, width, KanaOrder::gojuon);
                ASSERT_EQ(matcherHits(f, q), expected) << w.word << " round " << round;
                // The planted word at the end must be in the reference list itself; otherwise two
                // empty lists could agree and the comparison would show nothing.
                EXPECT_NE(std::find(expected.begin(), expected.end(), f.size() - q.span() - 1),
                          expected.end())
                    << w.word;
            }
        }
    }
}

TEST_F(RelativeFileTest, TheScanFindsWordsAcrossBlocksAndOnTheLastByte) {
    const RelativeQuery q = query("Welcome");
    Bytes file(70000, 0x50);
    const std::string text = "Welcome";
    auto plant = [&](std::size_t at) {
        for (std::size_t k = 0; k < text.size(); ++k)
            file[at + k] = static_cast<std::uint8_t>(text[k] >= 'a' ? 0x9A + text[k] - 'a'
                                                                    : 0x80 + text[k] - 'A');
    };
    plant(0);
    // Three letters lie before offset 4096 and four after it, so the word is whole in neither
    // block and is found only if the scan joins them.
    plant(4093); // across the small blocks' end
    plant(file.size() - text.size());
    const RomFile rom = makeFile(file);
    const std::vector<FileOffset> all = {0, 4093, static_cast<FileOffset>(file.size() - 7)};
    // The same three offsets, in ascending order and without duplicates, must come out whatever
    // the block size.
    EXPECT_EQ(scanHits(rom, q), all);
    EXPECT_EQ(scanHits(rom, q, SIZE_MAX, smallBlocks()), all);
    // Starting at 1 leaves out the word at 0, whose first byte is before the start.
    EXPECT_EQ(scanHits(rom, q, SIZE_MAX, {}, nullptr, 1), (std::vector<FileOffset>{4093, all[2]}));
    // One byte short of the word at the end: no hit.
    file.pop_back();
    // Without its last byte the file ends in "Welcom"; the scan must neither report that place nor
    // read past the end to complete it.
    EXPECT_EQ(scanHits(makeFile(file), q), (std::vector<FileOffset>{0, 4093}));
}

TEST_F(RelativeFileTest, OverTheLimitTheScanEndsAtTheNextHit) {
    Bytes file(20000, 0);
    // One pair every 20 bytes from 0 to 19980 makes 1000 hits, so the limits below fall at half
    // the hits and exactly at their number.
    for (std::size_t at = 0; at + 2 <= file.size(); at += 20) {
        file[at] = 0x41;
        file[at + 1] = 0x42;
    }
    const RomFile rom = makeFile(file);
    const RelativeQuery q = query("AB");
    RelativeScanResult r;
    const auto hits = scanHits(rom, q, 500, {}, &r);
    EXPECT_EQ(hits.size(), 500u);
    // The 500th hit is at 499 x 20 = 9980. The one after it sets moreThanLimit but is neither
    // reported nor counted.
    EXPECT_EQ(hits.back(), 499 * 20);
    EXPECT_EQ(r.hits, 500u);
    EXPECT_TRUE(r.moreThanLimit);
    scanHits(rom, q, 1000, {}, &r);
    EXPECT_EQ(r.hits, 1000u);
    // A limit equal to the number of hits is not passed: the flag needs one more hit, not merely a
    // full list.
    EXPECT_FALSE(r.moreThanLimit);

    // Esc: the observer's stop ends the scan with what it had.
    int asked = 0;
    // The observer says no at the first request and yes at the second, so the scan ends early,
    // with no limit in play. The hit callback is left empty, as the result's own count is enough.
    const RelativeScanResult stopped =
        scanRelative(rom, 0, q, SIZE_MAX, {}, {[&] { return ++asked > 1; }, {}}, smallBlocks());
    EXPECT_EQ(stopped.outcome, ScanResult::Outcome::stopped);
    // A bound and not an exact count, so the test does not fix how many bytes are read before the
    // second request.
    EXPECT_LT(stopped.hits, 1000u);
}

TEST(StarterTable, WholeGroupsInValueOrderOverlapsLeftOutAndTheBookmark) {
    const RelativeQuery q = query("Welcome");
    RelativeHit hit;
    hit.offset = 0x4000;
    hit.bases = {0x80, 0x9A};
    const StarterTable t = starterTable(q, hit);
    ASSERT_EQ(t.entries.size(), 52u);
    EXPECT_EQ(t.leftOut, 0);
    EXPECT_EQ(hitValuesText(q, hit), "A=80 a=9A");
    std::string expected;
    // The hex digits are worked out here by hand, apart from the program's own formatting: i = 25
    // gives 99h, hence "99=Z", and the next loop goes on with "9A=a".
    for (int i = 0; i < 26; ++i)
        expected += std::string(1, "0123456789ABCDEF"[(0x80 + i) >> 4]) +
                    "0123456789ABCDEF"[(0x80 + i) & 15] + "=" + static_cast<char>('A' + i) + "\n";
    for (int i = 0; i < 26; ++i)
        expected += std::string(1, "0123456789ABCDEF"[(0x9A + i) >> 4]) +
                    "0123456789ABCDEF"[(0x9A + i) & 15] + "=" + static_cast<char>('a' + i) + "\n";
    expected += "(4000h)Ricerca: Welcome\n";
    EXPECT_EQ(starterTableText(q, t, hit.offset), expected);

    // Overlapping groups: a-z from 90 takes nothing that A-Z (80-99) holds.
    hit.bases = {0x80, 0x90};
    // A-Z hold 80h-99h, so a to j, which would be 90h-99h, are left out; k is the first to find a
    // free value, 9Ah. That leaves 26 + 16 = 42 entries.
    const StarterTable overlap = starterTable(q, hit);
    EXPECT_EQ(overlap.entries.size(), 42u);
    EXPECT_EQ(overlap.leftOut, 10);
    // The group that comes first in the query keeps a disputed value: 99h stays Z and does not
    // become j.
    EXPECT_EQ(characterOf(overlap, 0x99), U'Z');
    EXPECT_EQ(characterOf(overlap, 0x9A), U'k');
    EXPECT_EQ(starterTableMessage(overlap), "Tabella scritta: 42 voci (10 lasciate fuori).");
    EXPECT_EQ(starterTableMessage(t), "Tabella scritta: 52 voci.");

    // 16-bit keys in the file's byte order, values in value order.
    const RelativeQuery le = query("ab", RelativeKind::inOrder, ValueWidth::littleEndian16);
    RelativeHit h16;
    h16.offset = 0x101;
    h16.bases = {0x00FF};
    const std::string text = starterTableText(le, starterTable(le, h16), h16.offset);
    // a = 00FFh is stored as FF 00 and b = 0100h as 00 01. The lines follow the values, so "FF00"
    // stands before "0001" although its text would sort after it.
    EXPECT_EQ(text.substr(0, 16), "FF00=a\n0001=b\n01");
    // The list shows the value as a number, 00FF, and not in the file's byte order as the table's
    // key does.
    EXPECT_EQ(hitValuesText(le, h16), "a=00FF");

    // Repeated letters: the word's letters at their values.
    const RelativeQuery rep = query("banana", RelativeKind::repeated);
    RelativeHit hr;
    hr.offset = 0x300;
    // These values go with the letters in the order they first appear, b, a, n. The list keeps
    // that order, while the table below is sorted by value and starts with 07=a.
    hr.values = {0x12, 0x07, 0x2C};
    EXPECT_EQ(hitValuesText(rep, hr), "b=12 a=07 n=2C");
    // Repeated letters say nothing about their neighbours in the alphabet, so the table has just
    // the word's three letters and not a whole group.
    EXPECT_EQ(starterTableText(rep, starterTable(rep, hr), hr.offset),
              "07=a\n12=b\n2C=n\n(300h)Ricerca: banana\n");

    // The Unicode order names あ, which comes after ぁ.
    const RelativeQuery uni =
        query("あい", RelativeKind::inOrder, ValueWidth::byte, KanaOrder::unicode);
    RelativeHit hu;
    // The base belongs to the group's first member, the small ぁ, at 10h. The text names あ instead,
    // which is one place further, at 11h.
    hu.bases = {0x10};
    EXPECT_EQ(hitValuesText(uni, hu), "あ=11");
    const StarterTable tu = starterTable(uni, hu);
    EXPECT_EQ(tu.entries.size(), 86u);
    EXPECT_EQ(tu.leftOut, 0);

    // A preview decodes through the table, "·" elsewhere, and stops at the
    // file's end.
    const Bytes bytes = {0x96, 0x9E, 0x50, 0xFF};
    // 96h - 80h = 22 is W and 9Eh - 9Ah = 4 is e; 50h and FFh have no entry. Four bytes give four
    // characters, with nothing added to fill the row.
    EXPECT_EQ(hitPreview(q, t, bytes), "We\u00B7\u00B7");
}

TEST(StarterTable, BothTableReadingsTakeTheFileAlike) {
    // Generated words and hits (groups of both kana orders, every width,
    // both kinds, groups that overlap): the classic reading and the modern
    // one give every entry of the starter table, and the bookmark.
    struct Case {
        std::string word;
        RelativeKind kind;
        ValueWidth width;
        KanaOrder kana;
    };
    std::vector<Case> cases = {
        {"Welcome", RelativeKind::inOrder, ValueWidth::byte, KanaOrder::gojuon},
        {"さくら", RelativeKind::inOrder, ValueWidth::byte, KanaOrder::gojuon},
        {"Potion", RelativeKind::inOrder, ValueWidth::littleEndian16, KanaOrder::gojuon},
        {"ab", RelativeKind::inOrder, ValueWidth::bigEndian16, KanaOrder::gojuon}};
    // The seed is fixed, so the generated words are the same on each run and a failing one can be
    // met again.
    std::mt19937 random(11);
    for (int round = 0; round < rounds(30); ++round) {
        // Values in braces are evaluated from left to right, so the draws for kind, width and kana
        // order come in a set sequence.
        Case c{"", random() % 3 == 0 ? RelativeKind::repeated : RelativeKind::inOrder,
               static_cast<ValueWidth>(random() % 3),
               random() % 2 ? KanaOrder::unicode : KanaOrder::gojuon};
        const auto group = static_cast<LetterGroup>(random() % letterGroupCount);
        const int size = groupSize(group, c.kana);
        // Two letters of one group, then a few of any group or other scripts.
        for (int i = 0; i < 2; ++i)
            c.word += utf8Encode(groupMember(group, c.kana, static_cast<int>(random() % size)));
        // Up to four more characters, about one in four of them Ж. That letter belongs to no
        // group, so it is a wildcard in order but a letter like the others when repeats are
        // compared.
        for (int i = static_cast<int>(random() % 5); i > 0; --i) {
            const auto g = static_cast<LetterGroup>(random() % letterGroupCount);
            c.word += random() % 4 == 0
                          ? std::string("\u0416")
                          : utf8Encode(groupMember(
                                g, c.kana, static_cast<int>(random() % groupSize(g, c.kana))));
        }
        // Adds the first character again, by its length in UTF-8, so that a word of this kind has
        // a repeat to compare.
        if (c.kind == RelativeKind::repeated)
            c.word += c.word.substr(0, decodeUtf8(c.word, 0).length); // its first letter again
        // Chance can still draw one letter twice, which leaves nothing to compare in order; such
        // words are dropped instead of failing the test.
        if (readRelativeWord(c.word, c.kind, c.width, c.kana).query) cases.push_back(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const RelativeQuery q = query(c.word, c.kind, c.width, c.kana);
        RelativeHit hit;
        hit.offset = 0x1234;
        // Bases anywhere their group fits, so groups overlap now and then.
        for (LetterGroup g : q.groups) {
            // Keeps the whole group in range. For 26 letters in a byte room is 256 - 26 = 230, so
            // the highest base drawn is 229 and its last letter falls on 254.
            const std::uint32_t room =
                q.largestValue() + 1 - static_cast<std::uint32_t>(groupSize(g, q.kana));
            hit.bases.push_back(static_cast<std::uint32_t>(random() % room));
        }
        // The values of different letters must differ, as in a real hit. These words have at most
        // six different letters: the l * 7 parts then differ by 35 at most, which is no multiple
        // of 40, so no two sums meet.
        for (std::size_t l = 0; l < q.letters.size(); ++l)
            hit.values.push_back(static_cast<std::uint32_t>(l * 7 + random() % 5 * 40) &
                                 q.largestValue());
        const StarterTable t = starterTable(q, hit);
        TempDir dir;
        writeFile(dir.file("t.tbl"), starterTableText(q, t, hit.offset));
        TableSet tables[2];
        const TableFormat formats[] = {TableFormat::classic, TableFormat::modern};
        for (int i = 0; i < 2; ++i) {
            std::ostringstream out;
            TableOptions options;
            // The first pass leaves the format unset and the file must still be read as classic;
            // the second asks for the modern reading. The report's format confirms which reading
            // took place.
            if (i == 1) options.format = formats[i];
            const auto reports = loadTables(tables[i], dir.file("t.tbl"), "", out, options);
            ASSERT_EQ(reports.size(), 1u);
            // Without warnings, no entry and no bookmark line was found fault with by either
            // reading.
            EXPECT_TRUE(reports[0].warnings.empty()) << c.word;
            EXPECT_EQ(reports[0].format, formats[i]) << c.word;
            const CharTable& table = tables[i].active;
            for (const StarterEntry& e : t.entries) {
                std::string text;
                if (c.width == ValueWidth::byte) {
                    text = table.byteText[e.value];
                } else {
                    // The pair table is looked up by the two bytes as they stand in the file,
                    // first byte high. A little-endian 1234h is stored as 34 12, so its key is
                    // 3412h; a big-endian value is its own key.
                    const std::uint32_t key = c.width == ValueWidth::littleEndian16
                                                  ? (e.value & 0xFF) << 8 | e.value >> 8
                                                  : e.value;
                    const auto pair = table.pairByBytes.find(static_cast<std::uint16_t>(key));
                    // ASSERT and not EXPECT, because the next line dereferences the result.
                    ASSERT_TRUE(pair) << c.word << " " << e.value;
                    text = std::string(table.pairs[*pair].pairText);
                }
                // Compared as characters, decoded with the table's own encoding, so the two
                // readings need not hold their text in the same bytes.
                EXPECT_EQ(decodeText(table.encoding, text), std::u32string(1, e.character))
                    << c.word << " " << e.value;
            }
            // The bookmark line must give one position, with its offset read back from hex and the
            // word intact, non-ASCII letters included.
            ASSERT_EQ(tables[i].positions.size(), 1u);
            EXPECT_EQ(tables[i].positions[0].offset, 0x1234);
            EXPECT_EQ(tables[i].positions[0].description, std::string("Ricerca: ") + c.word);
        }
        // The loop above looks up the starter table's entries and would not notice a pair that one
        // reading had added; equal counts rule out such a difference between the two.
        EXPECT_EQ(tables[0].active.pairCount(), tables[1].active.pairCount());
    }
}
