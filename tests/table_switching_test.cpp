// Sets of linked modern tables: IDs, switches, codes of several bytes and
// parameter codes, as they are loaded, decoded, encoded and reported.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "scripts/extraction.h"
#include "shell/program.h"
#include "support/test_support.h"
#include "tables/table_loader.h"

using namespace quibex;
using namespace quibex::test;

namespace {

// The kana and kanji set of the table standard's own example.
const std::string hiraTable = "@HIRA\n00=\xE3\x81\x82\n01=\xE3\x81\x84\n02=\xE3\x81\x86\n"
                              "$03=[PlayerName]\n!F8=[KATA],0\n!F9=[KANJI],0\n/FF=[END]\\n\n";
const std::string kataTable = "@KATA\n00=\xE3\x82\xA2\n01=\xE3\x82\xA4\n02=\xE3\x82\xA6\n"
                              "!F8=[HIRA],0\n!F9=[KANJI],0\n";
const std::string kanjiTable = "@KANJI\n00=\xE4\xBA\x9C\n01=\xE6\x84\x8F\n";

std::vector<std::string> warningLines(const TableFileReport& r) {
    std::vector<std::string> out;
    for (const TableWarning& w : r.warnings)
        out.push_back(std::to_string(w.line) + ": " + w.text);
    return out;
}

struct LoadedSet {
    TableSet tables;
    std::vector<TableFileReport> reports;
};

LoadedSet loadSet(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& files) {
    TableOptions options;
    for (std::size_t i = 0; i < files.size(); ++i) {
        writeFile(dir.file(files[i].first), files[i].second);
        if (i > 0) options.linked.push_back(dir.file(files[i].first));
    }
    LoadedSet set;
    std::ostringstream out;
    set.reports = loadTables(set.tables, dir.file(files[0].first), "", out, options);
    return set;
}

} // namespace

TEST(TableSwitching, TheSetIsLoadedWithItsIdsSwitchesAndCodes) {
    TempDir dir;
    const LoadedSet s = loadSet(dir, {{"hira.tbl", hiraTable},
                                      {"kata.tbl", kataTable},
                                      {"kanji.tbl", kanjiTable}});
    ASSERT_EQ(s.tables.linked.size(), 2u);
    EXPECT_EQ(s.tables.active.tableId, "HIRA");
    EXPECT_EQ(s.tables.linked[0].tableId, "KATA");
    EXPECT_EQ(s.tables.linked[1].tableId, "KANJI");
    // A linked file with nothing but "@" and entries is modern, so its 00
    // is a character, not a voiced mark.
    EXPECT_EQ(s.tables.linked[1].format, TableFormat::modern);
    EXPECT_EQ(s.tables.linked[1].byteText[0x00], "\xE4\xBA\x9C");
    ASSERT_EQ(s.tables.active.switches.size(), 2u);
    EXPECT_EQ(s.tables.active.switches[0].key, (std::vector<std::uint8_t>{0xF8}));
    EXPECT_EQ(s.tables.active.switches[0].target, "KATA");
    EXPECT_EQ(s.tables.active.switches[0].count, 0);
    for (const TableFileReport& r : s.reports)
        EXPECT_TRUE(r.warnings.empty()) << r.fileName;
    EXPECT_TRUE(usesSwitching(s.tables));
    EXPECT_TRUE(bracketStyle(s.tables));
}

