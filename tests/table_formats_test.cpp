// table_formats_test.cpp: the two table formats: which one a file is read
// in, what each line of a modern file becomes, and the warnings that say
// where a line of either format was not taken as what it looks like.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <random>
#include <sstream>

#include "scripts/extraction.h"
#include "shell/program.h"
#include "support/session.h"
#include "tables/table_loader.h"
#include "text/numbers.h"

using namespace quibex;
using namespace quibex::test;

namespace {

// A modern table as today's tools write it: lower-case keys, labelled codes,
// control codes with named parameters, comments and blank lines, UTF-8.
const std::string modernTable = "# Tabella del gioco\n"
                                "; lettere\n"
                                "41=A\n"
                                "42=B\n"
                                "61=a\n"
                                "e0=\xC3\xA0\n" // à
                                "\n"
                                "8140=Eroe\n"
                                "$f0=[area],id\n"
                                "$f5=[speed],v\n"
                                "$f6=[wait]\n"
                                "/ff=[end]\\n\\n\n"
                                "*fe=[nl]\n"
                                "/fd\n"
                                "(100h)Inizio\n"
                                "[1-20]Tutto\n"
                                "{10h-s.txt}Testo";

// A dictionary: three- and four-byte entries whose texts are words.
const std::string dictionaryTable = "20= \n"
                                    "61=a\n"
                                    "62=b\n"
                                    "800102=spada\n"
                                    "80010203=spada magica\n"
                                    "FFF278=[pause]\n"
                                    "*0a";

// The report is returned and the entries go straight into t. Each call starts with a fresh
// LoaderState, so nothing carries over from an earlier file. With no format given the parser picks
// it from the text; passing one, as the classic test does, overrides that choice. The text is
// taken as UTF-8 in both formats.
TableFileReport readTable(std::string_view text, TableSet& t,
                          std::optional<TableFormat> format = std::nullopt) {
    LoaderState state;
    return parseTableFile(text, t, TableSlot::Active, state, TextEncoding::utf8, format);
}

// Joins line number and text, so that a single comparison of vectors checks how many warnings
// there are, their order, their lines and their exact words.
std::vector<std::string> warningLines(const TableFileReport& r) {
    std::vector<std::string> out;
    for (const TableWarning& w : r.warnings)
        out.push_back(std::to_string(w.line) + ": " + w.text);
    return out;
}

} // namespace

// A label after a "/" or "*" code, a "=[" after a "$" code, or a plain key of six digits or more
// makes a file modern. One such line is enough, and it may be the last one with no line end, as in
// "*fe=[nl]". Anything else stays classic: "$F5=1" has a digit where a label would open, and
// "12345=x" is one digit short of a long key.
TEST(TableFormat, DetectionLooksForLinesOnlyTheModernFormatHas) {
    struct Case {
        const char* text;
        TableFormat format;
    };
    const Case cases[] = {
        {"41=A\r\n8140=XY\r\n*FE\r\n/FF\r\n$F5=1\r\n", TableFormat::classic},
        {"41=A\nFFF278=[pause]\n", TableFormat::modern},
        {"41=A\n/ff=[end]\n", TableFormat::modern},
        {"*fe=[nl]", TableFormat::modern},
        {"$f5=[speed],v\n", TableFormat::modern},
        {"$F5=1\n", TableFormat::classic},
        {"41=A\n12345=x\n", TableFormat::classic}, // five digits: a classic slip
        {"# commento\n41=A\n", TableFormat::classic},
    };
    for (const Case& c : cases) {
        // The cases share one assertion, so the trace is what tells which text failed.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(detectTableFormat(c.text), c.format);
    }
}

