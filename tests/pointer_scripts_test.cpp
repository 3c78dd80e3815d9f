// pointer_scripts_test.cpp: scripts through pointer tables: the batch
// commands on the ROM of tests/data/make_pointer_rom.py, every format
// through `quibexr puntatori --tutti`, the faults, and insertion against
// extraction over generated tables and scripts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "scripts/insertion.h"
#include "scripts/pointer_scripts.h"
#include "support/session.h"
#include "support/test_support.h"
#include "tables/table_loader.h"

using namespace quibex;
using namespace quibex::test;
namespace fs = std::filesystem;

namespace {

// The status starts at -1, so a result that was never filled in cannot pass for a finished run,
// whose expected values here are 0, 1 and 2.
struct CommandResult {
    int status = -1;
    std::string out, err;
};

// Runs the whole command line inside the test process. Input is an empty stream, and the two
// outputs go to separate string streams, so a test can tell a result on out from a complaint on
// err. Should the program ask for a screen, the factory hands it a ScriptedBackend.
CommandResult quibexr(const std::vector<std::string>& args) {
    std::istringstream in;
    std::ostringstream out, err;
    CommandResult run;
    run.status = runProgram(args, ProgramIo{in, out, err, false, false},
                            [] { return std::make_unique<ScriptedBackend>(); });
    run.out = out.str();
    run.err = err.str();
    return run;
}

// p.gb and p.gb.toml made by the fixture script, and demo.tbl.
bool makePointerRom(const TempDir& dir) {
    // copy_file throws when the target already exists, so this helper can run once per TempDir.
    fs::copy_file(std::string(QUIBEX_SOURCE_DIR) + "/examples/demo.tbl", dir.file("demo.tbl"));
    // The single quotes keep a path with blanks in one piece when the shell splits the command.
    const std::string make = "python3 '" + std::string(QUIBEX_SOURCE_DIR) +
                             "/tests/data/make_pointer_rom.py' '" + dir.path().string() + "'";
    // Any exit status but zero gives false, and the callers then skip their test instead of
    // failing it.
    return std::system(make.c_str()) == 0;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // The search goes on after the inserted text, so a replacement that contains the searched text
    // is not replaced again. The searched text must not be empty: it would match at every step and
    // the loop would not end.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Reads a little-endian word: the bytes 00 50 give 5000h. Both at and at + 1 must lie inside the
// vector, since nothing checks them.
std::uint16_t word(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// ---- the ROM of the fixture script ----------------------------------------------

TEST(PointerScripts, ExtractEditInsertAndExtractAgain) {
    TempDir dir;
    if (!makePointerRom(dir)) GTEST_SKIP() << "python3 is not installed";
    // Kept to prove two things later: that -o leaves the input file alone, and that the new file
    // differs from it only where it may.
    const std::vector<std::uint8_t> original = readBytes(dir.file("p.gb"));

    CommandResult run = quibexr({"estrai", "p.gb", "demo.tbl", "--puntatori", "dialoghi", "-o", "d.txt"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Pointers #0 and #2 hold the same address, so their string appears once under a mark that
    // names both. The pieces follow the lowest index of each mark.
    EXPECT_EQ(readFile(dir.file("d.txt")),
              "<#0,2>\r\nCiao<END>\r\n<#1>\r\nAddio<END>\r\n<#3>\r\nFine<END>\r\n");
    // The table's name is taken without regard to case.
    run = quibexr({"estrai", "p.gb", "demo.tbl", "--puntatori", "DIALOGHI"});
    // Without -o the script goes to standard output, and it must be the same bytes as the file.
    EXPECT_EQ(run.out, readFile(dir.file("d.txt")));

    // Longer texts, as a translation makes them.
    const std::string edited =
        replaced(replaced(replaced(readFile(dir.file("d.txt")), "Ciao<", "Ciao a tutti voi<"),
                          "Addio<", "Addio e grazie di tutto<"),
                 "Fine<", "Fine della storia<");
    writeFile(dir.file("d.txt"), edited);
    run = quibexr({"inserisci", "p.gb", "demo.tbl", "--puntatori", "dialoghi", "d.txt", "-o", "n.gb"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Each character takes one byte and the end code one more: 17 + 24 + 18 = 59. The space
    // 5000h-50FFh has 256 bytes, which leaves 197. Four pointers are rewritten for three texts
    // because #0 and #2 share one.
    EXPECT_EQ(run.err, "Inseriti 3 testi in 59 byte, 4 puntatori riscritti; restano liberi 197 byte.\n");
    EXPECT_EQ(readBytes(dir.file("p.gb")), original);

    const std::vector<std::uint8_t> changed = readBytes(dir.file("n.gb"));
    ASSERT_EQ(changed.size(), original.size());
    // Collects the offsets of the eight pointer bytes, so that the comparison below can leave them
    // out.
    std::set<std::size_t> written;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::uint16_t value = word(changed, 0x4000 + 2 * i);
        // gb16 bank 1: the value is the offset in 4000h-7FFFh.
        EXPECT_GE(value, 0x5000);
        // The upper bound is the last byte of the declared space. In bank 1 the window 4000h-7FFFh
        // maps to the same file offsets, so no conversion is needed.
        EXPECT_LE(value, 0x50FF);
        written.insert(0x4000 + 2 * i);
        written.insert(0x4001 + 2 * i);
    }
    // The pointers at 4000h and 4004h are #0 and #2, which must still share one string after the
    // insertion.
    EXPECT_EQ(word(changed, 0x4000), word(changed, 0x4004));
    // Everything but the pointer bytes and the space must be as before. That includes the old
    // strings outside the space, such as "Addio" at 6010h: they are abandoned, not erased.
    for (std::size_t at = 0; at < changed.size(); ++at)
        if (!written.count(at) && (at < 0x5000 || at > 0x50FF)) {
            ASSERT_EQ(changed[at], original[at]) << "offset " << at;
        }
    // The new file has no n.gb.toml beside it, so the project of the first ROM is named
    // explicitly.
    run = quibexr({"estrai", "n.gb", "demo.tbl", "--puntatori", "dialoghi", "--progetto=p.gb.toml"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, edited);
}

TEST(PointerScripts, ATextWithoutAPlaceWritesNothing) {
    TempDir dir;
    if (!makePointerRom(dir)) GTEST_SKIP() << "python3 is not installed";
    const std::vector<std::uint8_t> original = readBytes(dir.file("p.gb"));
    ASSERT_EQ(quibexr({"estrai", "p.gb", "demo.tbl", "--puntatori", "dialoghi", "-o", "d.txt"}).status, 0);
    // With their end codes the three texts need 5, 101 and 201 bytes, 307 in all, against a space
    // of 256.
    const std::string long100(100, 'a');
    writeFile(dir.file("d.txt"), "<#0,2>\r\nCiao<END>\r\n<#1>\r\n" + long100 + "<END>\r\n<#3>\r\n" +
                                     long100 + long100 + "<END>\r\n");
    CommandResult run = quibexr({"inserisci", "p.gb", "demo.tbl", "--puntatori", "dialoghi", "d.txt", "-o", "n.gb"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "quibexr inserisci: Non c'e' posto per il testo del puntatore #3 (riga 6, 201 "
                       "byte): nello spazio che raggiunge restano 150 byte, in pezzi di al piu' "
                       "150.\n");
    // Two of the three texts did find a place, yet no file appears: the insertion is written whole
    // or not at all.
    EXPECT_FALSE(fs::exists(dir.file("n.gb")));
    // In place, too, the ROM stays as it was.
    run = quibexr({"inserisci", "p.gb", "demo.tbl", "--puntatori", "dialoghi", "d.txt"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(readBytes(dir.file("p.gb")), original);
}

TEST(PointerScripts, FaultsOfTheRomRefuseWithoutWritingAScript) {
    TempDir dir;
    if (!makePointerRom(dir)) GTEST_SKIP() << "python3 is not installed";
    std::vector<std::uint8_t> rom = readBytes(dir.file("p.gb"));
    // A lin16le table whose #1 points to 20000h of a 64 KiB file.
    writeFile(dir.file("p.gb.toml"), "[puntatori.dialoghi]\ninizio = 0x4000\nvoci = 4\n"
                                     "formato = \"gb16\"\nbanco = 1\n"
                                     "[puntatori.lontani]\ninizio = 0x3000\nvoci = 2\n"
                                     "formato = \"lin16le\"\nbase = 0x10000\n");
    rom[0x3000] = 0x00, rom[0x3001] = 0x60;
    // With the base of 10000h, #0 goes to 6000h + 10000h = 16000h. #1 holds 0 and goes to 10000h,
    // which is the length of the file and so the first offset outside it.
    rom[0x3002] = 0x00, rom[0x3003] = 0x00;
    writeFile(dir.file("p.gb"), rom);
    CommandResult run = quibexr({"estrai", "p.gb", "demo.tbl", "--puntatori", "lontani", "-o", "l.txt"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "quibexr estrai: Il puntatore #0 (a 0x3000, valore 6000) porta a 0x16000, "
                       "oltre la fine del file (0x10000).\n");
    // The fault must be found before the output file is created, or an empty or partial script
    // would stay behind.
    EXPECT_FALSE(fs::exists(dir.file("l.txt")));
    run = quibexr({"estrai", "p.gb", "demo.tbl", "--puntatori", "lontani"});
    EXPECT_EQ(run.status, 1);
    // The same holds for standard output: not even the first mark is printed before the pointers
    // have been checked.
    EXPECT_EQ(run.out, "");
    // The listing, unlike extraction, goes on past bad pointers and shows each with its target and
    // FUORI. The exit status still tells that something is wrong.
    run = quibexr({"puntatori", "p.gb", "lontani", "--tutti"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "lontani: 2 puntatori lin16le da 0x3000, passo 2; 0 testi; spazio 0 byte in 0 "
                       "pezzi\n#0 0x3000 6000 -> 0x16000 FUORI\n#1 0x3002 0000 -> 0x10000 FUORI\n");

    // The end code of "Addio" gone: the string runs into the random bytes.
    for (std::size_t at = 0x6010; at < 0x6010 + 4096 + 16 && at < rom.size(); ++at)
        if (rom[at] == 0xFF) rom[at] = 0x50;
    // Every FFh in the 4112 bytes from 6010h on has become 50h, so the search for an end code
    // meets none within its limit of 4096 bytes. The margin of 16 keeps the limit itself from
    // deciding by one byte.
    writeFile(dir.file("p.gb"), rom);
    run = quibexr({"estrai", "p.gb", "demo.tbl", "--puntatori", "dialoghi", "-o", "d.txt"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "quibexr estrai: La stringa del puntatore #1 a 0x6010 non finisce entro 4096 "
                       "byte: formato o base sbagliati?\n");
    EXPECT_FALSE(fs::exists(dir.file("d.txt")));
    // A window pointer outside its window.
    rom[0x4002] = 0x00, rom[0x4003] = 0x9F;
    writeFile(dir.file("p.gb"), rom);
    // The word at 4002h, pointer #1, is now 9F00h, above the window's last address 7FFFh. No file
    // offset can be worked out for it, so the message gives the window instead of a target.
    run = quibexr({"estrai", "p.gb", "demo.tbl", "--puntatori", "dialoghi"});
    EXPECT_EQ(run.err, "quibexr estrai: Il puntatore #1 (a 0x4002, valore 9F00) porta fuori dalla "
                       "finestra 4000h-7FFFh.\n");
}

TEST(PointerScripts, AnotherTablesStringsInTheSpaceStayWhereTheyAre) {
    TempDir dir;
    if (!makePointerRom(dir)) GTEST_SKIP() << "python3 is not installed";
    std::vector<std::uint8_t> rom = readBytes(dir.file("p.gb"));
    // "menu" points into the space of "dialoghi": 5000h "Ciao", 5040h "Fine".
    const std::vector<std::uint8_t> ciao{0x82, 0xA2, 0x9A, 0xA8, 0xFF}, fine{0x85, 0xA2, 0xA7, 0x9E, 0xFF};
    std::copy(ciao.begin(), ciao.end(), rom.begin() + 0x5000);
    std::copy(fine.begin(), fine.end(), rom.begin() + 0x5040);
    // The format lin16le without a base takes the value as the file offset, so these words, low
    // byte first, point to 5000h and 5040h.
    rom[0x3000] = 0x00, rom[0x3001] = 0x50, rom[0x3002] = 0x40, rom[0x3003] = 0x50;
    writeFile(dir.file("p.gb"), rom);
    // The new section is added to the project of the fixture, so both tables are declared for the
    // same ROM. That is how the insertion can know which strings in the space belong to "menu".
    writeFile(dir.file("p.gb.toml"), readFile(dir.file("p.gb.toml")) +
                                         "[puntatori.menu]\ninizio = 0x3000\nvoci = 2\n"
                                         "formato = \"lin16le\"\n");
    // All four pointers get one text of 60h letters and an end code, 61h bytes. "Ciao" ends at
    // 5004h and "Fine" begins at 5040h, so the gap between them has only 3Bh bytes. "Fine" ends at
    // 5044h, and from 5045h to 50FFh there are BBh.
    writeFile(dir.file("d.txt"), "<#0,1,2,3>\r\n" + std::string(0x60, 'a') + "<END>\r\n");
    CommandResult run = quibexr({"inserisci", "p.gb", "demo.tbl", "--puntatori", "dialoghi", "d.txt", "-o", "n.gb"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::uint8_t> changed = readBytes(dir.file("n.gb"));
    EXPECT_TRUE(std::equal(ciao.begin(), ciao.end(), changed.begin() + 0x5000));
    EXPECT_TRUE(std::equal(fine.begin(), fine.end(), changed.begin() + 0x5040));
    // The 61 bytes go after "Fine": the gap between the two strings is too small.
    EXPECT_EQ(word(changed, 0x4000), 0x5045);
    // Checks the neighbour through its own pointers too: equal bytes at 5000h and 5040h would not
    // help if the words at 3000h had changed.
    run = quibexr({"estrai", "n.gb", "demo.tbl", "--puntatori", "menu", "--progetto=p.gb.toml"});
    EXPECT_EQ(run.out, "<#0>\r\nCiao<END>\r\n<#1>\r\nFine<END>\r\n");
}

TEST(PointerScripts, ScriptFaultsAreNamedWithTheirLines) {
    TempDir dir;
    if (!makePointerRom(dir)) GTEST_SKIP() << "python3 is not installed";
    // Keys added at the end of a TOML file belong to its last section, so this relies on the
    // fixture's project ending inside [puntatori.dialoghi].
    writeFile(dir.file("p.gb.toml"), readFile(dir.file("p.gb.toml")) + "nullo = 0\nmassimo = 12\n");
    std::vector<std::uint8_t> rom = readBytes(dir.file("p.gb"));
    // A null pointer takes no text, so from here a complete script covers #0, #1 and #2 only. The
    // scripts below that leave out #3 are not at fault for that.
    rom[0x4006] = 0, rom[0x4007] = 0; // #3 is null
    writeFile(dir.file("p.gb"), rom);
    // The error is kept without the command's prefix, which the loop adds. The limit "massimo"
    // counts the end code: "Addio, amici" has 12 characters and so 13 bytes, one more than the 12
    // allowed.
    struct Fault {
        std::string script, error;
    } faults[] = {
        {"Ciao<END>\r\n<#0,2>\r\nCiao<END>\r\n",
         "Riga 1: c'e' testo prima del primo segno di puntatore (<#0>): ogni testo va dopo il segno "
         "dei suoi puntatori."},
        {"<#0,2>\r\nCiao<END>\r\n<#1,4>\r\nAddio<END>\r\n",
         "Riga 3: il puntatore #4 non c'e': la tabella \"dialoghi\" ne ha 4 (da #0 a #3)."},
        {"<#0,2>\r\nCiao<END>\r\n<#1,0>\r\nAddio<END>\r\n",
         "Riga 3: il puntatore #0 c'e' gia' alla riga 1."},
        {"<#0,2>\r\nCiao<END>\r\n<#1>\r\nAddio<END>\r\n<#3>\r\nFine<END>\r\n",
         "Riga 5: il puntatore #3 e' nullo: non ha un testo."},
        {"<#0>\r\nCiao<END>\r\n<#1>\r\nAddio<END>\r\n", "Il puntatore #2 non ha un testo nello script."},
        {"<#0, 2>\r\nCiao<END>\r\n<#1>\r\nAddio<END>\r\n",
         "Riga 1: comincia con \"<#\" ma non e' una riga di segno: il segno sta da solo sulla sua "
         "riga."},
        // A mark with more on its line (a blank after it) is text: the line is named.
        {"<#0,2>\r\nCiao<END>\r\n<#1> \r\nAddio<END>\r\n",
         "Il puntatore #1 non ha un testo nello script (la riga 3 comincia con \"<#\" ma non e' una "
         "riga di segno: il segno sta da solo sulla sua riga)."},
        {"<#0,2>\r\nCiao<END>\r\n<#1>\r\nAddio\r\n",
         "Riga 4: il testo del puntatore #1 non finisce con un codice di fine."},
        // Longer than the table's "massimo": extraction would not read it back.
        {"<#0,2>\r\nCiao<END>\r\n<#1>\r\nAddio, amici<END>\r\n",
         "Riga 4: il testo del puntatore #1 e' di 13 byte, oltre \"massimo\" (12): l'estrazione non "
         "lo rileggerebbe."},
        // A blank line after the end code, between pieces and at the end.
        {"<#0,2>\r\nCiao<END>\r\n\r\n<#1>\r\nAddio<END>\r\n",
         "Riga 3: una riga vuota dopo il codice di fine del puntatore #0: va tolta."},
        {"<#0,2>\nCiao<END>\n<#1>\nAddio<END>\n\n\n",
         "Riga 5: una riga vuota dopo il codice di fine del puntatore #1: va tolta."},
    };
    // The scripts are independent: each overwrites d.txt, and since none may produce n.gb, the
    // file's absence stays a valid check through the whole loop.
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.script);
        writeFile(dir.file("d.txt"), f.script);
        const CommandResult run =
            quibexr({"inserisci", "p.gb", "demo.tbl", "--puntatori", "dialoghi", "d.txt", "-o", "n.gb"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "quibexr inserisci: " + f.error + "\n");
        EXPECT_FALSE(fs::exists(dir.file("n.gb")));
    }
    // A character without a code: nothing is written (no --forza here).
    writeFile(dir.file("d.txt"), "<#0,2>\r\nCiao<END>\r\n<#1>\r\nAd#dio<END>\r\n");
    // The table has no code for "#". The error counts such characters and names the first with its
    // line, here the fourth.
    CommandResult without =
        quibexr({"inserisci", "p.gb", "demo.tbl", "--puntatori", "dialoghi", "d.txt", "-o", "n.gb"});
    EXPECT_EQ(without.status, 1);
    EXPECT_EQ(without.err, "quibexr inserisci: 1 carattere senza codice (il primo: \xC2\xAB#\xC2\xBB, "
                           "riga 4): niente scritto.\n");
    EXPECT_FALSE(fs::exists(dir.file("n.gb")));
    // A script with mark lines is refused where no pointers are rewritten.
    writeFile(dir.file("d.txt"), "<#0,2>\r\nCiao<END>\r\n");
    // Insertion at a fixed address would have no pointers to rewrite, so the mark lines are not
    // taken as text but refused, with a hint at the right option.
    CommandResult run = quibexr({"inserisci", "p.gb", "demo.tbl", "d.txt", "--a", "0x100", "-o", "n.gb"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "quibexr inserisci: Lo script ha segni di puntatore (riga 1): va inserito con "
                       "--puntatori.\n");
    // A wrong combination of options gives status 2, while faults in the data give 1.
    run = quibexr({"inserisci", "p.gb", "demo.tbl", "--puntatori", "dialoghi", "d.txt", "--forza"});
    EXPECT_EQ(run.status, 2);
    // Only the first line is compared; whatever follows it on the error stream is left open.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
              "quibexr inserisci: --forza non vale con --puntatori: lo spazio dichiarato non si supera.");
    // A project file with errors stops the command, each error on its line.
    writeFile(dir.file("p.gb.toml"), "[puntatori.dialoghi]\nvoci = 4\nformato = \"gb16\"\ncolore = 1\n");
    run = quibexr({"puntatori", "p.gb"});
    EXPECT_EQ(run.status, 1);
    // One run reports all three errors. An unknown key is reported on its own line, 4. A missing
    // key has no line, so it gets that of the section's header, 1. The command's prefix stands
    // before the first error only.
    EXPECT_EQ(run.err, "quibexr puntatori: p.gb.toml:4: chiave sconosciuta \"colore\" nella tabella "
                       "\"dialoghi\".\np.gb.toml:1: manca \"inizio\" nella tabella \"dialoghi\".\n"
                       "p.gb.toml:1: il formato gb16 vuole \"banco\" nella tabella \"dialoghi\".\n");
}

// ---- every format through `quibexr puntatori --tutti` ----------------------------------

struct ListingCase {
    // Shown when a case fails; it has no part in the check.
    const char* what;
    // The length is part of the case: the two lorom24 cases hold the same pointer, but 40200h is
    // 200h more than a whole number of banks. Those bytes count as a header and move the target
    // from 8000h to 8200h.
    std::size_t fileLength;
    // Pairs of an offset and the bytes that go there; the rest of the file is zero.
    std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> bytes; // what the file holds
    std::string table;                                                    // the keys after [puntatori.t]
    std::string line;                                                     // the line --tutti prints
};

// Each case declares three pointers but sets the bytes of one, and only that one's line is looked
// for. The exit status is not checked, since the other two entries are zeros and may lie outside
// the format's window.
TEST(PointerScripts, EveryFormatListsWhereItsPointersGo) {
    // The banked targets add up as follows. In lorom24, 818000 is bank 1 without its bit 7, so 1 *
    // 8000h. In gb16 with bank 2, 5000h gives 2 * 4000h + 1000h = 9000h, while 3000h lies below
    // the window and stays in bank 0. In gb24, bank 5 and 6000h give 14000h + 2000h = 16000h. In
    // nes16, the header's 10h comes on top: 10h + 4000h + 1000h = 5010h.
    const ListingCase cases[] = {
        {"lorom24", 0x40000, {{0x1000, {0x00, 0x80, 0x81}}}, "formato = \"lorom24\"",
         "#0 0x1000 818000 -> 0x8000"},
        {"lorom24, intestazione", 0x40200, {{0x1000, {0x00, 0x80, 0x81}}}, "formato = \"lorom24\"",
         "#0 0x1000 818000 -> 0x8200"},
        {"hirom24", 0x20000, {{0x1000, {0x34, 0x12, 0xC1}}}, "formato = \"hirom24\"",
         "#0 0x1000 C11234 -> 0x11234"},
        {"gb16, finestra", 0x10000, {{0x1000, {0x00, 0x50}}}, "formato = \"gb16\"\nbanco = 2",
         "#0 0x1000 5000 -> 0x9000"},
        {"gb16, banco 0", 0x10000, {{0x1000, {0x00, 0x30}}}, "formato = \"gb16\"\nbanco = 2",
         "#0 0x1000 3000 -> 0x3000"},
        {"gb24", 0x20000, {{0x1000, {0x05, 0x00, 0x60}}}, "formato = \"gb24\"",
         "#0 0x1000 056000 -> 0x16000"},
        {"nes16", 0x8010, {{0, {'N', 'E', 'S', 0x1A}}, {0x1000, {0x00, 0x90}}},
         "formato = \"nes16\"\nbanco = 1", "#0 0x1000 9000 -> 0x5010"},
        {"snes16", 0x40000, {{0x1000, {0x00, 0x90}}}, "formato = \"snes16\"\nbanco = 3",
         "#0 0x1000 9000 -> 0x19000"},
        {"finestra16be", 0x10000, {{0x1000, {0x50, 0x00}}},
         "formato = \"finestra16be\"\nbanco = 3\nfinestra = 0x4000\ndimensione = 0x4000",
         "#0 0x1000 5000 -> 0xD000"},
        {"lin32le, GBA", 0x10000, {{0x1000, {0x00, 0x01, 0x00, 0x08}}},
         "formato = \"lin32le\"\nbase = -134217728", "#0 0x1000 08000100 -> 0x100"},
        {"lin16be", 0x10000, {{0x1000, {0x12, 0x34}}}, "formato = \"lin16be\"\nbase = 0x100",
         "#0 0x1000 1234 -> 0x1334"},
        {"lin24le", 0x30000, {{0x1000, {0x56, 0x34, 0x02}}}, "formato = \"lin24le\"",
         "#0 0x1000 023456 -> 0x23456"},
        {"relativo alla tabella", 0x10000, {{0x1000, {0x40, 0x00}}},
         "formato = \"lin16le\"\nrelativo = \"tabella\"", "#0 0x1000 0040 -> 0x1040"},
        {"relativo al puntatore", 0x10000, {{0x1004, {0x10, 0x00}}},
         "formato = \"lin16le\"\nrelativo = \"puntatore\"", "#2 0x1004 0010 -> 0x1014"},
        {"con segno", 0x10000, {{0x1002, {0xF0, 0xFF}}},
         "formato = \"lin16le\"\nrelativo = \"puntatore\"\nsegno = true", "#1 0x1002 FFF0 -> 0xFF2"},
        {"divisa", 0x10000, {{0x1001, {0x34}}, {0x1011, {0x12}}},
         "formato = \"lin16le\"\nalti = 0x1010", "#1 0x1001 1234 -> 0x1234"},
        {"nullo", 0x10000, {{0x1000, {0xFF, 0xFF}}}, "formato = \"lin16le\"\nnullo = 0xFFFF",
         "#0 0x1000 FFFF -> nullo"},
    };
    TempDir dir;
    for (const ListingCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> file(c.fileLength, 0);
        for (const auto& [at, bytes] : c.bytes)
            std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
        writeFile(dir.file("f.bin"), file);
        // The table begins at 1000h in every case, so the index follows from where a case puts its
        // bytes. A word at 1004h is #2, and relative to itself 0010h goes to 1014h. With a sign,
        // FFF0h at 1002h is -16 and goes to FF2h. In the split table the low byte of #1 is at
        // 1001h and its high byte at 1011h.
        writeFile(dir.file("f.bin.toml"), "[puntatori.t]\ninizio = 0x1000\nvoci = 3\n" +
                                              c.table + "\n");
        const CommandResult run = quibexr({"puntatori", "f.bin", "--tutti"});
        // The line ends on both sides make this a match of the whole line; otherwise a target of
        // 0x1000 would satisfy a case that expects 0x100.
        EXPECT_NE(run.out.find("\n" + c.line + "\n"), std::string::npos) << run.out << run.err;
    }
}

// A stride larger than the pointers: the bytes between them stay.
TEST(PointerScripts, BytesBetweenStridedPointersStay) {
    TempDir dir;
    writeFile(dir.file("t.tbl"), asciiTableText() + "/FF\r\n");
    // The filler EEh is neither zero nor the end code, so a byte written by mistake shows up and
    // no string ends in it by chance.
    std::vector<std::uint8_t> rom(0x4000, 0xEE);
    for (int i = 0; i < 3; ++i) {
        // The low bytes are 20h, 28h and 30h with 20h above them, so the three pointers go to
        // 2020h, 2028h and 2030h.
        rom[0x1000 + 4 * i] = static_cast<std::uint8_t>(0x20 + 8 * i);
        rom[0x1001 + 4 * i] = 0x20;
        // The two bytes after each pointer belong to the same entry of four bytes but not to the
        // pointer. The first differs from entry to entry, so a shifted copy would be noticed as
        // well.
        rom[0x1002 + 4 * i] = static_cast<std::uint8_t>(0xA0 + i);
        rom[0x1003 + 4 * i] = 0xB0;
        const std::string text = "Uno" + std::to_string(i);
        // Every old string is the four bytes "AbcA" and an end code, so each pointer leads to a
        // readable string before the insertion.
        for (std::size_t k = 0; k < 4; ++k)
            rom[0x2020 + 8 * static_cast<std::size_t>(i) + k] = static_cast<std::uint8_t>("Abc"[k % 3]);
        rom[0x2020 + 8 * static_cast<std::size_t>(i) + 4] = 0xFF;
    }
    writeFile(dir.file("r.bin"), rom);
    // A stride of 4 for pointers of 2 bytes. The space lies apart from the old strings, so the new
    // addresses depend on the new texts alone.
    writeFile(dir.file("r.bin.toml"), "[puntatori.t]\ninizio = 0x1000\nvoci = 3\nformato = \"lin16le\"\n"
                                      "passo = 4\nspazio = [[0x3000, 0x30FF]]\n");
    writeFile(dir.file("s.txt"), "<#0>\r\nPrimo<END>\r\n<#1>\r\nSecondo<END>\r\n<#2>\r\nTerzo<END>\r\n");
    const CommandResult run = quibexr({"inserisci", "r.bin", "t.tbl", "--puntatori", "t", "s.txt"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::uint8_t> changed = readBytes(dir.file("r.bin"));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(changed[0x1002 + 4 * i], 0xA0 + i);
        EXPECT_EQ(changed[0x1003 + 4 * i], 0xB0);
    }
    // The texts follow each other without gaps. "Primo" takes 6 bytes with its end code, so the
    // second begins at 3006h; "Secondo" takes 8, so the third begins at 300Eh.
    EXPECT_EQ(word(changed, 0x1000), 0x3000);
    EXPECT_EQ(word(changed, 0x1004), 0x3006);
    EXPECT_EQ(word(changed, 0x1008), 0x300E);
    EXPECT_EQ(changed.size(), rom.size());
}

// A space that runs past the end of the file: only its bytes inside count.
TEST(PointerScripts, SpacePastTheEndOfTheFileIsNoSpace) {
    TempDir dir;
    writeFile(dir.file("t.tbl"), asciiTableText() + "/FF\r\n");
    // The file ends at 100Fh, so of the declared space 1000h-10FFh only 16 bytes exist.
    std::vector<std::uint8_t> rom(0x1010, 0xEE);
    rom[0x100] = 0x00, rom[0x101] = 0x02;
    // The old string of the only pointer is just an end code, that is, an empty text.
    rom[0x200] = 0xFF;
    writeFile(dir.file("r.bin"), rom);
    writeFile(dir.file("r.bin.toml"), "[puntatori.t]\ninizio = 0x100\nvoci = 1\nformato = \"lin16le\"\n"
                                      "spazio = [[0x1000, 0x10FF]]\n");
    writeFile(dir.file("s.txt"), "<#0>\r\n" + std::string(16, 'a') + "<END>\r\n");
    // Sixteen letters and the end code are 17 bytes, one too many. If the bytes past the end of
    // the file counted, this text would fit.
    CommandResult run = quibexr({"inserisci", "r.bin", "t.tbl", "--puntatori", "t", "s.txt", "-o", "n.bin"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "quibexr inserisci: Non c'e' posto per il testo del puntatore #0 (riga 2, 17 "
                       "byte): nello spazio che raggiunge restano 16 byte, in pezzi di al piu' 16.\n");
    // One letter less fills the space to its last byte, which shows that the limit is exact and
    // not merely cautious.
    writeFile(dir.file("s.txt"), "<#0>\r\n" + std::string(15, 'a') + "<END>\r\n");
    run = quibexr({"inserisci", "r.bin", "t.tbl", "--puntatori", "t", "s.txt", "-o", "n.bin"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "Inseriti 1 testo in 16 byte, 1 puntatore riscritto; restano liberi 0 byte.\n");
    // The file must not grow to make room for the declared space.
    EXPECT_EQ(readBytes(dir.file("n.bin")).size(), rom.size());
}

// ---- insertion against extraction, over generated tables -----------------------------------

struct Generated {
    // Not only a label: the test compares it with "nes16" to decide whether the ROM needs that
    // format's signature.
    std::string name;
    // These keys include the bank, base, stride or alignment that the spans in reachable are
    // worked out from. A change here calls for new spans.
    std::string keys;           // of the section, after inizio, voci and spazio
    // Includes a header where there is one: 40200h for lorom24 and 10010h for nes16.
    std::int64_t fileLength;
    // Both ends of a span are included. The spans start at 2000h or later, clear of the pointers
    // at 1000h and of the high bytes at 1800h, so no string can overwrite a pointer.
    std::vector<Span> reachable; // where strings may lie and spaces be declared
};

// Each round builds a ROM of random bytes, a project and a script, plans the insertion, applies it
// to a copy and checks the result twice. First it looks at the bytes and the pointers directly,
// then it extracts the script and compares it with the one predicted from the groups.
TEST(PointerScripts, InsertionThenExtractionGivesTheEditedScript) {
    // The reach follows from the format. A signed word relative to its own place goes up to 7FFFh
    // ahead, so from the first pointer at 1000h it ends at 8FFFh. In nes16, bank 2 begins at 10h +
    // 2 * 4000h = 8010h and ends at C00Fh. In gb16 there are two spans, bank 0 and the declared
    // bank 3.
    const Generated kinds[] = {
        {"lin16le", "formato = \"lin16le\"", 0x10000, {{0x2000, 0xFFFF}}},
        {"lin16be base", "formato = \"lin16be\"\nbase = 0x8000", 0x18000, {{0x8000, 0x17FFF}}},
        {"lin32le GBA", "formato = \"lin32le\"\nbase = -134217728", 0x20000, {{0x2000, 0x1FFFF}}},
        {"relativo puntatore, passo 3",
         "formato = \"lin16le\"\nrelativo = \"puntatore\"\nsegno = true\npasso = 3", 0x20000,
         {{0x2000, 0x8FFF}}},
        {"divisa", "formato = \"lin16le\"\nalti = 0x1800\nallinea = 2", 0x10000, {{0x2000, 0xFFFF}}},
        {"gb16", "formato = \"gb16\"\nbanco = 3", 0x10000, {{0x2000, 0x3FFF}, {0xC000, 0xFFFF}}},
        {"gb24", "formato = \"gb24\"\nordine = \"indirizzo-banco\"", 0x20000, {{0x2000, 0x1FFFF}}},
        {"lorom24", "formato = \"lorom24\"", 0x40200, {{0x2000, 0x401FF}}},
        {"hirom24", "formato = \"hirom24\"", 0x40000, {{0x2000, 0x3FFFF}}},
        {"nes16", "formato = \"nes16\"\nbanco = 2", 0x10010, {{0x8010, 0xC00F}}},
    };
    TempDir dir;
    writeFile(dir.file("t.tbl"), asciiTableText() + "/FF\r\n");
    TableSet tables;
    {
        std::ostringstream out;
        loadTables(tables, dir.file("t.tbl"), "", out, TableOptions{});
    }
    // The seed is fixed, so a failure comes back on the next run; the trace names the format and
    // the round.
    std::mt19937 random(2027);
    // Gives 0 to below - 1, so below must be positive.
    auto pick = [&](std::int64_t below) { return static_cast<std::int64_t>(random() % below); };
    // Draws from 17 characters without "<" or "[", so a random text can never look like a mark
    // line or a code. Length 0 is allowed and gives an empty text.
    auto text = [&](std::int64_t length) {
        std::string s;
        for (std::int64_t i = 0; i < length; ++i)
            s += static_cast<char>("abcdefghij KLMNOP"[pick(17)]);
        return s;
    };
    for (int round = 0; round < rounds(60); ++round) {
        const Generated& kind = kinds[static_cast<std::size_t>(round) % std::size(kinds)];
        SCOPED_TRACE(std::string(kind.name) + ", giro " + std::to_string(round));
        std::vector<std::uint8_t> rom(static_cast<std::size_t>(kind.fileLength));
        // The old pointers and strings are noise on purpose: planning must cope with pointers that
        // lead nowhere or into the spaces.
        for (auto& b : rom)
            b = static_cast<std::uint8_t>(random());
        // The signature goes in after the noise, which would overwrite it. The layout is worked
        // out from these first four bytes.
        if (kind.name == "nes16") rom[0] = 'N', rom[1] = 'E', rom[2] = 'S', rom[3] = 0x1A;
        const std::int64_t count = 1 + pick(30);
        // Spaces: up to three, inside the reach, apart.
        std::vector<Span> spaces;
        // The spaces are collected twice, as spans for the checks and as text for the project
        // file, and the two must stay equal.
        std::string spaceKey = "spazio = [";
        for (const Span& r : kind.reachable) {
            FileOffset at = r.first + pick(0x200);
            // Up to two spaces for each reachable span, so gb16 can have up to four. A space is
            // begun only if more than 40h bytes remain before the end of the span.
            for (int s = 0; s < 2 && at + 0x40 < r.last; ++s) {
                // A space has at least 21h bytes unless the reach ends first. Small ones are
                // wanted, so that some texts must go elsewhere or find no room.
                const FileOffset last = std::min<FileOffset>(r.last, at + 0x20 + pick(0x600));
                spaces.push_back({at, last});
                spaceKey += std::string(spaces.size() > 1 ? ", " : "") + "[" + std::to_string(at) +
                            ", " + std::to_string(last) + "]";
                // The next space begins at last + 2 at the earliest. At least one byte between two
                // spaces belongs to neither, so a string that runs over the edge is caught.
                at = last + 2 + pick(0x8000);
            }
        }
        spaceKey += "]";
        writeFile(dir.file("r.bin.toml"), "[puntatori.t]\ninizio = 0x1000\nvoci = " +
                                              std::to_string(count) + "\n" + kind.keys + "\n" +
                                              spaceKey + "\n");
        const ProjectRead read = readProject(dir.file("r.bin.toml"), true);
        // The first error is read only if the assertion fails; with a valid project the list may
        // be empty.
        ASSERT_TRUE(read.project.has_value()) << read.errors.front();
        const Project& project = *read.project;
        // This is a reference into the project held by read, so read must live until the end of
        // the round.
        const PointerTable& table = project.tables[0];
        // The same layout serves the checks below, which ask it for the pointer slots and the
        // banks. It depends on the file's length and first bytes, because a header shifts every
        // offset.
        const PointerLayout l = layoutIn(table, kind.fileLength, std::span(rom.data(), 4));

        // The script: pointers in groups, some groups with the same text.
        std::vector<std::int64_t> indexes(static_cast<std::size_t>(count));
        for (std::int64_t i = 0; i < count; ++i)
            indexes[static_cast<std::size_t>(i)] = i;
        // Shuffled, so that a group joins pointers from different parts of the table and the
        // script is not in the order of the table.
        std::shuffle(indexes.begin(), indexes.end(), random);
        std::vector<std::pair<std::vector<std::int64_t>, std::string>> groups;
        for (std::size_t i = 0; i < indexes.size();) {
            // Groups of one to three pointers; the last takes what is left. Each index ends up in
            // exactly one group, as the script must cover every pointer once.
            const std::size_t n = std::min<std::size_t>(indexes.size() - i, 1 + pick(3));
            std::vector<std::int64_t> g(indexes.begin() + static_cast<std::ptrdiff_t>(i),
                                        indexes.begin() + static_cast<std::ptrdiff_t>(i + n));
            std::sort(g.begin(), g.end());
            // About one group in five repeats the text of the first, which tests that equal texts
            // in separate pieces are stored once.
            const std::string t = !groups.empty() && pick(5) == 0 ? groups[0].second : text(pick(40));
            groups.emplace_back(g, t);
            i += n;
        }
        std::string script;
        for (const auto& [g, t] : groups) {
            script += "<#";
            for (std::size_t k = 0; k < g.size(); ++k)
                script += (k ? "," : "") + std::to_string(g[k]);
            script += ">\r\n" + t + "<END>\r\n";
        }
        // What extraction gives back: equal texts joined, by lowest pointer.
        std::map<std::string, std::vector<std::int64_t>> byText;
        // Groups with the same text end up in one list, because after the insertion their pointers
        // lead to the same string and extraction cannot tell them apart.
        for (const auto& [g, t] : groups)
            byText[t].insert(byText[t].end(), g.begin(), g.end());
        std::vector<std::pair<std::vector<std::int64_t>, std::string>> joined;
        for (auto& [t, g] : byText) {
            std::sort(g.begin(), g.end());
            joined.emplace_back(g, t);
        }
        // The lists share no index, so comparing them is decided by their first number. If the
        // script has <#4,9> and <#1,7> with one text, they become <#1,4,7,9>, placed by its 1.
        std::sort(joined.begin(), joined.end());
        std::string expected;
        for (const auto& [g, t] : joined) {
            expected += "<#";
            for (std::size_t k = 0; k < g.size(); ++k)
                expected += (k ? "," : "") + std::to_string(g[k]);
            expected += ">\r\n" + t + "<END>\r\n";
        }

        // Every other round with the compact encoding, which encodes the
        // pieces through one encoder.
        TableSet used = tables;
        // Set on a copy, since the extraction at the end of the round uses the table set as it was
        // loaded.
        used.compactEncoding = round % 2 == 1;
        PointerInsertion plan;
        try {
            // Planning only returns the writes and leaves the ROM untouched; applying them here
            // lets the test compare before and after.
            plan = planPointerInsertion(used, memorySource(rom), project, table, script);
        } catch (const PointerError& e) {
            // Only for want of space.
            ASSERT_EQ(std::string(e.what()).rfind("Non c'e' posto", 0), 0u) << e.what();
            // A round without enough room is a valid outcome, and there is no result to check. Any
            // other message has already failed the test above.
            continue;
        }
        std::vector<std::uint8_t> changed = rom;
        // Each write is an offset with its bytes; together they are all that the insertion would
        // change in the file.
        for (const auto& [at, bytes] : plan.writes)
            std::copy(bytes.begin(), bytes.end(), changed.begin() + at);
        // No byte outside the spaces and the pointer slots changed.
        std::vector<bool> mayChange(rom.size(), false);
        // The last byte of a span belongs to it, hence the <= here and in the loops below.
        for (const Span& s : spaces)
            for (FileOffset b = s.first; b <= s.last; ++b)
                mayChange[static_cast<std::size_t>(b)] = true;
        // A pointer can have more than one slot: in the split table #5 has its low byte at 1005h
        // and its high byte at 1805h. Bytes skipped by a stride are in no slot, so they have to
        // stay.
        for (std::int64_t i = 0; i < count; ++i)
            for (const Span& s : pointerSlots(l, i))
                for (FileOffset b = s.first; b <= s.last; ++b)
                    mayChange[static_cast<std::size_t>(b)] = true;
        for (std::size_t b = 0; b < rom.size(); ++b)
            if (!mayChange[b]) {
                ASSERT_EQ(changed[b], rom[b]) << "offset " << b;
            }
        // Every pointer lands on its string, which lies in one space and one bank.
        const PointerTableRead after = readPointerTable(table, memorySource(changed));
        // The pointers are read again from the changed bytes, not taken from the plan, so a wrong
        // encoding of a right address is found too.
        for (const auto& [g, t] : groups) {
            for (std::int64_t i : g) {
                const PointerRead& p = after.pointers[static_cast<std::size_t>(i)];
                // Must stop the test here, because the offset used next means something only for a
                // target of this kind.
                ASSERT_EQ(p.target.kind, PointerTarget::Kind::offset) << "#" << i;
                const auto at = static_cast<std::size_t>(p.target.offset);
                // The text can be compared with the raw bytes because this table gives every
                // letter its own ASCII code, one byte each.
                ASSERT_EQ(std::string(changed.begin() + static_cast<std::ptrdiff_t>(at),
                                      changed.begin() + static_cast<std::ptrdiff_t>(at + t.size())),
                          t);
                EXPECT_EQ(changed[at + t.size()], 0xFF);
                // The offset of the end code: a text of t.size() bytes is followed by one more,
                // which must lie in the same space and bank.
                const FileOffset last = p.target.offset + static_cast<FileOffset>(t.size());
                EXPECT_TRUE(std::any_of(spaces.begin(), spaces.end(), [&](const Span& s) {
                    return s.first <= p.target.offset && last <= s.last;
                }));
                // A bank size of zero stands for a format without banks, where a string may lie
                // across any offset and the division would fail.
                if (const std::int64_t bank = bankSize(l); bank > 0) {
                    // The origin is taken off first because a header shifts the banks. With banks
                    // of 8000h from 200h on, 81FFh still gives 0 and 8200h gives 1.
                    EXPECT_EQ((p.target.offset - bankOrigin(l)) / bank, (last - bankOrigin(l)) / bank);
                }
                // The table "divisa" asks for even offsets. There the end code of one string can
                // be followed by an unused byte before the next.
                EXPECT_EQ(p.target.offset % table.align, 0);
            }
        }
        std::string extracted;
        extractPointerScript(tables, memorySource(changed), table,
                             [&](std::string_view b) { extracted += b; });
        // The strictest check: it also covers the marks, the joined groups and the order of the
        // pieces.
        EXPECT_EQ(extracted, expected);
    }
}

} // namespace

namespace {

// The pieces encoded through one encoder give what each gives alone, with
// a modern table of kana, accents, labels and long entries.
TEST(PointerScripts, PiecesThroughOneEncoderAsEachAlone) {
    TempDir dir;
    // Several entries begin alike: "a", "ab" and "aba", and one kana alone or with the next. The
    // best choice of codes depends on what follows, so an encoder that looked past the end of a
    // piece would join it with the next one.
    writeFile(dir.file("m.tbl"), "00=\xE3\x81\x82\n01=\xE3\x81\x84\n02=\xC3\xA8\n10=a\n11=b\n12=ab\n"
                                 "8000=\xE3\x81\x82\xE3\x81\x84\n800102=aba\n*FE=[nl]\n/FF\n"
                                 "$F0=[Nome],n\n");
    TableSet tables;
    {
        std::ostringstream out;
        loadTables(tables, dir.file("m.tbl"), "", out, TableOptions{});
    }
    // The shared encoder is what this test is about, so the table must have been recognised as a
    // modern one.
    ASSERT_EQ(tables.active.format, TableFormat::modern);
    // The parts mix characters with and without an entry, codes with and without arguments, line
    // ends, and a bracket that is opened but not closed. Joined at random they can also form
    // longer entries across two parts.
    const char* parts[] = {"\xE3\x81\x82", "\xE3\x81\x84", "\xC3\xA8", "a", "b", "ab", "aba",
                           "[nl]", "[Nome][$05]", "[$33]", "\r\n", "x", "[END]\r\n", "[E"};
    std::mt19937 random(5);
    std::string script;
    std::vector<ScriptRange> ranges;
    for (int k = 0; k < 300; ++k) {
        const std::size_t first = script.size();
        // Zero parts are possible and give an empty piece, which must come back as an empty result
        // in its own position.
        const int n = static_cast<int>(random() % 12);
        for (int i = 0; i < n; ++i)
            script += parts[random() % std::size(parts)];
        // The pieces touch each other without a gap, so characters of the neighbours stand
        // directly before and after each one.
        ranges.push_back(ScriptRange{first, script.size() - first});
    }
    // The same script through a classic table too, which encodes piece by piece.
    writeFile(dir.file("c.tbl"), asciiTableText() + "*FE\r\n/FF\r\n");
    TableSet classic;
    {
        std::ostringstream out;
        loadTables(classic, dir.file("c.tbl"), "", out, TableOptions{});
    }
    // Made after the script is complete: the span points to its characters, and appending more
    // could move them.
    const ByteSource source =
        memorySource(std::span(reinterpret_cast<const std::uint8_t*>(script.data()), script.size()));
    for (const TableSet* set : {&tables, &classic}) {
        const std::vector<EncodedScript> together = encodePiecesWithReport(*set, script, ranges);
        ASSERT_EQ(together.size(), ranges.size());
        for (std::size_t k = 0; k < ranges.size(); ++k) {
            SCOPED_TRACE(k);
            const FilePosition start = toPosition(static_cast<FileOffset>(ranges[k].offset));
            // The encoder for one range takes its last position inclusive. For an empty piece that
            // would lie before the start, so the expected result is a default one.
            const EncodedScript alone =
                ranges[k].count == 0
                    ? EncodedScript{}
                    : encodeScriptWithReport(*set, source, start,
                                             start + static_cast<FilePosition>(ranges[k].count) - 1);
            // The bytes alone would not be enough: the counts, the first character without a code,
            // its line and the end marks all feed the messages to the user.
            EXPECT_EQ(together[k].bytes, alone.bytes);
            EXPECT_EQ(together[k].withoutCode, alone.withoutCode);
            EXPECT_EQ(together[k].firstWithoutCode, alone.firstWithoutCode);
            EXPECT_EQ(together[k].firstLine, alone.firstLine);
            EXPECT_EQ(together[k].endMarks, alone.endMarks);
        }
    }
}

} // namespace

namespace {

// A string that begins inside another is a string of its own; a LoROM
// string never straddles the end of a bank, however the space runs.
TEST(PointerScripts, StringsInsideOthersAndBankEnds) {
    TempDir dir;
    writeFile(dir.file("t.tbl"), asciiTableText() + "/FF\r\n");
    // A copier header: banks of 8000h begin at 200h + k * 8000h.
    std::vector<std::uint8_t> rom(0x10200, 0xEE);
    // One string is placed at 300h, and the second pointer will enter it at its third letter.
    const std::string ciao = "Ciao";
    std::copy(ciao.begin(), ciao.end(), rom.begin() + 0x300);
    rom[0x304] = 0xFF;
    // #0 -> 0300h "Ciao", #1 -> 0302h "ao": bank 0, address 8100h and 8102h.
    rom[0x10] = 0x00, rom[0x11] = 0x81, rom[0x12] = 0x80;
    // Bank 80h counts as bank 0, and address 8102h is 102h into it; with the header of 200h that
    // is file offset 302h.
    rom[0x13] = 0x02, rom[0x14] = 0x81, rom[0x15] = 0x80;
    writeFile(dir.file("s.smc"), rom);
    // The space runs across the end of bank 0 at 8200h: 16 bytes on one side and 16 on the other.
    writeFile(dir.file("s.smc.toml"), "[puntatori.t]\ninizio = 0x10\nvoci = 2\nformato = \"lorom24\"\n"
                                      "spazio = [[0x81F0, 0x820F]]\n");
    CommandResult run = quibexr({"estrai", "s.smc", "t.tbl", "--puntatori", "t"});
    ASSERT_EQ(run.status, 0) << run.err;
    // "ao" is given in full under its own mark and not merged with "Ciao", since pointers are
    // joined only when they lead to the same offset.
    EXPECT_EQ(run.out, "<#0>\r\nCiao<END>\r\n<#1>\r\nao<END>\r\n");

    // 20 bytes fit neither 81F0h-81FFh nor 8200h-820Fh.
    writeFile(dir.file("a.txt"), "<#0>\r\n" + std::string(19, 'x') + "<END>\r\n<#1>\r\nb<END>\r\n");
    run = quibexr({"inserisci", "s.smc", "t.tbl", "--puntatori", "t", "a.txt", "-o", "n.smc"});
    EXPECT_EQ(run.status, 1);
    // The two figures differ because of the bank's end: 32 bytes are free in all, but no string
    // can have more than 16 of them in one piece.
    EXPECT_EQ(run.err, "quibexr inserisci: Non c'e' posto per il testo del puntatore #0 (riga 2, 20 "
                       "byte): nello spazio che raggiunge restano 32 byte, in pezzi di al piu' 16.\n");
    // 12 and 14 bytes: the first before the bank's end, the second after it.
    writeFile(dir.file("a.txt"), "<#0>\r\n" + std::string(11, 'x') + "<END>\r\n<#1>\r\n" +
                                     std::string(13, 'y') + "<END>\r\n");
    // The first text takes 81F0h-81FBh and leaves 4 bytes in bank 0. The second needs 14, so it
    // starts at 8200h and those 4 stay unused.
    run = quibexr({"inserisci", "s.smc", "t.tbl", "--puntatori", "t", "a.txt", "-o", "n.smc"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::uint8_t> changed = readBytes(dir.file("n.smc"));
    // File 81F0h is image offset 7FF0h: bank 0, address FFF0h; file 8200h
    // is bank 1, address 8000h. Bank bit 7 stays as it was read.
    EXPECT_EQ(std::vector<std::uint8_t>(changed.begin() + 0x10, changed.begin() + 0x16),
              (std::vector<std::uint8_t>{0xF0, 0xFF, 0x80, 0x00, 0x80, 0x81}));
}

// A string runs to its end code as extraction reads it: a control code's
// argument and a pair's second byte that have the end code's value do not
// cut it short, in the listing, the script and the round trip.
TEST(PointerScripts, AStringEndsWhereExtractionEndsIt) {
    TempDir dir;
    // 81FF is a code of two bytes, and F0 takes one byte as its argument.
    writeFile(dir.file("t.tbl"), asciiTableText() + "81FF=ä\r\n$F0=1\r\n/FF\r\n");
    std::vector<std::uint8_t> rom(0x200, 0xEE);
    // FFh occurs three times: as the argument of F0, as the second byte of 81FF, and as the real
    // end code in the last place. A search for the first FFh would stop after four bytes.
    const std::uint8_t text[] = {'C', 'i', 0xF0, 0xFF, 0x81, 0xFF, 'a', 0xFF};
    std::copy(std::begin(text), std::end(text), rom.begin() + 0x100);
    rom[0x10] = 0x00, rom[0x11] = 0x01;
    writeFile(dir.file("g.bin"), rom);
    writeFile(dir.file("g.bin.toml"), "[puntatori.t]\ninizio = 0x10\nvoci = 1\nformato = \"lin16le\"\n"
                                      "spazio = [[0x180, 0x1BF]]\n");
    // Plain extraction over the exact range, 100h to 107h with both ends, gives the reference.
    // Through the pointer only the mark line is added.
    const CommandResult plain = quibexr({"estrai", "g.bin", "t.tbl", "--da", "100h", "--a", "107h"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const CommandResult run = quibexr({"estrai", "g.bin", "t.tbl", "--puntatori", "t", "-o", "s.txt"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(dir.file("s.txt")), "<#0>\r\n" + plain.out);

    // The script must encode to the same eight bytes even with the compact encoding, which is free
    // to choose among codes.
    const CommandResult back =
        quibexr({"inserisci", "g.bin", "t.tbl", "--puntatori", "t", "s.txt", "-o", "n.bin", "--compatto"});
    ASSERT_EQ(back.status, 0) << back.err;
    const std::vector<std::uint8_t> changed = readBytes(dir.file("n.bin"));
    const std::size_t at = word(changed, 0x10);
    // Shows that the pointer now leads into the declared space and not to the old string at 100h,
    // whose bytes would pass the next check without any insertion.
    ASSERT_GE(at, 0x180u);
    EXPECT_EQ(std::vector<std::uint8_t>(changed.begin() + at, changed.begin() + at + 8),
              std::vector<std::uint8_t>(std::begin(text), std::end(text)));
}

TEST(PointerScripts, HandEditedScriptsGiveTheBytesOfTheCleanOne) {
    TempDir dir;
    if (!makePointerRom(dir)) GTEST_SKIP() << "python3 is not installed";
    const std::string clean = "<#0,2>\r\nCiao a te<END>\r\n<#1>\r\nAddio<END>\r\n<#3>\r\nFine<END>\r\n";
    writeFile(dir.file("d.txt"), clean);
    CommandResult run =
        quibexr({"inserisci", "p.gb", "demo.tbl", "--puntatori", "dialoghi", "d.txt", "-o", "clean.gb"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::uint8_t> wanted = readBytes(dir.file("clean.gb"));
    // The variants differ in line ends, in order or in a leading mark, never in the texts. With
    // the pieces re-ordered the ROM must still be identical, so the places given to the strings
    // cannot depend on their order in the script.
    const std::string variants[] = {
        replaced(clean, "\r\n", "\n"),                                   // LF alone
        replaced(clean, "\r\n", "\r"),                                   // CR alone
        clean.substr(0, clean.size() - 2),                                // no last line end
        "<#3>\nFine<END>\n<#1>\nAddio<END>\n<#0,2>\nCiao a te<END>\n",     // pieces re-ordered
        "<#2,0>\r\nCiao a te<END>\r\n<#1>\r\nAddio<END>\r\n<#3>\r\nFine<END>\r\n", // indexes re-ordered
        "\xEF\xBB\xBF" + clean,                                            // a UTF-8 byte-order mark
    };
    for (const std::string& v : variants) {
        SCOPED_TRACE(v);
        writeFile(dir.file("d.txt"), v);
        run = quibexr({"inserisci", "p.gb", "demo.tbl", "--puntatori", "dialoghi", "d.txt", "-o", "n.gb"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(readBytes(dir.file("n.gb")), wanted);
        // Removed, so that the next variant is compared with its own output and not with a file
        // left from this one.
        fs::remove(dir.file("n.gb"));
    }
}

TEST(PointerScripts, NoStringGoesWhereItsPointerWouldReadAsNull) {
    TempDir dir;
    writeFile(dir.file("t.tbl"), asciiTableText() + "/FF\r\n");
    // Values count from 8000h, 0 is "no string"; the free space begins at
    // 8000h, where a pointer of value 0 would go.
    std::vector<std::uint8_t> rom(0x10000, 0xEE);
    const std::string ciao = "Ciao";
    std::copy(ciao.begin(), ciao.end(), rom.begin() + 0x9000);
    rom[0x9004] = 0xFF;
    // The value 1000h, low byte first, plus the base 8000h.
    rom[0x100] = 0x00, rom[0x101] = 0x10; // #0 -> 9000h
    rom[0x102] = 0x00, rom[0x103] = 0x00; // #1 null
    writeFile(dir.file("n.bin"), rom);
    writeFile(dir.file("n.bin.toml"), "[puntatori.t]\ninizio = 0x100\nvoci = 2\nformato = \"lin16le\"\n"
                                      "base = 0x8000\nnullo = 0\nspazio = [[0x8000, 0x80FF]]\n");
    // Only #0 has a text: #1 is null and must not be named in the script.
    writeFile(dir.file("a.txt"), "<#0>\r\nCiao a te<END>\r\n");
    CommandResult run = quibexr({"inserisci", "n.bin", "t.tbl", "--puntatori", "t", "a.txt"});
    ASSERT_EQ(run.status, 0) << run.err;
    run = quibexr({"estrai", "n.bin", "t.tbl", "--puntatori", "t"});
    ASSERT_EQ(run.status, 0) << run.err;
    // #1 stays out of the script, so it is still null after the insertion.
    EXPECT_EQ(run.out, "<#0>\r\nCiao a te<END>\r\n");
    const std::vector<std::uint8_t> changed = readBytes(dir.file("n.bin"));
    // A string at 8000h would get the value 0 and be lost as "no string", although the space
    // begins there. Its place must therefore be a later byte of the space.
    EXPECT_NE(word(changed, 0x100), 0);
}

} // namespace

// ---- the editor's D and I through a pointer table -------------------------------------

namespace {

// A ROM of 400h bytes with one pointer and one string, filled with EEh. The tests build it again
// to compare it with the working copy, so it must give the same bytes on every call.
Bytes editorRom() {
    Bytes rom(0x400, 0xEE);
    rom[0x10] = 0x00, rom[0x11] = 0x01; // #0 -> 100h "Ciao"
    const std::string ciao = "Ciao";
    std::copy(ciao.begin(), ciao.end(), rom.begin() + 0x100);
    rom[0x104] = 0xFF;
    return rom;
}

// Rows 22 and 23 as one text: a long message runs on into the row below.
std::string messageRows(const Screen& screen) {
    std::string first = rowText(screen, 22);
    // Padded to the full 80 columns, so that the text of the next row continues where it does on
    // the screen and blanks at the row's end are not lost.
    first.resize(80, ' ');
    return first + rowText(screen, 23);
}

// The space has just 16 bytes, so that a text of 21 fails and one of 6 leaves 10. The script is
// named in the project, and the insertions below run without typing a file name.
constexpr const char* editorProject = "[puntatori.t]\ninizio = 0x10\nvoci = 1\n"
                                      "formato = \"lin16le\"\nspazio = [[0x200, 0x20F]]\n"
                                      "script = \"s.txt\"\n";

TEST(PointerEditor, ATextWithoutAPlaceIsSaidUnderThePageAndNothingIsWritten) {
    Session s;
    s.rom(editorRom())
        .table(asciiTableText() + "/FF\r\n")
        .file("game.gb.toml", editorProject)
        .file("s.txt", "<#0>\r\n" + std::string(20, 'a') + "<END>\r\n")
        .keys({"i", k::down, k::enter, "z"})
        .run();
    // The screen just before the fourth key, "z", that is, after the insertion has been refused.
    EXPECT_EQ(messageRows(s.before(3)).rfind(
                  "Non c'e' posto per il testo del puntatore #0 (riga 2, 21 byte): nello spazio "
                  "che raggiunge restano 16 byte, in pezzi di al piu' 16.",
                  0),
              0u)
        << messageRows(s.before(3));
    // A refused insertion must not leave an undo step either: "z" finds nothing to take back.
    EXPECT_EQ(rowText(s.screen(), 22).substr(0, 20), "Niente da annullare.");
    EXPECT_EQ(s.workingCopy(), editorRom());
}

TEST(PointerEditor, ACharacterWithoutACodeAsksFirst) {
    // The same steps with both answers, no and yes, each in a session of its own so that the first
    // cannot affect the second.
    for (const char* answer : {"n", "s"}) {
        SCOPED_TRACE(answer);
        Session s;
        s.rom(editorRom())
            .table(asciiTableText() + "/FF\r\n")
            .file("game.gb.toml", editorProject)
            .file("s.txt", "<#0>\r\nCi#ao<END>\r\n")
            .keys({"i", k::down, k::enter, answer})
            .run();
        EXPECT_EQ(rowText(s.before(3), 23).substr(0, 24), "Inserire comunque? (S/N)");
        if (std::string(answer) == "n") {
            EXPECT_EQ(s.workingCopy(), editorRom());
        } else {
            // The pointer becomes 0200h, the start of the space. The old "Ciao" at 100h stays in
            // the expected bytes, since only the pointer and the space are written.
            Bytes expected = editorRom();
            expected[0x10] = 0x00, expected[0x11] = 0x02;
            // After a yes, the character without a code goes in as a blank, so the text keeps its
            // length: 5 bytes and the end code, which leaves 10 of 16.
            const std::string text = "Ci ao";
            std::copy(text.begin(), text.end(), expected.begin() + 0x200);
            expected[0x205] = 0xFF;
            EXPECT_EQ(s.workingCopy(), expected);
            EXPECT_EQ(rowText(s.screen(), 22).substr(0, 70),
                      "Inseriti 1 testo in 6 byte, 1 puntatore riscritto; restano liberi 10 b");
        }
    }
}

TEST(PointerEditor, ABadPointerRefusesTheExtractionAndAProjectWithErrorsIsSaid) {
    Bytes rom = editorRom();
    // Only the high byte changes, so the pointer reads 0900h in a file that ends at 3FFh.
    rom[0x11] = 0x09; // 900h, past the end
    Session s;
    s.rom(rom)
        .table(asciiTableText() + "/FF\r\n")
        .file("game.gb.toml", editorProject)
        .keys({"d", k::down, k::enter})
        .answer("out.txt")
        .run();
    EXPECT_EQ(messageRows(s.screen()).rfind("Il puntatore #0 (a 0x10, valore 0900) porta a 0x900, "
                                            "oltre la fine del file (0x400).",
                                            0),
              0u)
        << messageRows(s.screen());
    // A file name was given, yet the extraction is refused before the file is created.
    EXPECT_FALSE(fs::exists(s.path("out.txt")));

    Session broken;
    broken.rom(editorRom())
        .table(asciiTableText() + "/FF\r\n")
        .file("game.gb.toml", "[puntatori.t]\nvoci = 1\n")
        .keys({"d"})
        .run();
    // The session still runs: a faulty project is reported without keeping the user from the ROM.
    EXPECT_NE(broken.result().out.find("game.gb.toml: 2 errori (quibexr puntatori game.gb)"),
              std::string::npos)
        << broken.result().out;
    // The menu offers no pointer table.
    EXPECT_EQ(rowText(broken.screen(), 3).find("Puntatori"), std::string::npos);
}

} // namespace
