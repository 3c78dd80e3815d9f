// Sets of linked modern tables: IDs, switches, codes of several bytes and
// parameter codes, as they are loaded, decoded, encoded and reported.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/rom_file.h"
#include "scripts/extraction.h"
#include "scripts/insertion.h"
#include "scripts/insertion_report.h"
#include "scripts/switching_encoder.h"
#include "shell/program.h"
#include "support/test_support.h"
#include "tables/table_loader.h"
#include "tables/table_switching.h"
#include "text/numbers.h"

using namespace quibex;
using namespace quibex::test;

namespace {

// The kana and kanji set of the table standard's own example.
const std::string hiraTable = "@HIRA\n00=\xE3\x81\x82\n01=\xE3\x81\x84\n02=\xE3\x81\x86\n"
                              "$03=[PlayerName]\n!F8=[KATA],0\n!F9=[KANJI],0\n/FF=[END]\\n\n";
// F8 is a switch here as it is in the first set, but to the other table, so what the byte means
// hangs on the table on top. There is no 03 and no FF: those are found by falling back to HIRA.
const std::string kataTable = "@KATA\n00=\xE3\x82\xA2\n01=\xE3\x82\xA4\n02=\xE3\x82\xA6\n"
                              "!F8=[HIRA],0\n!F9=[KANJI],0\n";
// It has entries and no switch, so nothing in it leads back: a byte such as 02, 03 or FF is what
// takes the decoder out of it.
const std::string kanjiTable = "@KANJI\n00=\xE4\xBA\x9C\n01=\xE6\x84\x8F\n";

// One string for each warning, the line number and then the text, so that a single comparison of
// vectors checks the number of warnings, their order, their lines and their wording.
std::vector<std::string> warningLines(const TableFileReport& r) {
    std::vector<std::string> out;
    for (const TableWarning& w : r.warnings)
        out.push_back(std::to_string(w.line) + ": " + w.text);
    return out;
}

// The reports are kept beside the tables because the loader still succeeds when it leaves lines
// out; the warnings are how a test sees which.
struct LoadedSet {
    TableSet tables;
    std::vector<TableFileReport> reports;
};

// Writes the files into dir and loads them as one set. The first file is the starting table and
// the others are linked to it in the order given, so the order of the list decides the order of
// linked. The list must not be empty, since files[0] is read without a check.
LoadedSet loadSet(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& files) {
    TableOptions options;
    for (std::size_t i = 0; i < files.size(); ++i) {
        writeFile(dir.file(files[i].first), files[i].second);
        // The first file is passed on its own to loadTables; put here as well it would be loaded
        // twice, once as its own linked table.
        if (i > 0) options.linked.push_back(dir.file(files[i].first));
    }
    LoadedSet set;
    // What the loader prints is dropped: the tests look at the reports instead.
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
    // Two and not three: the starting table is held in active, outside linked.
    ASSERT_EQ(s.tables.linked.size(), 2u);
    EXPECT_EQ(s.tables.active.tableId, "HIRA");
    EXPECT_EQ(s.tables.linked[0].tableId, "KATA");
    EXPECT_EQ(s.tables.linked[1].tableId, "KANJI");
    // A linked file with nothing but "@" and entries is modern, so its 00
    // is a character, not a voiced mark.
    EXPECT_EQ(s.tables.linked[1].format, TableFormat::modern);
    // Three bytes of UTF-8 for one character, indexed by the code 00.
    EXPECT_EQ(s.tables.linked[1].byteText[0x00], "\xE4\xBA\x9C");
    ASSERT_EQ(s.tables.active.switches.size(), 2u);
    // Keys are vectors of bytes even when one byte long, since a switch may have a longer key.
    EXPECT_EQ(s.tables.active.switches[0].key, (std::vector<std::uint8_t>{0xF8}));
    EXPECT_EQ(s.tables.active.switches[0].target, "KATA");
    EXPECT_EQ(s.tables.active.switches[0].count, 0);
    for (const TableFileReport& r : s.reports)
        EXPECT_TRUE(r.warnings.empty()) << r.fileName;
    EXPECT_TRUE(usesSwitching(s.tables));
    // The labels of the set, [PlayerName] and [END], are in square brackets, which is what lets
    // raw bytes be written as [$77]. One bare label anywhere turns the style, as the set with
    // "Nudo" shows.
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
    // The "c" after the comma asks for one argument byte but has no placeholder, so the byte
    // counts as an argument and the list of parameters stays empty.
    EXPECT_EQ(a.codes[2].argumentCount, 1);
    EXPECT_TRUE(a.codes[2].parameters.empty());
    ASSERT_EQ(a.codes[3].parameters.size(), 2u);
    // The text up to the placeholder is kept with its equals sign, and the letter after the
    // percent sign becomes the form, so "index=%D" gives 'D'.
    EXPECT_EQ(a.codes[3].parameters[0].before, "palette=");
    EXPECT_EQ(a.codes[3].parameters[1].form, 'D');
    EXPECT_TRUE(a.codes[4].parameters.empty()); // two placeholders
    EXPECT_TRUE(a.codes[5].parameters.empty()); // a label not in "[ ]"
    EXPECT_FALSE(bracketStyle(s.tables));       // "Nudo"
}

// Runs the command as a user would, with the linked tables given in both spellings of the option,
// joined by an equals sign and as a separate argument.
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
    // The count belongs to the one table: KATA has its own two switches, to HIRA and to KANJI.
    EXPECT_NE(out.find("  ID: KATA\n  scambi: 2\n"), std::string::npos) << out;
    // The tables are named from the starting one on, then come the switches table by table in the
    // same order. KANJI has no switch and so has no line among the four.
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

// A set of tables on disk and in memory, with a way to decode bytes through it. The order of the
// members matters: dir is built first because the initializer of set writes its files there.
struct Fixture {
    TempDir dir;
    LoadedSet set;
    explicit Fixture(const std::vector<std::pair<std::string, std::string>>& files)
        : set(loadSet(dir, files)) {}
    // Decodes the whole of bytes and joins the pieces the extraction hands out. Positions count
    // from 1 and the last one is included, hence the range 1 to size.
    std::string extract(const std::vector<std::uint8_t>& bytes, ExtractionOptions options = {}) {
        std::string script;
        extractScript(set.tables, memorySource(bytes), 1, static_cast<FilePosition>(bytes.size()),
                      [&script](std::string_view b) { script += b; }, options);
        return script;
    }
};

} // namespace