// One table holds a line of nearly every kind, so the test also shows that kinds do not disturb
// each other: a label must not count as a text entry, and comments and blank lines must leave no
// trace.
TEST(TableFormat, ModernLinesBecomeWhatTheySay) {
    TableSet t;
    const TableFileReport r = readTable(modernTable, t);
    EXPECT_EQ(r.format, TableFormat::modern);
    // On failure the warnings themselves are printed, since a bare "not empty" would not say which
    // line was refused.
    EXPECT_TRUE(r.warnings.empty()) << testing::PrintToString(warningLines(r));
    const CharTable& c = t.active;
    EXPECT_EQ(c.byteText[0x41], "A");
    EXPECT_EQ(c.byteText[0xE0], "\xC3\xA0");
    // An ASSERT, because the next line indexes the vector and must not run on an empty one.
    ASSERT_EQ(c.pairs.size(), 1u);
    EXPECT_EQ(c.pairs[0].pairText, "Eroe");
    // Codes and their labels; "\n" in a label is a line end.
    EXPECT_EQ(c.firstEnd->code, 0xFF);
    // The first and last end codes follow the order of the lines, not the value of the codes: /ff
    // comes before /fd in the file, so firstEnd is FF and lastEnd is FD.
    EXPECT_EQ(c.lastEnd->code, 0xFD);
    EXPECT_EQ(c.codeLabel[0xFF], "[end]\r\n\r\n");
    // "/fd" has no label, and that is kept as nullopt rather than as an empty string, so the
    // writer can tell that a default label is wanted.
    EXPECT_EQ(c.codeLabel[0xFD], std::nullopt);
    EXPECT_EQ(c.codeLabel[0xFE], "[nl]");
    EXPECT_TRUE(isLineBreakCode(t, 0xFE));
    // The label of a line break code is stored as the text of its byte too, so FE is found both as
    // a code and as a mapped byte.
    EXPECT_EQ(c.byteText[0xFE], "[nl]");
    ASSERT_EQ(t.controlCodes.size(), 3u);
    EXPECT_EQ(t.controlCodes[0].code, 0xF0);
    // The count comes from the names after the label: "[area],id" and "[speed],v" name one
    // parameter each, "[wait]" names none.
    EXPECT_EQ(t.controlCodes[0].argumentCount, 1);
    EXPECT_EQ(t.controlCodes[1].argumentCount, 1);
    EXPECT_EQ(t.controlCodes[2].argumentCount, 0);
    EXPECT_EQ(t.controlCodes[1].label, "[speed]");
    // Comments are no text of anything; the lists are read as classic.
    EXPECT_FALSE(c.isMapped(0x00));
    ASSERT_EQ(t.positions.size(), 1u);
    // A trailing h marks hexadecimal, so (100h) is 0x100, while the 20 of [1-20] is read as
    // decimal.
    EXPECT_EQ(t.positions[0].offset, 0x100);
    EXPECT_EQ(t.extractions.at(0).end, 20);
    EXPECT_EQ(t.insertions.at(0).fileName, "s.txt");
    // The four are 41, 42, 61 and e0. FE has a byte text as well, but it is counted under
    // lineBreaks, so that no line is counted twice.
    EXPECT_EQ(r.oneByte, 4u);
    EXPECT_EQ(r.twoByte, 1u);
    EXPECT_EQ(r.controls, 3u);
    EXPECT_EQ(r.ends, 2u);
    EXPECT_EQ(r.lineBreaks, 1u);
}

// 800102 is a prefix of 80010203, so a lookup that stopped at the first match would never give the
// longer text. The three inputs cover the longer key, the fallback to the shorter one, and bytes
// that begin a key but complete none.
TEST(TableFormat, TheLongestEntryWins) {
    TableSet t;
    const TableFileReport r = readTable(dictionaryTable, t);
    EXPECT_EQ(r.longEntries, 3u);
    const std::uint8_t magic[] = {0x80, 0x01, 0x02, 0x03, 0x61};
    // The fourth byte is 61 instead of 03, so the four-byte key fails and the lookup falls back to
    // the three-byte one.
    const std::uint8_t sword[] = {0x80, 0x01, 0x02, 0x61};
    // The input ends after two bytes of a three-byte key. The lookup must answer null without
    // taking the part that fits for a match.
    const std::uint8_t cut[] = {0x80, 0x01};
    // The pointer is dereferenced next, so a missing entry must end the test here instead of
    // crashing it.
    ASSERT_NE(findLongEntry(t, magic), nullptr);
    EXPECT_EQ(findLongEntry(t, magic)->text, "spada magica");
    EXPECT_EQ(findLongEntry(t, sword)->text, "spada");
    EXPECT_EQ(findLongEntry(t, cut), nullptr);
}

