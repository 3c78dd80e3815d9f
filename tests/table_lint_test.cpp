// table_lint_test.cpp: what `quibexr tabella` warns of in a table file
// before a script goes wrong: each warning from a small file shaped like a
// translator's, its FILE:LINE: line exactly.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

#include "shell/program.h"
#include "support/test_support.h"
#include "text/encoding.h"

using namespace quibex;
using namespace quibex::test;

namespace {

// The status starts at -1, which is neither of the two values the tests expect, so a run that
// never set it cannot pass.
struct TableRun {
    int status = -1;
    std::vector<std::string> warnings; // the lines "FILE:LINE: ..."
};

// Runs the command inside the test, with strings for its streams, and keeps just the warnings of
// its report. The name is passed as written and comes back as the prefix of each warning.
TableRun tabella(const std::string& name, const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = {"tabella", name};
    args.insert(args.end(), options.begin(), options.end());
    std::istringstream in;
    std::ostringstream out, err;
    TableRun run;
    run.status = runProgram(args, ProgramIo{in, out, err, false, false}, [] { return nullptr; });
    std::istringstream lines(out.str());
    // A warning has a digit right after "name:". The heading, such as "t.tbl: classico, cp437",
    // has a space there and is skipped, as are the counts. The size is tested first so that the
    // index stays inside the line.
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(name + ":") && line.size() > name.size() + 1 &&
            std::isdigit(static_cast<unsigned char>(line[name.size() + 1])))
            run.warnings.push_back(line);
    return run;
}

// The result is dereferenced without a check, so pass just text that Shift-JIS can hold.
std::string sjis(std::string_view utf8) {
    return *encodeUtf8Text(TextEncoding::shiftJis, utf8);
}

} // namespace