// Each case decodes a few bytes and compares the whole script. A range that does not finish on an
// end code still gets a closing [END], which is why several scripts end with one that has no byte
// of its own: C0 00 01 00 41 has no FF, and neither has the parameter case.
TEST(SwitchingDecoding, TheStackRulesOverTheTableStandardsExamples) {
    // The files come with the first one as the starting table, as loadSet wants them.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::uint8_t> bytes;
        std::string script;
    };
    // In the first case F8 stacks KATA on HIRA and F9 stacks KANJI on KATA. The 03 is in neither
    // KANJI nor KATA, so both are left and HIRA reads it as [PlayerName]. In the case of the raw
    // byte, 77 leaves K with one letter read of its two, so the 30 after it is S's "a". Then C2
    // brings in M for one match, which the switch C1 uses up: once L has given its "x", M goes too
    // and the last 30 is "a" again.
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
    // The trace names the case on a failure, since the same lines serve them all.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.files);
        EXPECT_EQ(f.extract(c.bytes), c.script);
    }
}

// A chunk may begin in the middle of a run of KATA or KANJI, where its first bytes mean something
// else than in HIRA. Decoding in chunks must still give the script of one pass from the beginning.
TEST(SwitchingDecoding, LongRangesDecodeAlikeOnOneThreadAndInChunks) {
    Fixture f({{"hira.tbl", hiraTable}, {"kata.tbl", kataTable}, {"kanji.tbl", kanjiTable}});
    // The seed is fixed and the sequence of this generator is set by the standard, so a failure
    // comes back with the same bytes.
    std::mt19937 random(7);
    std::vector<std::uint8_t> bytes(300000);
    // The bytes with a meaning in the three tables, and 44, which none of them has and which comes
    // out raw. 03 and FF are in HIRA alone, so they force the fallback wherever another table is
    // on top.
    const std::uint8_t pool[] = {0x00, 0x01, 0x02, 0x03, 0xF8, 0xF9, 0xFF, 0x44};
    for (std::uint8_t& b : bytes)
        b = pool[random() % std::size(pool)];
    ExtractionOptions one;
    one.threads = 0;
    // A threshold of 2 to the 40th, far above the 300000 bytes, keeps this run in one piece.
    one.parallelFrom = std::int64_t{1} << 40;
    ExtractionOptions chunks;
    chunks.threads = 3;
    chunks.parallelFrom = 1;
    // Small chunks make many joins: 300000 bytes in pieces of 4096 are 74 chunks, with plenty of
    // them likely to begin inside a switched run.
    chunks.chunkBytes = 4096;
    EXPECT_EQ(f.extract(bytes, one), f.extract(bytes, chunks));
}

namespace {

// The text goes in as bytes over the range 1 to size, like a script file read whole.
EncodedScript insert(const TableSet& t, std::string_view script) {
    const std::vector<std::uint8_t> bytes(script.begin(), script.end());
    return encodeScriptWithReport(t, memorySource(bytes), 1,
                                  static_cast<FilePosition>(bytes.size()));
}

} // namespace

// The encoder must find the shortest bytes that decode to the script, so the bytes are compared
// exactly and not only by decoding them again.
TEST(SwitchingEncoding, TheFewestBytesOverThePathsTheDecoderFollows) {
    // Both tables have the key 30 and only HIRA has 31. So a 30 read in KATA hides the one of
    // HIRA, while a 31 read there falls back to it.
    const std::vector<std::pair<std::string, std::string>> kana = {
        {"hira.tbl", "@HIRA\n30=\xE3\x81\x82\n31=\xE3\x81\x84\n!E0=[KATA],0\n/FF=[END]\n"},
        {"kata.tbl", "@KATA\n30=\xE3\x82\xA2\n!E0=[HIRA],0\n"}};
    const std::string a = "\xE3\x82\xA2", hiraA = "\xE3\x81\x82", hiraI = "\xE3\x81\x84";
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::string script;
        std::vector<std::uint8_t> bytes;
    };
    // After one letter of KATA, the switch back costs a byte and is needed for 30: E0 30 E0 30.
    // For 31 the fallback does it for nothing, so E0 30 31 wins over the four bytes of E0 30 E0
    // 31. In the counted case K has N = 2: the first two 41 after C0 are "A" and the third is
    // already S's "a". In the parameter case index=52 is the byte 34, the same that [$34] writes,
    // and "$5" with a single digit is the byte 05.
    const Case cases[] = {
        {"one switch for a run", kana, a + a + a, {0xE0, 0x30, 0x30, 0x30}},
        // E0 30 30 would read the second 30 in KATA too.
        {"a switch back where the shadowing table has the key", kana, a + hiraA,
         {0xE0, 0x30, 0xE0, 0x30}},
        {"the fallback where it has not", kana, a + hiraI, {0xE0, 0x30, 0x31}},
        {"the table standard's example, through two levels",
         {{"hira.tbl", hiraTable}, {"kata.tbl", kataTable}, {"kanji.tbl", kanjiTable}},
         "\xE3\x82\xA2\xE3\x82\xA4\xE3\x82\xA6\xE6\x84\x8F[PlayerName][END]\r\n",
         {0xF8, 0x00, 0x01, 0x02, 0xF9, 0x01, 0x03, 0xFF}},
        {"a -1 table left by its switch's bytes, a counted one by its count",
         {{"s.tbl", "@S\n60=\xE3\x81\x8B\n41=a\n!7F=[DAKU],-1\n!C0=[K],2\n/FF=[END]\n"},
          {"d.tbl", "@DAKU\n60=\xE3\x81\x8C\n"},
          {"k.tbl", "@K\n41=A\n"}},
         "\xE3\x81\x8C\xE3\x81\x8C\xE3\x81\x8B" "AAa",
         {0x7F, 0x60, 0x60, 0x7F, 0x60, 0xC0, 0x41, 0x41, 0x41}},
        {"parameter codes in both forms, raw bytes in brackets",
         {{"s.tbl", "A0=A\n21=a\n$E0=[Color],palette=%X,index=%D\n/FF=[END]\n"}},
         "A[Color palette=$A4 index=52]a[Color][$A4][$34][$07][Color palette=$5 index=7]",
         {0xA0, 0xE0, 0xA4, 0x34, 0x21, 0xE0, 0xA4, 0x34, 0x07, 0xE0, 0x05, 0x07}},
        {"codes of several bytes",
         {{"s.tbl", "41=a\n/FFFF=[END]\n*FF=[nl]\n$FE01=[color],c\n"}},
         "a[nl]\r\n[color][$07][END]\r\n",
         {0x41, 0xFF, 0xFE, 0x01, 0x07, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.files);
        const EncodedScript e = insert(f.set.tables, c.script);
        // The refusal is checked first so that a script turned down shows its reason beside the
        // missing bytes.
        EXPECT_EQ(e.refusal, "");
        EXPECT_EQ(e.bytes, c.bytes);
    }
}

