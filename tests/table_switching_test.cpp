// Sets of linked modern tables: IDs, switches, codes of several bytes and
// parameter codes, as they are loaded, decoded, encoded and reported.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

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
