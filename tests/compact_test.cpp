// compact_test.cpp: insertion with the fewest bytes: what it writes for the
// texts, labels, marks and line ends of a script, and the round trip that
// gives back a block that decodes to the same script, never longer.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <sstream>

#include "scripts/compact_encoder.h"
#include "scripts/extraction.h"
#include "scripts/insertion.h"
#include "shell/batch_support.h"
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
    // Through the front door: a modern table whose labels are all in
    // brackets writes raw bytes as "[$XX]" and is encoded as a set.
    EncodedScript e = encodeScriptWithReport(t, memorySource(bytes), 1,
                                             static_cast<FilePosition>(bytes.size()));
    if (whole) *whole = e;
    return e.bytes;
}

std::string extract(const TableSet& t, const Bytes& bytes) {
    std::string script;
    extractScript(t, memorySource(bytes), 1, static_cast<FilePosition>(bytes.size()),
                  [&script](std::string_view b) { script += b; });
    return script;
}

// The entries overlap, so one text has several spellings: ab is 80 or 61 62, abc is 81 01 or 80
// 63. The starred entry is a line end, the one with a slash an end code, and the one with a dollar
// sign a code followed by one parameter byte, as in F5 03.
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

// A classic table of kana or accented letters has no text of one byte, yet
// every text is one character: a line end is its line-break code, as it is
// without the compact encoding, never a blank.
TEST(CompactEncoding, ClassicTablesOfMultiByteCharactersKeepTheirLineBreaks) {
    struct Case {
        const char* name;
        const char* table;
        TextEncoding encoding;
        std::string script;
        Bytes bytes;
    };
    const Case cases[] = {
        {"kana in UTF-8", "06=\xE3\x81\xBF\n0521=\xE3\x81\x8C\n*FE\n/FF\n", TextEncoding::utf8,
         "\xE3\x81\x8C\xE3\x81\xBF\r\n\xE3\x81\xBF<END>\r\n", {0x05, 0x21, 0x06, 0xFE, 0x06, 0xFF}},
        {"an accented letter", "06=\xC3\xA8\n*FE\n/FF\n", TextEncoding::utf8,
         "\xC3\xA8\n\xC3\xA8<END>\n", {0x06, 0xFE, 0x06, 0xFF}},
        {"kana in Shift-JIS", "06=\x82\xDD\n*FE\n/FF\n", TextEncoding::shiftJis,
         "\x82\xDD\r\n\x82\xDD<END>\r\n", {0x06, 0xFE, 0x06, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableSet t;
        LoaderState state;
        parseTableFile(c.table, t, TableSlot::Active, state, c.encoding, TableFormat::classic);
        t.compactEncoding = true;
        const Bytes script(c.script.begin(), c.script.end());
        EXPECT_EQ(encodeScriptWithReport(t, memorySource(script), 1,
                                         static_cast<FilePosition>(script.size()))
                      .bytes,
                  c.bytes);
    }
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
         "ab[nl]\r\nc[wait][$03]d[end]\r\n",
         {0x80, 0xFE, 0x63, 0xF5, 0x03, 0x64, 0xFF}},
        {"a hand-edited script with LF ends reads the same",
         "ab[nl]\nc[end]\n",
         {0x80, 0xFE, 0x63, 0xFF}},
        {"a line end without a label is layout when the code has one", "a\r\nb", {0x61, 0x62}},
        {"raw bytes in the style of the labels, all in brackets", "[$07][end]\r\n",
         {0x07, 0xFF}},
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
    // The spelling grows from two bytes to four, because b has to take its three-byte entry after
    // 61. The parentheses around Bytes keep the macro from splitting the list at its commas.
    EXPECT_EQ(encode(t, "ab"), (Bytes{0x61, 0x70, 0x71, 0x72}));
    // The block 61 61 62 62 reads back as a, x, b. Extraction closes the range with an end mark
    // even though neither the script nor the table has an end code.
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
    // In the first case 4D has no entry and stays raw; ac could then be the single byte 47, but 4D
    // 4D 47 reads as x, so the longer 4F 51 is needed. In the fourth, y is 58 or 59, and only the
    // line end 0A that follows rules out 58, so looking at the bytes before a spelling is not
    // enough.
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
        // The exact bytes are compared as well, since two blocks can decode to one script and the
        // round trip alone would accept either.
        EXPECT_EQ(block, c.block) << script;
        EXPECT_EQ(extract(t, block), script);
    }
}