// A code that takes arguments is refused when they do not fill it; a character without a code is
// counted instead, with the first one and its line kept.
TEST(SwitchingEncoding, WhatCannotComeBackIsRefusedNamingItsLine) {
    using Files = std::vector<std::pair<std::string, std::string>>;
    Fixture f(Files{{"s.tbl", "A0=A\n21=a\n$E0=[Color],palette=%X,index=%D\n/FF=[END]\n"}});
    // The code wants two parameters and gets palette alone. The line is the third of the script,
    // so line breaks without an end code before them count too.
    EXPECT_EQ(insert(f.set.tables, "a[END]\naa\nA[Color palette=$A4]a[END]\n").refusal,
              "Riga 3: [Color] vuole i parametri palette=%X,index=%D.");
    // The same shortage in the raw form: one byte follows where two are wanted.
    EXPECT_EQ(insert(f.set.tables, "[Color][$A4]").refusal,
              "Riga 1: [Color] vuole i parametri palette=%X,index=%D.");
    // Both parameters are there but in the wrong order. They are read in the order of the table,
    // so nothing is written.
    EXPECT_EQ(insert(f.set.tables, "[Color index=52 palette=$A4]").bytes.size(), 0u);
    // A raw byte the starting table reads as a key cannot be written raw:
    // its letters are characters without a code, which insertion names.
    Fixture g(Files{{"s.tbl", "@S\n41=a\n/FF=[END]\n"}});
    // A byte 41 would be extracted as "a" and not as [$41], so the raw form cannot survive the
    // round trip.
    const EncodedScript raw = insert(g.set.tables, "a\n[$41]");
    EXPECT_EQ(raw.withoutCode, 5u);
    EXPECT_EQ(raw.firstWithoutCode, "[");
    EXPECT_EQ(raw.firstLine, 2u);
}

// From the bytes to a script file and back through the commands, then a script that is refused,
// which must leave the file as it was.
TEST(SwitchingEncoding, TheBatchCommandsRoundTripTheTableStandardsExample) {
    TempDir dir;
    writeFile(dir.file("hira.tbl"), hiraTable);
    writeFile(dir.file("kata.tbl"), kataTable);
    writeFile(dir.file("kanji.tbl"), kanjiTable);
    const std::vector<std::uint8_t> rom = {0xF8, 0x00, 0x01, 0x02, 0xF9, 0x01, 0x03, 0xFF};
    writeFile(dir.file("r.bin"), rom);
    // Eight zeros, as many as the bytes to insert, so that whatever is right in the file
    // afterwards was written by the insertion.
    writeFile(dir.file("c.bin"), std::vector<std::uint8_t>(8, 0));
    // Returns the exit status and what was printed, standard output first and then the errors, so
    // a check can search both at once.
    auto run = [](std::vector<std::string> args) {
        std::istringstream in;
        std::ostringstream o, e;
        const int status =
            runProgram(args, ProgramIo{in, o, e, false, false}, [] { return nullptr; });
        return std::make_pair(status, o.str() + e.str());
    };
    // The offsets here count from 0 and the last is included: 0 to 7 takes the eight bytes.
    EXPECT_EQ(run({"estrai", "r.bin", "hira.tbl", "--collegata=kata.tbl", "--collegata=kanji.tbl",
                   "--da", "0", "--a", "7", "-o", "r.txt"})
                  .first,
              0);
    EXPECT_EQ(readFile(dir.file("r.txt")),
              "\xE3\x82\xA2\xE3\x82\xA4\xE3\x82\xA6\xE6\x84\x8F[PlayerName][END]\r\n");
    const auto inserted = run({"inserisci", "c.bin", "hira.tbl", "--collegata=kata.tbl",
                               "--collegata=kanji.tbl", "r.txt", "--a", "0"});
    EXPECT_EQ(inserted.first, 0) << inserted.second;
    // The same bytes come back because the shortest encoding of this script is the original one.
    EXPECT_EQ(readFile(dir.file("c.bin")), std::string(rom.begin(), rom.end()));

    writeFile(dir.file("a.tbl"), "A0=A\n21=a\n$E0=[Color],palette=%X,index=%D\n/FF=[END]\n");
    writeFile(dir.file("bad.txt"), "A\n[Color palette=$A4]a[END]\n");
    const auto refused = run({"inserisci", "c.bin", "a.tbl", "bad.txt", "--a", "0"});
    EXPECT_EQ(refused.first, 1);
    EXPECT_NE(refused.second.find("Riga 2: [Color] vuole i parametri palette=%X,index=%D."),
              std::string::npos)
        << refused.second;
    // The file still holds the bytes of the insertion before: a refusal comes before anything is
    // written.
    EXPECT_EQ(readFile(dir.file("c.bin")), std::string(rom.begin(), rom.end()));
}

