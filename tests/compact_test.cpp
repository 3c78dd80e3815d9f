// compact_test.cpp: insertion with the fewest bytes: what it writes for the
// texts, labels, marks and line ends of a script, and the round trip that
// gives back a block that decodes to the same script, never longer.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "scripts/compact_encoder.h"
#include "scripts/extraction.h"
#include "scripts/insertion.h"
#include "support/test_support.h"
#include "tables/table_loader.h"
#include "text/numbers.h"

using namespace quibex;
using namespace quibex::test;

namespace {

using Bytes = std::vector<std::uint8_t>;

TableSet modern(std::string_view text) {
    TableSet t;
    LoaderState state;
    parseTableFile(text, t, TableSlot::Active, state, TextEncoding::utf8, TableFormat::modern);
    return t;
}

Bytes encode(const TableSet& t, std::string_view script, EncodedScript* whole = nullptr) {
    const Bytes bytes(script.begin(), script.end());
    EncodedScript e =
        encodeScriptCompact(t, memorySource(bytes), 1, static_cast<FilePosition>(bytes.size()));
    if (whole) *whole = e;
    return e.bytes;
}

std::string extract(const TableSet& t, const Bytes& bytes) {
    std::string script;
    extractScript(t, memorySource(bytes), 1, static_cast<FilePosition>(bytes.size()),
                  [&script](std::string_view b) { script += b; });
    return script;
}

const char* const gameTable = "20= \n"
                              "61=a\n"
                              "62=b\n"
                              "63=c\n"
                              "64=d\n"
                              "e0=\xC3\xA0\n"
                              "80=ab\n"
                              "8101=abc\n"
                              "900102=abcd\n"
                              "91=la \n"
                              "9201=la spada\n"
                              "*fe=[nl]\n"
                              "/ff=[end]\\n\n"
                              "$f5=[wait],n";

} // namespace

// The front doors choose by the table: a modern table decodes through its
// long entries and inserts compactly; a classic one decodes one byte at a
// time and inserts character by character, compactly only when asked.
TEST(ScriptFrontDoors, TheTableChoosesTheDecoderAndTheEncoder) {
    const std::string text = "61=a\n62=b\n63=c\n90=abc\n";
    TableSet classic;
    LoaderState state;
    parseTableFile(text, classic, TableSlot::Active, state, TextEncoding::utf8,
                   TableFormat::classic);
    TableSet compactClassic = classic;
    compactClassic.compactEncoding = true;
    const TableSet modernTable = modern(text + "616263=xyz\n");

    const Bytes rom{0x61, 0x62, 0x63};
    EXPECT_EQ(extract(classic, rom), "abc<END>\r\n");
    EXPECT_EQ(extract(modernTable, rom), "xyz<END>\r\n");

    const Bytes script{'a', 'b', 'c'};
    auto inserted = [&script](const TableSet& t) {
        return encodeScriptWithReport(t, memorySource(script), 1, 3).bytes;
    };
    EXPECT_EQ(inserted(classic), (Bytes{0x61, 0x62, 0x63}));
    EXPECT_EQ(inserted(compactClassic), Bytes{0x90});
    EXPECT_EQ(inserted(modernTable), Bytes{0x90});
    EXPECT_EQ(encodeScript(compactClassic, memorySource(script), 1, 3), Bytes{0x90});
}