TEST(TableSwitching, SwitchAndCodeLinesThatAreWrongAreSaidAndLeftOut) {
    TempDir dir;
    const LoadedSet s = loadSet(dir, {{"a.tbl", "@A\n"
                                                "@B\n"
                                                "!C0=K,3\n"
                                                "!C1=[K],2\n"
                                                "!C2=[K],10000\n"
                                                "!C3=[NESSUNA],0\n"
                                                "!7F=[D],-1\n"
                                                "!7E=[D],-2\n"
                                                "/FFFF=[END]\n"
                                                "*FF=[nl]\n"
                                                "$FE01=[color],c\n"
                                                "$E0=[Color],palette=%X,index=%D\n"
                                                "$E1=[Due],a=%X%D\n"
                                                "$E2=Nudo,a=%X\n"
                                                "41=a\n"},
                                      {"k.tbl", "@K\n00=x\n"},
                                      {"d.tbl", "@D\n60=y\n"}});
    EXPECT_EQ(warningLines(s.reports[0]),
              (std::vector<std::string>{
                  "2: \"@B\": la tabella ha gia' l'ID A; riga ignorata",
                  "3: \"!C0=K,3\": l'ID va scritto tra parentesi, [K]; letto lo stesso",
                  "4: \"!C1=[K],2\": c'e' gia' uno scambio a K alla riga 3; riga ignorata",
                  "5: \"!C2=[K],10000\": N vale -1, 0 o da 1 a 9999; riga ignorata",
                  "6: nessuna tabella caricata ha l'ID NESSUNA; scambio ignorato",
                  "8: \"!7E=[D],-2\": N vale -1, 0 o da 1 a 9999; riga ignorata",
                  "13: \"$E1=[Due],a=%X%D\": ogni parametro vuole un solo segnaposto (%X, %D o "
                  "%B); gli argomenti restano byte"}));
    const CharTable& a = s.tables.active;
    ASSERT_EQ(a.switches.size(), 2u);
    EXPECT_EQ(a.switches[0].count, 3);
    EXPECT_EQ(a.switches[1].count, -1);
    // Codes of every length, keyed by their bytes; the first "[ ]" code
    // with a placeholder in each parameter writes them inside its label.
    ASSERT_EQ(a.codes.size(), 6u);
    EXPECT_EQ(a.codes[0].key, (std::vector<std::uint8_t>{0xFF, 0xFF}));
    EXPECT_EQ(a.codes[0].kind, CodeKind::end);
    EXPECT_EQ(a.codes[2].key, (std::vector<std::uint8_t>{0xFE, 0x01}));
    EXPECT_EQ(a.codes[2].argumentCount, 1);
    EXPECT_TRUE(a.codes[2].parameters.empty());
    ASSERT_EQ(a.codes[3].parameters.size(), 2u);
    EXPECT_EQ(a.codes[3].parameters[0].before, "palette=");
    EXPECT_EQ(a.codes[3].parameters[1].form, 'D');
    EXPECT_TRUE(a.codes[4].parameters.empty()); // two placeholders
    EXPECT_TRUE(a.codes[5].parameters.empty()); // a label not in "[ ]"
    EXPECT_FALSE(bracketStyle(s.tables));       // "Nudo"
}

TEST(TableSwitching, TheTableCommandReportsTheSetTheStyleAndTheSwitches) {
    TempDir dir;
    writeFile(dir.file("hira.tbl"), hiraTable);
    writeFile(dir.file("kata.tbl"), kataTable);
    writeFile(dir.file("kanji.tbl"), kanjiTable);
    std::istringstream in;
    std::ostringstream o, e;
    const int status = runProgram({"tabella", "hira.tbl", "--collegata=kata.tbl",
                                   "--collegata", "kanji.tbl"},
                                  ProgramIo{in, o, e, false, false}, [] { return nullptr; });
    EXPECT_EQ(status, 0) << e.str();
    const std::string out = o.str();
    EXPECT_NE(out.find("kanji.tbl: moderno, utf-8\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  ID: KATA\n  scambi: 2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("insieme: 3 tabelle (HIRA, KATA, KANJI), si parte da HIRA\n"
                       "scambio: HIRA F8 -> KATA, 0 (esce a un byte che non ha)\n"
                       "scambio: HIRA F9 -> KANJI, 0 (esce a un byte che non ha)\n"
                       "scambio: KATA F8 -> HIRA, 0 (esce a un byte che non ha)\n"
                       "scambio: KATA F9 -> KANJI, 0 (esce a un byte che non ha)\n"
                       "stile: [ ]\n"),
              std::string::npos)
        << out;
}

namespace {

struct Fixture {
    TempDir dir;
    LoadedSet set;
    explicit Fixture(const std::vector<std::pair<std::string, std::string>>& files)
        : set(loadSet(dir, files)) {}
    std::string extract(const std::vector<std::uint8_t>& bytes, ExtractionOptions options = {}) {
        std::string script;
        extractScript(set.tables, memorySource(bytes), 1, static_cast<FilePosition>(bytes.size()),
                      [&script](std::string_view b) { script += b; }, options);
        return script;
    }
};

} // namespace

