// round_trip_test.cpp: a script extracted and inserted back unchanged
// through the batch commands, as a build script does it: the space the
// insertion measures, and verifica, which proves the round trip of a range
// string by string before anything is written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "shell/program.h"
#include "support/session.h"
#include "support/test_support.h"
#include "text/encoding.h"

using namespace quibex;
using namespace quibex::test;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The status stays -1 until runProgram returns, so a run that never finished cannot pass for exit
// status 0, 1 or 2.
struct CommandRun {
    int status = -1;
    std::string out, err;
};

// Runs the program inside the test process, on an input stream that is already empty, and keeps
// standard output and standard error apart so that a test can compare the first exactly and print
// the second when it fails. The arguments begin with the command's own name, such as "verifica";
// no program name goes before it.
CommandRun quibexr(const std::vector<std::string>& args) {
    std::istringstream in;
    std::ostringstream out, err;
    CommandRun run;
    run.status = runProgram(args, ProgramIo{in, out, err, false, false}, [] { return nullptr; });
    run.out = out.str();
    run.err = err.str();
    return run;
}

// The result is dereferenced without a check, so the text passed in must have a Shift-JIS form for
// each of its characters.
std::string sjis(std::string_view utf8) {
    return *encodeUtf8Text(TextEncoding::shiftJis, utf8);
}

// Lines joined with LF.
std::string lines(std::initializer_list<std::string_view> list) {
    // The last line gets its LF too: lines({"41=A", "/00"}) gives "41=A\n/00\n". A caller can
    // therefore append a further table line directly to the result.
    std::string out;
    for (auto line : list) {
        out += line;
        out += '\n';
    }
    return out;
}

} // namespace