// Generated tables and ROM ranges: extraction, then insertion of the
// unchanged script, gives a block that decodes to the same script and is
// never longer than the bytes it came from.
TEST(CompactEncoding, RoundTripsOfGeneratedTablesAndRanges) {
    // The engine gives the same numbers for one seed everywhere, and pick reduces them by a plain
    // remainder, so a failing round can be repeated. A draw added, removed or moved changes
    // everything generated after it.
    std::mt19937 rng(2024);
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const std::vector<std::string> letters = {"a", "b",        "c",        "d",
                                              "e", "\xC3\xA0", "\xD0\x96", "\xE3\x81\x82"};
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        std::string table;
        std::vector<Bytes> keys;
        std::set<std::string> used; // keys as byte strings
        // A duplicate key is drawn again, which second reports. Only equal keys are refused, so
        // one may be the start of another. The loop ends only while a key of that length is still
        // free: one-byte keys have 24 values, 40 to 57 hex, and 12 are asked for.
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
                // A line end, an end code or F0, one time in three each; F0 lies outside the keys'
                // range and has no entry.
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
        // The range is itself one spelling of the script, so the shortest spelling may equal its
        // length but must not exceed it.
        EXPECT_LE(block.size(), rom.size());
    }
}

namespace {

TableSet classic(std::string_view text) {
    TableSet t;
    LoaderState state;
    parseTableFile(text, t, TableSlot::Active, state, TextEncoding::utf8, TableFormat::classic);
    t.compactEncoding = true;
    return t;
}

// The round trip of `rom` through `t`: the same script from a block never
// longer, or verifica says a string is lost; verifica finds no loss in a
// script that comes back unless it names a text that reads like a mark.
// With `mustComeBack` the script must come back. Returns what went wrong.
std::string roundTripFault(const TableSet& t, const Bytes& rom, bool mustComeBack = false) {
    const std::string script = extract(t, rom);
    const Bytes block = encode(t, script);
    const bool back = extract(t, block) == script && block.size() <= rom.size();
    if (mustComeBack && !back)
        return "the script does not come back: " + script + " -> " + extract(t, block);
    TempDir dir;
    writeFile("r.bin", rom);
    const RomFile file = batch::openForReading("r.bin");
    std::ostringstream lines;
    const batch::VerifyCounts counts =
        batch::verifyRange(t, file, 1, static_cast<FilePosition>(rom.size()), lines);
    const bool named = lines.str().find(" segno") != std::string::npos ||
                       lines.str().find("un'etichetta") != std::string::npos;
    if (back && counts.lost != 0 && (mustComeBack || !named))
        return "verifica finds a loss that is none: " + lines.str();
    if (!back && counts.lost == 0)
        return "the script does not come back and verifica says nothing: " + script + " -> " +
               extract(t, block) + " / " + lines.str();
    return {};
}

} // namespace