namespace {

// A greedy encoder of plain text through a set: at each place the longest
// text of the top table; else a switch to a table that has one; else the
// top leaves. Empty when it gets stuck.
std::vector<std::uint8_t> greedyEncode(const TableSet& tables, const std::string& script) {
    const SwitchingSet set(tables);
    // Table 0 is the starting one. The stack follows the one the decoder would have after the
    // bytes written so far.
    SwitchingSet::Stack stack = SwitchingSet::startAt(0);
    std::vector<std::uint8_t> out;
    // Finds the action of table t with the longest text that stands at place i of the script, or
    // null. Of two texts of the same length the first stays.
    auto longestText = [&](std::size_t t, std::size_t i) -> const SwitchingSet::Action* {
        const SwitchingSet::Action* best = nullptr;
        std::size_t bestLength = 0;
        for (const SwitchingSet::Action& a : set.table(t).actions) {
            if (a.kind != SwitchingSet::Kind::text) continue;
            const std::string& text = set.texts()[a.index];
            // An empty text would match anywhere and move nothing forward, so the outer loop would
            // not end.
            if (text.empty() || text.size() <= bestLength) continue;
            // Near the end of the script compare looks at fewer characters than the text has,
            // which is simply a mismatch.
            if (script.compare(i, text.size(), text) == 0) best = &a, bestLength = text.size();
        }
        return best;
    };
    const std::string end = "[END]\r\n";
    for (std::size_t i = 0; i < script.size();) {
        // Looked for before the letters, because an end code also takes the stack back to the
        // starting table. FF is written directly: the generated sets have no other end code.
        if (script.compare(i, end.size(), end) == 0) {
            out.push_back(0xFF);
            stack = SwitchingSet::startAt(0);
            i += end.size();
            continue;
        }
        // The form is five characters long, as in "[$3C]", and the length is checked before the
        // closing bracket is read at i + 4.
        if (script.compare(i, 2, "[$") == 0 && i + 5 <= script.size() && script[i + 4] == ']') {
            // A raw byte, read in the starting table.
            out.push_back(static_cast<std::uint8_t>(hexValue(script.substr(i + 2, 2))));
            stack = SwitchingSet::startAt(0);
            i += 5;
            continue;
        }
        const std::size_t t = stack.top().table;
        if (const SwitchingSet::Action* a = longestText(t, i)) {
            out.insert(out.end(), set.keyBytes(*a), set.keyBytes(*a) + a->length);
            // Must follow each key written: it counts the match, and a table whose count runs out
            // is gone before the next letter is looked up.
            set.apply(stack, *a);
            i += set.texts()[a->index].size();
            continue;
        }
        bool switched = false;
        // Only tables one switch away are tried, and the first that can go on is taken even if
        // another would be cheaper. That makes the result a bound for the real encoder and not its
        // equal.
        for (const SwitchingSet::Action& a : set.table(t).actions) {
            if (a.kind != SwitchingSet::Kind::toTable) continue;
            // The target must have a text for this very place. So the next turn of the loop moves
            // forward, and switches cannot follow one another without end.
            if (!longestText(set.switches()[a.index].target, i)) continue;
            out.insert(out.end(), set.keyBytes(a), set.keyBytes(a) + a.length);
            set.apply(stack, a);
            switched = true;
            break;
        }
        if (switched) continue;
        // The starting table is the last one and cannot be left, so there is no way on.
        if (stack.depth == 1) return {};
        // Writes no byte. The decoder leaves a table this way only at a byte the table does not
        // have, so the output may decode to something else; the caller decodes it again before
        // using it.
        SwitchingSet::leave(stack);
    }
    return out;
}

} // namespace