// Long keys defined twice are found after the whole file is read; the
// warnings must still come in line order, name the first line, and leave
// nothing of the second line in the table.
TEST(TableFormat, ALongKeyDefinedTwiceKeepsItsFirstLine) {
    TableSet t;
    const TableFileReport r = readTable("800102=spada\n"
                                        "0102030405060708=otto\n"
                                        "010203040506070809=nove\n"
                                        "41=A\n"
                                        "800102=una spada molto piu' lunga di ogni altro testo\n"
                                        "vagante\n"
                                        "010203040506070809=ancora nove\n"
                                        "0102030405060708=ancora otto\n",
                                        t);
    EXPECT_EQ(warningLines(r),
              (std::vector<std::string>{
                  "5: \"800102=una spada molto piu' lunga di ogn...\": la chiave 800102 e' gia' "
                  "definita alla riga 1; vale quella",
                  "6: \"vagante\": riga di forma sconosciuta; ignorata",
                  "7: \"010203040506070809=ancora nove\": la chiave 010203040506070809 e' gia' "
                  "definita alla riga 3; vale quella",
                  "8: \"0102030405060708=ancora otto\": la chiave 0102030405060708 e' gia' "
                  "definita alla riga 2; vale quella"}));
    // Both the report and the table count three: the repeats add neither an entry nor a number to
    // the total.
    EXPECT_EQ(r.longEntries, 3u);
    ASSERT_EQ(t.active.longEntries.size(), 3u);
    const std::uint8_t sword[] = {0x80, 0x01, 0x02};
    const std::uint8_t eight[] = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::uint8_t nine[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(findLongEntry(t, sword)->text, "spada");
    EXPECT_EQ(findLongEntry(t, eight)->text, "otto");
    EXPECT_EQ(findLongEntry(t, nine)->text, "nove");
    // The longest text kept is "spada": the line left out counts for nothing.
    EXPECT_EQ(t.maxTextLength, static_cast<int>(std::string_view("spada").size()) + 1);
}

TEST(TableFormat, ModernLinesThatAreNothingAreSaidAndLeftOut) {
    TableSet t;
    const TableFileReport r = readTable("41=A\n"
                                        "41=B\n"
                                        "!de\n"
                                        " 42=C\n"
                                        "vagante\n"
                                        "4=x\n"
                                        "*fefe=[due]\n"
                                        "FFF278=[pause]\n",
                                        t);
    EXPECT_EQ(warningLines(r),
              (std::vector<std::string>{
                  "2: \"41=B\": la chiave 41 e' gia' definita alla riga 1; vale quella",
                  "3: \"!de\": scambio di tabella non valido; riga ignorata",
                  "4: \" 42=C\": spazi prima della riga; riga ignorata",
                  "5: \"vagante\": riga di forma sconosciuta; ignorata",
                  "6: \"4=x\": riga di forma sconosciuta; ignorata",
                  "8: \"FFF278=[pause]\": il testo comincia come un'etichetta: nell'inserimento "
                  "vale il piu' lungo fra segno, etichetta e testo"}));
    EXPECT_EQ(t.active.byteText[0x41], "A");
    // The space before "42=C" is enough to drop the whole line, so 42 stays without an entry.
    EXPECT_FALSE(t.active.isMapped(0x42));
}

// The format is forced because "/FF=[end]" alone would make detection call this file modern. The
// classic reader refuses little: a line it does not know becomes the text of the byte defined
// last, so one slip can silently change an entry written correctly above it. The warnings name the
// byte that was hit.
TEST(TableFormat, ClassicSlipsAreReadAsOfOldAndSaid) {
    TableSet t;
    const TableFileReport r = readTable("41=A\r\n"
                                        "vagante\r\n"
                                        "#\r\n"
                                        "42=B\r\n"
                                        "/FF=[end]\r\n"
                                        "FFF27=[pausa]\r\n"
                                        "$F5=12\r\n"
                                        "!DE xyz\r\n"
                                        "43=C",
                                        t, TableFormat::classic);
    EXPECT_EQ(
        warningLines(r),
        (std::vector<std::string>{
            "2: \"vagante\": riga di forma sconosciuta: diventa il testo del byte 41",
            "3: \"#\" toglie dagli script i byte senza voce (in una tabella moderna sarebbe un "
            "commento)",
            "5: \"/FF=[end]\": nel formato classico il testo dopo il codice non e' un'etichetta: "
            "diventa il testo del byte 42",
            "6: \"FFF27=[pausa]\": una chiave di piu' di quattro cifre: diventa il testo del byte "
            "42",
            "7: \"$F5=12\": il numero di argomenti deve essere una sola cifra (letti 1)",
            "8: \"!DE xyz\": la riga continua dopo il suo codice: diventa il testo del byte 42"}));
    // Read exactly as the classic reader always did.
    EXPECT_EQ(t.active.byteText[0x41], "vagante");
    EXPECT_EQ(t.active.byteText[0x42], " xyz");
    EXPECT_TRUE(t.hideUnmapped);
    // "$F5=12" keeps its first digit: the code is defined with one argument and the 2 is dropped.
    EXPECT_EQ(t.controlCodes.at(0).argumentCount, 1);

    // The other side of the test: well-formed classic lines, among them a bare ">" and a bookmark,
    // must raise nothing, or the warnings would be noise on good files.
    TableSet clean;
    EXPECT_TRUE(readTable(asciiTableText() + tableText({"*0A", "/00", "8140=X+", "$F5=2", ">",
                                                        "(10h)Qui"}),
                          clean, TableFormat::classic)
                    .warnings.empty());
}

// The same two files are seen twice: at start-up, where a file with warnings gets a single line
// with their number and the command that lists them, and through that command, which prints the
// whole report. The file without warnings adds nothing at start-up.
TEST(TableFormat, TheLoadReportAndTheTableCommand) {
    TempDir dir;
    writeFile(dir.file("moderna.tbl"), modernTable);
    writeFile(dir.file("sbagli.tbl"), std::string("41=A\r\nvagante\r\n#\r\n"));
    std::ostringstream out;
    TableSet t;
    loadTables(t, dir.file("moderna.tbl"), dir.file("sbagli.tbl"), out);
    EXPECT_EQ(out.str(), "\nCaicando. . .\n" + dir.file("sbagli.tbl") +
                             ": 2 avvisi (quibexr tabella " + dir.file("sbagli.tbl") + ")\n");

    // The status follows the warnings: 0 when there are none, 1 when there is at least one, even
    // though the table was read and its counts printed. The file names have no directory, so they
    // are looked up in the working directory, which has to be the one dir made.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const Case cases[] = {
        {{"tabella", "moderna.tbl"},
         0,
         "moderna.tbl: moderno, utf-8\n  voci di un byte: 4\n  voci di due byte: 1\n"
         "  voci di piu' byte: 0\n  codici di a capo: 1\n  codici di fine: 2\n"
         "  codici di controllo: 3\n  segnalibri: 1\n  intervalli di estrazione: 1\n"
         "  voci di inserimento: 1\nstile: [ ]\n"},
        {{"tabella", "sbagli.tbl"},
         1,
         "sbagli.tbl: classico, cp437\n  voci di un byte: 1\n  voci di due byte: 0\n"
         "  voci di piu' byte: 0\n  codici di a capo: 0\n  codici di fine: 0\n"
         "  codici di controllo: 0\n  segnalibri: 0\n  intervalli di estrazione: 0\n"
         "  voci di inserimento: 0\n"
         "sbagli.tbl:2: \"vagante\": riga di forma sconosciuta: diventa il testo del byte 41\n"
         "sbagli.tbl:3: \"#\" toglie dagli script i byte senza voce (in una tabella moderna "
         "sarebbe un commento)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        std::istringstream in;
        std::ostringstream o, e;
        const int status =
            runProgram(c.args, ProgramIo{in, o, e, false, false}, [] { return nullptr; });
        // What the program wrote to its error stream is shown with a wrong status, as it is the
        // likeliest place for the reason.
        EXPECT_EQ(status, c.status) << e.str();
        EXPECT_EQ(o.str(), c.out);
    }
}

// Checks the same tables through the whole program, on the screen a user sees: the decoded text on
// row 1 and the description of the table on row 24.
TEST(TableFormat, ThePageShowsLongEntriesAndTheFormatOnTheTableLine) {
    // The rest of the data is 0x20, which the dictionary maps to a space, so a blank must follow
    // the last decoded entry.
    Bytes rom(1000, 0x20);
    const Bytes start = {0x61, 0x80, 0x01, 0x02, 0x03, 0x62, 0x80, 0x01, 0x02, 0x61};
    std::copy(start.begin(), start.end(), rom.begin());
    Session s;
    s.rom(rom).table(dictionaryTable).run();
    // Text starts at column 35 of the row. The bytes read as 61 "a", 80010203 "spada magica", 62
    // "b", 800102 "spada", 61 "a" and then spaces. An entry of several bytes takes as many cells
    // as its text has letters.
    EXPECT_TRUE(rowText(s.screen(), 1).substr(35).starts_with("aspada magicabspadaa "))
        << rowText(s.screen(), 1);
    EXPECT_EQ(rowText(s.screen(), 24).substr(0, 22), "Tabella # 1 (moderna) ");

    Session utf8;
    utf8.rom(rom).table(modernTable).run();
    // The encoding is named here because this table holds an "à" in UTF-8; the dictionary is plain
    // ASCII and shows the format alone.
    EXPECT_EQ(rowText(utf8.screen(), 24).substr(0, 28), "Tabella # 1 (moderna, utf-8)");
    Session forced;
    forced.rom(rom).table(dictionaryTable).args({"--formato=classico"}).run();
    // Forced to classic, the same dictionary gets no bracket at all: the two spaces after the 1
    // are part of the check.
    EXPECT_EQ(rowText(forced.screen(), 24).substr(0, 13), "Tabella # 1  ");
}

// Each table sets the style of its script: modernTable labels its codes in "[ ]", so raw bytes
// come out as [$07], while the dictionary keeps <$80> and <END>. None of the three ranges stops on
// an end code, and the script is then closed with the label of the first end code, or with <END>
// when the table has none.
TEST(ModernScripts, ExtractionWritesLabelsArgumentsAndTheLongestEntries) {
    struct Case {
        const char* name;
        const std::string* table;
        Bytes bytes;
        std::string script;
    };
    // In the first case the FF after F0 is an argument and comes out as [$FF]; the FF after the
    // pair 8140 is the end code. In the second the range stops before the argument of F0, so the
    // label stands alone. In the third 80 01 0A completes no key, so 80 and 01 come out raw and 0A
    // is still read as the line break.
    const Case cases[] = {
        {"labels and arguments",
         &modernTable,
         {0x41, 0xF5, 0x03, 0x42, 0xFE, 0x61, 0xF0, 0xFF, 0xF6, 0x81, 0x40, 0xFF, 0x41, 0xFD, 0x42,
          0x61},
         // Every label in "[ ]": raw bytes and the default end label too.
         "A[speed][$03]B[nl]\r\na[area][$FF][wait]Eroe[end]\r\n\r\nA[END]\r\nBa[end]\r\n\r\n"},
        {"unmapped bytes and a cut-off argument",
         &modernTable,
         {0x07, 0xE0, 0xF0},
         "[$07]\xC3\xA0[area][end]\r\n\r\n"},
        {"a dictionary",
         &dictionaryTable,
         {0x61, 0x80, 0x01, 0x02, 0x03, 0x80, 0x01, 0x02, 0x62, 0x80, 0x01, 0x0A, 0xFF, 0xF2, 0x78},
         "aspada magicaspadab<$80><$01>\r\n[pause]<END>\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableSet t;
        readTable(*c.table, t);
        std::string script;
        // Positions count from 1 and the end is included, so 1 to size covers all the bytes.
        extractScript(t, memorySource(c.bytes), 1, static_cast<FilePosition>(c.bytes.size()),
                      [&script](std::string_view b) { script += b; });
        EXPECT_EQ(script, c.script);
    }
}

// Reading the file in blocks changes nothing: entries, labels and arguments
// read across the ends of blocks, and so does a key longer than the bytes a
// block keeps of the one before (the reader looks that far ahead and comes
// back when the key is not there).
TEST(ModernScripts, BlockBoundariesChangeNothing) {
    // The key is 70 bytes of 41, which is also a one-byte entry: where the long key fails, the
    // same bytes must come out as single letters.
    std::string longKey;
    for (int i = 0; i < 70; ++i)
        longKey += "41";
    TableSet t;
    // The line end put first is needed because modernTable stops without one; otherwise the first
    // new entry would join its last line.
    readTable(modernTable + "\n800102=spada\n80010203=spada magica\n" + longKey + "=[lunga]\n", t);
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(11);
    const std::uint8_t common[] = {0x41, 0x42, 0x61, 0xE0, 0x81, 0x40, 0xF0, 0xF5,
                                   0xF6, 0xFF, 0xFE, 0xFD, 0x80, 0x01, 0x02, 0x03};
    Bytes rom;
    int planted = 0;
    while (rom.size() < 30000) {
        // About one step in 200 plants a run of 70 or of 69 bytes. The shorter run makes the
        // reader look ahead to the very last byte and then go back. The B that follows keeps a
        // random 41 from completing it.
        if (random() % 200 == 0) {
            // A B first: an argument byte before it takes that, not an A.
            const bool whole = random() % 2 == 0;
            rom.push_back(0x42);
            rom.insert(rom.end(), whole ? 70 : 69, 0x41);
            rom.push_back(0x42);
            planted += whole;
        } else {
            rom.push_back(random() % 8 == 0 ? static_cast<std::uint8_t>(random())
                                            : common[random() % std::size(common)]);
        }
    }
    auto extract = [&](std::size_t blockSize) {
        std::string script;
        extractScript(
            t, memorySource(rom), 1, static_cast<FilePosition>(rom.size()),
            [&script](std::string_view b) { script += b; }, blockSize);
        return script;
    };
    // The reference is the script read with the normal block size; the smaller sizes are compared
    // with it.
    const std::string whole = extract(scriptBlockSize);
    int found = 0;
    for (auto at = whole.find("[lunga]"); at != std::string::npos;
         at = whole.find("[lunga]", at + 1))
        ++found;
    // Guards the next check, which would also hold if no long key had been planted at all.
    EXPECT_GT(planted, 10);
    EXPECT_EQ(found, planted);
    // With blocks of 1 and 13 bytes a long key always spans several of them; with 100 and 1000
    // just some keys fall across an edge.
    for (const std::size_t blockSize : {1, 13, 100, 1000}) {
        SCOPED_TRACE(blockSize);
        const std::string script = extract(blockSize);
        // The sizes are compared as well, since a script that merely stopped early would match up
        // to its own end and pass the second check.
        const auto differ = std::mismatch(script.begin(), script.end(), whole.begin(), whole.end());
        EXPECT_EQ(script.size(), whole.size());
        EXPECT_TRUE(differ.first == script.end())
            << "first difference at byte " << differ.first - script.begin();
    }
}

// A long range decoded in chunks on threads gives the script one thread
// gives, wherever the chunks begin: inside long keys that share their first
// bytes, inside pairs, among a control code's arguments, on end codes with
// and without labels.
TEST(ModernScripts, ChunksOnThreadsGiveTheScriptOfOneThread) {
    std::mt19937 random(23);
    // Gives 0 to n - 1. n must be above zero, as it is the divisor.
    auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    int failures = 0;
    // Stops after five differing rounds, because each one prints its whole table, data and both
    // scripts.
    for (int round = 0; round < rounds(1000) && failures < 5; ++round) {
        // Keys over few bytes, so that they overlap and share beginnings.
        std::string table;
        std::vector<Bytes> keys;
        for (int i = 0, n = 4 + pick(12); i < n; ++i) {
            // One key in three is 1 to 6 bytes long, the others 1 or 2. With six possible byte
            // values, many keys begin alike or repeat, which is where a chunk that starts in the
            // wrong place would go astray.
            Bytes key(static_cast<std::size_t>(1 + (pick(3) == 0 ? pick(6) : pick(2))));
            for (auto& b : key)
                b = static_cast<std::uint8_t>(0x40 + pick(6));
            keys.push_back(key);
            std::string hex;
            for (const auto b : key)
                hex += byteHex(b);
            // The letter tells which key was read, and the odd run of "~" varies the length of the
            // text, so output sizes differ between chunks.
            table += hex + "=" + std::string(1, static_cast<char>('a' + i)) +
                     (pick(4) == 0 ? std::string(pick(9), '~') : "") + "\n";
        }
        table += pick(2) ? "*0a=[nl]\n" : "*0a\n";
        table += pick(2) ? "/00=[fine]\\n\n" : "/00\n";
        // 45, and 42 below, are also bytes that keys are made of, so the same byte can be an end
        // code or a control code in one place and part of a key in another.
        if (pick(2)) table += "/45\n";
        // The "=[" here makes each table modern whatever else was drawn. 01 takes two arguments
        // and 02 none, so a chunk may begin on a byte that is really an argument.
        table += "$01=[ctl],x,y\n$02=[p]\n";
        if (pick(2)) table += "$42=[c42],z\n";
        TableSet t;
        readTable(table, t);

        Bytes rom;
        for (int i = 0, n = 1 + pick(300); i < n; ++i) {
            // Half the draws give one loose byte from the range of the keys, which leaves many
            // keys begun but not finished; a quarter give a whole key. The rest are codes and
            // arbitrary bytes.
            switch (pick(8)) {
            case 0:
                rom.push_back(static_cast<std::uint8_t>(pick(3)));
                break;
            case 1:
                rom.push_back(pick(2) ? 0x0A : static_cast<std::uint8_t>(pick(256)));
                break;
            case 2:
            case 3: {
                const Bytes& key =
                    keys[static_cast<std::size_t>(pick(static_cast<int>(keys.size())))];
                rom.insert(rom.end(), key.begin(), key.end());
                break;
            }
            default:
                rom.push_back(static_cast<std::uint8_t>(0x40 + pick(6)));
            }
        }
        const auto length = static_cast<FilePosition>(rom.size());
        const FilePosition start = 1 + static_cast<FilePosition>(random() % rom.size());
        // One range in four ends exactly with the data. The others may run past it, and both
        // readings must then stop in the same way.
        const FilePosition end =
            pick(4) == 0 ? length : start + static_cast<FilePosition>(random() % rom.size());
        auto extract = [&](const ExtractionOptions& options) {
            std::string script;
            extractScript(
                t, memorySource(rom), start, end, [&script](std::string_view b) { script += b; },
                options);
            return script;
        };
        const std::string whole = extract(ExtractionOptions{});
        ExtractionOptions options;
        options.blockSize = 1 + random() % 200;
        // The data is at most 1800 bytes, so the threshold is put at zero to have even such short
        // ranges split. The other options are drawn small, down to chunks of one byte, so that
        // edges fall nearly everywhere.
        options.parallelFrom = 0;
        options.chunkBytes = 1 + pick(40);
        options.chunkOutput = random() % 2 ? 1 + random() % 100 : scriptBlockSize;
        options.threads = 1 + static_cast<unsigned>(random() % 3);
        const std::string script = extract(options);
        if (script == whole) continue;
        ++failures;
        std::string bytes;
        for (const auto b : rom)
            bytes += byteHex(b) + " ";
        // The table, bytes, range and options are printed so that the round can be rebuilt alone,
        // without running the ones before it.
        ADD_FAILURE() << "the script differs from one thread's\n  table: " << table
                      << "\n  rom: " << bytes << "\n  range: " << start << ".." << end
                      << ", chunks of " << options.chunkBytes << ", " << options.threads
                      << " threads\n  script: " << script << "\n  one thread: " << whole;
    }
}

// Detection looks at the lines a block of bytes at a time; it must find a
// modern line wherever it starts against the blocks' edges, and take no
// classic line for one.
TEST(TableFormat, DetectionAgreesWithALineByLineReadingOnRandomFiles) {
    // The cast matters: isxdigit is undefined for a negative char other than EOF.
    auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    // The rule written plainly, to check the fast detector against. A plain key needs six digits
    // and "=", so "FFF278=" passes and "8140=" does not; after "*" or "/" one digit and "=" are
    // enough; after "$" it must be "=[".
    auto modernLine = [&](std::string_view line) {
        std::size_t from = line.starts_with('*') || line.starts_with('/') || line.starts_with('$');
        std::size_t digits = 0;
        while (from + digits < line.size() && isHex(line[from + digits]))
            ++digits;
        const std::string_view after = line.substr(from + digits);
        if (from == 0) return digits >= 6 && after.starts_with('=');
        if (line[0] == '$') return digits > 0 && after.starts_with("=[");
        return digits > 0 && after.starts_with('=');
    };
    auto lineByLine = [&](std::string_view text) {
        std::size_t start = 0;
        while (start < text.size()) {
            // Either character ends a line, so "\r\n" gives an empty line between the two. That
            // does no harm, as an empty line is never modern.
            std::size_t end = text.find_first_of("\r\n", start);
            if (end == std::string_view::npos) end = text.size();
            if (modernLine(text.substr(start, end - start))) return TableFormat::modern;
            start = end + 1;
        }
        return TableFormat::classic;
    };
    std::mt19937 random(7);
    // The pieces matter for what they form when joined: "FFF2", "78" and "=" make a long key, and
    // "$f5", "=" and "[" a labelled code, while "G" or a space breaks them.
    const std::string pieces[] = {"8140=x", "41=A", "\r\n", "\n",  "\r", "FFF2", "78", "ab",
                                  "=",      "*fe",  "/FF",  "$f5", "[",  "G",    " "};
    int modern = 0, classic = 0;
    for (int run = 0; run < 4000; ++run) {
        std::string file;
        const auto length = random() % 260;
        while (file.size() < length)
            file += pieces[random() % std::size(pieces)];
        SCOPED_TRACE(::testing::PrintToString(file));
        const TableFormat expected = lineByLine(file);
        ASSERT_EQ(detectTableFormat(file), expected);
        (expected == TableFormat::modern ? modern : classic)++;
    }
    // Both answers must come up often, or agreement could mean no more than that one of them was
    // always given.
    EXPECT_GT(modern, 500);
    EXPECT_GT(classic, 500);
}