TEST(SwitchingDecoding, TheStackRulesOverTheTableStandardsExamples) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::uint8_t> bytes;
        std::string script;
    };
    const Case cases[] = {
        {"kana to kanji, and a fallback through two levels for the 03",
         {{"hira.tbl", hiraTable}, {"kata.tbl", kataTable}, {"kanji.tbl", kanjiTable}},
         {0xF8, 0x00, 0x01, 0x02, 0xF9, 0x01, 0x03, 0xFF},
         "\xE3\x82\xA2\xE3\x82\xA4\xE3\x82\xA6\xE6\x84\x8F[PlayerName][END]\r\n"},
        {"a table for three matches",
         {{"s.tbl", "@S\n41=a\n!C0=[KANJI],3\n/FF=[END]\n"}, {"kanji.tbl", kanjiTable}},
         {0xC0, 0x00, 0x01, 0x00, 0x41},
         "\xE4\xBA\x9C\xE6\x84\x8F\xE4\xBA\x9C" "a[END]\r\n"},
        {"a table left by its own switch's bytes",
         {{"s.tbl", "@S\n60=\xE3\x81\x8B\n!7F=[DAKU],-1\n/FF=[END]\n"},
          {"d.tbl", "@DAKU\n60=\xE3\x81\x8C\n"}},
         {0x7F, 0x60, 0x60, 0x7F, 0x60},
         "\xE3\x81\x8C\xE3\x81\x8C\xE3\x81\x8B[END]\r\n"},
        {"a table of no count shadows the start's keys; an end code met in it",
         {{"s.tbl", "@S\n30=a\n31=b\n!E0=[K],0\n/FF=[END]\n"}, {"k.tbl", "@K\n30=A\n"}},
         {0xE0, 0x30, 0x30, 0x31, 0x30, 0xFF, 0x30},
         "AAba[END]\r\na[END]\r\n"},
        {"a switch to a table already stacked cuts the stack back",
         {{"s.tbl", "@S\n30=a\n!E0=[K],0\n/FF=[END]\n"},
          {"k.tbl", "@K\n30=A\n!E1=[L],0\n"},
          {"l.tbl", "@L\n30=x\n!E2=[S],0\n"}},
         {0xE0, 0xE1, 0x30, 0xE2, 0x30, 0xFF},
         "xa[END]\r\n"},
        {"a raw byte inside a counted run; a table counted out in turn leaves the one under it",
         {{"s.tbl", "@S\n30=a\n!C0=[K],2\n!C2=[M],1\n/FF=[END]\n"},
          {"k.tbl", "@K\n30=A\n"},
          {"m.tbl", "@M\n30=B\n!C1=[L],1\n"},
          {"l.tbl", "@L\n30=x\n"}},
         {0xC0, 0x30, 0x77, 0x30, 0xC2, 0xC1, 0x30, 0x30},
         "A[$77]axa[END]\r\n"},
        {"codes of several bytes, longest key of any kind",
         {{"s.tbl", "41=a\n4142=ab\n/FFFF=[END]\n*FF=[nl]\n$FE01=[color],c\n"}},
         {0x41, 0x42, 0x41, 0xFF, 0xFE, 0x01, 0x07, 0xFF, 0xFF, 0x41},
         "aba[nl]\r\n[color][$07][END]\r\na[END]\r\n"},
        {"parameter codes, with %B and a cut-off argument",
         {{"s.tbl", "A0=A\n21=a\n$E0=[Color],palette=%X,index=%D\n$E1=[Bits]\\n,v=%B\n"}},
         {0xA0, 0xE0, 0xA4, 0x34, 0x21, 0xE1, 0x05, 0xE0, 0x01},
         "A[Color palette=$A4 index=52]a[Bits v=00000101]\r\n[Color][$01][END]\r\n"},
        {"the angle style when a label is not in brackets",
         {{"s.tbl", "@S\n41=a\n!C0=[K],1\n/FF=fine\n"}, {"k.tbl", "@K\n41=A\n"}},
         {0xC0, 0x41, 0x41, 0x05, 0xFF},
         "Aa<$05>fine\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.files);
        EXPECT_EQ(f.extract(c.bytes), c.script);
    }
}

TEST(SwitchingDecoding, LongRangesDecodeAlikeOnOneThreadAndInChunks) {
    Fixture f({{"hira.tbl", hiraTable}, {"kata.tbl", kataTable}, {"kanji.tbl", kanjiTable}});
    std::mt19937 random(7);
    std::vector<std::uint8_t> bytes(300000);
    const std::uint8_t pool[] = {0x00, 0x01, 0x02, 0x03, 0xF8, 0xF9, 0xFF, 0x44};
    for (std::uint8_t& b : bytes)
        b = pool[random() % std::size(pool)];
    ExtractionOptions one;
    one.threads = 0;
    one.parallelFrom = std::int64_t{1} << 40;
    ExtractionOptions chunks;
    chunks.threads = 3;
    chunks.parallelFrom = 1;
    chunks.chunkBytes = 4096;
    EXPECT_EQ(f.extract(bytes, one), f.extract(bytes, chunks));
}