// Generated sets of three tables with switches of each kind (0, -1, N) and
// generated byte strings: the script extracted from them comes back as
// bytes that extract to the same script, never longer than the bytes it
// came from nor than what the greedy encoder writes.
TEST(SwitchingEncoding, RoundTripsOfGeneratedSetsNeverLongerThanGreedy) {
    std::mt19937 rng(1202);
    // A number from 0 to n - 1; n must be at least 1.
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // Texts of one, two and three bytes in UTF-8, shared by the three tables so that one letter
    // can often be written from more than one of them.
    const std::vector<std::string> letters = {"a", "b", "\xE3\x81\x82", "\xE3\x82\xA2",
                                              "\xE4\xBA\x9C", "\xD0\x96", "\xC3\xA0"};
    int greedyCompared = 0;
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        const char* ids[] = {"A", "B", "C"};
        std::vector<std::pair<std::string, std::string>> files;
        // The keys of each table, kept to build the bytes from later.
        std::vector<std::vector<std::vector<std::uint8_t>>> keys(3);
        for (int t = 0; t < 3; ++t) {
            std::string text = std::string("@") + ids[t] + "\n";
            // Keys are unique inside a table but may come back in another one, which is what makes
            // one table hide the keys of another.
            std::set<std::string> used;
            // Draws until the key is new. It ends because there are 12 keys of one byte, from 30
            // to 3B, for the 4 wanted, and 144 of two bytes for 2.
            auto newKey = [&](std::size_t length) {
                for (;;) {
                    std::vector<std::uint8_t> key;
                    for (std::size_t i = 0; i < length; ++i)
                        key.push_back(static_cast<std::uint8_t>(0x30 + pick(12)));
                    if (used.insert(std::string(key.begin(), key.end())).second) return key;
                }
            };
            auto hex = [](const std::vector<std::uint8_t>& key) {
                std::string out;
                for (std::uint8_t b : key)
                    out += byteHex(b);
                return out;
            };
            for (int i = 0; i < 6; ++i) {
                // Four keys of one byte and two of two, so the longest match has something to
                // choose between.
                keys[static_cast<std::size_t>(t)].push_back(newKey(i < 4 ? 1 : 2));
                std::string value;
                for (int n = 1 + pick(2); n > 0; --n)
                    value += letters[static_cast<std::size_t>(pick(static_cast<int>(letters.size())))];
                text += hex(keys[static_cast<std::size_t>(t)].back()) + "=" + value + "\n";
            }
            // Switches to the two other tables, each of a kind.
            for (int other = 0; other < 3; ++other) {
                // No switch to itself, and one in four is left out, so some tables cannot reach
                // another directly.
                if (other == t || pick(4) == 0) continue;
                // No count, left by the switch's own bytes, or 1 to 3 matches.
                const int kinds[] = {0, -1, 1 + pick(3)};
                const int count = kinds[pick(3)];
                // The byte follows the target and not the table it stands in: a switch to B is E1
                // wherever it appears.
                text += "!" + byteHex(static_cast<std::uint8_t>(0xE0 + other)) + "=[" + ids[other] +
                        "]," + std::to_string(count) + "\n";
            }
            // Only the starting table has the end code, so from the others it is reached by
            // falling back.
            if (t == 0) text += "/FF=[END]\n";
            files.emplace_back(std::string(ids[t]) + ".tbl", text);
        }
        Fixture f(files);
        // Bytes: keys of any table, switches, ends and the odd raw byte.
        std::vector<std::uint8_t> rom;
        while (rom.size() < 120) {
            // Of twelve draws eight are keys, two are switches, one is an end and one is a byte
            // from 30 to 3F.
            const int kind = pick(12);
            if (kind < 8) {
                // The key may belong to a table that is not on top at that moment. It is then read
                // as another letter, by fallback or raw, and these are the cases wanted.
                const auto& k = keys[static_cast<std::size_t>(pick(3))];
                const auto& key = k[static_cast<std::size_t>(pick(static_cast<int>(k.size())))];
                rom.insert(rom.end(), key.begin(), key.end());
            } else if (kind < 10) {
                // The table on top may lack this switch, which is then looked for below it or
                // comes out raw.
                rom.push_back(static_cast<std::uint8_t>(0xE0 + pick(3)));
            } else if (kind == 10) {
                rom.push_back(0xFF);
            } else {
                rom.push_back(static_cast<std::uint8_t>(0x30 + pick(16)));
            }
        }
        // Without an end code here the extraction would still write a closing [END], and inserting
        // it would cost a byte that rom does not have: the bound on the size below could then fail
        // by one.
        rom.push_back(0xFF);
        const std::string script = f.extract(rom);
        const EncodedScript e = insert(f.set.tables, script);
        // Stops at the first refusal, since the checks after it would compare bytes that are not
        // there.
        ASSERT_EQ(e.refusal, "") << script;
        EXPECT_EQ(e.withoutCode, 0u);
        // The scripts are compared and not the bytes, because the encoder may find a shorter way
        // to the same text.
        EXPECT_EQ(f.extract(e.bytes), script) << files[0].second << files[1].second
                                              << files[2].second;
        // The bytes the script came from are one way to write it, so the shortest way cannot be
        // longer.
        EXPECT_LE(e.bytes.size(), rom.size());
        const std::vector<std::uint8_t> greedy = greedyEncode(f.set.tables, script);
        // The greedy bytes count only when they are a real encoding: not stuck, and decoding to
        // the same script.
        if (!greedy.empty() && f.extract(greedy) == script) {
            ++greedyCompared;
            EXPECT_LE(e.bytes.size(), greedy.size());
        }
    }
    // The greedy encoder is compared on rounds of plain text at least.
    EXPECT_GT(greedyCompared, 0);
}