// Tables of two to five lines that once broke the round trip.
TEST(CompactEncoding, RoundTripsOfTablesThatOnceBrokeIt) {
    struct Case {
        const char* name;
        std::string table;
        bool classicFormat;
        Bytes rom;
        bool comesBack = true; // false: no encoding can, and verifica says why
    };
    const Case cases[] = {
        {"the byte of an end code that also has the text", "2F=/\n41=a\n/00\n", true,
         {0x41, 0x2F, 0x41, 0x00}},
        {"a line-break code's byte", "2A=*\n41=a\n*0A\n/00\n", true, {0x41, 0x2A, 0x0A, 0x00}},
        {"a control code with a text line", "41=a\n$F5=1\nF5=a\n/00\n", true,
         {0xF5, 0x41, 0x41, 0x00}},
        {"a control code of byte 00, which decoding never takes", "$00=1\n0041=x\n41=b\n42=b\n",
         true, {0x00, 0x42}},
        {"a pair key twice: the first line holds", "8181=x\n8181=aaa\n61=a\n", true,
         {0x61, 0x61, 0x61}},
        {"two line breaks, the first labelled", "41=a\n*0A=[br]\n*0B\n/00\n", false,
         {0x41, 0x0B, 0x41, 0x0A, 0x41, 0x00}},
        {"two end codes, the first labelled", "41=a\n/00=[fine]\n/01\n", false,
         {0x41, 0x01, 0x41, 0x00}},
        {"a line break that would join the byte before it into a pair",
         "41=a\n410A=x\n*0A\n/00\n", false, {0x41, 0x0A, 0x00}},
        {"code lines with empty labels", "41=a\n*0A=\n/FF=\n$F0=\n", false,
         {0x41, 0x0A, 0xF0, 0x41, 0xFF}},
        {"a key of 17 bytes", "41=a\n42=a\n" + [] {
             std::string key;
             for (int i = 0; i < 17; ++i)
                 key += "41";
             return key;
         }() + "=b\n", false, Bytes(17, 0x42)},
        {"texts that look like marks", "F1F502=<Cecil>\n/FF=<clear>\\n\\n\n43=C\n", false,
         {0xF1, 0xF5, 0x02, 0x43, 0xFF, 0x43, 0xFF}},
        {"a text that opens a mark", "3C=<\n24=$\n34=4\n31=1\n3E=>\n", false,
         {0x3C, 0x24, 0x34, 0x31, 0x3E}, false},
        {"an empty text", "41=A\n20=\n42=B\n", true, {0x41, 0x20, 0x42}},
        // Keys whose bytes repeat: once the spelling's states grew with
        // every character (seconds for seven).
        {"seven one-byte keys of one text and a key of all seven",
         "00=a\n01=a\n02=a\n03=a\n04=a\n05=a\n06=a\n00010203040506=b\n", false,
         Bytes(300, 0x01)},
        {"a sixteen-byte key of a repeated pair: no spelling avoids it",
         "41=a\n42=b\n4142=ab\n" + [] {
             std::string key;
             for (int i = 0; i < 8; ++i)
                 key += "4142";
             return key;
         }() + "=x\n/00\n",
         false,
         {0x41, 0x42, 0x41, 0x42, 0x41, 0x42, 0x41, 0x42, 0x41, 0x42, 0x41, 0x42, 0x41, 0x42,
          0x41, 0x42, 0x00},
         true},
        {"arguments with the end code's value", "$f0=[area],id\n/ff=[end]\\n\\n\n", false,
         {0xF0, 0xFF, 0x0A, 0xFF, 0x0B, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TableSet t = c.classicFormat ? classic(c.table) : modern(c.table);
        EXPECT_EQ(roundTripFault(t, c.rom, c.comesBack), "");
    }
}

// Generated tables with what real tables hold besides letters: empty
// texts, texts that begin with "<" or "[", control codes whose arguments
// take the end code's value, pairs whose first byte has a one-byte entry.
TEST(CompactEncoding, RoundTripsOfGeneratedTablesWithAwkwardEntries) {
    std::mt19937 rng(1402);
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const std::vector<std::string> letters = {"a", "b", "<", "[", "$", ">", "]", "E", "\xD0\x96"};
    for (int round = 0; round < rounds(150); ++round) {
        SCOPED_TRACE(round);
        const bool classicFormat = pick(3) == 0;
        std::string table;
        std::vector<Bytes> keys;
        std::set<std::string> used;
        auto newKey = [&](std::size_t length) {
            for (;;) {
                Bytes key;
                for (std::size_t i = 0; i < length; ++i)
                    key.push_back(static_cast<std::uint8_t>(0x40 + pick(16)));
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
            if (pick(8) == 0) return std::string(); // an empty text
            std::string out;
            for (int i = 0, n = 1 + pick(most); i < n; ++i)
                out += letters[static_cast<std::size_t>(pick(static_cast<int>(letters.size())))];
            return out;
        };
        for (int i = 0; i < 10; ++i)
            keys.push_back(newKey(1)), table += hex(keys.back()) + "=" + text(3) + "\n";
        // Pairs, some of them after a byte that has a one-byte entry.
        for (int i = 0; i < 6; ++i) {
            Bytes key = newKey(2);
            if (pick(2) == 0) key[0] = keys[static_cast<std::size_t>(pick(10))][0];
            if (!used.insert(std::string(key.begin(), key.end())).second && pick(2)) continue;
            keys.push_back(key), table += hex(key) + "=" + text(4) + "\n";
        }
        if (!classicFormat)
            for (int i = 0; i < 3; ++i)
                keys.push_back(newKey(3)), table += hex(keys.back()) + "=" + text(5) + "\n";
        table += classicFormat ? "*0A\n/00\n$01=1\n" : "*0a=[nl]\n/00=[fine]\\n\n$01=[ctl],x\n";
        const TableSet t = classicFormat ? classic(table) : modern(table);

        Bytes rom;
        while (rom.size() < 120) {
            const int kind = pick(10);
            if (kind < 6) {
                const Bytes& key =
                    keys[static_cast<std::size_t>(pick(static_cast<int>(keys.size())))];
                rom.insert(rom.end(), key.begin(), key.end());
            } else if (kind == 6) {
                rom.push_back(pick(2) ? 0x0A : 0x00);
            } else if (kind == 7) {
                // A control code whose argument is often the end code.
                rom.push_back(0x01);
                rom.push_back(static_cast<std::uint8_t>(pick(2) ? 0x00 : pick(256)));
            } else {
                rom.push_back(static_cast<std::uint8_t>(0x40 + pick(16)));
            }
        }
        rom.push_back(0x00);
        EXPECT_EQ(roundTripFault(t, rom), "") << table;
    }
}

namespace {

// A modern table as its entries, for the step-by-step search below.
struct Entry {
    Bytes key;
    std::string text;
};

// The block a step-by-step search finds: every way to spell `script`
// (one character a byte, and raw-byte marks "<$XX>") with the entries,
// tried in the order of the rule (the longer text first, then the shorter
// key, then the lower bytes, step after step), keeping the first of the
// fewest bytes in which decoding reads every key back whole (the longest
// key at each place is the one written) and takes no raw byte into a
// longer key. Empty when no way reads back.
Bytes stepByStepSpelling(const std::vector<Entry>& entries, const std::string& script) {
    auto decodedLength = [&](const Bytes& bytes, std::size_t at) {
        std::size_t longest = 0;
        for (const Entry& e : entries)
            if (e.key.size() > longest && at + e.key.size() <= bytes.size() &&
                std::equal(e.key.begin(), e.key.end(), bytes.begin() + static_cast<long>(at)))
                longest = e.key.size();
        return longest;
    };
    std::vector<const Entry*> order;
    for (const Entry& e : entries)
        order.push_back(&e);
    std::sort(order.begin(), order.end(), [](const Entry* a, const Entry* b) {
        if (a->text.size() != b->text.size()) return a->text.size() > b->text.size();
        if (a->key.size() != b->key.size()) return a->key.size() < b->key.size();
        for (std::size_t i = 0; i < a->key.size(); ++i)
            if (a->key[i] != b->key[i]) return a->key[i] < b->key[i];
        return false;
    });
    Bytes best, bytes;
    bool found = false;
    std::vector<std::pair<std::size_t, std::size_t>> keys; // where each key starts, its length
    std::function<void(std::size_t)> search = [&](std::size_t at) {
        if (found && bytes.size() >= best.size()) return;
        if (at == script.size()) {
            for (const auto& [start, length] : keys)
                if (length == 0 ? decodedLength(bytes, start) > 1
                                : decodedLength(bytes, start) != length)
                    return;
            best = bytes;
            found = true;
            return;
        }
        if (script[at] == '<') { // a raw byte
            keys.emplace_back(bytes.size(), 0);
            bytes.push_back(
                static_cast<std::uint8_t>(std::stoi(script.substr(at + 2, 2), nullptr, 16)));
            search(at + 5);
            bytes.pop_back();
            keys.pop_back();
            return;
        }
        for (const Entry* e : order) {
            if (script.compare(at, e->text.size(), e->text) != 0) continue;
            keys.emplace_back(bytes.size(), e->key.size());
            bytes.insert(bytes.end(), e->key.begin(), e->key.end());
            search(at + e->text.size());
            bytes.resize(bytes.size() - e->key.size());
            keys.pop_back();
        }
    };
    search(0);
    return best;
}

} // namespace

// Generated tables whose longer keys begin with one-byte keys and whose
// keys repeat texts: the encoder writes the block the step-by-step search
// finds, for a line and for two lines, with raw bytes among the words.
TEST(CompactEncoding, SpellsAsTheStepByStepSearch) {
    std::mt19937 rng(2801);
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const std::vector<std::string> texts = {"a", "b", "c", "ab", "ba", "abc", "cab"};
    for (int round = 0; round < rounds(400); ++round) {
        SCOPED_TRACE(round);
        std::vector<Entry> entries;
        std::set<std::string> used; // keys as byte strings
        auto add = [&](Bytes key, std::string text) {
            if (used.insert(std::string(key.begin(), key.end())).second)
                entries.push_back({std::move(key), std::move(text)});
        };
        for (int i = 0, n = 3 + pick(4); i < n; ++i)
            add({static_cast<std::uint8_t>(0x40 + pick(6))},
                texts[static_cast<std::size_t>(pick(3 + pick(5)))]);
        const int ones = static_cast<int>(entries.size());
        // Longer keys, mostly after a one-byte key, over the same few bytes.
        for (int i = 0, n = 2 + pick(5); i < n; ++i) {
            Bytes key;
            for (int j = 0, length = 2 + pick(3); j < length; ++j)
                key.push_back(static_cast<std::uint8_t>(0x40 + pick(6)));
            if (pick(3) != 0) key[0] = entries[static_cast<std::size_t>(pick(ones))].key[0];
            add(key, texts[static_cast<std::size_t>(pick(static_cast<int>(texts.size())))]);
        }
        std::string table = "*0a\n";
        for (const Entry& e : entries) {
            for (const std::uint8_t b : e.key)
                table += byteHex(b);
            table += "=" + e.text + "\n";
        }
        const TableSet t = modern(table);
        auto words = [&] {
            std::string out;
            for (int i = 0, n = 1 + pick(4); i < n; ++i) {
                if (pick(4) == 0) out += "<$4" + std::to_string(pick(6)) + ">";
                out +=
                    entries[static_cast<std::size_t>(pick(static_cast<int>(entries.size())))].text;
            }
            return out;
        };
        // One line, or two: the line-break code between them ends every
        // key, so each line is spelt as if alone.
        std::vector<std::string> lines{words()};
        if (pick(2) == 0) lines.push_back(words());
        std::string script;
        Bytes expected;
        for (const std::string& line : lines) {
            const Bytes spelt = stepByStepSpelling(entries, line);
            if (spelt.empty()) { // no spelling reads back: the round trips cover it
                expected.clear();
                break;
            }
            if (!script.empty()) {
                script += "\n";
                expected.push_back(0x0A);
            }
            script += line;
            expected.insert(expected.end(), spelt.begin(), spelt.end());
        }
        if (expected.empty()) continue;
        EXPECT_EQ(encode(t, script), expected) << table << script;
    }
}

// Keys that repeat one text: bytes 00 to L-1 all "a" and the key of all of
// them, or a pair repeated eight times. Once the ways kept at a place grew
// with the square of L (seconds for a line of 200 characters); now one
// for each beginning of the long key that can still end it, and the line
// of "a" still comes back (no spelling of "abab..." avoids the long key).
TEST(CompactEncoding, KeysThatRepeatOneTextKeepFewWays) {
    struct Case {
        std::string name, table, line;
        std::size_t most;
        bool comesBack = true;
    };
    std::vector<Case> cases;
    for (const int l : {7, 16, 32, 64}) {
        Case c{std::to_string(l) + " bytes", "", std::string(200, 'a'),
               static_cast<std::size_t>(l) + 1};
        std::string key;
        for (int b = 0; b < l; ++b) {
            c.table += byteHex(static_cast<std::uint8_t>(b)) + "=a\n";
            key += byteHex(static_cast<std::uint8_t>(b));
        }
        c.table += key + "=b\n";
        cases.push_back(c);
    }
    {
        std::string key, line;
        for (int i = 0; i < 8; ++i)
            key += "4142";
        for (int i = 0; i < 100; ++i)
            line += "ab";
        cases.push_back(
            {"a pair eight times", "41=a\n42=b\n4142=ab\n" + key + "=x\n", line, 9, false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TableSet t = modern(c.table);
        EXPECT_LE(mostCompactStates(t, c.line), c.most);
        const Bytes block = encode(t, c.line);
        EXPECT_LE(block.size(), c.line.size());
        if (c.comesBack) {
            EXPECT_EQ(extract(t, block), c.line + "<END>\r\n");
        }
    }
}

// A label that ends with line ends is also read with fewer of them, but
// only where the table's texts cannot spell it: generated tables whose
// letters spell the label, or a text that is the label, bring every script
// that extraction wrote back whole, in both label styles.
TEST(CompactEncoding, RoundTripsOfGeneratedTablesWhoseTextsSpellALabel) {
    std::mt19937 rng(3107);
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    for (int round = 0; round < rounds(150); ++round) {
        SCOPED_TRACE(round);
        const bool bracket = pick(2) == 0; // "[...]" labels are encoded as a set
        const std::string open = bracket ? "[" : "{", close = bracket ? "]" : "}";
        std::vector<std::string> texts = {"a", open, "e", "n", close, "\xC3\xA8"};
        const bool d = pick(3) != 0; // without it, no text spells the label
        if (d) texts.push_back("d");
        if (pick(2) == 0) texts.push_back("en");
        if (pick(2) == 0) texts.push_back(open + "end" + close);
        if (pick(2) == 0) texts.push_back(open + "e");
        std::string table;
        for (std::size_t i = 0; i < texts.size(); ++i)
            table += byteHex(static_cast<std::uint8_t>(0x41 + i)) + "=" + texts[i] + "\n";
        table += "/FF=" + open + "end" + close + (pick(2) ? "\\n\\n" : "\\n") + "\n";
        table += "*FE=" + open + "nl" + close + "\\n\n";
        const TableSet t = modern(table);

        // Keys, codes, and often the letters of the label one by one.
        const Bytes spelt = {0x42, 0x43, 0x44, static_cast<std::uint8_t>(d ? 0x47 : 0x41), 0x45};
        Bytes rom;
        while (rom.size() < 80) {
            const int kind = pick(8);
            if (kind == 0 || kind == 1)
                rom.push_back(kind == 0 ? 0xFF : 0xFE);
            else if (kind == 2)
                rom.insert(rom.end(), spelt.begin(), spelt.end());
            else
                rom.push_back(static_cast<std::uint8_t>(0x41 + pick(static_cast<int>(texts.size()))));
        }
        rom.push_back(0xFF);
        const std::string script = extract(t, rom);
        const Bytes block = encode(t, script);
        EXPECT_EQ(extract(t, block), script) << table;
        EXPECT_LE(block.size(), rom.size()) << table;
    }
}