TEST(CompactEncoding, SpellsEachStretchWithTheFewestBytes) {
    const TableSet t = modern(gameTable);
    struct Case {
        const char* name;
        std::string script;
        Bytes bytes;
    };
    const Case cases[] = {
        {"a long entry for the whole word", "abcd", {0x90, 0x01, 0x02}},
        {"the shortest path, not the longest first match", "la spadaab", {0x92, 0x01, 0x80}},
        {"equal lengths take the longer text first", "abc", {0x81, 0x01}},
        {"accents are characters",
         "\xC3\xA0"
         "a",
         {0xE0, 0x61}},
        {"labels stand for their codes; their line ends are layout",
         "ab[nl]\r\nc[wait]<$03>d[end]\r\n",
         {0x80, 0xFE, 0x63, 0xF5, 0x03, 0x64, 0xFF}},
        {"a hand-edited script with LF ends reads the same",
         "ab[nl]\nc[end]\n",
         {0x80, 0xFE, 0x63, 0xFF}},
        {"a line end without a label is layout when the code has one", "a\r\nb", {0x61, 0x62}},
        {"marks as always", "<$07><END>\r\n", {0x07, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode(t, c.script), c.bytes);
    }
}

TEST(CompactEncoding, CharactersWithoutAnEntryAreCountedWithTheFirstAndItsLine) {
    const TableSet t = modern(gameTable);
    EncodedScript e;
    EXPECT_EQ(encode(t, "ab[nl]\r\nz\xD0\x9Fz[end]\r\n", &e),
              (Bytes{0x80, 0xFE, 0x20, 0x20, 0x20, 0xFF}));
    EXPECT_EQ(e.withoutCode, 3u);
    EXPECT_EQ(e.firstWithoutCode, "z");
    EXPECT_EQ(e.firstLine, 2u);
    EXPECT_EQ(e.endMarks, 1u);
}

TEST(CompactEncoding, ASpellingNeverRunsIntoALongerEntry) {
    // 61 62 would be read back as the pair "x": "ab" must not be 61 62, and
    // a raw byte 63 must not take a 64 after it into the pair "y".
    const TableSet t = modern("61=a\n62=b\n6162=x\n707172=b\n6364=y\n64=d\n6564=d\n");
    EXPECT_EQ(encode(t, "ab"), (Bytes{0x61, 0x70, 0x71, 0x72}));
    EXPECT_EQ(extract(t, encode(t, "axb")), "axb<END>\r\n");
    EXPECT_EQ(encode(t, "<$63>d"), (Bytes{0x63, 0x65, 0x64}));
}

// Small cases of the round trip: raw bytes, and keys, that a longer entry
// could take in together with the bytes after them, and a lone end code on
// the range's last byte.
TEST(CompactEncoding, RoundTripsOfRawBytesBeforeLongerEntriesAndLoneEndCodes) {
    struct Case {
        const char* name;
        std::string table;
        Bytes rom;
        Bytes block;
    };
    const Case cases[] = {
        {"two raw bytes before a text: 4D 4D 47 would be the long entry",
         "51=c\n4F=a\n47=ac\n4D4D47=x\n/00\n",
         {0x4D, 0x4D, 0x4F, 0x51, 0x00},
         {0x4D, 0x4D, 0x4F, 0x51, 0x00}},
        {"of two equal spellings the lower, 40, would join the raw bytes",
         "54=cd\n40=cd\n444F40=x\n/00\n",
         {0x44, 0x4F, 0x54, 0x00},
         {0x44, 0x4F, 0x54, 0x00}},
        {"a key two keys before the one that would complete a long entry",
         "4D=\xC3\xA0\n51=c\n4F=a\n47=ac\n4D4D47=x\n/00\n",
         {0x4D, 0x4D, 0x4F, 0x51, 0x00},
         {0x4D, 0x4D, 0x4F, 0x51, 0x00}},
        {"a raw byte, a text, then the code a long entry would end with",
         "58=y\n59=y\n4D580A=x\n*0a\n/00\n",
         {0x4D, 0x59, 0x0A, 0x00},
         {0x4D, 0x59, 0x0A, 0x00}},
        {"a lone end code after a line end, on the range's last byte",
         "61=a\n*0a\n/00\n",
         {0x61, 0x0A, 0x00, 0x00},
         {0x61, 0x0A, 0x00, 0x00}},
        {"a range of two end codes", "/00\n", {0x00, 0x00}, {0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TableSet t = modern(c.table);
        const std::string script = extract(t, c.rom);
        const Bytes block = encode(t, script);
        EXPECT_EQ(block, c.block) << script;
        EXPECT_EQ(extract(t, block), script);
    }
}

// Generated tables and ROM ranges: extraction, then insertion of the
// unchanged script, gives a block that decodes to the same script and is
// never longer than the bytes it came from.
TEST(CompactEncoding, RoundTripsOfGeneratedTablesAndRanges) {
    std::mt19937 rng(2024);
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const std::vector<std::string> letters = {"a", "b",        "c",        "d",
                                              "e", "\xC3\xA0", "\xD0\x96", "\xE3\x81\x82"};
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        std::string table;
        std::vector<Bytes> keys;
        std::set<std::string> used; // keys as byte strings
        auto newKey = [&](std::size_t length) {
            for (;;) {
                Bytes key;
                for (std::size_t i = 0; i < length; ++i)
                    key.push_back(static_cast<std::uint8_t>(0x40 + pick(24)));
                if (used.insert(std::string(key.begin(), key.end())).second) return key;
            }
        };
        auto hex = [](const Bytes& key) {
            std::string out;
            for (std::uint8_t b : key)
                out += byteHex(b);
            return out;
        };
        auto text = [&](int most) {
            std::string out;
            for (int i = 0, n = 1 + pick(most); i < n; ++i)
                out += letters[static_cast<std::size_t>(pick(static_cast<int>(letters.size())))];
            return out;
        };
        for (int i = 0; i < 12; ++i)
            keys.push_back(newKey(1)), table += hex(keys.back()) + "=" + text(2) + "\n";
        for (int i = 0; i < 8; ++i)
            keys.push_back(newKey(2)), table += hex(keys.back()) + "=" + text(4) + "\n";
        for (int i = 0; i < 5; ++i)
            keys.push_back(newKey(3 + static_cast<std::size_t>(pick(2)))),
                table += hex(keys.back()) + "=" + text(6) + "\n";
        const bool labelledBreak = pick(2) == 0, labelledEnd = pick(2) == 0;
        table += std::string("*0a") + (labelledBreak ? "=[nl]" : "") + "\n";
        table += std::string("/00") + (labelledEnd ? "=[fine]\\n" : "") + "\n";
        table += "$01=[ctl],x\n";
        const TableSet t = modern(table);

        // Bytes of the table's keys and codes, some unmapped, ending with an end code.
        Bytes rom;
        while (rom.size() < 200) {
            const int kind = pick(10);
            if (kind < 7) {
                const Bytes& key =
                    keys[static_cast<std::size_t>(pick(static_cast<int>(keys.size())))];
                rom.insert(rom.end(), key.begin(), key.end());
            } else if (kind == 7) {
                rom.push_back(static_cast<std::uint8_t>(pick(3) == 0 ? 0x0A
                                                        : pick(2)    ? 0x00
                                                                     : 0xF0));
            } else if (kind == 8) {
                rom.push_back(0x01);
                rom.push_back(static_cast<std::uint8_t>(pick(256)));
            } else {
                // Any byte of the keys' range: unmapped ones too, which may
                // start a longer entry.
                rom.push_back(static_cast<std::uint8_t>(0x40 + pick(24)));
            }
        }
        rom.push_back(0x00);
        const std::string script = extract(t, rom);
        const Bytes block = encode(t, script);
        EXPECT_EQ(extract(t, block), script) << table;
        EXPECT_LE(block.size(), rom.size());
    }
}