// The fast paths against the full rules, over generated sets of three
// tables: keys of one to three bytes that begin like one another (rows of
// pairs and longer keys), switches of each kind, some of two bytes or the
// first bytes of a longer key, a code with an argument, a parameter code,
// empty texts, and raw bytes. Extraction by runs writes what the step by
// step decoder writes (string ends told or not, any range and block); the
// insertion that replays the moves it worked out once writes the bytes,
// and refuses the texts, that working every position out does.
TEST(SwitchingSpeed, FastPathsWriteWhatTheFullRulesWrite) {
    std::mt19937 rng(2412);
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // The empty text at the end gives keys that write nothing, alone or as part of a longer value.
    const std::vector<std::string> letters = {"a", "b", "\xE3\x81\x82", "\xE3\x82\xA2",
                                              "\xE4\xBA\x9C", "\xD0\x96", "\xC3\xA0", ""};
    auto hex = [](const std::vector<std::uint8_t>& key) {
        std::string out;
        for (std::uint8_t b : key)
            out += byteHex(b);
        return out;
    };
    // Letters of one table alike but for what another table reads at
    // their bytes: the moves kept for one must not be replayed for the other.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::string script;
        std::vector<std::uint8_t> bytes;
    };
    // In the first case "y" after "k" needs no switch, because K lacks 3B and falls back to S. "x"
    // does need E1, because K reads 31 as "X". In the second, D entered by 7F is left at the next
    // 7F, before the key 7F42 can be read. So the seven bytes 7F 41 41 41 41 7F 42 do not give
    // "AAB", and the way through T, where D comes in by E3, costs eight.
    const Case cases[] = {
        {"a letter whose byte the table left reads too, and one it does not",
         {{"s.tbl", "@S\n31=x\n3B=y\n!E0=[K],0\n/FF=[END]\n"},
          {"k.tbl", "@K\n31=X\n50=k\n!E1=[S],0\n"}},
         "kykxky",
         {0xE0, 0x50, 0x3B, 0xE0, 0x50, 0xE1, 0x31, 0xE0, 0x50, 0x3B}},
        {"a key that begins with the bytes that leave its table when it came in by them",
         {{"s.tbl", "@S\n41=a\n!7F=[D],-1\n!E2=[T],0\n/FF=[END]\n"},
          {"d.tbl", "@D\n4141=A\n7F42=B\n"}, {"t.tbl", "@T\n!E3=[D],0\n"}},
         "AAB",
         {0xE2, 0xE3, 0x41, 0x41, 0x41, 0x41, 0x7F, 0x42}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.files);
        const std::vector<std::uint8_t> bytes(c.script.begin(), c.script.end());
        const auto n = static_cast<FilePosition>(bytes.size());
        const EncodedScript fast = encodeScriptSwitching(f.set.tables, memorySource(bytes), 1, n);
        // The last argument asks for every position to be worked out, without replaying moves
        // already found.
        const EncodedScript full = encodeScriptSwitching(f.set.tables, memorySource(bytes), 1, n, true);
        EXPECT_EQ(fast.refusal, "");
        EXPECT_EQ(fast.bytes, c.bytes);
        EXPECT_EQ(full.bytes, c.bytes);
    }
    // A fault in a shared path would break most rounds, and each failure prints whole tables and
    // scripts; five are enough to look at.
    int failures = 0;
    for (int round = 0; round < rounds(200) && failures < 5; ++round) {
        SCOPED_TRACE(round);
        const char* ids[] = {"A", "B", "C"};
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::vector<std::uint8_t>> pieces; // what the bytes are made of
        for (int t = 0; t < 3; ++t) {
            std::string text = std::string("@") + ids[t] + "\n";
            for (int i = 0; i < 8; ++i) {
                // Some tables have a byte as a key and some not.
                std::vector<std::uint8_t> key = {static_cast<std::uint8_t>(0x30 + pick(12))};
                // One key in three gets one or two bytes more, from the narrow span 30 to 35, so
                // that many keys begin alike.
                for (int n = pick(3) == 0 ? 1 + pick(2) : 0; n > 0; --n)
                    key.push_back(static_cast<std::uint8_t>(0x30 + pick(6)));
                // Mostly one letter: letters that every table reads alike.
                std::string value;
                for (int n = pick(4) == 0 ? 2 : 1; n > 0; --n)
                    value += letters[static_cast<std::size_t>(pick(static_cast<int>(letters.size())))];
                text += hex(key) + "=" + value + "\n";
                pieces.push_back(key);
            }
            for (int other = 0; other < 3; ++other) {
                if (other == t || pick(4) == 0) continue;
                const int kinds[] = {0, -1, 1 + pick(3)};
                std::vector<std::uint8_t> key = {static_cast<std::uint8_t>(0xE0 + other)};
                // One switch in four has a second byte, so the first byte alone is not enough to
                // recognise it.
                if (pick(4) == 0) key.push_back(0x30);
                text += "!" + hex(key) + "=[" + ids[other] + "]," + std::to_string(kinds[pick(3)]) +
                        "\n";
                pieces.push_back(key);
                // A longer key that the switch's bytes begin.
                if (pick(3) == 0) {
                    // The switch E1 gets the longer key E1 31 beside it, or E1 30 gets E1 30 31:
                    // the decoder must look past the switch before it takes it. The piece added
                    // before this is a copy and keeps the shorter key.
                    key.push_back(0x31);
                    text += hex(key) + "=z\n";
                    pieces.push_back(key);
                }
            }
            if (t == 0) text += "/FF=[END]\n$F0=[c],a\n$F1=[Col],v=%D\n*FE=[nl]\n";
            files.emplace_back(std::string(ids[t]) + ".tbl", text);
        }
        pieces.push_back({0xFF});
        pieces.push_back({0xFE});
        // The code with its one argument. The 41 must be taken as the argument and not looked up
        // as a key.
        pieces.push_back({0xF0, 0x41});
        pieces.push_back({0xF1, 0x07});
        Fixture f(files);
        std::vector<std::uint8_t> rom;
        while (rom.size() < 200) {
            if (pick(10) == 0) {
                // Any byte at all, so a code may also appear here whose arguments are the bytes of
                // the next piece.
                rom.push_back(static_cast<std::uint8_t>(rng()));
                continue;
            }
            const auto& piece = pieces[static_cast<std::size_t>(pick(static_cast<int>(pieces.size())))];
            rom.insert(rom.end(), piece.begin(), piece.end());
        }
        // Extraction: runs and steps, over a range, in blocks.
        const auto length = static_cast<FilePosition>(rom.size());
        // The start is 1 to 20 and the end up to 19 bytes before the last, so the range can begin
        // or stop inside a key or an argument. With at least 200 bytes it cannot be empty.
        const FilePosition start = 1 + pick(20);
        const FilePosition end = length - pick(20);
        // One extraction of the same range, with the path, the reporting of string ends and the
        // block size chosen by the caller.
        auto extract = [&](bool stepByStep, bool tellEnds, std::size_t blockSize,
                           std::vector<std::pair<FilePosition, bool>>& ends) {
            std::string script;
            ExtractionOptions options;
            options.stepByStep = stepByStep;
            options.blockSize = blockSize;
            if (tellEnds)
                options.stringEnd = [&ends](FilePosition last, bool endCode, std::size_t) {
                    // The position and the kind of end are kept; the third value is not compared.
                    ends.emplace_back(last, endCode);
                };
            extractScript(f.set.tables, memorySource(rom), start, end,
                          [&script](std::string_view b) { script += b; }, options);
            return script;
        };
        // Half the rounds use blocks of 1 to 64 bytes, so keys and arguments are cut by the edge
        // of a block; the others hold the whole range in one.
        const std::size_t blockSize = pick(2) ? 1 + static_cast<std::size_t>(pick(64)) : 65536;
        std::vector<std::pair<FilePosition, bool>> stepEnds, runEnds, none;
        // The steps give the reference. The runs are tried both with and without the callback,
        // because asking for the ends must not change the script.
        const std::string bySteps = extract(true, true, blockSize, stepEnds);
        const std::string byRuns = extract(false, true, blockSize, runEnds);
        const std::string plain = extract(false, false, blockSize, none);
        std::string fault;
        if (byRuns != bySteps || plain != bySteps || runEnds != stepEnds)
            fault = "the runs write another script than the steps:\n" + byRuns + "\n" + bySteps;
        // Insertion: replayed and worked out at every position, of the
        // script and of the script with a line doubled.
        std::string edited = bySteps;
        // The first line break from the middle of the script on. Everything up to and including it
        // is then written a second time before the rest, so the encoder meets text it has already
        // seen, after a different one.
        const std::size_t cut = edited.find('\n', edited.size() / 2);
        if (cut != std::string::npos) edited.insert(cut + 1, edited.substr(0, cut + 1));
        for (const std::string& script : {bySteps, edited}) {
            const std::vector<std::uint8_t> bytes(script.begin(), script.end());
            const auto n = static_cast<FilePosition>(bytes.size());
            const EncodedScript fast = encodeScriptSwitching(f.set.tables, memorySource(bytes), 1, n);
            const EncodedScript full =
                encodeScriptSwitching(f.set.tables, memorySource(bytes), 1, n, true);
            // Refusals are compared by their wording, and the count of characters without a code
            // too, so the two ways must also fail alike.
            if (fast.refusal != full.refusal || fast.bytes != full.bytes ||
                fast.withoutCode != full.withoutCode)
                fault = "the replayed moves write other bytes than the full moves for:\n" + script;
        }
        if (!fault.empty()) {
            ++failures;
            // The three table files are printed with the fault, which is enough to build the case
            // again by hand.
            ADD_FAILURE() << fault << "\n" << files[0].second << files[1].second << files[2].second;
        }
    }
}