// An unchanged script inserted where it came from always fits: string ends
// are counted as extraction meets them, never inside a control code's
// arguments, a pair or a long entry.
TEST(SpaceMeasure, AnUnchangedScriptFitsWhereItCameFrom) {
    // The rom field holds only the bytes to extract. Its length also sets the end of the range, so
    // padding must go into a copy. The options are given to both commands, since a script has to
    // be inserted under the same encoding rules it is checked against.
    struct Case {
        const char* name;
        std::string table;
        Bytes rom;
        std::vector<std::string> options;
    };
    // In the first case F0 takes the FF at offset 1 as its argument, so the strings end at offsets
    // 3 and 5 and their space is 6 bytes, just what the script encodes to. Counting the FF at
    // offset 1 as an end would put the second end at offset 3 and leave 4 bytes, two too few. The
    // pair case needs --compatto because the classic encoding would look for X and Y one at a
    // time, and neither has an entry.
    const Case cases[] = {
        {"arguments that take the end code's value",
         lines({"$f0=[area],id", "/ff=[end]\\n\\n"}),
         {0xF0, 0xFF, 0x0A, 0xFF, 0x0B, 0xFF},
         {}},
        {"a classic control code's argument",
         lines({"41=A", "$F5=1", "/FF"}),
         {0xF5, 0xFF, 0x41, 0xFF},
         {}},
        {"the second byte of a pair", lines({"41=A", "80FF=XY", "/FF"}), {0x80, 0xFF, 0x41, 0xFF},
         {"--compatto"}},
        {"a later byte of a long entry", lines({"41=A", "42=B", "41FF42=word", "/ff"}),
         {0x41, 0xFF, 0x42, 0x41, 0xFF},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile("t.tbl", c.table);
        Bytes rom = c.rom;
        rom.resize(64, 0xFF); // more end codes after the strings
        writeFile("r.bin", rom);
        // Here --a is the last offset of the range, itself included: 6 bytes give 0 to 5. The
        // padding stays outside the range and must not reach the script.
        std::vector<std::string> extract = {"estrai", "r.bin", "t.tbl", "--da", "0", "--a",
                                            std::to_string(c.rom.size() - 1), "-o", "s.txt"};
        extract.insert(extract.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(quibexr(extract).status, 0);
        // For inserisci, --a is the offset to write at, not the end of a range. The result goes to
        // n.bin, so r.bin keeps the bytes the space is measured on.
        std::vector<std::string> insert = {"inserisci", "r.bin", "t.tbl", "s.txt",
                                           "--a", "0", "-o", "n.bin"};
        insert.insert(insert.end(), c.options.begin(), c.options.end());
        const CommandRun run = quibexr(insert);
        EXPECT_EQ(run.status, 0) << run.err << readFile("s.txt");
        // The whole file is compared, so a block that ran on into the padding or changed the
        // file's length would fail as well.
        EXPECT_EQ(readBytes("n.bin"), rom);
    }
}

// Checks one range under three settings: the compact encoding gives back the same bytes, the
// classic one gives longer bytes for the same text, and --esatto turns that second result into a
// failure. The table's own report then has to agree with the direct command.
TEST(Verifica, TheDemoComesBackWithTheCompactEncoding) {
    TempDir dir;
    const std::string examples = std::string(QUIBEX_SOURCE_DIR) + "/examples/";
    // The script's path is in single quotes so that spaces in the source folder survive the shell.
    // The assertion stops the test here because the commands below all read demo.gb.
    ASSERT_EQ(std::system(("python3 '" + examples + "make_demo_rom.py' demo.gb").c_str()), 0);
    writeFile("demo.tbl", readFile(examples + "demo.tbl"));
    const CommandRun compact = quibexr({"verifica", "demo.gb", "demo.tbl", "--voce", "1", "--compatto"});
    EXPECT_EQ(compact.status, 0);
    EXPECT_EQ(compact.out, "5 stringhe: 5 identiche, 0 equivalenti, 0 perse.\n");
    // The classic encoding spells tiles and pairs letter by letter.
    const CommandRun classic = quibexr({"verifica", "demo.gb", "demo.tbl", "--voce", "1"});
    EXPECT_EQ(classic.status, 0);
    EXPECT_EQ(classic.out, "0x4000: equivalente (16 byte in piu')\n"
                           "0x4026: equivalente (11 byte in piu')\n"
                           "0x404D: equivalente (5 byte in piu')\n"
                           "0x406E: equivalente (6 byte in piu')\n"
                           "0x4092: equivalente (5 byte in piu')\n"
                           "5 stringhe: 0 identiche, 5 equivalenti, 0 perse.\n");
    // An equivalent string passes by default, as the status 0 above shows. With --esatto the same
    // five equivalent strings give status 1.
    EXPECT_EQ(quibexr({"verifica", "demo.gb", "demo.tbl", "--voce", "1", "--esatto"}).status, 1);
    // The table's report proves both of its ranges; its dictionary entries
    // are warned of, so it exits 1.
    const CommandRun report = quibexr({"tabella", "demo.tbl", "--verifica", "demo.gb", "--compatto"});
    EXPECT_EQ(report.status, 1) << report.out;
    EXPECT_NE(report.out.find("demo.tbl:81: \"C0=the\": 10 testi si scrivono anche con piu' "
                              "chiavi: il ritorno da' una sola scrittura, la piu' corta\n"),
              std::string::npos)
        << report.out;
    // Ranges in the table count from 1 while verifica prints offsets from 0: 16385 is 4001h, and
    // the first string of that range is reported above at 0x4000.
    EXPECT_NE(report.out.find("verifica [16385-16556]Dialoghi del castello:\n"
                              "5 stringhe: 5 identiche, 0 equivalenti, 0 perse.\n"
                              "verifica [4097-4132]Menu principale:\n"
                              "4 stringhe: 4 identiche, 0 equivalenti, 0 perse.\n"),
              std::string::npos)
        << report.out;
}

// Small tables shaped like the faults verifica is there to find: its lines
// and its exit status.
TEST(Verifica, NamesEachStringThatComesBackOtherwise) {
    // The out field is the complete standard output, compared exactly, so a changed word or an
    // extra line fails the case. The status is separate because the same output can go with 0 or
    // 1, depending on --esatto.
    struct Case {
        const char* name;
        std::string table;
        Bytes rom;
        std::vector<std::string> options;
        std::string out;
        int status;
    };
    // In the first case the five bytes spell "<$41>", which insertion reads as a raw-byte mark, so
    // they come back as the single byte 41. In the compact case 41 42 spell "AB" and come back as
    // 80, one byte fewer but the same text: equivalent, not lost. In the first voiced case DE
    // turns か into が, which no entry holds, so 20 is written in its place and the text is lost.
    const Case cases[] = {
        {"a text that opens a mark",
         lines({"3C=<", "24=$", "34=4", "31=1", "3E=>"}),
         {0x3C, 0x24, 0x34, 0x31, 0x3E},
         {"--formato=moderno"},
         "0x0: perso, riga 1: \u00AB<$41><END>\u00BB torna come il byte 41: il testo di 3C "
         "\u00AB<\u00BB apre un segno\n"
         "1 stringa: 0 identiche, 0 equivalenti, 1 persa.\n",
         1},
        {"two keys of one text",
         lines({"45=e", "9E=e"}),
         {0x9E},
         {"--formato=moderno"},
         "0x0: equivalente (byte diversi, stessa lunghezza)\n"
         "1 stringa: 0 identiche, 1 equivalente, 0 perse.\n",
         0},
        {"the same, exactly",
         lines({"45=e", "9E=e"}),
         {0x9E},
         {"--formato=moderno", "--esatto"},
         "0x0: equivalente (byte diversi, stessa lunghezza)\n"
         "1 stringa: 0 identiche, 1 equivalente, 0 perse.\n",
         1},
        {"a text of two keys that one key spells",
         lines({"41=A", "42=B", "80=AB", "/00"}),
         {0x41, 0x42, 0x00},
         {"--compatto"},
         "0x0: equivalente (1 byte in meno)\n"
         "1 stringa: 0 identiche, 1 equivalente, 0 perse.\n",
         0},
        {"a byte hidden by #",
         lines({"#", "41=A", "/00"}),
         {0x41, 0x07, 0x41, 0x00},
         {},
         "0x0: perso, riga 1: \u00ABAA<END>\u00BB torna come i byte 41 41 00: il byte 07 senza voce "
         "e' tolto dagli script da \"#\"\n"
         "1 stringa: 0 identiche, 0 equivalenti, 1 persa.\n",
         1},
        {"a text that is a mark of the script",
         lines({"41=A", "8A=<END>", "/00"}),
         {0x41, 0x8A, 0x41, 0x00},
         {},
         "0x0: perso, riga 1: \u00ABA<END>\u00BB torna \u00AB\u00BB: il testo di 8A "
         "\u00AB<END>\u00BB si legge come un segno\n"
         "1 stringa: 0 identiche, 0 equivalenti, 1 persa.\n",
         1},
        {"a voiced mark merged into a kana that no entry has",
         sjis(lines({"30=\u304B", "31=\u306F", "!DE", "/FF"})),
         {0xDE, 0x30, 0x31, 0xFF},
         {"--codifica=sjis"},
         "0x0: perso, riga 1: \u00AB\u304C\u306F<END>\u00BB torna \u00AB<$20>\u306F<END>\u00BB: il "
         "segno sonoro DE e' fuso nel testo in \u00AB\u304C\u00BB, che non ha codice\n"
         "1 stringa: 0 identiche, 0 equivalenti, 1 persa.\n",
         1},
        {"a semi-voiced mark, after the kana",
         sjis(lines({"30=\u306F", "@DF", ">", "/FF"})),
         {0x30, 0xDF, 0xFF},
         {"--codifica=sjis"},
         "0x0: perso, riga 1: \u00AB\u3071<END>\u00BB torna \u00AB<$20><END>\u00BB: il segno "
         "semisonoro DF e' fuso nel testo in \u00AB\u3071\u00BB, che non ha codice\n"
         "1 stringa: 0 identiche, 0 equivalenti, 1 persa.\n",
         1},
        {"a kana of a pair without a one-byte code comes first: the mark is not the cause",
         sjis(lines({"30=\u304B", "8140=\u304E", "!DE", "/FF"})),
         {0x81, 0x40, 0xDE, 0x30, 0xFF},
         {"--codifica=sjis"},
         "0x0: perso, riga 1: \u00AB\u304E\u304C<END>\u00BB torna \u00AB<$20><$20><END>\u00BB: "
         "un carattere senza codice \u00AB\u304E\u00BB\n"
         "1 stringa: 0 identiche, 0 equivalenti, 1 persa.\n",
         1},
        {"a kana without a code: the quotes cut between characters",
         lines({"04=\u304B", "0521=\u304C", "06=\u307F", "20=\u3000", "/FF"}),
         {0x04, 0x05, 0x21, 0x06, 0x06, 0x06, 0x06, 0x06, 0xFF},
         {},
         "0x0: perso, riga 1: \u00AB\u304C\u307F\u307F\u307F\u307F\u307F\u00BB torna "
         "\u00AB\u3000\u307F\u307F\u307F\u307F\u307F\u00BB: un carattere senza codice \u00AB\u304C\u00BB\n"
         "1 stringa: 0 identiche, 0 equivalenti, 1 persa.\n",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile("t.tbl", c.table);
        writeFile("r.bin", c.rom);
        // The range covers the whole file, from 0 to its last offset. The case's options are added
        // at the end, after the arguments common to all cases.
        std::vector<std::string> args = {"verifica", "r.bin", "t.tbl", "--da", "0", "--a",
                                         std::to_string(c.rom.size() - 1)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CommandRun run = quibexr(args);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.status, c.status) << run.err;
    }
}

// An entry with an empty text keeps its bytes in the script as raw-byte
// marks, so the script gives them back.
TEST(EmptyTexts, KeepTheirBytesInTheScript) {
    struct Case {
        const char* name;
        std::string table;
        Bytes rom;
        std::string script;
    };
    // Written as its empty text, byte 20 of the first case would vanish and the script would read
    // "AB". As a mark it gives "A<$20>B". A pair or a long entry needs one mark for each of its
    // bytes. The first table declares no end code, so its closing <END> adds no byte on the way
    // back.
    const Case cases[] = {
        {"a one-byte entry", lines({"41=A", "20=", "42=B"}), {0x41, 0x20, 0x42},
         "A<$20>B<END>\r\n"},
        {"a pair of a modern table", lines({"41=a", "8140=", "/00"}), {0x41, 0x81, 0x40, 0x00},
         "a<$81><$40><END>\r\n"},
        {"a long entry", lines({"41=a", "414243=", "/00"}), {0x41, 0x41, 0x42, 0x43, 0x00},
         "a<$41><$42><$43><END>\r\n"},
        {"a voiced mark before it changes nothing and is kept",
         lines({"41=A", "20=", "!DE", "/00"}), {0xDE, 0x20, 0x41, 0x00},
         "<$DE><$20>A<END>\r\n"},
        {"a classic pair", lines({"41=A", "8140=", "/00"}), {0x81, 0x40, 0x41, 0x00},
         "<$81><$40>A<END>\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile("t.tbl", c.table);
        writeFile("r.bin", c.rom);
        const std::string last = std::to_string(c.rom.size() - 1);
        // Without -o the script goes to standard output, where the test reads it.
        const CommandRun extracted = quibexr({"estrai", "r.bin", "t.tbl", "--da", "0", "--a", last});
        EXPECT_EQ(extracted.out, c.script);
        // --esatto is needed here: without it, a string that came back as other bytes with the
        // same text would still give status 0.
        const CommandRun proved =
            quibexr({"verifica", "r.bin", "t.tbl", "--da", "0", "--a", last, "--esatto"});
        EXPECT_EQ(proved.status, 0) << proved.out;
    }
}

// In the editor, a script with characters that no entry spells is written
// only when the user says so, for a listed insertion as for a manual one.
TEST(EditorInsertion, AsksBeforeWritingCharactersWithoutACode) {
    const std::string question = "Inserire comunque? (S/N)";
    const std::string count =
        "2 caratteri senza codice (il primo: \u00AB\u0436\u00BB, riga 1).";
    for (const std::string answer : {"n", "s"}) {
        SCOPED_TRACE(answer);
        Session s;
        s.rom(countingRom(400))
            .table(asciiTableText() + "80=\u00E8\r\n{10h-in.txt}Testo\r\n")
            .file("in.txt", "ab\u0436\u0436");
        s.keys({"i", k::down, k::enter});
        // Taken before the answer is queued, this count is the index of the answer's own event, so
        // before(asked) gives the screen on which the question was waiting.
        const std::size_t asked = s.eventCount();
        s.key(answer).run();
        const Screen& shown = s.before(asked);
        // The message is 49 cells wide but longer in bytes, because «, ж and » take two bytes each
        // in UTF-8. The padding is therefore worked out from the cells and not from count.size().
        EXPECT_EQ(rowText(shown, 22), count + std::string(80 - 49, ' '));
        EXPECT_EQ(rowText(shown, 23).substr(0, question.size()), question);
        Bytes want = countingRom(400);
        if (answer == "s") {
            // Each ж has no entry and is written as 20, so "abжж" becomes four bytes at offset
            // 10h. After "n" the working copy must equal the untouched ROM.
            const Bytes block = {'a', 'b', 0x20, 0x20};
            std::copy(block.begin(), block.end(), want.begin() + 0x10);
        }
        EXPECT_EQ(s.workingCopy(), want);
    }
    // I, I on a range of the ROM whose text has no code for a byte's glyph:
    // the same question; N writes no file.
    Session manual;
    Bytes rom = countingRom(400);
    manual.rom(rom).table(tableText({"41=A"}));
    // Enter picks the manual item, the first i marks the start, and two steps right before the
    // second i make a range of three bytes, hence the 3 characters in the message.
    manual.keys(Keys{"i", k::enter, k::right, k::right, "i"}).answer("out.bin").key("n").run();
    // The "n" was the last event queued, so the screen before it is the one with the question.
    const Screen& asked = manual.before(manual.eventCount() - 1);
    EXPECT_TRUE(rowText(asked, 22).starts_with("3 caratteri senza codice")) << rowText(asked, 22);
    EXPECT_EQ(rowText(asked, 23).substr(0, question.size()), question);
    EXPECT_FALSE(std::filesystem::exists(manual.path("out.bin")));
}

// The strings of a pointer table, each once, through their end codes.
TEST(Verifica, ProvesTheStringsOfAPointerTable) {
    TempDir dir;
    writeFile("demo.tbl", readFile(std::string(QUIBEX_SOURCE_DIR) + "/examples/demo.tbl"));
    const std::string make = "python3 '" + std::string(QUIBEX_SOURCE_DIR) +
                             "/tests/data/make_pointer_rom.py' '" + dir.path().string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const CommandRun run = quibexr({"verifica", "p.gb", "demo.tbl", "--puntatori", "dialoghi"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Four pointers, two of them to one string.
    EXPECT_EQ(run.out, "3 stringhe: 3 identiche, 0 equivalenti, 0 perse.\n");
    // A pointer table already says where the strings are, so giving --da as well is refused with
    // status 2, distinct from the 1 of a round trip that fails.
    const CommandRun wrong =
        quibexr({"verifica", "p.gb", "demo.tbl", "--puntatori", "dialoghi", "--da", "0"});
    EXPECT_EQ(wrong.status, 2);
}

// A script edited by hand: a label that ends with line ends, typed with
// fewer of them (a blank line dropped after it, the last line of the file
// without its line end), is still its code, and the line ends it lacks are
// no text; one line end more is layout. Labels in brackets are encoded as a
// set, labels in braces with the fewest bytes.
TEST(HandEditedScripts, ALabelShortOfItsLineEndsIsStillItsCode) {
    struct Case {
        const char* name;
        std::string table;
        std::string script;
        Bytes block;
    };
    // The list ends with a LF, so the cases can append their label lines to it. In those lines
    // "\\n" is the table's own two-character escape for a line end that belongs to the label, and
    // the final "\n" ends the table line.
    const std::string italian = lines({"43=C", "45=E", "50=P", "61=a", "69=i", "6F=o", "72=r",
                                       "74=t", "E8=\u00E8", "20= "});
    const Bytes ciao = {0x43, 0x69, 0x61, 0x6F}, e = {0x45, 0xE8};
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // The table has no plain line-break code, so a line end taken for text would add a byte to the
    // block. "Ciao[fine]\nEè[fine]" must give exactly 43 69 61 6F FF 45 E8 FF, 8 bytes, although
    // each label lacks some of its two line ends.
    const Case cases[] = {
        {"as extracted", italian + "/FF=[fine]\\n\\n\n", "Ciao[fine]\r\n\r\nE\u00E8[fine]\r\n\r\n",
         join({ciao, {0xFF}, e, {0xFF}})},
        {"one line end dropped, none at the end of the file", italian + "/FF=[fine]\\n\\n\n",
         "Ciao[fine]\nE\u00E8[fine]", join({ciao, {0xFF}, e, {0xFF}})},
        {"no line end between the strings", italian + "/FF=[fine]\\n\\n\n",
         "Ciao[fine]E\u00E8[fine]\r\n", join({ciao, {0xFF}, e, {0xFF}})},
        {"a blank line more is layout", italian + "/FF=[fine]\\n\\n\n",
         "Ciao[fine]\r\n\r\n\r\nE\u00E8[fine]\r\n\r\n", join({ciao, {0xFF}, e, {0xFF}})},
        {"a line-break label", italian + "*FE=[a capo]\\n\n/FF=[fine]\\n\\n\n",
         "Ciao[a capo]Porta[fine]", join({ciao, {0xFE, 0x50, 0x6F, 0x72, 0x74, 0x61, 0xFF}})},
        {"labels in braces", italian + "/FF={fine}\\n\\n\n", "Ciao{fine}\nE\u00E8{fine}",
         join({ciao, {0xFF}, e, {0xFF}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile("t.tbl", c.table);
        writeFile("s.txt", c.script);
        // The ROM is exactly as long as the expected block, so a byte too many or too few shows in
        // the comparison. It is filled with 00 and holds no FF, so the old bytes have no end code
        // to measure a space by.
        writeFile("r.bin", Bytes(c.block.size(), 0x00));
        // No -o is given, so the block is written into r.bin itself, which is read back below.
        const CommandRun run = quibexr({"inserisci", "r.bin", "t.tbl", "s.txt", "--a", "0"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(readBytes("r.bin"), c.block);
    }
}