// The list is compared whole, so a case also fails on a warning it does not name. That is why some
// files look odd: each is built to raise its own warning and no other.
TEST(TableLint, EachWarningOnItsLine) {
    struct Case {
        const char* name;
        // Line ends are part of the case: the files shaped as classic use "\r\n", the modern ones
        // "\n".
        std::string file;
        // Several files appear twice with different options, since the advice depends on them:
        // with --formato=classico the hint to read the file as modern is left out, and with
        // --compatto the text says that the shortest spelling is written.
        std::vector<std::string> options;
        // Empty means that the command must be silent and return 0.
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {"a one-byte key twice in a classic file: the later line holds",
         "41=A\r\n42=B\r\n41=a\r\n",
         {},
         {"t.tbl:3: \"41=a\": la chiave 41 e' gia' definita alla riga 1; vale questa riga"}},
        {"a pair key twice in a classic file: the first line holds",
         "8181=x\r\n41=b\r\n8181=aaa\r\n",
         {},
         {"t.tbl:3: \"8181=aaa\": la chiave 8181 e' gia' definita alla riga 1; vale quella"}},
        {"a Shift-JIS file read as cp437",
         "41=A\r\n42=B\r\n8140=" + sjis("\u304B\u306A") + "\r\n",
         {},
         {"t.tbl:3: sembra Shift-JIS: leggerla con --codifica=sjis"}},
        {"the same file read as Shift-JIS", "41=A\r\n8140=" + sjis("\u304B") + "\r\n",
         {"--codifica=sjis"}, {}},
        {"pairs that the classic reading never reads",
         "81=a\r\nF5=b\r\n$F5=1\r\n41=A\r\n8140=XY\r\n4141=AA\r\n9040=ok\r\nF501=x\r\n",
         {},
         {"t.tbl:5: \"8140=XY\": 3 coppie che la lettura classica non legge mai: il primo byte "
          "ha una voce di un byte o e' un codice; leggerla con --formato=moderno"}},
        {"the same read as classic by choice",
         "81=a\r\n8140=XY\r\n",
         {"--formato=classico"},
         {"t.tbl:2: \"8140=XY\": 1 coppia che la lettura classica non legge mai: il primo byte "
          "ha una voce di un byte o e' un codice"}},
        {"classic voiced marks",
         "41=A\r\n!1F\r\n@DF\r\n",
         {},
         {"t.tbl:2: \"!1F\": imposta il segno sonoro a 1F: il byte 1F non sara' piu' testo",
          "t.tbl:3: \"@DF\": imposta il segno semisonoro a DF: il byte DF non sara' piu' testo"}},
        {"table IDs and switches of a modern file",
         "@HIRA\n30=\u3042\n!F8=[KATA],0\n/FF=[end]\n",
         {},
         // The ID is read; the switch names a table that is not loaded.
         {"t.tbl:3: nessuna tabella caricata ha l'ID KATA; scambio ignorato"}},
        {"empty texts",
         "41=A\r\n20=\r\n8140=\r\n",
         {},
         {"t.tbl:2: \"20=\": testo vuoto: nello script resta <$20>",
          "t.tbl:3: \"8140=\": testo vuoto: nello script resta <$81><$40>"}},
        {"an empty text of a long entry", "414243=\n/00\n", {},
         {"t.tbl:1: \"414243=\": testo vuoto: nello script resta <$41><$42><$43>"}},
        {"texts that are or open a mark",
         "3C=<\r\n8A=<END>\r\n8B=<Eve>\r\n8C=<Cecil>\r\n5B=[\r\n",
         {},
         {"t.tbl:1: \"3C=<\": il testo apre un segno dello script: nell'inserimento vale il "
          "piu' lungo fra segno, etichetta e testo",
          "t.tbl:2: \"8A=<END>\": il testo si legge come un segno dello script: reinserito non "
          "torna",
          "t.tbl:3: \"8B=<Eve>\": il testo si legge come un segno dello script: reinserito non "
          "torna",
          "t.tbl:4: \"8C=<Cecil>\": il testo apre un segno dello script: nell'inserimento vale "
          "il piu' lungo fra segno, etichetta e testo",
          "t.tbl:5: \"5B=[\": il testo comincia come un'etichetta: nell'inserimento vale il "
          "piu' lungo fra segno, etichetta e testo"}},
        {"texts that letters also spell: one warning on the first of them, counted",
         "41=a\r\n42=b\r\n43=c\r\n80=ba\r\n8181=ab\r\n8182=abc\r\n82=Hero!\r\n",
         {},
         {"t.tbl:4: \"80=ba\": 3 testi si scrivono anche con piu' chiavi: il ritorno li scrive "
          "carattere per carattere"}},
        {"the same, inserted with the fewest bytes",
         "41=a\r\n42=b\r\n43=c\r\n80=ba\r\n8181=ab\r\n8182=abc\r\n82=Hero!\r\n",
         {"--compatto"},
         {"t.tbl:4: \"80=ba\": 3 testi si scrivono anche con piu' chiavi: il ritorno da' una sola "
          "scrittura, la piu' corta"}},
        {"the first of them has a warning of its own: the count goes on the next",
         "41=a\r\n42=b\r\n5B=[\r\n80=[ab\r\n81=ba\r\n",
         {},
         {"t.tbl:3: \"5B=[\": il testo comincia come un'etichetta: nell'inserimento vale il "
          "piu' lungo fra segno, etichetta e testo",
          "t.tbl:4: \"80=[ab\": il testo comincia come un'etichetta: nell'inserimento vale il "
          "piu' lungo fra segno, etichetta e testo",
          "t.tbl:5: \"81=ba\": 2 testi si scrivono anche con piu' chiavi: il ritorno li scrive "
          "carattere per carattere"}},
        {"one such text", "41=a\r\n42=b\r\n8181=ab\r\n", {},
         {"t.tbl:3: \"8181=ab\": 1 testo si scrive anche con piu' chiavi: il ritorno lo scrive "
          "carattere per carattere"}},
        {"a modern file: any keys, kana by whole characters; a pair on the first line",
         "8181=ab\n41=a\n42=b\n30=\u304B\n31=\u306A\n414243=\u304B\u306A\n8183=ab\u306A\n"
         "8184=\u304B\u306B\n",
         {},
         {"t.tbl:1: \"8181=ab\": 3 testi si scrivono anche con piu' chiavi: il ritorno da' una "
          "sola scrittura, la piu' corta"}},
        {"a text that is a label of the table",
         "41=a\n90=[end]\n/FF=[end]\\n\n",
         {},
         {"t.tbl:2: \"90=[end]\": il testo e' l'etichetta di un codice: reinserito torna come il "
          "codice"}},
        {"code lines with empty labels",
         "41=a\n*0A=\n/FF=\n$F0=\n",
         {"--formato=moderno"},
         {"t.tbl:2: \"*0A=\": etichetta vuota: vale come nessuna etichetta",
          "t.tbl:3: \"/FF=\": etichetta vuota: vale come nessuna etichetta",
          "t.tbl:4: \"$F0=\": etichetta vuota: il codice si scrive <$F0>"}},
        {"control codes run together on one line: one warning, read in linear time",
         "41=A\r\n" + [] {
             std::string run;
             // Makes one line of 100000 characters. A reader that went over the rest of the line
             // again for each "$F5=1" would take very long here. The warning quotes the first 40
             // characters, which is eight copies.
             for (int i = 0; i < 20000; ++i)
                 run += "$F5=1";
             return run;
         }() + "\r\n",
         {},
         {"t.tbl:2: \"$F5=1$F5=1$F5=1$F5=1$F5=1$F5=1$F5=1$F5=1...\": il numero di argomenti "
          "deve essere una sola cifra (letti 1)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case, so that no file from the one before is left to be read.
        TempDir dir;
        writeFile("t.tbl", c.file);
        const TableRun run = tabella("t.tbl", c.options);
        EXPECT_EQ(run.warnings, c.warnings);
        // The status is derived from the expected list, so no case can ask for warnings together
        // with a status of 0.
        EXPECT_EQ(run.status, c.warnings.empty() ? 0 : 1);
    }
}

// A file that repeats keys by the thousand gets a line for each of the first
// hundred and one line counting the rest, on the line of the first of them.
TEST(TableLint, KeysRepeatedByTheThousandAreCountedOnOneLine) {
    TempDir dir;
    std::string file = "8000=a\n";
    for (int i = 0; i < 1500; ++i)
        file += "8000=b\n";
    writeFile("t.tbl", file);
    const TableRun run = tabella("t.tbl");
    // An ASSERT, because the checks below index up to 100 and a shorter list would be read past
    // its end.
    ASSERT_EQ(run.warnings.size(), 101u);
    EXPECT_EQ(run.warnings[0],
              "t.tbl:2: \"8000=b\": la chiave 8000 e' gia' definita alla riga 1; vale quella");
    EXPECT_EQ(run.warnings[99],
              "t.tbl:101: \"8000=b\": la chiave 8000 e' gia' definita alla riga 1; vale quella");
    EXPECT_EQ(run.warnings[100], "t.tbl:102: altre 1400 chiavi gia' definite in righe prima (la "
                                 "prima e' questa): vale sempre la prima riga di ciascuna");
    // The grouped line does not soften the result: the status is 1 as with a single warning.
    EXPECT_EQ(run.status, 1);
}