// A search has no start of string to decode from, so a match may begin in any table of the set.
// The offsets are those of the eight bytes: F8 at 0, 01 at 2, F9 at 4, 01 at 5, 03 at 6.
TEST(SwitchingSearch, TheTextIsLookedForFromEachTableOfTheSet) {
    TempDir dir;
    writeFile(dir.file("hira.tbl"), hiraTable);
    writeFile(dir.file("kata.tbl"), kataTable);
    writeFile(dir.file("kanji.tbl"), kanjiTable);
    writeFile(dir.file("r.bin"),
              std::vector<std::uint8_t>{0xF8, 0x00, 0x01, 0x02, 0xF9, 0x01, 0x03, 0xFF});
    // Returns the status, a colon and everything printed, to be compared as one string.
    auto search = [](const std::string& text) {
        std::istringstream in;
        std::ostringstream o, e;
        const int status = runProgram({"cerca", "r.bin", "hira.tbl", "--collegata=kata.tbl",
                                       "--collegata=kanji.tbl", text, "--tutti"},
                                      ProgramIo{in, o, e, false, false}, [] { return nullptr; });
        return std::to_string(status) + ":" + o.str() + e.str();
    };
    // Katakana where a string would be in KATA; a kanji both from the
    // switch of the start and from KANJI itself, in offset order.
    EXPECT_EQ(search("\xE3\x82\xA4\xE3\x82\xA6"), "0:0x2\n");
    // 01 in KANJI is found at 2 and at 5, and the switch F9 with its 01 at 4. That offset is
    // listed once although both HIRA and KATA have the switch.
    EXPECT_EQ(search("\xE6\x84\x8F"), "0:0x2\n0x4\n0x5\n");
    // Only from 4: the name needs HIRA under KANJI to fall back to. A search begun in KANJI itself
    // at 5 has no table below it for the 03.
    EXPECT_EQ(search("\xE6\x84\x8F[PlayerName]"), "0:0x4\n");
    // A letter that no table of the set has is an error with status 2, and not a search that finds
    // nothing.
    EXPECT_EQ(search("\xD0\x96"),
              "2:quibexr cerca: Nessun codice per \xC2\xAB\xD0\x96\xC2\xBB nella tabella.\n");
}

// End codes of several bytes, and those of a table reached by a switch,
// end strings where the decoder ends them: in the space the insertion
// measures and in the strings of a pointer table. FF alone is a letter of
// the table; only FF FF ends.
const std::string endOfTwoBytes =
    "41=A\n42=\xD0\x91\nFF=\xC3\xA9\n/FFFF=[END]\n";

TEST(SwitchingEnds, TheInsertionSpaceRunsThroughEndCodesOfSeveralBytes) {
    TempDir dir;
    const LoadedSet wide = loadSet(dir, {{"w.tbl", endOfTwoBytes}});
    // The end code only in the table a switch brings in.
    const LoadedSet linked =
        loadSet(dir, {{"h.tbl", "@H\n41=A\n!F0=[K],0\n"}, {"k.tbl", "@K\n61=a\n/FFFF=[END]\n"}});
    // A é A [END] | Б [END] | [END] | A
    writeFile(dir.file("w.bin"), std::vector<std::uint8_t>{0x41, 0xFF, 0x41, 0xFF, 0xFF, 0x42, 0xFF,
                                                           0xFF, 0xFF, 0xFF, 0x41});
    // A, to K, a [END] | A
    writeFile(dir.file("k.bin"), std::vector<std::uint8_t>{0x41, 0xF0, 0x61, 0xFF, 0xFF, 0x41});
    // The cases below hold references to these two files and to the sets, so they must be declared
    // first and stay alive through the loop.
    const RomFile w = RomFile::open(dir.file("w.bin"));
    const RomFile k = RomFile::open(dir.file("k.bin"));
    struct Case {
        const char* name;
        const RomFile& rom;
        const TableSet& tables;
        FileOffset offset;
        std::size_t strings;
        // The bytes from the offset through the end code of the last string asked for, or nothing
        // when the file has fewer ends than strings.
        std::optional<std::int64_t> space;
    };
    // In w.bin the ends finish after 5, 8 and 10 bytes, and the last 41 is a string without an
    // end, so four strings have no space. From offset 4 the bytes are FF 42 FF FF: the FF is
    // followed by 42 and so is the letter, then comes the 42 and then the end, four bytes in all.
    const Case cases[] = {
        {"one string, through both bytes of its end", w, wide.tables, 0, 1, 5},
        {"two strings", w, wide.tables, 0, 2, 8},
        {"three, the last only its end", w, wide.tables, 0, 3, 10},
        {"more strings than end codes", w, wide.tables, 0, 4, std::nullopt},
        {"from the end's second byte: a letter, then an end", w, wide.tables, 4, 1, 4},
        {"an end code of a switched table", k, linked.tables, 0, 1, 5},
        {"no second end", k, linked.tables, 0, 2, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(spaceForStrings(c.rom, c.tables, c.offset, c.strings), c.space);
    }
}

// Extracts two strings through their pointers, inserts longer ones, extracts those again, and then
// tries a text without its end code.
TEST(SwitchingEnds, PointerStringsEndAtAnEndCodeOfSeveralBytes) {
    TempDir dir;
    writeFile(dir.file("w.tbl"), endOfTwoBytes);
    // The filler EE is no key of the table, so reading past an end code would show up as raw bytes
    // in the script.
    std::vector<std::uint8_t> rom(0x200, 0xEE);
    const std::uint8_t first[] = {0x41, 0xFF, 0x42, 0xFF, 0xFF}; // "AéБ[END]"
    const std::uint8_t second[] = {0xFF, 0xFF};                  // "[END]"
    std::copy(std::begin(first), std::end(first), rom.begin() + 0x100);
    std::copy(std::begin(second), std::end(second), rom.begin() + 0x110);
    // Two pointers of 16 bits, low byte first: 00 01 is 0x100 and 10 01 is 0x110, where the
    // strings were just copied.
    rom[0x10] = 0x00, rom[0x11] = 0x01;
    rom[0x12] = 0x10, rom[0x13] = 0x01;
    writeFile(dir.file("g.bin"), rom);
    // The project file takes the name of the ROM with .toml added, and gives the place and format
    // of the pointers and a free area that begins at 0x180.
    writeFile(dir.file("g.bin.toml"), "[puntatori.t]\ninizio = 0x10\nvoci = 2\n"
                                      "formato = \"lin16le\"\nspazio = [[0x180, 0x1BF]]\n");
    auto run = [](std::vector<std::string> args) {
        std::istringstream in;
        std::ostringstream o, e;
        const int status =
            runProgram(args, ProgramIo{in, o, e, false, false}, [] { return nullptr; });
        return std::make_pair(status, o.str() + e.str());
    };
    const auto script = run({"estrai", "g.bin", "w.tbl", "--puntatori", "t"});
    ASSERT_EQ(script.first, 0) << script.second;
    EXPECT_EQ(script.second, "<#0>\r\nA\xC3\xA9\xD0\x91[END]\r\n<#1>\r\n[END]\r\n");

    // A longer text, with é (the end's first byte) inside it.
    writeFile(dir.file("s.txt"), "<#0>\r\n\xD0\x91\xD0\x91\xC3\xA9" "A[END]\r\n<#1>\r\n"
                                 "A[END]\r\n");
    const auto inserted = run({"inserisci", "g.bin", "w.tbl", "--puntatori", "t", "s.txt", "-o", "n.bin"});
    ASSERT_EQ(inserted.first, 0) << inserted.second;
    const std::vector<std::uint8_t> changed = readBytes(dir.file("n.bin"));
    // The place is read from the rewritten pointer instead of being assumed; the shift binds
    // tighter than the bar.
    const std::size_t at = static_cast<std::size_t>(changed[0x10] | changed[0x11] << 8);
    // Stops here if the string was not moved to the free area, before the bytes at that place are
    // compared.
    ASSERT_GE(at, 0x180u);
    EXPECT_EQ(std::vector<std::uint8_t>(changed.begin() + static_cast<std::ptrdiff_t>(at),
                                        changed.begin() + static_cast<std::ptrdiff_t>(at) + 6),
              (std::vector<std::uint8_t>{0x42, 0x42, 0xFF, 0x41, 0xFF, 0xFF}));
    // The project has to be named, since it is called after g.bin and the file read is n.bin.
    const auto again = run({"estrai", "n.bin", "w.tbl", "--puntatori", "t", "--progetto=g.bin.toml"});
    ASSERT_EQ(again.first, 0) << again.second;
    EXPECT_EQ(again.second, readFile(dir.file("s.txt")));

    // A text that does not end with the end code is named on its line.
    writeFile(dir.file("s.txt"), "<#0>\r\nA\xC3\xA9\r\n<#1>\r\nA[END]\r\n");
    const auto refused = run({"inserisci", "g.bin", "w.tbl", "--puntatori", "t", "s.txt", "-o", "m.bin"});
    EXPECT_EQ(refused.first, 1);
    EXPECT_NE(refused.second.find("Riga 2: il testo del puntatore #0 non finisce con un codice di fine."),
              std::string::npos)
        << refused.second;
}
