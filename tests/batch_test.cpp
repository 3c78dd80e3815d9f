// batch_test.cpp: the batch commands through the program's entry (and, for
// the standard streams, the built binary): their command lines and exit
// statuses, byte equality with D, I and S in editor sessions on the same
// files, the checksums, and the progress line.
#include <gtest/gtest.h>

#include <sys/file.h>

#include <fstream>
#include <spawn.h>

#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <map>
#include <numeric>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "patches/patch.h"
#include "scripts/extraction.h"
#include "shell/batch_commands.h"
#include "shell/progress.h"
#include "support/reference_patches.h"
#include "support/scripted_backend.h"
#include "support/session.h"
#include "tables/table_loader.h"
#include "text/encoding.h"
#include "text/numbers.h"

using namespace quibex;
using namespace quibex::test;
namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// Result of one call of the program entry. The status starts at -1, which is none of the exit
// statuses the tests expect (0, 1, 2), so a run that left through an exception cannot pass for a
// finished one.
struct BatchRun {
    int status = -1;
    std::string out, err;
    // Set by two routes in batch(): the program asked for an editor backend, or InputExhausted
    // came out of runProgram. Tests of refusals check that it stays false, so a mistyped command
    // line that fell through to the editor would be noticed.
    bool editorOpened = false;
};

// Runs the program entry with `args` in the current folder.
BatchRun batch(const std::vector<std::string>& args, bool errIsTerminal = false) {
    // The streams are local, so a command's output is captured here and none of it mixes with the
    // test's own. The input is an empty stream: a command that read from it would meet the end at
    // once and not wait for a key.
    std::istringstream in;
    std::ostringstream out, err;
    BatchRun run;
    try {
        // The factory is called when the program wants a screen, so reaching it is the sign that
        // the words were taken as an editor command line. It captures run by reference, which
        // holds because the call ends before batch() returns.
        run.status = runProgram(args, ProgramIo{in, out, err, false, errIsTerminal}, [&run] {
            run.editorOpened = true;
            return std::make_unique<ScriptedBackend>();
        });
    } catch (const InputExhausted&) {
        // An editor that opens finds no scripted keys, and the exception that follows is swallowed
        // here. The test then sees editorOpened as true and status still -1, where an exception
        // let through would hide which command line was the cause.
        run.editorOpened = true;
    }
    // Copied after the try block on purpose: text written before an exception is kept too, and a
    // failing expectation can show it.
    run.out = out.str();
    run.err = err.str();
    return run;
}

// The expected usage texts are spelled out here and not asked of the program, so a change of
// wording in the program shows up as a failing test. They carry no final line end: callers add
// "\n" or "\n\n" as the place requires.
std::string usageOf(std::string_view word) {
    static const std::map<std::string_view, std::string> usage = {
        {"estrai", "Sintassi: quibexr estrai ROM TABELLA [TABELLA2] (--voce N | --da OFF --a "
                   "OFF) [-o SCRIPT] [opzioni delle tabelle]\n"
                   "          quibexr estrai ROM TABELLA [TABELLA2] --puntatori NOME "
                   "[--progetto=FILE] [-o SCRIPT] [opzioni delle tabelle]"},
        {"inserisci", "Sintassi: quibexr inserisci ROM TABELLA [TABELLA2] (--voce N | SCRIPT "
                      "--a OFF) [-o NUOVA] [--forza] [opzioni delle tabelle]\n"
                      "          quibexr inserisci ROM TABELLA [TABELLA2] --puntatori NOME "
                      "[SCRIPT] [--progetto=FILE] [-o NUOVA] [opzioni delle tabelle]"},
        {"cerca", "Sintassi: quibexr cerca ROM TABELLA [TABELLA2] TESTO [--hex] [--16] [--da "
                  "OFF] [--tutti] [opzioni delle tabelle]"},
        {"relativa", "Sintassi: quibexr relativa ROM PAROLA [--16 | --16be] [--uguali] "
                     "[--kana=gojuon|unicode] [--da OFF] [--scrivi TABELLA [--scelta K]]"},
        {"gcs", "Sintassi: quibexr gcs ROM [--correggi]"},
        {"patch", "Sintassi: quibexr patch crea ORIGINALE MODIFICATA PATCH [--ips32]\n"
                  "                        [--metadati FILE]\n"
                  "          quibexr patch applica PATCH ORIGINALE USCITA [--crc32=HHHHHHHH]\n"
                  "                        [--lunghezza=N] [--forza]\n"
                  "          quibexr patch info PATCH"},
        {"tabella", "Sintassi: quibexr tabella TABELLA [TABELLA2] [--verifica ROM] [opzioni "
                    "delle tabelle]"},
        {"verifica", "Sintassi: quibexr verifica ROM TABELLA [TABELLA2] (--voce N | --da OFF "
                     "--a OFF |\n                        --puntatori NOME [--progetto=FILE]) "
                     "[--esatto]\n                        [opzioni delle tabelle]"},
        {"puntatori", "Sintassi: quibexr puntatori ROM [NOME] [--progetto=FILE] [--tutti]"},
    };
    // at() throws std::out_of_range for a word without an entry, so a test that names a command
    // missing from this table fails loudly and does not compare against an empty text.
    return usage.at(word);
}

// The number of entries of the current folder.
std::ptrdiff_t filesHere() {
    // Counts files, hidden ones and folders alike, without going into subfolders; "." and ".." are
    // not reported by the iterator. Tests compare the number with the files they made themselves,
    // so a temporary file left behind by a command raises it and is caught.
    return std::distance(fs::directory_iterator("."), fs::directory_iterator{});
}

// The mask 07777 drops the file type bits and keeps the permission bits with setuid, setgid and
// sticky. The structure starts at zero, so when stat fails the result is 0, which differs from the
// modes the tests expect, such as 0604 and 0640.
mode_t modeOf(const std::string& name) {
    struct stat st {};
    ::stat(name.c_str(), &st);
    return st.st_mode & 07777;
}

// A replacement through a new file gives the name another inode. An equal number before and after
// therefore shows that the name was not replaced; a change written in place would not show here,
// and is left to the byte comparisons.
ino_t inodeOf(const std::string& name) {
    struct stat st {};
    ::stat(name.c_str(), &st);
    return st.st_ino;
}

// ---- script material ------------------------------------------------------

// A table with what scripts are made of: line break, end code, tiles, an
// accented and a Cyrillic text in UTF-8, a pair, a control code.
std::string scriptTable(std::initializer_list<std::string_view> lists = {}) {
    // 81 is an entry by itself and also the first byte of the pair 8140, so how a byte 81 reads
    // depends on the one after it. scriptRom has both situations: 81 82 and 81 40.
    std::string table = asciiTableText() + tableText({"*0A", "/00", "80=th", "81=\xC3\xA8",
                                                      "82=\xD0\x96", "8140=XY", "$F5=1"});
    // The caller's lines go last, each closed with CR LF. Their order matters: --voce counts the
    // list entries from 1 in the order they stand here, so "[1-17]Primo" given first is --voce 1.
    for (auto line : lists) {
        table += line;
        table += "\r\n";
    }
    return table;
}

// 1000 bytes: strings with every kind of byte, then a count.
Bytes scriptRom() {
    // The layout, which the ranges in the tests depend on: "Hello" at 0-4, the line break at 5, 80
    // at 6, 81 82 at 7-8, the pair 81 40 at 9-10, an end code at 11, F5 07 99 at 12-14, an end
    // code at 15, "Second line" at 16-26, a line break at 27, "third" at 28-32 and its end code at
    // 33.
    Bytes rom;
    auto add = [&rom](std::string_view s) {
        for (char c : s)
            rom.push_back(static_cast<std::uint8_t>(c));
    };
    add("Hello");
    for (int b : {0x0A, 0x80, 0x81, 0x82, 0x81, 0x40, 0x00, 0xF5, 0x07, 0x99, 0x00})
        rom.push_back(static_cast<std::uint8_t>(b));
    add("Second line");
    rom.push_back(0x0A);
    add("third");
    rom.push_back(0x00);
    // The filler starts at offset 34 and gives each byte its offset times 7, modulo 256: offset 34
    // holds 238 = EEh, offset 999 holds 6993 mod 256 = 51h. Neighbouring bytes differ, so text
    // written one place off does not go unnoticed.
    while (rom.size() < 1000)
        rom.push_back(static_cast<std::uint8_t>(rom.size() * 7 & 0xFF));
    return rom;
}

// The keys that make D (or I) act on offset `offset`: J to it, the cursor
// then on its byte.
Keys jumpTo(std::int64_t offset) {
    // The offset is typed in decimal, whatever notation the matching batch command uses:
    // jumpTo(30) stands beside --a 1Eh.
    return Keys{"j", k::enter} + text(std::to_string(offset)) + Keys{k::enter};
}

} // namespace

// ---- the command line -----------------------------------------------------

TEST(BatchCommandLine, WrongCommandLinesPrintTheUsageAndExitTwo) {
    // Two input files exist from the start, and the count at the end must still be two. Several
    // cases name outputs such as out.gb, t.tbl or p.ips, so a command that opened its output
    // before it had checked its arguments would leave a third file.
    TempDir dir;
    writeFile("game.gb", countingRom(1000));
    writeFile("game.tbl", asciiTableText());
    struct Case {
        std::vector<std::string> args;
        // Holds the beginning of the message and not always its whole: the comparison below is on
        // a prefix. Cases that share a long hint, like the one on how to write an offset, spell it
        // out once and stop earlier in the others.
        std::string message;
    };
    const std::string rom = "game.gb", tbl = "game.tbl";
    // Points that the cases fix: "-1" after --da is taken as its value and refused as an offset,
    // not as an unknown option; --voce counts from 1, so 0 is refused; offsets are echoed in
    // hexadecimal, so --da 20 and --a 10 come back as 0x14 and 0xA. The file "f" does not exist,
    // yet the status is 2 and not 1, which proves that the word is judged before the file is
    // opened.
    const Case cases[] = {
        {{"estrai"}, "Mancano argomenti: servono la ROM e la tabella."},
        {{"estrai", rom, tbl}, "Serve --voce N, oppure --da e --a."},
        {{"estrai", rom, tbl, "--voce", "1", "--da", "0", "--a", "3"},
         "--voce non va insieme a --da e --a."},
        {{"estrai", rom, tbl, "--da", "0"}, "--da e --a vanno date insieme."},
        {{"estrai", rom, tbl, "--da", "12G", "--a", "20"},
         "Posizione non valida per --da: \"12G\" (esadecimale con \"h\" finale o \"0x\" "
         "iniziale, decimale altrimenti)."},
        {{"estrai", rom, tbl, "--da", "-1", "--a", "20"}, "Posizione non valida per --da: \"-1\""},
        {{"estrai", rom, tbl, "--da", "0x", "--a", "20"}, "Posizione non valida per --da: \"0x\""},
        {{"estrai", rom, tbl, "--da", "20", "--a", "10"},
         "La fine (--a 0xA) viene prima dell'inizio (--da 0x14)."},
        {{"estrai", rom, tbl, "--voce", "0"}, "Numero non valido per --voce: \"0\""},
        {{"estrai", rom, tbl, "--voce"}, "L'opzione --voce vuole un valore."},
        {{"estrai", rom, tbl, "--voce", "1", "--voce", "2"},
         "L'opzione --voce e' data piu' di una volta."},
        {{"estrai", rom, tbl, "--voce", "1", "--bogus"}, "Opzione sconosciuta: --bogus"},
        {{"estrai", rom, tbl, tbl, tbl, "--voce", "1"}, "Argomento in piu': \"game.tbl\"."},
        {{"estrai", rom, "", "--voce", "1"}, "Un nome di file e' vuoto."},
        {{"inserisci", rom, tbl, "--a", "0"},
         "Mancano argomenti: servono la ROM, la tabella e lo script."},
        {{"inserisci", rom, tbl, "s.txt", "--voce", "1", "--a", "0"},
         "--voce non va insieme a SCRIPT e --a."},
        {{"inserisci", rom, tbl, "s.txt", "--da", "0"}, "Opzione sconosciuta: --da"},
        {{"cerca", rom, tbl}, "Mancano argomenti: servono la ROM, la tabella e il testo."},
        {{"cerca", rom, tbl, "8A8", "--hex"}, "Byte esadecimali non validi: \"8A8\""},
        {{"cerca", rom, tbl, "8A 8G", "--hex"}, "Byte esadecimali non validi: \"8A 8G\""},
        {{"cerca", rom, tbl, "Hi", "--codifica=latin1"},
         "Codifica sconosciuta: \"latin1\" (cp437, utf-8 o shift-jis)."},
        {{"cerca", rom, tbl, "Hi", "--formato=nuovo"},
         "Formato sconosciuto: \"nuovo\" (classico o moderno)."},
        {{"cerca", rom, tbl, "Hi", "--seconda"}, "--seconda vuole una seconda tabella (TABELLA2)."},
        {{"cerca", rom, tbl, "Hi", "--tutti=x"}, "L'opzione --tutti non vuole un valore."},
        {{"relativa", rom}, "Mancano argomenti: servono la ROM e la parola."},
        {{"relativa", rom, "ab", "--16", "--16be"}, "--16 e --16be non vanno insieme."},
        {{"relativa", rom, "ab", "--kana=romaji"},
         "Ordine dei kana sconosciuto: \"romaji\" (gojuon o unicode)."},
        {{"relativa", rom, "ab", "--scelta", "2"}, "--scelta vale solo con --scrivi TABELLA."},
        {{"relativa", rom, "ab", "--scrivi", "t.tbl", "--scelta", "0"},
         "Numero non valido per --scelta: \"0\""},
        {{"relativa", rom, "ab", "--da", "x"}, "Posizione non valida per --da: \"x\""},
        // The word refusals, before any file is opened.
        {{"relativa", "f", "a"}, "Servono almeno due lettere dello stesso gruppo."},
        {{"relativa", "f", "Ab"}, "Servono almeno due lettere dello stesso gruppo."},
        {{"relativa", "f", "abc", "--uguali"},
         "La parola non ha lettere ripetute: niente da confrontare."},
        {{"relativa", "f", "ab\xE9"}, "La parola non e' testo UTF-8 valido."},
        {{"gcs"}, "Mancano argomenti: servono la ROM."},
        {{"gcs", rom, rom}, "Argomento in piu': \"game.gb\"."},
        {{"patch", "unisci", "a", "b", "c"},
         "Azione sconosciuta: \"unisci\" (crea, applica o info)."},
        {{"patch", "crea", "a", "b"}, "Mancano argomenti: servono ORIGINALE, MODIFICATA e PATCH."},
        {{"patch", "applica", "p.ips", "a"},
         "Mancano argomenti: servono PATCH, ORIGINALE e USCITA."},
        {{"patch"}, "Mancano argomenti: servono crea, applica o info e i file."},
        {{"patch", "info"}, "Mancano argomenti: servono PATCH."},
        {{"patch", "info", "p.ips", "q.ips"}, "Argomento in piu': \"q.ips\"."},
        {{"patch", "crea", rom, rom, "p.ips", "q.ips"}, "Argomento in piu': \"q.ips\"."},
        {{"patch", "crea", rom, rom, "p.txt"},
         "Il nome della patch deve finire in .ips, .ips32 o .bps: \"p.txt\"."},
        {{"patch", "crea", rom, rom, "ips"},
         "Il nome della patch deve finire in .ips, .ips32 o .bps: \"ips\"."},
        {{"patch", "crea", rom, rom, "p.bps", "--ips32"},
         "Con --ips32 il nome della patch finisce in .ips o .ips32, non in .bps: \"p.bps\"."},
        {{"patch", "crea", rom, rom, "p.ips", "--metadati", "m.txt"},
         "--metadati vale solo per una patch .bps: una patch IPS non ha metadati."},
        {{"patch", "crea", rom, rom, "p.ips", "--forza"},
         "L'opzione --forza vale solo per patch applica."},
        {{"patch", "crea", rom, rom, "p.ips", "--crc32=12345678"},
         "L'opzione --crc32 vale solo per patch applica."},
        {{"patch", "applica", "p.ips", rom, "out.gb", "--ips32"},
         "L'opzione --ips32 vale solo per patch crea."},
        {{"patch", "info", "p.ips", "--lunghezza=5"},
         "L'opzione --lunghezza vale solo per patch applica."},
        {{"patch", "applica", "p.ips", rom, "out.gb", "--crc32=1234ABC"},
         "CRC32 non valido per --crc32: \"1234ABC\" (otto cifre esadecimali, come 1234ABCD)."},
        {{"patch", "applica", "p.ips", rom, "out.gb", "--crc32=1234ABCG"},
         "CRC32 non valido per --crc32: \"1234ABCG\""},
        {{"patch", "applica", "p.ips", rom, "out.gb", "--lunghezza=12x"},
         "Lunghezza non valida per --lunghezza: \"12x\""},
        {{"patch", "applica", "p.ips", rom, "out.gb", "--unisci"}, "Opzione sconosciuta: --unisci"},
        {{"tabella"}, "Mancano argomenti: servono la tabella."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const BatchRun run = batch(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_FALSE(run.editorOpened);
        EXPECT_EQ(run.out, "");
        // The first word of the case serves three times: as the command, as the name at the head
        // of the message and as the key of the usage text. A new case must therefore begin with a
        // word that usageOf knows.
        const std::string prefix = "quibexr " + c.args[0] + ": ";
        EXPECT_EQ(run.err.substr(0, prefix.size() + c.message.size()), prefix + c.message);
        const std::string usage = usageOf(c.args[0]) + "\n";
        // A fatal check, because the next line subtracts the two sizes. If the output were shorter
        // than the usage, the unsigned difference would wrap and substr would throw in place of a
        // readable failure.
        ASSERT_GE(run.err.size(), usage.size());
        EXPECT_EQ(run.err.substr(run.err.size() - usage.size()), usage);
    }
    // Nothing was written by any of them.
    EXPECT_EQ(readBytes("game.gb"), countingRom(1000));
    // The ROM and the table, and nothing else.
    EXPECT_EQ(filesHere(), 2);
}

TEST(BatchCommandLine, HelpExplainsEveryOptionAndVersionPrintsOneLine) {
    TempDir dir;
    struct Case {
        const char* word;
        std::vector<std::string> options;
    };
    const std::vector<std::string> tableOptions = {"--codifica", "--formato", "--compatto",
                                                   "--seconda"};
    // Takes the command's own options by value and appends the table options to that copy, so the
    // shared list stays as it is for the commands after it. Commands that read no table, such as
    // gcs and patch, are listed without it.
    auto with = [&](std::vector<std::string> own) {
        own.insert(own.end(), tableOptions.begin(), tableOptions.end());
        return own;
    };
    const Case cases[] = {
        {"estrai", with({"--voce", "--da", "--a", "-o", "--puntatori", "--progetto"})},
        {"inserisci", with({"--voce", "--a", "-o", "--forza", "--puntatori", "--progetto"})},
        {"cerca", with({"--hex", "--16", "--da", "--tutti"})},
        {"relativa", {"--16", "--16be", "--uguali", "--kana", "--da", "--scrivi", "--scelta"}},
        {"gcs", {"--correggi"}},
        {"patch",
         {"crea", "applica", "info", "--ips32", "--metadati", "--crc32", "--lunghezza", "--forza"}},
        {"tabella", tableOptions},
        {"puntatori", {"--progetto", "--tutti"}},
    };
    for (const Case& c : cases) {
        for (const char* help : {"--help", "-h"}) {
            SCOPED_TRACE(std::string(c.word) + " " + help);
            const BatchRun run = batch({c.word, help});
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.err, "");
            EXPECT_FALSE(run.editorOpened);
            // The help opens with the very text that a refusal prints, followed by an empty line;
            // the 2 counts those two line ends.
            EXPECT_EQ(run.out.substr(0, usageOf(c.word).size() + 2), usageOf(c.word) + "\n\n");
            // Each option starts a line of its own, followed by its value or text.
            for (const std::string& option : c.options) {
                // The space or the equals sign after the name is part of the search. Without it
                // the line of --16be would also satisfy a search for --16, and --a would be found
                // at the start of a longer name.
                EXPECT_TRUE(run.out.find("\n  " + option + " ") != std::string::npos ||
                            run.out.find("\n  " + option + "=") != std::string::npos)
                    << option;
            }
            EXPECT_NE(run.out.find("\nUscita: "), std::string::npos);
        }
    }
    const BatchRun version = batch({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "quibexr "s + QUIBEX_VERSION + "\n");
    // The function returns the line without its end, while the option --version prints it with
    // one. Both are compared with the same constant, so the two cannot drift apart.
    EXPECT_EQ(versionLine(), "quibexr "s + QUIBEX_VERSION);
}

TEST(BatchCommandLine, OnlyAFirstCommandWordIsACommand) {
    {
        SCOPED_TRACE("after --, a ROM named estrai");
        // The same word "estrai" appears in two places where it must be an ordinary file name:
        // after "--" and as a second argument. That the session ran out of keys proves that the
        // editor opened and was reading the keyboard.
        Session s;
        s.rom(countingRom(400), "estrai").commandLine({"--", "estrai", "game.tbl"}).run();
        EXPECT_TRUE(s.result().exhausted) << s.result().err;
        // The position line gives one number twice, in hexadecimal and in decimal: 97h is 151. It
        // is there only if the ROM was really loaded and drawn.
        EXPECT_EQ(positionLine(s.screen()), "97 ( 151 )");
    }
    {
        SCOPED_TRACE("after the ROM, a table named estrai");
        Session s;
        s.file("estrai", asciiTableText()).commandLine({"game.gb", "estrai"}).run();
        EXPECT_TRUE(s.result().exhausted) << s.result().err;
        EXPECT_EQ(positionLine(s.screen()), "97 ( 151 )");
    }
    EXPECT_FALSE(isBatchCommandWord("Estrai")); // names keep their case
    EXPECT_TRUE(isBatchCommandWord("estrai"));
}

// Words in square brackets and words with commas go through the entry unchanged. Nothing may
// expand them, split them at the comma or strip the brackets, whether they are texts, offsets or
// file names.
TEST(BatchCommandLine, EveryWordIsTakenAsItIs) {
    TempDir dir;
    // A modern table with labelled codes, and a comma that is a letter.
    writeFile("game.tbl", asciiTableText() + tableText({"2C=,", "*0A=[nl]", "/00=[end]"}));
    Bytes rom(600, 0x20);
    const Bytes pieces[] = {{'x', 0x0A}, {0x00, 0x2C, 0x00}, {'a', 0x2C, 'b'}};
    // The pieces are laid 40h apart: "x" with a line break at 40h, the end code, comma and end
    // code at 80h, "a,b" at C0h. The rest is 20h, so each search has one place to be found.
    std::size_t at = 0x40;
    for (const Bytes& piece : pieces) {
        std::copy(piece.begin(), piece.end(), rom.begin() + static_cast<std::ptrdiff_t>(at));
        at += 0x40;
    }
    writeFile("game.gb", rom);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    // The first three words are found as text by their table labels. The fourth case keeps the
    // brackets in the echoed offset and exits 2; the fifth is a missing file, so it exits 1 and
    // names the whole word, comma included.
    const Case cases[] = {
        {{"cerca", "game.gb", "game.tbl", "x[nl]"}, 0, "0x40\n", ""},
        {{"cerca", "game.gb", "game.tbl", "[end],[end]"}, 0, "0x80\n", ""},
        {{"cerca", "game.gb", "game.tbl", "a,b"}, 0, "0xC0\n", ""},
        {{"cerca", "game.gb", "game.tbl", "[nl]", "--da", "[0x10]"},
         2,
         "",
         "quibexr cerca: Posizione non valida per --da: \"[0x10]\" (esadecimale con \"h\" "
         "finale o \"0x\" iniziale, decimale altrimenti).\n" +
             usageOf("cerca") + "\n"},
        {{"gcs", "[game],[b]"},
         1,
         "",
         "quibexr gcs: Impossibile usare il file \"[game],[b]\": il file o la cartella non "
         "esiste.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const BatchRun run = batch(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
    // An output name with brackets and a comma names one file.
    const BatchRun written =
        batch({"estrai", "game.gb", "game.tbl", "--da", "0xC0", "--a", "0xC2", "-o", "[a],[b]"});
    EXPECT_EQ(written.status, 0) << written.err;
    // The byte after "a,b" in the ROM is 20h at C3h, not an end code. The [end] and the line end
    // in the script therefore come from the end of the range, not from a byte that was read.
    EXPECT_EQ(readFile("[a],[b]"), "a,b[end]\r\n");
}

// Refusing matters because a blank put in place of an unknown character would make the search look
// for a text the user never typed, and report either a false hit or a false "not found".
TEST(Cerca, ACharacterWithoutACodeIsRefusedNotSearchedAsABlank) {
    TempDir dir;
    writeFile("game.tbl", asciiTableText() + tableText({"/00"}));
    // The file is written in Shift-JIS, so the command needs --codifica=sjis to read it.
    // encodeUtf8Text returns an optional; it is dereferenced without a check because both
    // characters exist in that encoding.
    writeFile("kana.tbl", *encodeUtf8Text(TextEncoding::shiftJis, "A0=\u3042\r\n20= \r\n"));
    writeFile("game.gb", Bytes(600, 0x20));
    struct Case {
        std::vector<std::string> args;
        std::string character; // the one the refusal names
    };
    // In the second case <$41> is a byte mark and passes, and of the two letters after it the
    // first is the one named. The last two cases end in the same message for different causes, as
    // the comments beside them say.
    const Case cases[] = {
        {{"game.tbl", "Wo\u0436a"}, "\u0436"},
        {{"game.tbl", "<$41>\u00E9\u00E8"}, "\u00E9"},
        // Shift-JIS has no letter for it at all.
        {{"kana.tbl", "\u3042\u00E9", "--codifica=sjis"}, "\u00E9"},
        // It has one, but the table has no entry with it.
        {{"kana.tbl", "\u3042 \u3044", "--codifica=sjis"}, "\u3044"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> args = {"cerca", "game.gb"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const BatchRun run = batch(args);
        // Status 2, the one for a wrong command line, and not the 1 that a search without hits
        // gives: a caller can tell "cannot be searched" from "is not there".
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "quibexr cerca: Nessun codice per \u00AB" + c.character +
                               "\u00BB nella tabella.\n");
    }
}

// A character whose only code is a pair (or a long entry) is looked for by
// that code through a classic table too, as S finds it when it is typed;
// a character with a one-byte entry keeps it.
TEST(Cerca, ACharacterWhoseOnlyCodeIsAPairIsSearchedByThePair) {
    // The three tables share one ROM, each with a sequence of its own: kana at 10h, kanji at 20h,
    // letters at 30h. The filler FF is the end code of the first two tables.
    TempDir dir;
    writeFile("kana.tbl", "04=\u304B\r\n0521=\u304C\r\n06=\u307F\r\n20=\u3000\r\n/FF\r\n");
    writeFile("kanji.tbl", *encodeUtf8Text(TextEncoding::shiftJis,
                                           "30=\u306E\r\n889F=\u4E9C\r\n8940=\u5370\r\n/FF\r\n"));
    writeFile("both.tbl", "41=a\r\n8141=a\r\n8142=\u00E8\r\n/00\r\n");
    Bytes rom(64, 0xFF);
    const Bytes kana = {0x04, 0x05, 0x21, 0x06}, kanji = {0x88, 0x9F, 0x30, 0x89, 0x40},
                letters = {0x81, 0x41, 0x41, 0x81, 0x42};
    std::copy(kana.begin(), kana.end(), rom.begin() + 0x10);
    std::copy(kanji.begin(), kanji.end(), rom.begin() + 0x20);
    std::copy(letters.begin(), letters.end(), rom.begin() + 0x30);
    // A second copy of the pair 05 21, away from the first at 11h, so that --tutti has two lines
    // to give.
    rom[0x3A] = 0x05, rom[0x3B] = 0x21;
    writeFile("game.gb", rom);
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // In the last case "a" has the code 41 and also 8141. At 30h the ROM holds 81 41 41 81 42, and
    // the search for 41 81 42 matches at 32h. Had the pair been chosen for "a", the search would
    // be for 81 41 81 42, which the ROM does not contain.
    const Case cases[] = {
        {{"kana.tbl", "\u304B\u304C\u307F"}, "0x10\n"},
        {{"kana.tbl", "\u304C", "--tutti"}, "0x11\n0x3A\n"},
        {{"kanji.tbl", "\u4E9C\u306E\u5370", "--codifica=sjis"}, "0x20\n"},
        // "a" has a byte of its own: the pair 8141 is not what is looked for.
        {{"both.tbl", "a\u00E8", "--tutti"}, "0x32\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> args = {"cerca", "game.gb"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const BatchRun run = batch(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
    }
}

// ---- estrai ----------------------------------------------------------------

TEST(Estrai, WritesWhatDWritesForListEntriesAndMarkedRanges) {
    // Each case does one extraction twice: in an editor session, driven by keys, and through the
    // command with the matching options. The editor's file is the reference, so the test needs no
    // script text of its own.
    struct Case {
        const char* name;
        Keys keys; // D in the editor, up to the output file's name
        std::vector<std::string> options;
    };
    using k::down, k::enter;
    // The first line of the editor's menu is the extraction by hand, chosen with Enter alone; each
    // press of Down before it moves on by one list entry. By hand, the key D is pressed once at
    // the start of the range and once at its end.
    const Keys manual = {"d", enter};
    // The offsets are written in each accepted notation: 40 in decimal, 1Eh for 30, 0x5 and 0XA
    // for 5 and 10. Both ends belong to the range, hence --a 999 for the last of 1000 bytes, and
    // the third list entry reaches to 2000, beyond the file.
    const Case cases[] = {
        {"the first list entry", {"d", down, enter}, {"--voce", "1"}},
        {"the second list entry", {"d", down, down, enter}, {"--voce", "2"}},
        {"a range entry past the end", {"d", down, down, down, enter}, {"--voce", "3"}},
        {"a marked range", jumpTo(0) + manual + jumpTo(40) + Keys{"d"}, {"--da", "0", "--a", "40"}},
        {"a range starting inside a string, hex with h",
         jumpTo(3) + manual + jumpTo(30) + Keys{"d"},
         {"--da", "3h", "--a", "1Eh"}},
        {"a range ending on a pair's first byte, hex with 0x",
         jumpTo(5) + manual + jumpTo(10) + Keys{"d"},
         {"--da", "0x5", "--a", "0XA"}},
        {"both presses on one byte",
         jumpTo(7) + manual + jumpTo(7) + Keys{"d"},
         {"--da", "7", "--a", "7"}},
        {"up to the last byte",
         jumpTo(900) + manual + jumpTo(999) + Keys{"d"},
         {"--da", "900", "--a", "999"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The session's folder becomes the current one, so the batch commands below find the same
        // game.gb and game.tbl by their bare names. The editor has to finish first, because its
        // output is what they are compared with.
        Session s;
        s.rom(scriptRom()).table(scriptTable({"[1-17]Primo", "[18-40]Secondo", "[990-2000]Coda"}));
        s.keys(c.keys).answer("d.txt").run();
        ASSERT_TRUE(fs::exists(s.path("d.txt")));
        const std::string fromD = s.text("d.txt");
        // Both presses on one byte write the string that begins there.
        EXPECT_FALSE(fromD.empty());

        std::vector<std::string> args = {"estrai", "game.gb", "game.tbl"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const BatchRun toStdout = batch(args);
        EXPECT_EQ(toStdout.status, 0) << toStdout.err;
        EXPECT_EQ(toStdout.err, "");
        EXPECT_EQ(toStdout.out, fromD);

        // The same arguments with an output file: the script must then be in the file alone, with
        // standard output empty, so the two ways cannot be mixed in a pipeline.
        args.insert(args.end(), {"-o", "b.txt"});
        const BatchRun toFile = batch(args);
        EXPECT_EQ(toFile.status, 0) << toFile.err;
        EXPECT_EQ(toFile.out, "");
        EXPECT_EQ(s.text("b.txt"), fromD);
        EXPECT_EQ(s.bytes("game.gb"), scriptRom());
    }
}

TEST(Estrai, TheSecondTableIsActiveWithSeconda) {
    Session s;
    // The second table gives 48, 65 and 0A other texts and has no entry for 6C. Its output can
    // then not be confused with that of the first table, where the same bytes read "Hello".
    s.rom(scriptRom()).table(scriptTable()).secondary(tableText({"48=h", "65=E", "0A=[n]"}));
    // Tab switches the session to the second table before the range is marked; --seconda is the
    // counterpart on the command line.
    s.keys(Keys{k::tab} + jumpTo(0) + Keys{"d", k::enter} + jumpTo(12) + Keys{"d"})
        .answer("d.txt")
        .run();
    const BatchRun run = batch(
        {"estrai", "game.gb", "game.tbl", "game2.tbl", "--seconda", "--da", "0", "--a", "12"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, s.text("d.txt"));
    // The second table's texts, not the first one's "Hello".
    EXPECT_EQ(run.out.substr(0, 12), "hE<$6C><$6C>");
}

TEST(Estrai, AnExistingScriptIsReplacedWholeWithItsPermissions) {
    TempDir dir;
    writeFile("game.gb", scriptRom());
    writeFile("game.tbl", scriptTable());
    // The old content is far longer than the new script. If the file were written over without
    // being cut or replaced, a tail of x would remain and the comparison below would fail.
    writeFile("out.txt", std::string(5000, 'x')); // longer than the new script
    ::chmod("out.txt", 0604);
    const BatchRun run = batch(
        {"estrai", "game.gb", "game.tbl", "--da", "0", "--a", "16", "-o", "out.txt", "--compatto"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(readFile("out.txt"),
              batch({"estrai", "game.gb", "game.tbl", "--da", "0", "--a", "16"}).out);
    // 0604 is an odd mode that a freshly created file would not get by default, so finding it
    // again proves that the mode was carried over from the old file.
    EXPECT_EQ(modeOf("out.txt"), 0604u);
    EXPECT_EQ(filesHere(), 3);
    // --compatto changes only insertion: the script is the same, and nothing is said.
    EXPECT_EQ(run.err, "");
}

TEST(Estrai, ErrorsNameTheFileAndTheReason) {
    TempDir dir;
    writeFile("game.gb", scriptRom());
    writeFile("game.tbl", scriptTable({"[1-17]Primo"}));
    fs::create_directory("folder");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string range[] = {"--da", "0", "--a", "10"};
    // Builds a command line from the words that differ. Most cases get the same harmless range, so
    // that the file is what fails; those that test a list entry or an offset pass false and bring
    // their own options.
    auto cmd = [&](std::vector<std::string> head, bool withRange = true) {
        head.insert(head.begin(), "estrai");
        if (withRange) head.insert(head.end(), std::begin(range), std::end(range));
        return head;
    };
    // The ROM has 1000 bytes, so 999 is the last valid offset and 1000 = 3E8h is refused for both
    // ends. "./game.tbl" is recognised as the table although it is spelled differently, so the
    // check does not rest on comparing names.
    const Case cases[] = {
        {cmd({"none.gb", "game.tbl"}),
         "Impossibile usare il file \"none.gb\": il file o la cartella non esiste."},
        {cmd({"game.gb", "none.tbl"}),
         "Impossibile usare il file \"none.tbl\": il file o la cartella non esiste."},
        {cmd({"game.gb", "game.tbl", "none.tbl"}),
         "Impossibile usare il file \"none.tbl\": il file o la cartella non esiste."},
        {cmd({"folder", "game.tbl"}), "Impossibile usare il file \"folder\": e' una cartella."},
        {cmd({"game.gb", "game.tbl", "--voce", "2"}, false),
         "Le tabelle non hanno la voce 2 nell'elenco di estrazione (ne hanno 1)."},
        {cmd({"game.gb", "game.tbl", "--da", "1000", "--a", "1000"}, false),
         "La posizione 0x3E8 (--da) e' oltre la fine di \"game.gb\" (1000 byte)."},
        {cmd({"game.gb", "game.tbl", "--da", "0", "--a", "3E8h"}, false),
         "La posizione 0x3E8 (--a) e' oltre la fine di \"game.gb\" (1000 byte)."},
        {cmd({"game.gb", "game.tbl", "-o", "game.gb"}),
         "Il file \"game.gb\" e' la ROM: scegliere un altro nome."},
        {cmd({"game.gb", "game.tbl", "-o", "./game.tbl"}),
         "Il file \"./game.tbl\" e' una delle tabelle: scegliere un altro nome."},
        {cmd({"game.gb", "game.tbl", "-o", "folder"}),
         "Impossibile usare il file \"folder\": e' una cartella."},
        {cmd({"game.gb", "game.tbl", "-o", "missing/out.txt"}),
         "Impossibile usare il file \"missing/out.txt\": il file o la cartella non esiste. Il file "
         "\"missing/out.txt\" non e' stato cambiato."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const BatchRun run = batch(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "quibexr estrai: " + c.err + "\n");
    }
    EXPECT_EQ(readBytes("game.gb"), scriptRom());
    EXPECT_EQ(readFile("game.tbl"), scriptTable({"[1-17]Primo"}));
    // The ROM, the table and the folder. No output and no temporary file came from the refused
    // commands.
    EXPECT_EQ(filesHere(), 3);
}

// A file to read or to replace that is a FIFO (or any file that is not a
// regular one) is refused by name, in the words of the editor, and left as
// it is.
TEST(BatchOutputs, AFileThatIsNoRegularFileIsRefusedAndLeftAlone) {
    TempDir dir;
    writeFile("game.gb", scriptRom());
    writeFile("game.tbl", scriptTable());
    writeFile("script.txt", "HI<END>\r\n");
    Bytes changed = scriptRom();
    // One bit of difference is enough for a patch with content, which the applica case below
    // needs.
    changed[3] ^= 1;
    writeFile("changed.gb", changed);
    ASSERT_EQ(batch({"patch", "crea", "game.gb", "changed.gb", "p.ips"}).status, 0);
    // Opening a FIFO in the ordinary way waits until somebody opens its other end. A command that
    // opened one of these before looking at what kind of file it is would hang the test here and
    // not fail it.
    ASSERT_EQ(::mkfifo("tubo.gb", 0644), 0);
    ASSERT_EQ(::mkfifo("tubo.ips", 0644), 0);
    const std::string refused =
        "Impossibile usare il file \"tubo.%\": non e' un file regolare. Il file \"tubo.%\" non "
        "e' stato cambiato.\n";
    // Puts the extension in both places of the sentence that are marked with a percent sign. The
    // loop ends because each pass removes one mark and the extensions used contain none.
    auto message = [&](const std::string& word, const std::string& extension) {
        std::string text = "quibexr " + word + ": " + refused;
        for (std::size_t at; (at = text.find('%')) != std::string::npos;)
            text.replace(at, 1, extension);
        return text;
    };
    // Four commands that would write to the FIFO and two that would read it. The first four say
    // that the file was not changed; the readers have a shorter sentence, without that remark.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"estrai", "game.gb", "game.tbl", "--da", "0", "--a", "10", "-o", "tubo.gb"},
         message("estrai", "gb")},
        {{"inserisci", "game.gb", "game.tbl", "script.txt", "--a", "0", "-o", "tubo.gb"},
         message("inserisci", "gb")},
        {{"patch", "crea", "game.gb", "changed.gb", "tubo.ips"}, message("patch", "ips")},
        {{"patch", "applica", "p.ips", "game.gb", "tubo.gb"}, message("patch", "gb")},
        {{"tabella", "tubo.gb"}, "quibexr tabella: Il file \"tubo.gb\" non e' un file regolare.\n"},
        {{"gcs", "tubo.gb"}, "quibexr gcs: Il file \"tubo.gb\" non e' un file regolare.\n"},
    };
    for (const auto& [args, err] : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const BatchRun run = batch(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, err);
    }
    // Being still a FIFO shows that no command replaced the name with a regular file, which is
    // what a write through a temporary file and a rename would have done.
    struct stat st {};
    for (const char* name : {"tubo.gb", "tubo.ips"}) {
        ASSERT_EQ(::stat(name, &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << name;
    }
    EXPECT_EQ(readBytes("game.gb"), scriptRom());
}

// ---- inserisci -------------------------------------------------------------

TEST(Inserisci, WritesWhatIWritesByEntryAndByScriptAndOffset) {
    // One script goes into the same ROM in four ways: the editor's key I, --voce, a script with
    // --a, and --voce without -o. The editor's result is the reference for the other three.
    struct Case {
        const char* name;
        std::int64_t offset;
        std::string script;
        bool tooLong; // longer than the space of its string: I asks, inserisci needs --forza
    };
    // The last two cases make the file grow. "HELLO WORLD<END>" is 12 bytes and starts at 995, so
    // it ends at 1007, past the 1000 bytes of the ROM. Offset 1000 is the length itself: the text
    // is appended there.
    const Case cases[] = {
        {"a hand-edited script: LF lines, no last line end", 0x10, "Hi there\nSecond<END>\nA",
         false},
        {"marks, labels and pair mode", 0,
         "<$F5><$03>A<L0000FF>B<DON>\r\nthXYHe<DOF>\r\nth<END>\r\n", true},
        {"accents and Cyrillic", 0x40, "Perch\xC3\xA8 \xD0\x96 \xC3\xA8<END>\r\n", false},
        {"running past the end", 995, "HELLO WORLD<END>\r\n", false},
        {"right at the end", 1000, "MORE", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A list entry of the table names both the offset and the script file, so --voce 1 needs
        // neither a script nor --a.
        const std::string entry = "{" + std::to_string(c.offset) + "-in.txt}Testo";
        Session s;
        // The editor writes into game.gb itself. The untouched copies orig.gb and inplace.gb are
        // made from the same bytes for the commands, which must start from where the editor
        // started.
        s.rom(scriptRom()).table(scriptTable({entry})).file("in.txt", c.script);
        writeFile(s.path("orig.gb"), scriptRom());
        writeFile(s.path("inplace.gb"), scriptRom());
        ::chmod(s.path("inplace.gb").c_str(), 0640);
        s.keys({"i", k::down, k::enter});
        // The extra key answers the editor's question about a text that is too long. In the other
        // cases no question comes, and the key would be taken as a command.
        if (c.tooLong) s.key("s"); // "Inserire comunque? (S/N)"
        s.key("q").run();
        ASSERT_EQ(s.result().status, 0) << s.result().err;
        const Bytes fromI = s.bytes("game.gb");
        // Guards the comparisons below: if the editor had inserted nothing, a command that did
        // nothing would be equal to it.
        ASSERT_NE(fromI, scriptRom());

        std::vector<std::string> force;
        if (c.tooLong) {
            // Refused without --forza, and nothing written.
            const BatchRun refused =
                batch({"inserisci", "orig.gb", "game.tbl", "--voce", "1", "-o", "refused.gb"});
            // The counterpart of the editor's question: a command cannot ask, so it refuses, and
            // --forza gives the answer in advance. The refused copy must not exist at all.
            EXPECT_EQ(refused.status, 1);
            EXPECT_NE(refused.err.find("Il testo occupa"), std::string::npos) << refused.err;
            EXPECT_FALSE(fs::exists(s.path("refused.gb")));
            force = {"--forza"};
        }
        // Adds --forza in the cases that need it and nothing in the others, so the short scripts
        // prove that they pass without it.
        auto with = [&force](std::vector<std::string> args) {
            args.insert(args.end(), force.begin(), force.end());
            return args;
        };
        const BatchRun byEntry =
            batch(with({"inserisci", "orig.gb", "game.tbl", "--voce", "1", "-o", "entry.gb"}));
        EXPECT_EQ(byEntry.status, 0) << byEntry.err;
        EXPECT_EQ(byEntry.out, "");
        EXPECT_TRUE(byEntry.err.starts_with("Inseriti ")) << byEntry.err;
        EXPECT_EQ(s.bytes("entry.gb"), fromI);

        // The offset is given in hexadecimal here and in decimal inside the table entry; both must
        // lead to the same bytes.
        const BatchRun byOffset = batch(with({"inserisci", "orig.gb", "game.tbl", "in.txt", "--a",
                                              "0x" + hexText(c.offset), "-o", "offset.gb"}));
        EXPECT_EQ(byOffset.status, 0) << byOffset.err;
        EXPECT_EQ(s.bytes("offset.gb"), fromI);
        EXPECT_EQ(s.bytes("orig.gb"), scriptRom());

        // Without -o the ROM itself is the target. The mode 0640 set before must survive the
        // replacement.
        const BatchRun inPlace =
            batch(with({"inserisci", "inplace.gb", "game.tbl", "--voce", "1"}));
        EXPECT_EQ(inPlace.status, 0) << inPlace.err;
        EXPECT_EQ(s.bytes("inplace.gb"), fromI);
        EXPECT_EQ(modeOf(s.path("inplace.gb")), 0640u);
        EXPECT_EQ(s.text("in.txt"), c.script);
        // No temporary file is left: ROM, table, script, the four copies.
        EXPECT_EQ(filesHere(), 7);
    }
}

// A script of a few megabytes goes into the copy a block at a time: the
// copy holds the whole block, every piece in its place, and the ROM before
// it.
TEST(Inserisci, AScriptOfManyBlocksIsWrittenWhole) {
    // The result is built beside the script, byte by byte and independently of the program, so
    // that a lost, doubled or swapped block shows as a difference.
    TempDir dir;
    writeFile("game.gb", scriptRom());
    writeFile("game.tbl", scriptTable());
    std::string script;
    const Bytes rom = scriptRom();
    // The script is written from 10h, so the first 16 bytes of the ROM are what remains of it. The
    // rest of its 1000 bytes lies under the text of more than 3 MiB.
    Bytes expected(rom.begin(), rom.begin() + 0x10);
    auto add = [&expected](std::string_view text) {
        for (const char c : text)
            expected.push_back(static_cast<std::uint8_t>(c));
    };
    // The odd 12345 beyond 3 MiB keeps the length off a round block size, so the last block is a
    // partial one.
    for (int i = 0; script.size() < (std::size_t{3} << 20) + 12345; ++i) {
        std::string text = "Riga ";
        // Writes i in base 26 with the lowest digit first: 0 adds nothing, 1 gives "b", 26 gives
        // "ab", 27 gives "bb". The last letter added is never "a", so each line has a text of its
        // own and a piece in the wrong place cannot look right.
        for (int n = i; n > 0; n /= 26)
            text += static_cast<char>('a' + n % 26);
        script += text;
        add(text);
        // In every seventh piece the script has a line end in the middle, which is two bytes in
        // the file and one byte, 0A, in the ROM. The script and the ROM thus move apart in length,
        // and offsets in one do not hold in the other.
        if (i % 7 == 0) {
            script += "\r\nancora";
            expected.push_back(0x0A);
            add("ancora");
        }
        // <END> becomes one byte 00. The line end after it belongs to the layout of the script and
        // gives no byte.
        script += "<END>\r\n";
        expected.push_back(0x00);
    }
    writeFile("long.txt", script);
    // --forza is needed because the text is longer than the space of the string it replaces.
    const BatchRun r = batch({"inserisci", "game.gb", "game.tbl", "long.txt", "--a", "0x10", "-o",
                              "new.gb", "--forza"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readBytes("new.gb"), expected);
    EXPECT_EQ(readBytes("game.gb"), rom);
}

TEST(Inserisci, CharactersWithoutACodeWriteNothingUnlessForced) {
    TempDir dir;
    writeFile("game.gb", scriptRom());
    writeFile("game.tbl", scriptTable());
    // The table has the capital Zhe, not the small one, nor a "q" or "?".
    writeFile("in.txt", "Hello \xD0\xB6\xD0\xB6\r\nab?<END>\r\n"s);
    // The three characters are the two small Zhe and the question mark. The message counts them
    // all but names the first, with its line in the script.
    const BatchRun refused = batch({"inserisci", "game.gb", "game.tbl", "in.txt", "--a", "0x10"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "quibexr inserisci: 3 caratteri senza codice (il primo: "
                           "\u00AB\u0436\u00BB, riga 1): niente scritto; --forza li scrive "
                           "come 0x20\n");
    EXPECT_EQ(readBytes("game.gb"), scriptRom());

    const BatchRun forced =
        batch({"inserisci", "game.gb", "game.tbl", "in.txt", "--a", "0x10", "--forza"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    // 13 bytes: "Hello" 5, a blank, two replaced letters, the line break, "ab", the replaced
    // question mark, the end code. From 10h they end at 10h + 13 - 1 = 1Ch. The characters are
    // reported even when they are forced.
    EXPECT_EQ(forced.err, "Inseriti 13 byte da 0x10 a 0x1C. 3 caratteri senza codice (il "
                          "primo: \u00AB\u0436\u00BB, riga 1).\n");
    Bytes want = scriptRom();
    const Bytes block = {'H', 'e', 'l', 'l', 'o', 0x20, 0x20, 0x20, 0x0A, 'a', 'b', 0x20, 0x00};
    std::copy(block.begin(), block.end(), want.begin() + 0x10);
    EXPECT_EQ(readBytes("game.gb"), want);
}

TEST(Inserisci, RefusalsChangeNothing) {
    TempDir dir;
    writeFile("game.gb", scriptRom());
    // Three entries for three outcomes: a valid one, one whose script is missing, and one at
    // decimal 2000 = 7D0h, beyond the 1000 bytes of the ROM.
    writeFile("game.tbl",
              scriptTable({"{10h-in.txt}Testo", "{10h-missing.txt}Manca", "{2000-in.txt}Lontano"}));
    writeFile("in.txt", "Hello<END>\r\n"s);
    writeFile("ro.gb", scriptRom());
    ::chmod("ro.gb", 0444);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The offset 1001 is refused while 1000, the length, is accepted in the test above: text may
    // be appended at the end, but not leave a gap after it. An output that is the table or the
    // script is refused too, since writing it would destroy an input.
    const Case cases[] = {
        {{"inserisci", "game.gb", "game.tbl", "none.txt", "--a", "0"},
         "Impossibile usare il file \"none.txt\": il file o la cartella non esiste."},
        {{"inserisci", "game.gb", "game.tbl", "--voce", "2"},
         "Impossibile usare il file \"missing.txt\": il file o la cartella non esiste."},
        {{"inserisci", "game.gb", "game.tbl", "--voce", "4"},
         "Le tabelle non hanno la voce 4 nell'elenco di inserimento (ne hanno 3)."},
        {{"inserisci", "game.gb", "game.tbl", "--voce", "3"},
         "La posizione 0x7D0 della voce 3 e' oltre la fine di \"game.gb\" (1000 byte)."},
        {{"inserisci", "game.gb", "game.tbl", "in.txt", "--a", "1001"},
         "La posizione 0x3E9 (--a) e' oltre la fine di \"game.gb\" (1000 byte)."},
        {{"inserisci", "game.gb", "game.tbl", "in.txt", "--a", "0", "-o", "game.tbl"},
         "Il file \"game.tbl\" e' una delle tabelle: scegliere un altro nome."},
        {{"inserisci", "game.gb", "game.tbl", "in.txt", "--a", "0", "-o", "in.txt"},
         "Il file \"in.txt\" e' lo script da inserire: scegliere un altro nome."},
        {{"inserisci", "ro.gb", "game.tbl", "in.txt", "--a", "0"},
         "Il file \"ro.gb\" e' protetto da scrittura: non e' stato cambiato."},
        {{"inserisci", "none.gb", "game.tbl", "in.txt", "--a", "0"},
         "Impossibile usare il file \"none.gb\": il file o la cartella non esiste."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const BatchRun run = batch(c.args);
        EXPECT_EQ(run.status, 1);
        // The whole of standard error is compared, so the refusal must be one line with no usage
        // text after it, unlike the mistakes of the command line that exit with 2.
        EXPECT_EQ(run.err, "quibexr inserisci: " + c.err + "\n");
    }
    EXPECT_EQ(readBytes("game.gb"), scriptRom());
    EXPECT_EQ(readBytes("ro.gb"), scriptRom());
    EXPECT_EQ(readFile("in.txt"), "Hello<END>\r\n");
    EXPECT_FALSE(fs::exists("missing.txt")); // unlike I, a missing script is not created
    // The two ROMs, the table and in.txt.
    EXPECT_EQ(filesHere(), 4);
}

// An editor holds its ROM locked; a command that changed the file under it
// would see its change overwritten when the editor ends.
TEST(Inserisci, ARomAnEditorHoldsIsLeftAlone) {
    TempDir dir;
    writeFile("game.gb", scriptRom());
    writeFile("game.tbl", scriptTable({}));
    writeFile("in.txt", "Hello<END>\r\n"s);
    // flock ties a lock to the open file description and not to the process. A second open of the
    // same file conflicts with this one even inside the same process, so batch() meets the lock as
    // it would meet that of another program.
    const int editor = ::open("game.gb", O_RDONLY);
    ASSERT_EQ(::flock(editor, LOCK_EX | LOCK_NB), 0);
    // Both commands that change a ROM in place are tried, and both must refuse in the same words.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"inserisci", "game.gb", "game.tbl", "in.txt", "--a", "0"},
          std::vector<std::string>{"gcs", "game.gb", "--correggi"}}) {
        SCOPED_TRACE(args[0]);
        const BatchRun run = batch(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("e' aperto in QuibexR: chiudere l'editor prima di cambiarlo."),
                  std::string::npos)
            << run.err;
    }
    EXPECT_EQ(readBytes("game.gb"), scriptRom());
    ::close(editor);
    // Closing the descriptor dropped the lock, and the same command now goes through. That rules
    // out any other cause for the refusal above.
    EXPECT_EQ(batch({"inserisci", "game.gb", "game.tbl", "in.txt", "--a", "0"}).status, 0);
}

TEST(Inserisci, ForzaIsTakenAndAnEmptyScriptWritesNothing) {
    TempDir dir;
    writeFile("game.gb", scriptRom());
    writeFile("game.tbl", scriptTable());
    writeFile("in.txt", "Hi"s);
    writeFile("empty.txt", ""s);
    const BatchRun forced =
        batch({"inserisci", "game.gb", "game.tbl", "in.txt", "--a", "2", "--forza"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    Bytes expected = scriptRom();
    // The script has no <END>, so exactly two bytes change; nothing is added to close the string.
    // The flag --forza is accepted although this text has no uncoded character.
    expected[2] = 'H';
    expected[3] = 'i';
    EXPECT_EQ(readBytes("game.gb"), expected);

    // Taken after the forced insertion, which may have given the file a new inode, and before the
    // empty script, which must not.
    const ino_t before = inodeOf("game.gb");
    const BatchRun empty = batch({"inserisci", "game.gb", "game.tbl", "empty.txt", "--a", "0"});
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.err, "Lo script \"empty.txt\" non da' nessun byte: la ROM resta com'era.\n");
    EXPECT_EQ(inodeOf("game.gb"), before); // not even rewritten
    // With -o the copy is made even if the script yields no bytes: whoever asked for copy.gb finds
    // it, equal to the ROM as it stands with the earlier "Hi" in it.
    const BatchRun copy =
        batch({"inserisci", "game.gb", "game.tbl", "empty.txt", "--a", "0", "-o", "copy.gb"});
    EXPECT_EQ(copy.status, 0);
    EXPECT_EQ(readBytes("copy.gb"), expected);
}

// ---- cerca -----------------------------------------------------------------

TEST(Cerca, FindsWhatSAndRFind) {
    // Builds a ROM of 1000 bytes EE with the given pieces laid over it; the filler keeps stray
    // hits out of the way of the ones a case is about.
    auto romWith = [](std::initializer_list<std::pair<std::size_t, Bytes>> pieces) {
        Bytes rom(1000, 0xEE);
        for (const auto& [offset, bytes] : pieces)
            std::copy(bytes.begin(), bytes.end(),
                      rom.begin() + static_cast<std::ptrdiff_t>(offset));
        return rom;
    };
    const Bytes hero = {'H', 'e', 'r', 'o'};
    struct Case {
        const char* name;
        Bytes rom;
        Keys keys; // before the S, what it types, and the R presses
        std::vector<std::string> args;
        // How many of the keys at the end of the sequence start a search. The loop below uses it
        // to find which screens show a hit.
        std::size_t searches; // S and R presses
    };
    // "aaaa" at 100 holds "aa" at 100, 101 and 102, so a search must go on one byte after a hit
    // and not after its end. In the 16-bit case the letters are separated by one byte, and two of
    // the three pieces answer.
    const Case cases[] = {
        {"text, then the next hits",
         romWith({{0, hero}, {500, hero}, {700, hero}}),
         Keys{"s"} + text("Hero") + Keys{k::esc, "r", "r"},
         {"Hero", "--tutti"},
         3},
        {"overlapping hits",
         romWith({{100, {'a', 'a', 'a', 'a'}}}),
         Keys{"s"} + text("aa") + Keys{k::esc, "r", "r"},
         {"aa", "--tutti"},
         3},
        {"from an offset",
         romWith({{0, hero}, {500, hero}}),
         jumpTo(1) + Keys{"s"} + text("Hero") + Keys{k::esc},
         {"Hero", "--da", "1"},
         1},
        {"hex bytes",
         romWith({{300, {'A', 'B'}}}),
         Keys{"s", k::altH, "4", "1", "4", "2", k::esc},
         {"41 42", "--hex"},
         1},
        {"16-bit mode",
         romWith({{300, {'A', 0, 'B'}}, {500, {'A', 'B'}}, {900, {'A', 1, 'B'}}}),
         Keys{"s", "{"} + text("AB") + Keys{k::esc, "r"},
         {"AB", "--16", "--tutti"},
         2},
        {"a mark in the text",
         romWith({{200, {'x', 0x00}}}),
         Keys{"s", k::altH, "7", "8", "0", "0", k::esc},
         {"x<END>"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        s.rom(c.rom).table(asciiTableText() + tableText({"/00"})).keys(c.keys).quietPolls().run();
        ASSERT_TRUE(s.result().exhausted) << s.result().err;
        // The page top after each search is the hit; hex digits of the offset.
        std::string hitsOfS;
        // before(i) is the screen just before key i, so it shows the effect of the key ahead of
        // it. For S, four letters, Esc, R and R there are 8 keys and 3 searches: i runs from 6 to
        // 8, the screens after Esc, after the first R and after the second.
        for (std::size_t i = c.keys.size() - c.searches + 1; i <= c.keys.size(); ++i) {
            // The position line reads like "97 ( 151 )". The part before the first blank is the
            // offset in hexadecimal digits, which with "0x" in front is the form that cerca
            // prints.
            const std::string line = positionLine(s.before(i));
            hitsOfS += "0x" + line.substr(0, line.find(' ')) + "\n";
        }
        std::vector<std::string> args = {"cerca", "game.gb", "game.tbl"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const BatchRun run = batch(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, hitsOfS);
        EXPECT_EQ(run.err, "");
    }
}

TEST(Cerca, ExitStatusSaysWhetherAnythingWasFound) {
    TempDir dir;
    Bytes rom(600, 0x20);
    // Four characters and not five: the zero at the end of the literal stays out of the ROM.
    std::copy_n("Hero", 4, rom.begin() + 0x123);
    writeFile("game.gb", rom);
    writeFile("game.tbl", asciiTableText());
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    // Status 1 covers two outcomes that standard error tells apart: an honest search without a hit
    // says nothing, an impossible one gives a reason. --da is inclusive, so 123h still finds the
    // text at 123h and 124h does not. <DON> is a mark that yields no byte.
    const Case cases[] = {
        {{"Hero"}, 0, "0x123\n", ""},
        {{"Hero", "--da", "123h"}, 0, "0x123\n", ""},
        {{"Hero", "--da", "124h"}, 1, "", ""},
        {{"Villain"}, 1, "", ""},
        {{"Hero", "--da", "600"},
         1,
         "",
         "quibexr cerca: La posizione 0x258 (--da) e' oltre la fine di \"game.gb\" (600 byte).\n"},
        {{"<DON>"}, 1, "", "quibexr cerca: Il testo \"<DON>\" non da' nessun byte da cercare.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> args = {"cerca", "game.gb", "game.tbl"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const BatchRun run = batch(args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
    const BatchRun missing = batch({"cerca", "none.gb", "game.tbl", "Hero"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              "quibexr cerca: Impossibile usare il file \"none.gb\": il file o la cartella non "
              "esiste.\n");
}

// ---- relativa --------------------------------------------------------------

namespace {

// Random bytes with pieces put over them.
Bytes noiseWith(std::size_t size, unsigned seed,
                std::initializer_list<std::pair<std::size_t, Bytes>> pieces) {
    // The sequence of mt19937 for a given seed is fixed by the C++ standard, so the noise is the
    // same on each machine and a chance hit cannot appear in one run and be absent in another.
    std::mt19937 random(seed);
    Bytes rom(size);
    for (auto& b : rom)
        b = static_cast<std::uint8_t>(random());
    for (const auto& [offset, bytes] : pieces)
        std::copy(bytes.begin(), bytes.end(), rom.begin() + static_cast<std::ptrdiff_t>(offset));
    return rom;
}

// The demo ROM and table, as ./run makes them.
bool makeDemoHere() {
    // Works in the current folder and returns false if the Python script could not run, which lets
    // the caller skip the test. The path is put in single quotes because the source folder may
    // have blanks in its name.
    const std::string examples = std::string(QUIBEX_SOURCE_DIR) + "/examples/";
    fs::copy_file(examples + "demo.tbl", "demo.tbl");
    return std::system(("python3 '" + examples + "make_demo_rom.py' demo.gb").c_str()) == 0;
}

// The lines of a table file that give a byte a letter, line ends aside.
std::vector<std::string> letterLines(const std::string& text) {
    // Reduces a table to its one-byte letter entries, such as "80=A", in the order of the file.
    // Two tables can then be compared although they differ in line ends, in entries for other
    // characters and in bookmarks.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // After the carriage return is dropped, four characters with "=" in the third place are
        // two digits, the sign and one character. Pairs such as "8140=XY" are longer and drop out.
        if (line.size() == 4 && line[2] == '=' && std::isalpha(static_cast<unsigned char>(line[3])))
            lines.push_back(line);
    }
    return lines;
}

} // namespace

TEST(Relativa, FindsTheDemoGreetingAndWritesATableThatCercaUses) {
    TempDir dir;
    if (!makeDemoHere()) GTEST_SKIP() << "the demo ROM could not be made (python3?)";
    const BatchRun run = batch({"relativa", "demo.gb", "Welcome"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The line shows the offset, the codes of the two alphabets and 24 values from the hit on.
    // A=80 and a=9A are 26 apart, the capitals lying directly before the small letters. Values
    // that the search cannot name are shown as a middle dot.
    EXPECT_EQ(run.out, "0x4000 A=80 a=9A \u00ABWelcome\u00B7to\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7"
                       "\u00B7\u00B7\u00B7\u00B7\u00B7The\u00BB\n");

    const BatchRun write = batch({"relativa", "demo.gb", "Welcome", "--scrivi", "t.tbl"});
    EXPECT_EQ(write.status, 0) << write.err;
    EXPECT_EQ(write.err, "Tabella scritta: 52 voci.\n");
    const std::string table = readFile("t.tbl");
    // The table derived from one word must agree with the one the demo was made with, for all 52
    // letters and not just for those in "Welcome".
    EXPECT_EQ(letterLines(table), letterLines(readFile("demo.tbl")));
    EXPECT_EQ(letterLines(table).size(), 52u);
    EXPECT_EQ(table.find('\r'), std::string::npos);
    // z is 25 places after a: 9Ah + 19h = B3h. The last line records where the word was found and
    // what was searched.
    EXPECT_TRUE(table.ends_with("B3=z\n(4000h)Ricerca: Welcome\n")) << table;
    // Closes the circle: the written table is read back by another command, which finds the same
    // word at the same offset.
    const BatchRun found = batch({"cerca", "demo.gb", "t.tbl", "Welcome"});
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(found.out, "0x4000\n");
    // The ROM is only read.
    const Bytes rom = readBytes("demo.gb");
    // Repeated with t.tbl already present, so this run goes over an existing table as well, and
    // the ROM must be unchanged after it.
    batch({"relativa", "demo.gb", "Welcome", "--scrivi", "t.tbl"});
    EXPECT_EQ(readBytes("demo.gb"), rom);
}

TEST(Relativa, SixteenBitRepeatedLettersAndKanaOrders) {
    TempDir dir;
    // "Potion" as 16-bit little-endian values with A = 0100h, a = 0120h, at
    // the odd offset 101h.
    Bytes potion;
    // Worked out from A = 0100h and a = 0120h: P is the 15th after A, 010Fh; o the 14th after a,
    // 012Eh; then t 0133h, i 0128h, o again and n 012Dh. Each value is stored with its low byte
    // first.
    for (int v : {0x010F, 0x012E, 0x0133, 0x0128, 0x012E, 0x012D}) {
        potion.push_back(static_cast<std::uint8_t>(v));
        potion.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    writeFile("potion.bin", noiseWith(1024, 1, {{0x101, potion}}));
    const BatchRun le = batch({"relativa", "potion.bin", "Potion", "--16"});
    EXPECT_EQ(le.status, 0);
    EXPECT_TRUE(le.out.starts_with("0x101 A=0100 a=0120 \u00ABPotion")) << le.out;
    EXPECT_EQ(std::count(le.out.begin(), le.out.end(), '\n'), 1);
    // Read a byte at a time, the high bytes 01 stand between the letters and break their
    // distances, so the same search without --16 finds nothing.
    EXPECT_EQ(batch({"relativa", "potion.bin", "Potion"}).status, 1);
    // Read big endian, the same bytes hold "otion" a byte earlier, with P
    // (alone in its group) at whatever value comes before.
    EXPECT_TRUE(batch({"relativa", "potion.bin", "Potion", "--16be"}).out.starts_with("0x100 "));
    const BatchRun table = batch({"relativa", "potion.bin", "Potion", "--16", "--scrivi", "p.tbl"});
    EXPECT_EQ(table.status, 0) << table.err;
    // The codes in the table are written in the order of the bytes in the file, not as numbers: A
    // is the value 0100h, stored as 00 01, hence "0001=A".
    EXPECT_TRUE(readFile("p.tbl").starts_with("0001=A\n0101=B\n")) << readFile("p.tbl");

    // "banana" through a permutation of the byte values, among noise.
    std::vector<std::uint8_t> permutation(256);
    std::iota(permutation.begin(), permutation.end(), 0);
    // The order that std::shuffle produces may differ between libraries. The test does not depend
    // on it, since the three codes are read from the shuffled array and used for the ROM and for
    // the expected line alike.
    std::shuffle(permutation.begin(), permutation.end(), std::mt19937(5));
    const std::uint8_t b = permutation['b'], a = permutation['a'], n = permutation['n'];
    writeFile("banana.bin", noiseWith(4096, 2, {{0x300, {b, a, n, a, n, a}}}));
    const BatchRun equal = batch({"relativa", "banana.bin", "banana", "--uguali"});
    // --uguali asks only which letters are equal and which differ, so it finds a text whose codes
    // follow no alphabet. The plain search, which relies on the distances between letters, must
    // miss the same bytes.
    EXPECT_EQ(equal.status, 0);
    EXPECT_TRUE(equal.out.starts_with("0x300 b=" + byteHex(b) + " a=" + byteHex(a) +
                                      " n=" + byteHex(n) + " \u00ABbanana"))
        << equal.out;
    EXPECT_EQ(std::count(equal.out.begin(), equal.out.end(), '\n'), 1);
    EXPECT_EQ(batch({"relativa", "banana.bin", "banana"}).status, 1);

    // "さくら" in the syllabary's order with あ = 20h, at 40h.
    writeFile("kana.bin", noiseWith(2048, 3, {{0x40, {0x2A, 0x27, 0x46}}}));
    // Counting the syllabary from 0, さ is number 10, く number 7 and ら number 38: with あ at 20h
    // they are 2Ah, 27h and 46h.
    const BatchRun gojuon = batch({"relativa", "kana.bin", "さくら"});
    EXPECT_EQ(gojuon.status, 0);
    EXPECT_TRUE(gojuon.out.starts_with("0x40 \u3042=20 \u00AB\u3055\u304F\u3089")) << gojuon.out;
    EXPECT_EQ(batch({"relativa", "kana.bin", "さくら", "--kana=gojuon"}).out, gojuon.out);
    // Unicode also has the voiced and small forms in between, so さ is 6 places after く there and 3
    // in the syllabary. The bytes at 40h no longer fit.
    const BatchRun unicode = batch({"relativa", "kana.bin", "さくら", "--kana=unicode"});
    EXPECT_EQ(unicode.out.find("0x40 "), std::string::npos) << unicode.out;
    const BatchRun refused = batch({"relativa", "f", "a"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(refused.err.starts_with(
        "quibexr relativa: Servono almeno due lettere dello stesso gruppo.\n"));
}

TEST(Relativa, EveryHitALineAndTheChoiceOfTheOneToWrite) {
    TempDir dir;
    // "ab" at 10h, 200h and on the last two bytes; --da from the second.
    Bytes rom(0x400, 0x00);
    // The last hit takes the final two bytes, 3FEh and 3FFh, to prove that the search goes to the
    // very end and that the excerpt stops there.
    for (std::size_t at : {0x10, 0x200, 0x3FE}) {
        rom[at] = 0x41;
        rom[at + 1] = 0x42;
    }
    // The second hit has its letters elsewhere, so the table written for it differs from that of
    // the others and shows that --scelta 2 took the right one.
    rom[0x200] = 0x51; // a = 51h there
    rom[0x201] = 0x52;
    writeFile("game.gb", rom);
    const BatchRun all = batch({"relativa", "game.gb", "ab"});
    EXPECT_EQ(all.status, 0);
    std::string dots; // the 22 values after "ab" that the table does not know
    for (int i = 0; i < 22; ++i)
        dots += "\u00B7";
    // 24 values are shown where the file has them: "ab" and 22 dots. The third hit has nothing
    // after it, so its excerpt is just "ab".
    EXPECT_EQ(all.out, "0x10 a=41 \u00ABab" + dots + "\u00BB\n0x200 a=51 \u00ABab" + dots +
                           "\u00BB\n0x3FE a=41 \u00ABab\u00BB\n");
    EXPECT_EQ(batch({"relativa", "game.gb", "ab", "--da", "0x11"}).out.substr(0, 6), "0x200 ");
    // From 3FFh one byte is left, too little for two letters, and 400h is the length of the file.
    // Both end with status 1.
    EXPECT_EQ(batch({"relativa", "game.gb", "ab", "--da", "0x3FF"}).status, 1);
    EXPECT_EQ(batch({"relativa", "game.gb", "ab", "--da", "400h"}).status, 1);

    writeFile("t.tbl", "old");
    // With more than one hit the command does not pick one by itself. The existing table must be
    // as it was after this refusal and after the one for a choice that does not exist.
    const BatchRun several = batch({"relativa", "game.gb", "ab", "--scrivi", "t.tbl"});
    EXPECT_EQ(several.status, 1);
    EXPECT_EQ(several.err, "quibexr relativa: Piu' risultati: sceglierne uno con --scelta K.\n");
    EXPECT_EQ(readFile("t.tbl"), "old");
    const BatchRun missing =
        batch({"relativa", "game.gb", "ab", "--scrivi", "t.tbl", "--scelta", "4"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "quibexr relativa: Il risultato 4 non c'e': i risultati sono 3.\n");
    EXPECT_EQ(readFile("t.tbl"), "old");
    ::chmod("t.tbl", 0640);
    const BatchRun second =
        batch({"relativa", "game.gb", "ab", "--scrivi", "t.tbl", "--scelta", "2"});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err, "Tabella scritta: 26 voci.\n");
    // From a = 51h the 26 letters run to 51h + 19h = 6Ah.
    EXPECT_TRUE(readFile("t.tbl").starts_with("51=a\n52=b\n"));
    EXPECT_TRUE(readFile("t.tbl").ends_with("6A=z\n(200h)Ricerca: ab\n"));
    EXPECT_EQ(modeOf("t.tbl"), 0640u);
    // The ROM itself is never the table.
    const BatchRun onRom =
        batch({"relativa", "game.gb", "ab", "--scrivi", "game.gb", "--scelta", "1"});
    EXPECT_EQ(onRom.status, 1);
    EXPECT_EQ(readBytes("game.gb"), rom);
    EXPECT_EQ(batch({"relativa", "absent.gb", "ab"}).status, 1);
}

// ---- gcs -------------------------------------------------------------------

namespace {

// The places fixed by the Game Boy cartridge header: one byte for the header checksum, then two
// for the global checksum, high byte first.
constexpr std::size_t headerByte = 0x14D, globalHigh = 0x14E, globalLow = 0x14F;

// x = x - byte - 1 over 134h-14Ch.
std::uint8_t referenceHeader(const Bytes& image) {
    // The tests' own calculation, kept apart from the program's. It wraps in 8 bits, and the 25
    // bytes from 134h to 14Ch each take away one more: for a header of zeros the result is -25,
    // which is E7h.
    std::uint8_t x = 0;
    for (std::size_t i = 0x134; i <= 0x14C; ++i)
        x = static_cast<std::uint8_t>(x - image[i] - 1);
    return x;
}

std::uint16_t referenceGlobal(const Bytes& image) {
    // Adds all the bytes but the two that hold the sum, and keeps the low 16 bits. The header
    // checksum at 14Dh is included, so it must be right before this sum is taken.
    unsigned sum = 0;
    for (std::size_t i = 0; i < image.size(); ++i)
        if (i != globalHigh && i != globalLow) sum += image[i];
    return static_cast<std::uint16_t>(sum);
}

void setGlobal(Bytes& image, std::uint16_t value) {
    image[globalHigh] = static_cast<std::uint8_t>(value >> 8);
    image[globalLow] = static_cast<std::uint8_t>(value & 0xFF);
}

// An image with both checksums right.
Bytes rightImage() {
    // The order of the last two steps is binding: setting the header byte after the global sum
    // would make that sum wrong again.
    Bytes image = countingRom(0x8000);
    // The 15 characters go to 134h-142h; the loop stops before 143h and so leaves out the zero
    // that ends the literal.
    for (std::size_t i = 0x134; i < 0x143; ++i)
        image[i] = static_cast<std::uint8_t>("QUIBEXR DEMO   "[i - 0x134]);
    image[headerByte] = referenceHeader(image);
    setGlobal(image, referenceGlobal(image));
    return image;
}

std::string hex4(std::uint16_t v) {
    std::ostringstream s;
    s << std::uppercase << std::hex;
    // A width holds for the next item written and then falls back to 0, so it is set directly
    // before the value.
    s.width(4);
    s.fill('0');
    s << v;
    return s.str();
}

std::string hex2(std::uint8_t v) {
    // The value is widened to four digits and the first two are cut off: 5 becomes "0005" and then
    // "05".
    return hex4(v).substr(2);
}

} // namespace

TEST(Gcs, ReportsAndCorrectsBothChecksumsHeaderFirst) {
    struct Case {
        const char* name;
        int globalDelta, headerDelta; // away from the right values
    };
    const Case cases[] = {
        {"both right", 0, 0},
        {"global wrong", 0x101, 0},
        {"header wrong, global right for the bytes as they are", 0, 1},
        {"both wrong", 7, 0x80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Bytes image = rightImage();
        // The header byte is spoiled first and the global sum is taken after it, over the spoiled
        // byte. In the third case the global sum is therefore right for the file as it is, and is
        // reported so, yet it has to change once the header is corrected.
        image[headerByte] = static_cast<std::uint8_t>(image[headerByte] + c.headerDelta);
        setGlobal(image, static_cast<std::uint16_t>(referenceGlobal(image) + c.globalDelta));
        writeFile("rom.bin", image); // any name: gcs is asked for by name
        ::chmod("rom.bin", 0640);
        const bool right = c.globalDelta == 0 && c.headerDelta == 0;
        auto state = [](bool ok) { return ok ? "corretto"s : "errato"s; };
        // The stored and the calculated value stand side by side, the global checksum first in the
        // report although the header is the first to be corrected.
        const std::string report =
            "Checksum globale: " + hex2(image[globalHigh]) + hex2(image[globalLow]) +
            ", calcolato " + hex4(referenceGlobal(image)) + ": " + state(c.globalDelta == 0) +
            "\nChecksum dell'intestazione: " + hex2(image[headerByte]) + ", calcolato " +
            hex2(referenceHeader(image)) + ": " + state(c.headerDelta == 0) + "\n";

        const BatchRun check = batch({"gcs", "rom.bin"});
        // A plain check exits with 1 when a checksum is off, so a script can use it as a test. It
        // prints no error for that and does not touch the file.
        EXPECT_EQ(check.status, right ? 0 : 1);
        EXPECT_EQ(check.out, report);
        EXPECT_EQ(check.err, "");
        EXPECT_EQ(readBytes("rom.bin"), image);

        const ino_t before = inodeOf("rom.bin");
        const BatchRun fix = batch({"gcs", "rom.bin", "--correggi"});
        EXPECT_EQ(fix.status, 0) << fix.err;
        // The header byte first, then the global sum over the corrected header.
        Bytes expected = image;
        expected[headerByte] = referenceHeader(expected);
        setGlobal(expected, referenceGlobal(expected));
        EXPECT_EQ(readBytes("rom.bin"), expected);
        // The deltas changed nothing outside the three checksum bytes, so the correction has to
        // lead back to the image they started from.
        EXPECT_EQ(expected, rightImage());
        if (right) {
            EXPECT_EQ(fix.out, report);
            EXPECT_EQ(inodeOf("rom.bin"), before); // not rewritten
        } else {
            // The report still describes the file as it was found; the line after it gives the new
            // values that were written.
            EXPECT_EQ(fix.out, report + "Corretti e scritti in \"rom.bin\": globale " +
                                   hex4(referenceGlobal(expected)) + ", intestazione " +
                                   hex2(expected[headerByte]) + ".\n");
        }
        EXPECT_EQ(modeOf("rom.bin"), 0640u);
        EXPECT_EQ(filesHere(), 1);
        // A last check with a fresh run: the corrected file passes the program's own test.
        EXPECT_EQ(batch({"gcs", "rom.bin"}).status, 0);
    }
}

TEST(Gcs, RefusesAFileWithoutAWholeHeader) {
    TempDir dir;
    // 14Fh is 335 bytes, one short of the 336 that take in the low byte of the global checksum at
    // offset 14Fh.
    writeFile("short.gb", Bytes(0x14F, 0x11));
    for (const char* fix : {"", "--correggi"}) {
        SCOPED_TRACE(fix);
        std::vector<std::string> args = {"gcs", "short.gb"};
        // The empty string stands for "no option" and is left out. Passed on, it would be refused
        // as an empty file name and the test would check another error.
        if (*fix != '\0') args.emplace_back(fix);
        const BatchRun run = batch(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "quibexr gcs: Il file \"short.gb\" e' troppo corto per avere "
                           "l'intestazione di una cartuccia (servono almeno 336 byte, ne ha "
                           "335).\n");
        EXPECT_EQ(readBytes("short.gb"), Bytes(0x14F, 0x11));
    }
    EXPECT_EQ(batch({"gcs", "none.gb"}).err,
              "quibexr gcs: Impossibile usare il file \"none.gb\": il file o la cartella non "
              "esiste.\n");
}

// ---- patch -----------------------------------------------------------------

namespace {

// A ROM with text, and a translation of it: the same strings in other words
// (UTF-8 with accents and Cyrillic, as a table in UTF-8 writes them), and
// the file grown or cut.
Bytes originalRom() {
    // 70000 bytes is above 65536, so offsets in a patch need more than 16 bits.
    Bytes rom = countingRom(70000);
    const std::string_view line = "Welcome to the castle!";
    std::copy(line.begin(), line.end(), rom.begin() + 0x4000);
    return rom;
}

Bytes translated(std::size_t length) {
    // The new line is 28 bytes and the old one 22: accents and Cyrillic take two bytes each in
    // UTF-8, so the translation also covers six bytes that were no text.
    Bytes rom = originalRom();
    const std::string_view line = "Benvenuto al castello! \xC3\xA8 \xD0\x96";
    std::copy(line.begin(), line.end(), rom.begin() + 0x4000);
    rom[0] = 0xFF;      // the first byte
    rom.back() ^= 0x5A; // and the last one
    // Comes after the change of the last byte. At 90000 that byte ends up inside the file and
    // 20000 bytes EE follow; at 50000 it is cut away again; at 70000 it is still the last.
    rom.resize(length, 0xEE);
    return rom;
}

} // namespace

TEST(Patch, AppliedPatchesGiveTheModifiedFileInBothFormats) {
    struct Case {
        const char* patch;
        std::size_t length; // of the modified file
    };
    // The same length, a longer one and a shorter one for both formats. The extensions in capitals
    // and in mixed case show that the format is chosen without regard to case.
    const Case cases[] = {
        {"t.ips", 70000}, {"t.bps", 70000}, {"T.IPS", 90000},
        {"T.Bps", 90000}, {"c.ips", 50000}, {"c.bps", 50000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.patch) + " " + std::to_string(c.length));
        TempDir dir;
        writeFile("originale.gb", originalRom());
        writeFile("tradotta.gb", translated(c.length));
        const BatchRun made = batch({"patch", "crea", "originale.gb", "tradotta.gb", c.patch});
        ASSERT_EQ(made.status, 0) << made.err;
        EXPECT_EQ(made.err, "");
        const Bytes patch = readBytes(c.patch);
        // The format found from the first bytes of the patch must be the one that its name
        // promised.
        EXPECT_EQ(detectPatchFormat(patch), patchFormatForName(c.patch));
        const std::string format = *patchFormatForName(c.patch) == PatchFormat::ips ? "IPS" : "BPS";
        char crc[9];
        std::snprintf(crc, sizeof crc, "%08X", static_cast<unsigned>(crc32Of(originalRom())));
        // An IPS patch has no room for a checksum of the original, so the command prints it for
        // the author to publish. A BPS patch carries it inside, and the line is left out.
        EXPECT_EQ(made.out,
                  "Patch " + format + " scritta in \"" + c.patch +
                      "\": " + std::to_string(patch.size()) + " byte.\n" +
                      (format == "IPS" ? "Originale: 70000 byte, CRC32 " + std::string(crc) + ".\n"
                                       : ""));
        // Holds for the version grown by 20000 bytes as well: the run of equal bytes has to be
        // stored as a run and not one by one.
        EXPECT_LT(patch.size(), 200u) << "only the changes are in the patch";

        // An output that exists is replaced, its permission bits kept.
        writeFile("uscita.gb", "vecchia");
        ::chmod("uscita.gb", 0640);
        // uscita.gb exists already with other content and a mode of its own: the output must be
        // replaced whole and keep that mode.
        const BatchRun applied = batch({"patch", "applica", c.patch, "originale.gb", "uscita.gb"});
        ASSERT_EQ(applied.status, 0) << applied.err;
        EXPECT_EQ(applied.out,
                  "Patch applicata: \"uscita.gb\", " + std::to_string(c.length) + " byte.\n");
        EXPECT_EQ(readBytes("uscita.gb"), translated(c.length));
        EXPECT_EQ(modeOf("uscita.gb"), 0640u);
        EXPECT_EQ(readBytes("originale.gb"), originalRom());

        // Applied in place: the original becomes the translation.
        ASSERT_EQ(batch({"patch", "applica", c.patch, "originale.gb", "originale.gb"}).status, 0);
        EXPECT_EQ(readBytes("originale.gb"), translated(c.length));
        // The original, the translation, the patch and the output.
        EXPECT_EQ(filesHere(), 4);
    }
}

TEST(Patch, ErrorsNameTheFileExitOneAndWriteNothing) {
    TempDir dir;
    writeFile("originale.gb", originalRom());
    writeFile("tradotta.gb", translated(70000));
    ASSERT_EQ(batch({"patch", "crea", "originale.gb", "tradotta.gb", "t.bps"}).status, 0);
    ASSERT_EQ(batch({"patch", "crea", "originale.gb", "tradotta.gb", "t.ips"}).status, 0);
    const Bytes bps = readBytes("t.bps"), ips = readBytes("t.ips");
    // One bit flipped in the middle of the patch, whose own CRC32 at the end no longer fits.
    Bytes damaged = bps;
    damaged[damaged.size() / 2] ^= 0x01;
    writeFile("danneggiata.bps", damaged);
    // The last three bytes are the closing EOF, so this patch breaks off where its end mark should
    // be.
    writeFile("troncata.ips", Bytes(ips.begin(), ips.end() - 3));
    writeFile("testo.bps", "non sono una patch");
    // Sealed with its own CRC32, but naming a target it does not give: the
    // result is known wrong only once it has been made.
    Bytes wrongTarget = bps;
    // A BPS file ends with three CRC32 values of four bytes each: of the original, of the result
    // and of the patch. Eight bytes from the end is the first byte of the one for the result.
    wrongTarget[wrongTarget.size() - 8] ^= 0x01;
    // The patch's CRC32 covers everything before itself, so it is computed over all but the last
    // four bytes and stored low byte first. Without this the patch would be refused as damaged and
    // the check of the result would not be reached.
    const std::uint32_t resealed = crc32Of(std::span(wrongTarget).first(wrongTarget.size() - 4));
    for (int i = 0; i < 4; ++i)
        wrongTarget[wrongTarget.size() - 4 + i] = static_cast<std::uint8_t>(resealed >> (8 * i));
    writeFile("sbagliata.bps", wrongTarget);
    const std::string crcOriginal = [] {
        char text[9];
        std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(crc32Of(originalRom())));
        return std::string(text);
    }();
    const std::string crcTranslated = [] {
        char text[9];
        std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(crc32Of(translated(70000))));
        return std::string(text);
    }();
    // A file past the 16 MiB that IPS offsets reach, changed at its end.
    Bytes big(0x1000010, 0x00);
    writeFile("grande.gb", big);
    // The file is 16 bytes longer than 16 MiB, so its last byte is at 100000Fh. IPS has three
    // bytes for an offset and ends at FFFFFFh.
    big.back() = 0x01;
    writeFile("grande2.gb", big);

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"crea", "manca.gb", "tradotta.gb", "p.ips"},
         "Impossibile usare il file \"manca.gb\": il file o la cartella non esiste."},
        {{"crea", "originale.gb", "manca.gb", "p.bps"},
         "Impossibile usare il file \"manca.gb\": il file o la cartella non esiste."},
        {{"crea", "grande.gb", "grande2.gb", "p.ips"},
         "Impossibile creare la patch \"p.ips\": I file differiscono all'offset 0x100000F: una "
         "patch IPS arriva solo fino a 0xFFFFFF; usare --ips32 o una patch .bps. La patch non "
         "e' stata scritta."},
        {{"applica", "manca.bps", "originale.gb", "out.gb"},
         "Impossibile usare il file \"manca.bps\": il file o la cartella non esiste."},
        {{"applica", "t.bps", "manca.gb", "out.gb"},
         "Impossibile usare il file \"manca.gb\": il file o la cartella non esiste."},
        {{"applica", "t.bps", "tradotta.gb", "out.gb"},
         "La patch \"t.bps\" non si applica a \"tradotta.gb\": La patch e' per un file con CRC32 " +
             crcOriginal + ", questo ha CRC32 " + crcTranslated +
             ". \"out.gb\" non e' stato scritto."},
        {{"applica", "danneggiata.bps", "originale.gb", "out.gb"},
         "La patch \"danneggiata.bps\" non si applica a \"originale.gb\": La patch e' danneggiata"},
        {{"applica", "sbagliata.bps", "originale.gb", "out.gb"},
         "La patch \"sbagliata.bps\" non si applica a \"originale.gb\": La patch ha dato un file "
         "con CRC32 " +
             crcTranslated + " invece di "},
        {{"applica", "troncata.ips", "originale.gb", "out.gb"},
         "La patch \"troncata.ips\" non si applica a \"originale.gb\": La patch IPS e' troncata"},
        {{"applica", "testo.bps", "originale.gb", "out.gb"},
         "Il file \"testo.bps\" non e' una patch IPS, IPS32 o BPS (non comincia con PATCH, IPS32 o "
         "BPS1)."},
        {{"applica", "t.ips", "originale.gb", "t.ips"},
         "L'uscita \"t.ips\" e' la patch stessa: scegliere un altro nome."},
    };
    // Counted after the preparations, so it is the number of files that the refused commands must
    // leave as it is.
    const auto before = filesHere();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> args = {"patch"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const BatchRun run = batch(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        // "quibexr patch: " is 15 characters. Messages that go on with details of the decoder are
        // given here as a beginning only.
        EXPECT_EQ(run.err.substr(0, 15 + c.message.size()), "quibexr patch: " + c.message);
        EXPECT_EQ(run.err.back(), '\n');
        // The first line end is also the last character: a refusal of the work is a single line,
        // without the usage text.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line";
    }
    // A patch named like one of the files it compares would replace it.
    writeFile("stessa.ips", originalRom());
    // The ROM is saved under a name ending in .ips, so that the name passes the check of the
    // extension and the refusal can come only from its being one of the inputs.
    const BatchRun same = batch({"patch", "crea", "stessa.ips", "tradotta.gb", "stessa.ips"});
    EXPECT_EQ(same.status, 1);
    EXPECT_EQ(same.err, "quibexr patch: La patch \"stessa.ips\" e' uno dei file da confrontare: "
                        "scegliere un altro nome.\n");
    EXPECT_EQ(readBytes("stessa.ips"), originalRom());
    ::unlink("stessa.ips");

    EXPECT_EQ(filesHere(), before) << "no file was written";
    EXPECT_EQ(readBytes("t.ips"), ips);
    EXPECT_EQ(readBytes("originale.gb"), originalRom());

    // A full disk leaves an existing output as it was, and no temporary file.
    writeFile("uscita.gb", "vecchia");
    {
        // Files are limited to 50000 bytes while the result has 70000, so the write fails part of
        // the way through. The limit is confined to this block, and the checks after it are not
        // affected.
        FileSizeLimit full(50000);
        const BatchRun run = batch({"patch", "applica", "t.bps", "originale.gb", "uscita.gb"});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("Il file \"uscita.gb\" non e' stato cambiato."), std::string::npos)
            << run.err;
    }
    EXPECT_EQ(readFile("uscita.gb"), "vecchia");
    // One more than before: uscita.gb itself was added, and nothing else may be there.
    EXPECT_EQ(filesHere(), before + 1);
    // So does a result found wrong once it is made.
    const BatchRun wrong =
        batch({"patch", "applica", "sbagliata.bps", "originale.gb", "uscita.gb"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(readFile("uscita.gb"), "vecchia");
    EXPECT_EQ(filesHere(), before + 1) << "no temporary file left";
}

TEST(Patch, AWrongOriginalIsNamedBeforeAnOutputThatCannotBeWritten) {
    // A large original's CRC32 is computed while the result is written.
    TempDir dir;
    // The two copies differ from the original in one bit each, one at 100000h for the patch and
    // one at offset 100 for the wrong original. The difference is thus visible in the CRC32 and
    // nowhere in the length.
    Bytes original = countingRom(2 << 20);
    Bytes modified = original;
    modified[1 << 20] ^= 0x10;
    Bytes other = original;
    other[100] ^= 0x01;
    writeFile("originale.gb", original);
    writeFile("tradotta.gb", modified);
    writeFile("altra.gb", other);
    ASSERT_EQ(batch({"patch", "crea", "originale.gb", "tradotta.gb", "t.bps"}).status, 0);
    writeFile("uscita.gb", "vecchia");
    ::chmod("uscita.gb", 0444);
    // The text is 8 digits, 18 characters and 8 digits with the closing zero, 35 bytes in all, and
    // fits in the 40.
    char crcs[40];
    std::snprintf(crcs, sizeof crcs, "%08X, questo ha CRC32 %08X",
                  static_cast<unsigned>(crc32Of(original)), static_cast<unsigned>(crc32Of(other)));
    struct Case {
        const char* original;
        std::string message;
    };
    // In the first case two things are amiss, the original and the write-protected output, and the
    // original must be the one reported. The second case has the right original, so that the
    // protection comes to light.
    const Case cases[] = {
        {"altra.gb", "La patch \"t.bps\" non si applica a \"altra.gb\": La patch e' per un file "
                     "con CRC32 " +
                         std::string(crcs) + ". \"uscita.gb\" non e' stato scritto.\n"},
        {"originale.gb",
         "Il file \"uscita.gb\" e' protetto da scrittura: non e' stato cambiato.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.original);
        const BatchRun run = batch({"patch", "applica", "t.bps", c.original, "uscita.gb"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "quibexr patch: " + c.message);
        EXPECT_EQ(readFile("uscita.gb"), "vecchia");
    }
}

// ---- patches past 16 MiB and checks against the wrong original -------------

namespace {

std::string crcOf(const Bytes& bytes) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(crc32Of(bytes)));
    return text;
}

// Characters above 7Fh are converted to the byte they stand for, so UTF-8 texts and marks can be
// written as literals.
Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Lets a patch be written as a chain of pieces: marks as text, records as numbers. The left side
// is taken by value, so none of the operands is changed.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Overwrites and does not lengthen: the caller must have made the image big enough for the text at
// that place.
void put(Bytes& b, std::size_t at, std::string_view text) {
    std::copy(text.begin(), text.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

// A Game Boy image of 32 KiB: code-like bytes, a header that declares
// 32 KiB, English text at 4000h and zero padding in its last 4 KiB.
Bytes gameBoyImage() {
    // The zeros from 7000h to 7FFFh add nothing to a sum. Cutting the file there alters its size
    // but not its checksums, which lets the tests make the size check fail alone.
    Bytes rom = countingRom(0x8000);
    std::fill(rom.end() - 0x1000, rom.end(), 0x00);
    put(rom, 0x134, "QUIBEX PROVA");
    rom[0x147] = 0x00; // ROM only
    rom[0x148] = 0x00; // 32 KiB
    rom[0x149] = 0x00;
    put(rom, 0x4000, "Welcome to the castle! The Princess is waiting.");
    return rom;
}

// The image written as `name` with both checksums put right by gcs.
void writeGameBoy(const std::string& name, const Bytes& rom) {
    writeFile(name, rom);
    // The fatal check ends this helper and not the test that called it; a failure is still
    // recorded, but the lines after the call are run.
    ASSERT_EQ(batch({"gcs", name, "--correggi"}).status, 0);
}

// The pair at `at` rewritten: all four bytes change and still add up.
Bytes withPair(Bytes rom, std::size_t at, std::uint16_t checksum) {
    // For 1234h the complement is EDCBh and the bytes are CB ED 34 12. A byte and its complement
    // add up to FFh, so the four bytes together are 1FEh for any checksum, and rewriting the pair
    // does not alter the sum of the ROM.
    const auto complement = static_cast<std::uint16_t>(0xFFFF - checksum);
    rom[at] = static_cast<std::uint8_t>(complement & 0xFF);
    rom[at + 1] = static_cast<std::uint8_t>(complement >> 8);
    rom[at + 2] = static_cast<std::uint8_t>(checksum & 0xFF);
    rom[at + 3] = static_cast<std::uint8_t>(checksum >> 8);
    return rom;
}

// A 512 KiB LoROM image: random bytes, and at 7FDCh the checksum's
// complement and the checksum (low byte first) that add up to FFFFh.
Bytes loRomImage() {
    // The fixed seed gives the same ROM in each run, and random bytes make it unlikely that a
    // second place looks like an internal header.
    std::mt19937 rng(77);
    Bytes rom(512 << 10);
    for (auto& b : rom)
        b = static_cast<std::uint8_t>(rng());
    const std::uint16_t checksum = 0x1234;
    return withPair(std::move(rom), 0x7FDC, checksum);
}

std::string refusal(const std::string& patch, const std::string& original,
                    const std::string& reason) {
    // The output is named uscita.bin in the sentence itself, so the tests that use this helper
    // must write to that name.
    return "quibexr patch: La patch \"" + patch + "\" non si applica a \"" + original +
           "\": " + reason + " \"uscita.bin\" non e' stato scritto.\n";
}

} // namespace

TEST(PatchIps32, PastSixteenMebibytesTheRefusalNamesTheWaysOutAndIps32Works) {
    TempDir dir;
    std::mt19937 rng(20);
    Bytes original(20 << 20);
    // Four bytes at a time, which works out because 20 MiB is a multiple of four. Their order
    // follows the machine, and that does no harm: the tests compare with these same bytes.
    for (std::size_t i = 0; i < original.size(); i += 4) {
        const std::uint32_t r = static_cast<std::uint32_t>(rng());
        std::memcpy(original.data() + i, &r, 4);
    }
    Bytes modified = original;
    // One change beyond 16 MiB and one near the start. The refusal below names 1100000h, the first
    // difference that IPS cannot reach, and not 100h, the first difference.
    put(modified, 0x1100000, "Benvenuto nella citt\xC3\xA0!");
    put(modified, 0x100, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
    modified.insert(modified.end(), 5000, 0xFF); // grown too
    writeFile("o.bin", original);
    writeFile("m.bin", modified);

    const BatchRun ips = batch({"patch", "crea", "o.bin", "m.bin", "x.ips"});
    EXPECT_EQ(ips.status, 1);
    EXPECT_EQ(ips.err, "quibexr patch: Impossibile creare la patch \"x.ips\": I file "
                       "differiscono all'offset 0x1100000: una patch IPS arriva solo fino a "
                       "0xFFFFFF; usare --ips32 o una patch .bps. La patch non e' stata "
                       "scritta.\n");
    EXPECT_FALSE(fs::exists("x.ips"));

    // Two ways to the same format: the option together with a name in .ips, or the extension
    // .ips32 by itself, in capitals here. The patch is the last word in both, which is what
    // args.back() relies on.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"patch", "crea", "--ips32", "o.bin", "m.bin", "x.ips"},
          std::vector<std::string>{"patch", "crea", "o.bin", "m.bin", "x.IPS32"}}) {
        SCOPED_TRACE(args.back());
        const BatchRun made = batch(args);
        ASSERT_EQ(made.status, 0) << made.err;
        const Bytes patch = readBytes(args.back());
        EXPECT_EQ(made.out, "Patch IPS32 scritta in \"" + args.back() +
                                "\": " + std::to_string(patch.size()) +
                                " byte.\nOriginale: " + std::to_string(original.size()) +
                                " byte, CRC32 " + crcOf(original) + ".\n");
        EXPECT_EQ(Bytes(patch.begin(), patch.begin() + 5), bytesOf("IPS32"));
        EXPECT_EQ(Bytes(patch.end() - 4, patch.end()), bytesOf("EEOF"));
        // 5000 bytes were appended and a few dozen changed, so 5200 leaves room for these and
        // their records but not for unchanged parts of the file.
        EXPECT_LT(patch.size(), 5200u);
        // The tests' own reader and patch applica both give the modified file.
        EXPECT_EQ(referenceApplyIps32(patch, original), modified);
        const BatchRun applied = batch({"patch", "applica", args.back(), "o.bin", "r.bin"});
        ASSERT_EQ(applied.status, 0) << applied.err;
        EXPECT_EQ(applied.err, "");
        EXPECT_EQ(readBytes("r.bin"), modified);
    }
    // The reach of IPS: a difference at FFFFFFh is written, one at 1000000h not.
    Bytes atEdge = original;
    // FFFFFFh is the highest offset that three bytes can hold. The change stays in place for the
    // second try, which adds the next byte: the message must name 1000000h and not the difference
    // that could still be written.
    atEdge[0xFFFFFF] ^= 0xFF;
    writeFile("edge.bin", atEdge);
    EXPECT_EQ(batch({"patch", "crea", "o.bin", "edge.bin", "edge.ips"}).status, 0);
    atEdge[0x1000000] ^= 0xFF;
    writeFile("edge.bin", atEdge);
    EXPECT_NE(batch({"patch", "crea", "o.bin", "edge.bin", "edge.ips"}).err.find("0x1000000:"),
              std::string::npos);
    // IPS32 cannot shorten a file.
    writeFile("short.bin", Bytes(original.begin(), original.end() - 1));
    EXPECT_EQ(batch({"patch", "crea", "--ips32", "o.bin", "short.bin", "s.ips"}).err,
              "quibexr patch: Impossibile creare la patch \"s.ips\": Il file modificato e' piu' "
              "corto dell'originale: una patch IPS32 non puo' accorciarlo; usare BPS. La patch "
              "non e' stata scritta.\n");
}

TEST(PatchChecks, EachCheckRefusesAloneAndForzaMakesItAWarning) {
    TempDir dir;
    // Game Boy: the original, and the translation with its checksums right.
    const Bytes gb = gameBoyImage();
    writeGameBoy("o.gb", gb);
    // Starts from the corrected original, gets the new text and is then corrected again. The patch
    // between the two thus rewrites the checksums, and that gives the program something to judge
    // the result by.
    Bytes translation = readBytes("o.gb");
    put(translation, 0x4000, "Benvenuto al castello! La principessa aspetta.");
    writeGameBoy("t.gb", translation);
    ASSERT_EQ(batch({"patch", "crea", "o.gb", "t.gb", "gb.ips"}).status, 0);
    // The same translation, its checksums left as they were.
    writeFile("t-nocheck.gb", [&] {
        Bytes t = readBytes("o.gb");
        put(t, 0x4000, "Benvenuto al castello! La principessa aspetta.");
        return t;
    }());
    ASSERT_EQ(batch({"patch", "crea", "o.gb", "t-nocheck.gb", "gb-nocheck.ips"}).status, 0);
    Bytes otherRevision = readBytes("o.gb");
    // One bit changes the global sum by one. The patch writes the sum of the right original plus
    // its changes, so on this revision the sum does not come out.
    otherRevision[0x5000] ^= 0x01;
    writeFile("rev1.gb", otherRevision);
    // Cut by 100h: only the padding goes, the sums stay.
    Bytes cut = readBytes("o.gb");
    // Leaves 7F00h bytes. The lost ones are zeros, so the checksums still hold and the size
    // declared in the header is the one check that can object.
    cut.resize(cut.size() - 0x100);
    writeFile("cut.gb", cut);

    // A ROM grown by the translation, and an original shorter than its own.
    Bytes plain = countingRom(0x2000);
    writeFile("o.bin", plain);
    // Grows from 2000h to 3000h bytes. On short.bin, which ends at 1E00h, the records that begin
    // at 2000h would leave 200h bytes that neither the file nor the patch defines.
    Bytes grown = plain;
    put(grown, 0x10, "Ciao");
    grown.insert(grown.end(), 0x1000, 0xEE);
    writeFile("m.bin", grown);
    writeFile("short.bin", Bytes(plain.begin(), plain.begin() + 0x1E00));
    ASSERT_EQ(batch({"patch", "crea", "o.bin", "m.bin", "grow.ips"}).status, 0);
    ASSERT_EQ(batch({"patch", "crea", "o.bin", "m.bin", "grow.bps"}).status, 0);

    // iNES: 2 x 16 KiB of PRG, 1 x 8 KiB of CHR; one with a trainer.
    auto ines = [](std::uint8_t flags6, std::size_t extra) {
        Bytes nes = countingRom(0x10 + 0x8000 + 0x2000 + ((flags6 & 4) ? 0x200 : 0) + extra);
        put(nes, 0, "NES\x1A");
        nes[4] = 2;
        nes[5] = 1;
        nes[6] = flags6;
        std::fill(nes.begin() + 7, nes.begin() + 16, 0);
        return nes;
    };
    writeFile("good.nes", ines(0, 0));
    writeFile("trainer.nes", ines(4, 0));
    writeFile("long.nes", ines(0, 0x10));
    // Written by hand: offset 004000h, length 1, the byte x, and the end mark. It touches neither
    // the header nor the size, so the check of the size is all that it can set off.
    writeFile("nes.ips", Bytes{'P', 'A', 'T', 'C', 'H', 0, 0x40, 0, 0, 1, 'x', 'E', 'O', 'F'});

    // SNES: the same game without and with a copier header; the pair of its
    // internal header rewritten by each one's patch.
    const Bytes lo = loRomImage();
    // 200h zero bytes before the same ROM, as a copier adds them. The pair at 7FDCh is then at
    // 81DCh, and which of the two places a patch writes to tells for which kind of file it was
    // made.
    Bytes headered(0x200 + lo.size(), 0x00);
    std::copy(lo.begin(), lo.end(), headered.begin() + 0x200);
    writeFile("o.sfc", lo);
    writeFile("h.smc", headered);
    writeFile("o2.sfc", withPair(lo, 0x7FDC, 0x9876));
    writeFile("h2.smc", withPair(headered, 0x81DC, 0x9876));
    ASSERT_EQ(batch({"patch", "crea", "h.smc", "h2.smc", "headered.ips"}).status, 0);
    ASSERT_EQ(batch({"patch", "crea", "o.sfc", "o2.sfc", "plain.ips"}).status, 0);

    const std::string gameBoyText = "La patch corregge i checksum Game Boy, ma sul risultato non "
                                    "tornano: l'originale non e' quello della patch.";
    struct Case {
        const char* name;
        std::vector<std::string> args; // patch, original, options
        std::string reason;            // empty: applied without a word
    };
    // Each failing case sets off one check: the forced run must print one warning and no more. The
    // cases without a reason are the near misses that must go through in silence, among them the
    // patch that leaves the checksums alone, where a wrong original cannot be noticed.
    const Case cases[] = {
        {"the CRC32 from the readme",
         {"grow.ips", "o.bin", "--crc32=89abcdef"},
         "L'originale ha CRC32 " + crcOf(plain) + ", la patch vuole 89ABCDEF."},
        {"the length from the readme",
         {"grow.ips", "o.bin", "--lunghezza=0x2200"},
         "L'originale ha 8192 byte, la patch ne vuole 8704."},
        {"both right", {"grow.ips", "o.bin", "--crc32=" + crcOf(plain), "--lunghezza=8192"}, ""},
        {"BPS, the CRC32 from the readme",
         {"grow.bps", "o.bin", "--crc32=0x00000001"},
         "L'originale ha CRC32 " + crcOf(plain) + ", la patch vuole 00000001."},
        {"already applied",
         {"gb.ips", "t.gb"},
         "La patch non cambia niente: e' forse gia' applicata."},
        {"a gap past the end",
         {"grow.ips", "short.bin"},
         "La patch scrive da 0x2000 ma il file finisce a 0x1E00: l'originale e' forse piu' corto "
         "di quello della patch."},
        {"a growing file without a gap", {"grow.ips", "o.bin"}, ""},
        {"a Game Boy image cut short",
         {"gb.ips", "cut.gb"},
         "Il file ha 0x7F00 byte, la sua intestazione ne dichiara 0x8000: copia tagliata o "
         "ampliata?"},
        {"an iNES image too long",
         {"nes.ips", "long.nes"},
         "Il file ha 0xA020 byte, la sua intestazione ne dichiara 0xA010: copia tagliata o "
         "ampliata?"},
        {"an iNES image of its size", {"nes.ips", "good.nes"}, ""},
        {"an iNES image with a trainer", {"nes.ips", "trainer.nes"}, ""},
        {"another revision", {"gb.ips", "rev1.gb"}, gameBoyText},
        {"a patch that leaves the checksums alone", {"gb-nocheck.ips", "rev1.gb"}, ""},
        {"the right original", {"gb.ips", "o.gb"}, ""},
        {"a headered patch, an unheadered file",
         {"headered.ips", "o.sfc"},
         "La patch e' per una ROM con intestazione di 512 byte; questa non ce l'ha."},
        {"an unheadered patch, a headered file",
         {"plain.ips", "h.smc"},
         "La patch e' per una ROM senza intestazione di 512 byte; questa ce l'ha."},
        {"a headered patch, a headered file", {"headered.ips", "h.smc"}, ""},
        {"an unheadered patch, an unheadered file", {"plain.ips", "o.sfc"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string& patch = c.args[0];
        const std::string& originalName = c.args[1];
        const Bytes originalBytes = readBytes(originalName);
        // The expected result comes from the tests' own reader, also for the cases that are
        // refused, since --forza must then produce just these bytes.
        const auto expected = referenceApply(readBytes(patch), originalBytes);
        ASSERT_TRUE(expected.has_value());
        std::vector<std::string> args = {"patch", "applica", patch, originalName, "uscita.bin"};
        // The first two words of a case are the patch and the original, and they have been placed
        // already; only the options follow here.
        args.insert(args.end(), c.args.begin() + 2, c.args.end());

        ::unlink("uscita.bin");
        const BatchRun plainRun = batch(args);
        if (c.reason.empty()) {
            EXPECT_EQ(plainRun.status, 0) << plainRun.err;
            EXPECT_EQ(plainRun.err, "");
            EXPECT_EQ(readBytes("uscita.bin"), *expected);
            // An accepted patch has no forced run: there is nothing for --forza to turn into a
            // warning.
            continue;
        }
        EXPECT_EQ(plainRun.status, 1);
        EXPECT_EQ(plainRun.out, "");
        EXPECT_EQ(plainRun.err, refusal(patch, originalName, c.reason));
        EXPECT_FALSE(fs::exists("uscita.bin")) << "nothing is written before the checks";

        args.push_back("--forza");
        const BatchRun forced = batch(args);
        EXPECT_EQ(forced.status, 0) << forced.err;
        // The warning has the same reason as the refusal, so a reader recognises which check was
        // overruled.
        EXPECT_EQ(forced.err, "Avviso: " + c.reason + "\n");
        EXPECT_EQ(readBytes("uscita.bin"), *expected);
        EXPECT_EQ(readBytes(originalName), originalBytes);
    }
}

TEST(PatchChecks, ForzaNamesEveryFailingCheckInOrder) {
    TempDir dir;
    writeGameBoy("o.gb", gameBoyImage());
    Bytes translation = readBytes("o.gb");
    put(translation, 0x4000, "Benvenuto!");
    writeGameBoy("t.gb", translation);
    ASSERT_EQ(batch({"patch", "crea", "o.gb", "t.gb", "p.ips"}).status, 0);
    // Applied to the original cut to 28 KiB (only its zero padding gone):
    // the length from the readme and the size in the header fail, the
    // checksums the patch writes still hold.
    Bytes cut = readBytes("o.gb");
    // 7000h bytes: just the 4 KiB of zeros are gone. The sums survive, so two of the checks fail
    // and not three.
    cut.resize(0x7000);
    writeFile("cut.gb", cut);
    const std::vector<std::string> args = {"patch",  "applica",    "p.ips",
                                           "cut.gb", "uscita.bin", "--lunghezza=32768"};
    const BatchRun refused = batch(args);
    EXPECT_EQ(refused.status, 1);
    // Without --forza the command stops at the first failing check and names that one. The forced
    // run below goes through all of them and prints both warnings, in the order in which they are
    // made.
    EXPECT_EQ(refused.err,
              refusal("p.ips", "cut.gb", "L'originale ha 28672 byte, la patch ne vuole 32768."));
    std::vector<std::string> forced = args;
    forced.push_back("--forza");
    const BatchRun run = batch(forced);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "Avviso: L'originale ha 28672 byte, la patch ne vuole 32768.\n"
                       "Avviso: Il file ha 0x7000 byte, la sua intestazione ne dichiara 0x8000: "
                       "copia tagliata o ampliata?\n");
    EXPECT_EQ(run.out, "Patch applicata: \"uscita.bin\", 28672 byte.\n");
    EXPECT_EQ(readBytes("uscita.bin"), *referenceApply(readBytes("p.ips"), cut));
}

TEST(PatchChecks, DamagedIpsPatchesAreRefusedEvenWithForza) {
    TempDir dir;
    writeFile("o.bin", countingRom(0x100));
    struct Case {
        const char* name;
        Bytes patch;
        std::string reason;
    };
    // A record is an offset of three bytes, a length of two and the data: 00 00 01, 00 01, "x". A
    // length of 0 starts a run instead, with a count of two bytes and the byte to repeat, and here
    // the count is 0. The offset 5h in its message is the place right after "PATCH".
    const Case cases[] = {
        {"EOF and two bytes",
         bytesOf("PATCH") + Bytes{0, 0, 1, 0, 1, 'x'} + bytesOf("EOF") + Bytes{0, 0},
         "La patch IPS e' danneggiata: dopo EOF ha 2 byte, e la lunghezza ne vuole 3."},
        {"a length field that lengthens",
         bytesOf("PATCH") + Bytes{0, 0, 1, 0, 1, 'x'} + bytesOf("EOF") + Bytes{0, 2, 0},
         "La patch IPS e' danneggiata: dopo EOF dichiara una lunghezza di 0x200 byte, ma il "
         "risultato ne ha 0x100 (quel campo puo' solo accorciare il file)."},
        {"an RLE record of nothing",
         bytesOf("PATCH") + Bytes{0, 0, 1, 0, 0, 0, 0, 'x'} + bytesOf("EOF"),
         "La patch IPS e' danneggiata: il record RLE a 0x5 della patch ripete un byte 0 volte."},
        {"a byte after EEOF", bytesOf("IPS32EEOF") + Bytes{0},
         "La patch IPS32 e' danneggiata: ha 1 byte dopo EEOF."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("d.ips", c.patch);
        const BatchRun run = batch({"patch", "applica", "d.ips", "o.bin", "uscita.bin", "--forza"});
        // Unlike a check against the original, a damaged patch has no result that could be forced,
        // so the option changes nothing.
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, refusal("d.ips", "o.bin", c.reason));
        EXPECT_FALSE(fs::exists("uscita.bin"));
    }
    // EOF and three bytes is the length: it cuts.
    writeFile("d.ips",
              bytesOf("PATCH") + Bytes{0, 0, 1, 0, 1, 'x'} + bytesOf("EOF") + Bytes{0, 0, 0x80});
    ASSERT_EQ(batch({"patch", "applica", "d.ips", "o.bin", "uscita.bin"}).status, 0);
    // The field 00 00 80 is 128: the result of 256 bytes is cut to its first half, in which byte 1
    // was changed by the record.
    Bytes cut = countingRom(0x80);
    cut[1] = 'x';
    EXPECT_EQ(readBytes("uscita.bin"), cut);
}

TEST(PatchInfo, SaysWhatAPatchHoldsAndBpsKeepsItsMetadata) {
    TempDir dir;
    const Bytes original = countingRom(0x3000);
    Bytes modified = original;
    put(modified, 0x20, "Ciao");
    // 64 equal bytes from 1000h to 103Fh, made to be stored as a run. With the four bytes of
    // "Ciao" that gives two records, one of them RLE, and 103Fh as the highest offset written.
    std::fill(modified.begin() + 0x1000, modified.begin() + 0x1040, 0xFF);
    writeFile("o.bin", original);
    writeFile("m.bin", modified);
    const std::string readme = "Traduzione italiana di prova, v1.0\n"
                               "Autrice: \xC3\x88lena \xE2\x80\x94 \xD0\x9F\xD1\x80\xD0\xB8"
                               "\xD0\xB2\xD0\xB5\xD1\x82 \xE3\x81\x93\xE3\x82\x93\n";
    writeFile("m.txt", readme);
    ASSERT_EQ(batch({"patch", "crea", "o.bin", "m.bin", "p.bps", "--metadati", "m.txt"}).status, 0);
    const BatchRun bps = batch({"patch", "info", "p.bps"});
    EXPECT_EQ(bps.status, 0) << bps.err;
    const Bytes patch = readBytes("p.bps");
    // The CRC32 of the patch is taken without its last four bytes, because it is stored in them.
    // The metadata are printed as they are, after their length in bytes.
    EXPECT_EQ(bps.out, "Formato: BPS\n"
                       "Originale: 12288 byte, CRC32 " +
                           crcOf(original) +
                           "\n"
                           "Risultato: 12288 byte, CRC32 " +
                           crcOf(modified) +
                           "\n"
                           "Patch: " +
                           std::to_string(patch.size()) + " byte, CRC32 " +
                           crcOf(Bytes(patch.begin(), patch.end() - 4)) +
                           " (giusto)\n"
                           "Metadati: " +
                           std::to_string(readme.size()) + " byte\n" + readme);
    // The tests' own reader finds the same bytes in the patch.
    ASSERT_TRUE(readBps(patch).has_value());
    EXPECT_EQ(readBps(patch)->metadata, readme);
    EXPECT_EQ(referenceApply(patch, original), modified);

    ASSERT_EQ(batch({"patch", "crea", "o.bin", "m.bin", "p.ips"}).status, 0);
    EXPECT_EQ(batch({"patch", "info", "p.ips"}).out, "Formato: IPS\n"
                                                     "Record: 2 (RLE: 1)\n"
                                                     "Offset piu' alto scritto: 0x103F\n"
                                                     "Lunghezza dopo EOF: nessuna\n");
    ASSERT_EQ(batch({"patch", "crea", "m.bin", "o.bin", "back.ips"}).status, 0);
    writeFile("short.bin", Bytes(original.begin(), original.begin() + 0x2000));
    // The shorter file is a plain beginning of the original, so the patch has no record at all and
    // consists of its marks and the length after EOF.
    ASSERT_EQ(batch({"patch", "crea", "o.bin", "short.bin", "cut.ips"}).status, 0);
    EXPECT_EQ(batch({"patch", "info", "cut.ips"}).out, "Formato: IPS\n"
                                                       "Record: 0 (RLE: 0)\n"
                                                       "Offset piu' alto scritto: nessuno\n"
                                                       "Lunghezza dopo EOF: 0x2000 byte\n");
    ASSERT_EQ(batch({"patch", "crea", "--ips32", "o.bin", "m.bin", "p32.ips"}).status, 0);
    EXPECT_EQ(batch({"patch", "info", "p32.ips"}).out,
              "Formato: IPS32\n"
              "Record: 2 (RLE: 1)\n"
              "Offset piu' alto scritto: 0x103F\n"
              "Lunghezza dopo EEOF: nessuna (IPS32 non ne ha)\n");

    // Metadata that a terminal would take for commands are shown as bytes.
    Bytes sneaky = patch;
    // FFh occurs nowhere in UTF-8, so this first version is refused. The second differs only in
    // lacking it, and shows that the escape character by itself is no reason to refuse.
    writeFile("esc.txt", "rosso \x1B[31m\xFF fine");
    ASSERT_EQ(batch({"patch", "crea", "o.bin", "m.bin", "esc.bps", "--metadati", "esc.txt"}).status,
              1)
        << "not UTF-8";
    writeFile("esc.txt", "rosso \x1B[31m fine");
    ASSERT_EQ(batch({"patch", "crea", "o.bin", "m.bin", "esc.bps", "--metadati", "esc.txt"}).status,
              0);
    const std::string shown = batch({"patch", "info", "esc.bps"}).out;
    // The length counts the bytes in the patch: 6 + 1 + 4 + 5 = 16. On output the escape character
    // becomes the five characters <$1B>, so the terminal does not change colour.
    EXPECT_NE(shown.find("Metadati: 16 byte\nrosso <$1B>[31m fine\n"), std::string::npos) << shown;

    // Refusals: too long, not UTF-8, a damaged patch.
    writeFile("big.txt", std::string(65537, 'a'));
    EXPECT_EQ(batch({"patch", "crea", "o.bin", "m.bin", "x.bps", "--metadati", "big.txt"}).err,
              "quibexr patch: I metadati \"big.txt\" hanno 65537 byte: al massimo 65536 (64 "
              "KiB). La patch non e' stata scritta.\n");
    // 65536 bytes is the limit and is accepted, one byte more is refused: both sides of the border
    // are tested.
    writeFile("big.txt", std::string(65536, 'a'));
    EXPECT_EQ(batch({"patch", "crea", "o.bin", "m.bin", "x.bps", "--metadati", "big.txt"}).status,
              0);
    // E0h opens a character of three bytes in UTF-8, and here the text ends right after it.
    writeFile("latin1.txt", "citt\xE0");
    EXPECT_EQ(batch({"patch", "crea", "o.bin", "m.bin", "y.bps", "--metadati", "latin1.txt"}).err,
              "quibexr patch: I metadati \"latin1.txt\" non sono testo UTF-8 valido. La patch non "
              "e' stata scritta.\n");
    EXPECT_FALSE(fs::exists("y.bps"));
    // A damaged BPS patch is still described on standard output, with the remark that it is
    // damaged, while the status is 1.
    sneaky[sneaky.size() / 2] ^= 0x01;
    writeFile("damaged.bps", sneaky);
    const BatchRun damaged = batch({"patch", "info", "damaged.bps"});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_NE(damaged.out.find(", la patch e' danneggiata)\n"), std::string::npos) << damaged.out;
    // The record announces five bytes for offset 1 and the file ends there, so it is cut in its
    // first record, the one at 5h.
    writeFile("d.ips", bytesOf("PATCH") + Bytes{0, 0, 1, 0, 5});
    EXPECT_EQ(batch({"patch", "info", "d.ips"}).err,
              "quibexr patch: La patch \"d.ips\" non si legge: La patch IPS e' troncata nel record "
              "a 0x5 della patch.\n");
}

// ---- progress --------------------------------------------------------------

TEST(Progress, OneLineAtMostTenTimesASecondOnlyForBigFilesOnATerminal) {
    using namespace std::chrono;
    steady_clock::time_point now{};
    // The clock reads the variable by reference, so adding to it moves the time that Progress
    // sees. The test needs no waiting and its result does not depend on the speed of the machine.
    auto clock = [&now] { return now; };
    struct Case {
        const char* name;
        bool terminal;
        std::int64_t fileLength;
        bool shown;
    };
    // progressFileSize itself is already a big file, one byte less is not. The third case has the
    // size but no terminal.
    for (const Case& c : {Case{"a big file on a terminal", true, progressFileSize, true},
                          Case{"a smaller file", true, progressFileSize - 1, false},
                          Case{"not a terminal", false, progressFileSize * 4, false}}) {
        SCOPED_TRACE(c.name);
        std::ostringstream err;
        {
            // A total of 1000, so 500 is 50% and 505 also gives 50%, the figure that is not drawn
            // again; 2000 is held at 100%.
            Progress p(err, c.terminal, c.fileLength, "Cercando...", 1000, clock);
            EXPECT_EQ(p.shown(), c.shown);
            p.update(0); // drawn at once
            now += 50ms; // too soon
            p.update(500);
            now += 50ms;
            p.update(500); // 100 ms after the first drawing
            now += 200ms;
            p.update(505); // the same figure is not drawn again
            now += 100ms;
            p.update(2000); // past the total
            // Blanks the line and forgets the figure: the 100% that was drawn before it is drawn
            // once more afterwards. The pause of 100 ms is still counted from the last drawing,
            // which is why the update after 10 ms is dropped.
            p.clear();
            now += 10ms;
            p.update(1000); // too soon after the last drawing
            now += 100ms;
            p.update(1000); // back after a clear
        }                   // cleared at the end
        // "Cercando... 100%" has 16 characters, and as many blanks wipe it out. The carriage
        // returns before and after put the cursor back to the start of the line, and no line end
        // is ever written.
        EXPECT_EQ(err.str(), c.shown ? "\rCercando... 0%"
                                       "\rCercando... 50%"
                                       "\rCercando... 100%"
                                       "\r" +
                                           std::string(16, ' ') +
                                           "\r"
                                           "\rCercando... 100%"
                                           "\r" +
                                           std::string(16, ' ') + "\r"
                                     : "");
    }
}

TEST(Progress, BigFilesShowItOnATerminalOnly) {
    TempDir dir;
    // A sparse 64 MiB image: zero bytes, so both checksums are known; and
    // a copy with one byte changed, for a patch that changes something.
    for (const char* name : {"big.gb", "changed.bin"}) {
        const int fd = ::open(name, O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        // The length is set without writing data, so the images take next to no room on most file
        // systems.
        ASSERT_EQ(::ftruncate(fd, progressFileSize), 0);
        ::close(fd);
    }
    {
        const int fd = ::open("changed.bin", O_WRONLY);
        // Offset 100 is far from the header, so only the contents differ.
        ASSERT_EQ(::pwrite(fd, "x", 1, 100), 1);
        ::close(fd);
    }
    // Not a Game Boy name: the header of zeros would declare 32 KiB.
    ASSERT_EQ(::link("big.gb", "big.bin"), 0);
    writeFile("game.tbl", asciiTableText());
    // The order counts: the fourth command writes one.ips, which the fifth applies. Each is run
    // twice, and the second run replaces the outputs of the first.
    const std::vector<std::string> commands[] = {
        {"gcs", "big.gb"},
        {"cerca", "big.gb", "game.tbl", "Hero"},
        {"estrai", "big.gb", "game.tbl", "--da", "0", "--a", "100", "-o", "out.txt"},
        {"patch", "crea", "big.gb", "changed.bin", "one.ips"},
        {"patch", "applica", "one.ips", "big.bin", "out.bin"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0]);
        const BatchRun plain = batch(args, false);
        // Captured without a terminal, the same big files leave standard error empty, so logs do
        // not fill up with carriage returns.
        EXPECT_EQ(plain.err, "");
        const BatchRun terminal = batch(args, true);
        EXPECT_EQ(terminal.status, plain.status);
        EXPECT_EQ(terminal.out, plain.out);
        // Drawn with a carriage return, and blanked at the end.
        ASSERT_GE(terminal.err.size(), 3u);
        EXPECT_EQ(terminal.err[0], '\r');
        EXPECT_EQ(terminal.err.back(), '\r');
        EXPECT_EQ(terminal.err.find('\n'), std::string::npos);
        EXPECT_NE(terminal.err.find('%'), std::string::npos);
    }
}

// A range long enough to be decoded on threads gives the script one thread
// gives, to a file and to standard output, with the progress line on
// standard error beside it.
TEST(Estrai, ALongRangeGivesTheScriptOfOneThreadWithItsProgress) {
    TempDir dir;
    // A 64 MiB image (big enough for the progress line) whose first 9 MiB
    // are strings of the table's bytes.
    const std::uint8_t common[] = {'H',  'e',  'l',  'o',  ' ',  0x0A, 0x00,
                                   0x80, 0x81, 0x40, 0x82, 0xF5, 0x99, 0x81};
    // 9 MiB of text in a file of 64 MiB: the range is long enough for several threads, and the
    // rest of the file is there for the progress line.
    Bytes text(std::size_t{9} << 20);
    std::uint64_t state = 5;
    for (auto& b : text) {
        // A simple generator whose overflow is defined, since unsigned numbers wrap. The fixed
        // start gives the same text each time, and the high bits are used because the low ones of
        // such a generator repeat after few steps. 81 stands twice in the list, so pairs and bytes
        // that only look like their beginning are frequent.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        b = common[(state >> 33) % std::size(common)];
    }
    {
        const int fd = ::open("big.gb", O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, progressFileSize), 0);
        ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
        ::close(fd);
    }
    writeFile("game.tbl", scriptTable());
    TableSet t;
    LoaderState loader;
    parseTableFile(scriptTable(), t, TableSlot::Active, loader);
    ExtractionOptions oneThread;
    // No range reaches this length, so the reference is decoded on one thread. The command keeps
    // its usual setting.
    oneThread.parallelFrom = std::numeric_limits<std::int64_t>::max();
    std::string expected;
    // The positions here count from 1 and include the last one, while --da and --a count from 0: 1
    // to size is the same range as 0 to size - 1.
    extractScript(
        t, memorySource(text), 1, static_cast<FilePosition>(text.size()),
        [&expected](std::string_view b) { expected += b; }, oneThread);

    const BatchRun toStdout =
        batch({"estrai", "big.gb", "game.tbl", "--da", "0", "--a", std::to_string(text.size() - 1)},
              true);
    EXPECT_EQ(toStdout.status, 0);
    // Compared inside EXPECT_TRUE and not with EXPECT_EQ, which would print both scripts of many
    // megabytes on a failure.
    EXPECT_TRUE(toStdout.out == expected) << "the script to standard output differs";
    ASSERT_GE(toStdout.err.size(), 3u);
    EXPECT_EQ(toStdout.err[0], '\r');
    EXPECT_EQ(toStdout.err.back(), '\r');
    EXPECT_NE(toStdout.err.find('%'), std::string::npos);
    // The second run writes to a file and without a terminal, so the drawing of the progress line
    // cannot have had a part in the result.
    const BatchRun toFile = batch({"estrai", "big.gb", "game.tbl", "--da", "0", "--a",
                                   std::to_string(text.size() - 1), "-o", "out.txt"});
    EXPECT_EQ(toFile.status, 0) << toFile.err;
    EXPECT_TRUE(readFile("out.txt") == expected) << "the script file differs";
}

// ---- the binary ------------------------------------------------------------

TEST(BatchBinary, ScriptsGoToStandardOutputByteForByte) {
    TempDir dir;
    writeFile("game.gb", scriptRom());
    writeFile("game.tbl", scriptTable());
    const std::string bin = QUIBEX_BINARY;
    // Here the real program runs under a shell, so what is tested is the redirected standard
    // output and not a string stream. The script must arrive there with its CR LF, equal to the
    // one written with -o.
    ASSERT_EQ(
        std::system((bin + " estrai game.gb game.tbl --da 0 --a 40 > out.txt 2> err.txt").c_str()),
        0);
    ASSERT_EQ(std::system((bin + " estrai game.gb game.tbl --da 0 --a 40 -o file.txt").c_str()), 0);
    EXPECT_EQ(readFile("out.txt"), readFile("file.txt"));
    EXPECT_NE(readFile("out.txt").find("\r\n"), std::string::npos);
    EXPECT_EQ(readFile("err.txt"), "");
    ASSERT_EQ(std::system((bin + " --version > version.txt").c_str()), 0);
    EXPECT_EQ(readFile("version.txt"), "quibexr "s + QUIBEX_VERSION + "\n");
    const int status = std::system((bin + " estrai > /dev/null 2>&1").c_str());
    EXPECT_EQ(WEXITSTATUS(status), 2);
    // A full standard output is an error, not a success.
    const int full = std::system(
        (bin + " estrai game.gb game.tbl --da 0 --a 40 > /dev/full 2> full.txt").c_str());
    // On Linux each write to /dev/full fails for lack of space. The error may come only when
    // buffered output is flushed at the end, so the command must check that too before it reports
    // success.
    EXPECT_EQ(WEXITSTATUS(full), 1);
    EXPECT_EQ(readFile("full.txt"),
              "quibexr estrai: Impossibile scrivere lo script sullo standard output.\n");
}

// A ROM on a read-only file system: the editor and the batch commands say
// that the file system is read-only, not that permission is denied. The
// file system is a tmpfs mounted read-only in a mount namespace of the
// test's own, where the machine allows one.
TEST(BatchBinary, AReadOnlyFileSystemIsNamed) {
    // A trial run with true: -r makes the user root in a namespace of its own and -m gives that
    // namespace its own mounts. Many systems and containers forbid it, and the test is then
    // skipped.
    if (std::system("unshare -rm true > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "no mount namespace for an unprivileged test";
    TempDir dir;
    writeFile("game.gb", scriptRom());
    writeFile("game.tbl", scriptTable());
    writeFile("small.txt", "Hi");
    // The mount point. What is mounted on it is visible only inside the namespace and disappears
    // with it, so nothing has to be unmounted.
    fs::create_directory("ro");
    const std::string bin = "'" + std::string(QUIBEX_BINARY) + "'";
    // The files are copied before the remount, while writing is still possible. The messages and
    // statuses go to the outer folder, which stays writable. The dollar signs are escaped because
    // the whole text is passed in double quotes: the inner shell must expand them, not the outer
    // one.
    const std::string inside =
        "mount -t tmpfs none ro && cp game.gb game.tbl ro/ && mount -o remount,ro ro && "
        "{ " + bin + " ro/game.gb ro/game.tbl -noback < /dev/null > /dev/null 2> editor.txt; "
        "echo \\$? > editor-status.txt; " +
        bin + " inserisci ro/game.gb game.tbl small.txt --a 0 > /dev/null 2> batch.txt; "
              "echo \\$? > batch-status.txt; }";
    // The chain ends with an echo, so a status other than 0 means that the mount or the copy
    // failed, and not one of the commands under test.
    ASSERT_EQ(std::system(("unshare -rm sh -c \"" + inside + "\"").c_str()), 0);
    EXPECT_EQ(readFile("editor-status.txt"), "1\n");
    EXPECT_EQ(readFile("editor.txt"),
              "File system di sola lettura in module QUIBEXR  at address apertura di "
              "ro/game.gb\nHit any key to return to system\n");
    EXPECT_EQ(readFile("batch-status.txt"), "1\n");
    EXPECT_EQ(readFile("batch.txt"), "quibexr inserisci: Il file \"ro/game.gb\" e' su un file "
                                     "system di sola lettura: non e' stato cambiato.\n");
}

// ---- the example script ----------------------------------------------------

namespace {

// Runs a shell command line in the current folder; its exit status and
// standard output (with standard error).
std::pair<int, std::string> shellRun(const std::string& command) {
    // Returns -1 as the status both when no pipe could be opened and when the command was ended by
    // a signal, so neither can be taken for a success. The added redirection mixes the error
    // messages into the text, which the tests print on a failure.
    std::string out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return {-1, out};
    char buffer[4096];
    // Reads until the pipe is closed, so the command cannot block on a full pipe, and pclose
    // afterwards waits for its end.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::size_t occurrences(const std::string& text, const std::string& what) {
    // Moves on by one character after a hit, so overlapping ones count as well: "aa" is twice in
    // "aaa".
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

const std::string rebuildScript = std::string(QUIBEX_SOURCE_DIR) + "/examples/rebuild_demo.sh";

// The script makes the demo ROM with python3, as ./run does.
#define REQUIRE_PYTHON()                                                                           \
    if (shellRun("command -v python3").first != 0) GTEST_SKIP() << "python3 is not installed"

} // namespace

TEST(ExampleScript, RebuildsTheDemoFromAnyFolder) {
    struct Case {
        const char* name;
        std::string command; // run from the folder "altrove"
    };
    const std::string bin = QUIBEX_BINARY;
    // The program and the working folder can be given as arguments or in the environment. The
    // folder has blanks in its name, which a script that leaves a variable unquoted would not
    // survive.
    const Case cases[] = {
        {"arguments", "bash '" + rebuildScript + "' '" + bin + "' '../lavoro con spazio'"},
        {"environment",
         "QUIBEXR='" + bin + "' WORK='../lavoro con spazio' bash '" + rebuildScript + "'"},
    };
    // A macro and not a function, since GTEST_SKIP returns from the function in which it stands,
    // and that has to be the test.
    REQUIRE_PYTHON();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directory("altrove");
        fs::current_path("altrove");
        const auto [status, out] = shellRun(c.command);
        // Goes back before the fatal check, so a failing script does not leave the test process in
        // the subfolder.
        fs::current_path("..");
        ASSERT_EQ(status, 0) << out;
        EXPECT_EQ(occurrences(out, "sono uguali."), 3u) << out;
        EXPECT_TRUE(fs::is_empty("altrove")) << "nothing is left where it was started";

        // The translation is in the ROM, with both checksums right, and the
        // published patches give it from the original.
        fs::current_path("lavoro con spazio");
        const Bytes original = readBytes("originale.gb"), translation = readBytes("tradotta.gb");
        // The letters by the demo's table, with A at 80h and a at 9Ah: B is 81h, e 9Eh, n A7h, v
        // AFh, and so on through the nine bytes.
        const std::string_view start = "\x81\x9E\xA7\xAF\x9E\xA7\xAE\xAD\xA8"; // Benvenuto
        EXPECT_EQ(Bytes(translation.begin() + 0x4000, translation.begin() + 0x4009),
                  Bytes(start.begin(), start.end()));
        EXPECT_EQ(batch({"gcs", "tradotta.gb"}).status, 0);
        // The patches are applied with the library function and, for IPS32, also with the tests'
        // own reader, so the script's claim that the files are equal is not simply believed.
        for (const char* patch : {"traduzione.ips", "traduzione.ips32", "traduzione.bps"})
            EXPECT_EQ(applyPatch(readBytes(patch), original), translation) << patch;
        EXPECT_EQ(referenceApplyIps32(readBytes("traduzione.ips32"), original), translation);
        fs::current_path("..");
    }
}

TEST(ExampleScript, TheDemoPatchTellsAWrongOriginal) {
    REQUIRE_PYTHON();
    TempDir dir;
    const auto [status, out] =
        shellRun("bash '" + rebuildScript + "' '" + std::string(QUIBEX_BINARY) + "' lavoro");
    ASSERT_EQ(status, 0) << out;
    fs::current_path("lavoro");
    // Another revision: one byte changed at 5000h, which the patch leaves.
    Bytes revision = readBytes("originale.gb");
    // The changed bit leaves size and header as they were. What gives the wrong original away is
    // the global checksum that the patch writes.
    revision[0x5000] ^= 0x01;
    writeFile("revisione.gb", revision);
    const std::string gameBoyText = "La patch corregge i checksum Game Boy, ma sul risultato non "
                                    "tornano: l'originale non e' quello della patch.";
    const BatchRun refused = batch({"patch", "applica", "traduzione.ips", "revisione.gb", "u.gb"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "quibexr patch: La patch \"traduzione.ips\" non si applica a "
                           "\"revisione.gb\": " +
                               gameBoyText + " \"u.gb\" non e' stato scritto.\n");
    EXPECT_FALSE(fs::exists("u.gb"));
    // The same command with --forza must write the file, with the reason reduced to a warning.
    const BatchRun forced =
        batch({"patch", "applica", "traduzione.ips", "revisione.gb", "u.gb", "--forza"});
    EXPECT_EQ(forced.status, 0);
    EXPECT_EQ(forced.err, "Avviso: " + gameBoyText + "\n");
    EXPECT_TRUE(fs::exists("u.gb"));
    // On the translation itself.
    const BatchRun twice = batch({"patch", "applica", "traduzione.ips", "tradotta.gb", "v.gb"});
    EXPECT_EQ(twice.status, 1);
    EXPECT_NE(twice.err.find("La patch non cambia niente: e' forse gia' applicata."),
              std::string::npos)
        << twice.err;
    // On a copy cut by 100h bytes.
    Bytes cut = readBytes("originale.gb");
    // 100h bytes less than the 8000h that the header declares, which gives the 7F00h in the
    // message.
    cut.resize(cut.size() - 0x100);
    writeFile("tagliata.gb", cut);
    const BatchRun shorter = batch({"patch", "applica", "traduzione.ips", "tagliata.gb", "w.gb"});
    EXPECT_EQ(shorter.status, 1);
    EXPECT_NE(shorter.err.find("Il file ha 0x7F00 byte, la sua intestazione ne dichiara 0x8000: "
                               "copia tagliata o ampliata?"),
              std::string::npos)
        << shorter.err;
    fs::current_path("..");
}

TEST(ExampleScript, FailsWhenAPatchedCopyDiffers) {
    REQUIRE_PYTHON();
    TempDir dir;
    // The program, but patch applica spoils one byte of what it writes.
    writeFile("spoiling.sh", "#!/bin/sh\n'" + std::string(QUIBEX_BINARY) +
                                 "' \"$@\" || exit $?\n"
                                 "if [ \"$1\" = patch ] && [ \"$2\" = applica ]; then\n"
                                 "  printf '\\001' | dd of=\"$5\" bs=1 seek=100 conv=notrunc "
                                 "2>/dev/null\n"
                                 "fi\n");
    ::chmod("spoiling.sh", 0755);
    // The wrapper passes its arguments on and leaves with the program's status if that fails.
    // After "patch applica" the fifth word is the output, and there byte 100 is overwritten: the
    // script has to notice by comparing, since the command itself reported success.
    const auto [status, out] = shellRun("bash '" + rebuildScript + "' ./spoiling.sh lavoro");
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(out.find("differ"), std::string::npos) << out; // cmp names the first difference
    // The closing message must not appear either: the script stops at the first difference and
    // does not run on to its end.
    EXPECT_EQ(out.find("Fatto"), std::string::npos) << out;
}

// The rebuild through the demo's pointer tables: longer texts in the free
// space, the pointers rewritten, the patches giving the translation.
TEST(ExampleScript, RebuildsTheDemoThroughItsPointerTables) {
    REQUIRE_PYTHON();
    TempDir dir;
    const std::string script = std::string(QUIBEX_SOURCE_DIR) + "/examples/rebuild_pointers.sh";
    const auto [status, out] =
        shellRun("bash '" + script + "' '" + std::string(QUIBEX_BINARY) + "' lavoro");
    ASSERT_EQ(status, 0) << out;
    // Two patches are compared here, IPS and BPS, against three in the other example.
    EXPECT_EQ(occurrences(out, "sono uguali."), 2u) << out;
    EXPECT_NE(out.find("Inseriti 5 testi in 369 byte, 5 puntatori riscritti"), std::string::npos)
        << out;
    fs::current_path("lavoro");
    // Every text is longer than the one it replaces.
    EXPECT_GT(readFile("dialoghi-tradotti.txt").size(), 303u);
    const BatchRun listed = batch({"puntatori", "tradotta.gb", "dialoghi", "--tutti"});
    EXPECT_EQ(listed.status, 0);
    // The listing shows a pointer with its place in the ROM, the stored value and the offset it
    // leads to. A text was moved to 7000h, and the pointer has to name that place.
    EXPECT_NE(listed.out.find("#2 0x3F04 7000 -> 0x7000"), std::string::npos) << listed.out;
    const Bytes original = readBytes("originale.gb"), translation = readBytes("tradotta.gb");
    EXPECT_EQ(batch({"gcs", "tradotta.gb"}).status, 0);
    for (const char* patch : {"traduzione.ips", "traduzione.bps"})
        EXPECT_EQ(applyPatch(readBytes(patch), original), translation) << patch;
    fs::current_path("..");
}

// ---- files that change while they are read, signals mid-write -------------

namespace {

// The built binary started in the current folder with QUIBEXR_TEST_FERMATA
// set to `point`, its standard output and error in out.txt and err.txt,
// the ending signals at their defaults (a shell would ignore SIGINT in a
// job it puts in the background). Stops where the point says.
class StoppedRun {
  public:
    StoppedRun(const std::vector<std::string>& args, const std::string& point) {
        // These strings own the memory that argv points into. The pointers are collected after the
        // last string has been added, because a growing vector would move the strings.
        std::vector<std::string> words{QUIBEX_BINARY};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        // An inherited variable of the same name is left out below. With two entries it would be
        // open which one the program reads.
        std::vector<std::string> environment{"QUIBEXR_TEST_FERMATA=" + point};
        for (char** e = environ; *e != nullptr; ++e)
            if (!std::string_view(*e).starts_with("QUIBEXR_TEST_FERMATA=")) environment.push_back(*e);
        std::vector<char*> envp;
        for (std::string& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        // With /dev/null as its input the program cannot wait for the keyboard. The two output
        // files are emptied at the start, so they hold the text of this run alone.
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, "out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&files, 2, "err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults, none;
        sigemptyset(&defaults);
        for (int s : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&defaults, s);
        sigemptyset(&none);
        // A signal that is ignored stays ignored across an exec, and a blocked one stays blocked.
        // Both are reset here, since otherwise the signals sent by finish() might have no effect,
        // depending on how the tests were started.
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        // The attributes take effect only if their flags are set; without this line the two sets
        // above would be disregarded.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        const int error =
            ::posix_spawn(&pid_, argv[0], &files, &attributes, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attributes);
        if (error != 0) {
            // Keeps the destructor from acting: kill with -1 would go to every process that the
            // user may signal.
            pid_ = -1;
            return;
        }
        int status = 0;
        ::waitpid(pid_, &status, WUNTRACED);
        // WUNTRACED makes waitpid return at a stop as well as at an end. A program that ended
        // without stopping has been collected by now, and its status is kept for finish().
        stopped_ = WIFSTOPPED(status);
        if (!stopped_) status_ = status;
    }
    ~StoppedRun() {
        // Takes care of a test that failed before finish(): the stopped program is killed and
        // collected, and neither a sleeping process nor a zombie is left.
        if (pid_ > 0 && stopped_) {
            ::kill(pid_, SIGKILL);
            ::kill(pid_, SIGCONT);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    StoppedRun(const StoppedRun&) = delete;
    StoppedRun& operator=(const StoppedRun&) = delete;

    bool stopped() const { return stopped_; }
    pid_t pid() const { return pid_; }
    // Sends `signal` (none for 0), continues the program and waits for its end.
    int finish(int signal = 0) {
        // The value is a wait status, to be read with WIFEXITED and its relatives. For a program
        // that never stopped it is the one from the constructor. Call it once: the status of a
        // continued program is returned and not stored.
        if (!stopped_) return status_;
        // Sent while the program is still stopped, so the signal is pending when SIGCONT wakes it
        // and is handled at the chosen point, before the program can move on and finish its work.
        if (signal != 0) ::kill(pid_, signal);
        ::kill(pid_, SIGCONT);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        stopped_ = false;
        return status;
    }

  private:
    pid_t pid_ = -1;
    bool stopped_ = false;
    int status_ = 0;
};

// The temporary files of replacements in the current folder.
std::vector<std::string> temporariesHere() {
    // Finds them by the ".quibexr-" in their names. The list serves in both directions: one file
    // while a command is stopped, none once it has ended.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator("."))
        if (entry.path().filename().string().find(".quibexr-") != std::string::npos)
            names.push_back(entry.path().filename().string());
    return names;
}

// Three mebibytes of text in the letters of the table "A.tbl": every block
// of a reader holds letters only, so a byte read as 00 would show as <$00>.
Bytes letterRom() {
    // 3 MiB is 3145728 bytes, the length named in the messages below, and 2FFFFFh is its last
    // offset. The size ensures that much remains to be read after the first block.
    Bytes rom(std::size_t{3} << 20);
    for (std::size_t i = 0; i < rom.size(); ++i)
        rom[i] = static_cast<std::uint8_t>('A' + i % 26);
    return rom;
}

} // namespace

// A reader stops with an error, and writes nothing, when the file it reads
// becomes shorter after its first block, or longer before it ends.
TEST(BatchFilesThatChange, AReaderStopsAndWritesNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string changed;    // the file changed while the command is stopped
        std::int64_t length;    // its new length, or -1: a byte appended
        std::string untouched;  // a file that must not exist or not change
        std::string message;
    };
    // The ROM and big.txt have the same length, so one text serves for both.
    const std::string shorter = " (era di 3145728 byte, ora ne ha 100).";
    const Case cases[] = {
        {"estrai -o, ROM cut",
         {"estrai", "game.gb", "A.tbl", "--da", "0", "--a", "0x2FFFFF", "-o", "script.txt"},
         "game.gb", 100, "script.txt",
         "quibexr estrai: Il file \"game.gb\" e' cambiato mentre veniva letto" + shorter +
             " Il file \"script.txt\" non e' stato cambiato.\n"},
        {"estrai to standard output, ROM cut",
         {"estrai", "game.gb", "A.tbl", "--da", "0", "--a", "0x2FFFFF"}, "game.gb", 100, "",
         "quibexr estrai: Il file \"game.gb\" e' cambiato mentre veniva letto" + shorter + "\n"},
        {"estrai -o, ROM longer",
         {"estrai", "game.gb", "A.tbl", "--da", "0", "--a", "0x2FFFFF", "-o", "script.txt"},
         "game.gb", -1, "script.txt",
         "quibexr estrai: Il file \"game.gb\" e' cambiato mentre veniva letto (era di 3145728 "
         "byte, ora ne ha 3145729). Il file \"script.txt\" non e' stato cambiato.\n"},
        {"cerca, ROM cut", {"cerca", "game.gb", "A.tbl", "ZZ", "--tutti"}, "game.gb", 100, "",
         "quibexr cerca: Il file \"game.gb\" e' cambiato mentre veniva letto" + shorter + "\n"},
        {"inserisci, script cut",
         {"inserisci", "game.gb", "A.tbl", "big.txt", "--a", "0", "-o", "new.gb", "--forza"},
         "big.txt", 100, "new.gb",
         "quibexr inserisci: Il file \"big.txt\" e' cambiato mentre veniva letto" + shorter +
             "\n"},
        {"patch applica, original cut",
         {"patch", "applica", "p.bps", "game.gb", "new.gb"}, "game.gb", 100, "new.gb",
         "quibexr patch: Il file \"game.gb\" e' cambiato mentre veniva letto" + shorter + "\n"},
        {"patch applica, original longer",
         {"patch", "applica", "p.bps", "game.gb", "new.gb"}, "game.gb", -1, "new.gb",
         "quibexr patch: Il file \"game.gb\" e' cambiato mentre veniva letto (era di 3145728 "
         "byte, ora ne ha 3145729).\n"},
        // patch crea maps its images: the pages past the new end are gone.
        {"patch crea BPS, original cut", {"patch", "crea", "game.gb", "other.gb", "new.bps"},
         "game.gb", 100, "new.bps",
         "quibexr patch: Il file \"game.gb\" e' cambiato mentre veniva letto" + shorter + "\n"},
        {"patch crea IPS, original cut", {"patch", "crea", "game.gb", "other.gb", "new.ips"},
         "game.gb", 100, "new.ips",
         "quibexr patch: Il file \"game.gb\" e' cambiato mentre veniva letto" + shorter + "\n"},
        {"patch crea BPS, original longer", {"patch", "crea", "game.gb", "other.gb", "new.bps"},
         "game.gb", -1, "new.bps",
         "quibexr patch: Il file \"game.gb\" e' cambiato mentre veniva letto (era di 3145728 "
         "byte, ora ne ha 3145729).\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Bytes rom = letterRom();
        writeFile("game.gb", rom);
        std::string table;
        // The 26 entries, from "41=A" to "5A=Z", cover every byte of the ROM.
        for (char letter = 'A'; letter <= 'Z'; ++letter)
            table += hexText(letter) + "=" + letter + "\n";
        writeFile("A.tbl", table);
        writeFile("big.txt", std::string(rom.begin(), rom.end()));
        Bytes other = rom;
        // One changed byte, F into Z, gives a small patch, while making and applying it still mean
        // reading the files from end to end.
        other[5] = 'Z';
        writeFile("other.gb", other);
        // Applying it reads the whole original, for its CRC32.
        ASSERT_EQ(batch({"patch", "crea", "game.gb", "other.gb", "p.bps"}).status, 0);
        // The program stops itself at the named point, which takes the chance out of the test: the
        // change surely falls between two reads and does not hang on a race between two processes.
        StoppedRun run(c.args, "lettura");
        // If the program had not stopped, it would have read the whole file before the change, and
        // the comparisons below would say nothing.
        ASSERT_TRUE(run.stopped()) << readFile("err.txt");
        if (c.length >= 0)
            fs::resize_file(c.changed, static_cast<std::uintmax_t>(c.length));
        else
            std::ofstream(c.changed, std::ios::app) << 'A';
        // The change is complete by now: the stream used for appending was a temporary, closed and
        // written out at the end of its statement.
        const int status = run.finish();
        // Touching a mapped page beyond the new end raises SIGBUS. Ending by exit and not by a
        // signal therefore proves that patch crea handles this for its images.
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(readFile("err.txt"), c.message);
        if (!c.untouched.empty()) {
            EXPECT_FALSE(fs::exists(c.untouched));
        }
        // Some of the script may have gone to standard output before the error was noticed. What
        // must not be there are zeros in place of the bytes that were cut off.
        EXPECT_EQ(readFile("out.txt").find("<$00>"), std::string::npos);
        EXPECT_TRUE(temporariesHere().empty());
    }
}

// A table file that becomes shorter or longer while it is read, mapped or
// not: the command stops with the message of every reader, and the pages
// past a new end end nothing (no bus error).
TEST(BatchFilesThatChange, ATableThatChangesIsRefused) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::int64_t length; // the table's new length, or -1: a line appended
    };
    const Case cases[] = {
        {"tabella, table cut", {"tabella", "grande.tbl"}, 100},
        {"tabella, table longer", {"tabella", "grande.tbl"}, -1},
        {"estrai, table cut", {"estrai", "game.gb", "grande.tbl", "--da", "0", "--a", "0x3F"}, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile("game.gb", letterRom());
        // Pairs of kana over many pages, so that a cut leaves most of them
        // past the end.
        std::string table;
        // The codes run from 8000 up: i = 257 gives 8101, and from 16384 on they start again at
        // 8000. A line has 4 + 1 + 3 + 2 = 10 bytes, so the table has 300000 bytes and the cut to
        // 100 leaves ten lines.
        for (int i = 0; i < 30000; ++i)
            table += hexText(static_cast<std::uint8_t>(0x80 + i / 256 % 64)) +
                     hexText(static_cast<std::uint8_t>(i)) + "=\xE3\x81\x8B\r\n";
        writeFile("grande.tbl", table);
        const std::string before = std::to_string(table.size());
        StoppedRun run(c.args, "tabella");
        ASSERT_TRUE(run.stopped()) << readFile("err.txt");
        if (c.length >= 0)
            fs::resize_file("grande.tbl", static_cast<std::uintmax_t>(c.length));
        else
            std::ofstream("grande.tbl", std::ios::app) << "8000=A\r\n";
        const int status = run.finish();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 1);
        // The appended line "8000=A" with its CR LF is 8 bytes, which gives the new length in the
        // message.
        const std::string now =
            std::to_string(c.length >= 0 ? static_cast<std::size_t>(c.length) : table.size() + 8);
        EXPECT_EQ(readFile("err.txt"), "quibexr " + c.args[0] +
                                           ": Il file \"grande.tbl\" e' cambiato mentre veniva "
                                           "letto (era di " +
                                           before + " byte, ora ne ha " + now + ").\n");
        // Nothing may be printed from a table that was only half read.
        EXPECT_EQ(readFile("out.txt"), "");
    }
}

// SIGTERM, SIGINT and SIGHUP while a batch command writes through a
// temporary file: the file is removed, the target stays as it was, and the
// program ends by the signal (a shell shows 128 + its number).
TEST(BatchSignals, TemporaryFilesAreRemoved) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string point;  // where the signal comes
        std::string target; // the file that is replaced
    };
    // Targets that exist and one that does not, replaced by each kind of writing command. The stop
    // comes just before the replacement, when the new content is ready, or in the middle of the
    // reading, when it is incomplete.
    const Case cases[] = {
        {"patch applica, before the replace", {"patch", "applica", "p.ips", "game.gb", "new.gb"},
         "sostituzione", "new.gb"},
        {"patch applica over its original",
         {"patch", "applica", "p.bps", "game.gb", "game.gb"}, "sostituzione", "game.gb"},
        {"patch crea", {"patch", "crea", "game.gb", "other.gb", "p.bps"}, "sostituzione",
         "p.bps"},
        {"inserisci into the ROM",
         {"inserisci", "game.gb", "A.tbl", "small.txt", "--a", "0x10"}, "sostituzione",
         "game.gb"},
        // Half-way: the first block of the ROM read, the script's temporary
        // file open.
        {"estrai -o", {"estrai", "game.gb", "A.tbl", "--da", "0", "--a", "0x2FFFFF", "-o",
                       "script.txt"},
         "lettura", "script.txt"},
    };
    for (const Case& c : cases) {
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(std::string(c.name) + ", signal " + std::to_string(signal));
            TempDir dir;
            const Bytes rom = letterRom();
            writeFile("game.gb", rom);
            Bytes other = rom;
            other[5] = 'Z';
            writeFile("other.gb", other);
            writeFile("A.tbl", "41=A\n42=B\n");
            writeFile("small.txt", "ABBA");
            // Both patches are made before the program is started, so p.bps exists already as the
            // target of the patch crea case, and its old content can be compared.
            ASSERT_EQ(batch({"patch", "crea", "game.gb", "other.gb", "p.ips"}).status, 0);
            ASSERT_EQ(batch({"patch", "crea", "game.gb", "other.gb", "p.bps"}).status, 0);
            // A target that was missing must be missing afterwards as well, so its absence is
            // recorded and checked like the content of the others.
            const bool existed = fs::exists(c.target);
            const Bytes before = existed ? readBytes(c.target) : Bytes{};
            StoppedRun run(c.args, c.point);
            ASSERT_TRUE(run.stopped()) << readFile("err.txt");
            // Without a temporary file at this moment the check for its removal would pass without
            // proving anything.
            ASSERT_EQ(temporariesHere().size(), 1u) << "a temporary file is being written";
            const int status = run.finish(signal);
            // The program has to clean up and then die by the signal itself. An ordinary exit
            // would hide from the calling shell or make that the user broke it off.
            ASSERT_TRUE(WIFSIGNALED(status)) << status << " " << readFile("err.txt");
            EXPECT_EQ(WTERMSIG(status), signal);
            EXPECT_TRUE(temporariesHere().empty());
            EXPECT_EQ(fs::exists(c.target), existed);
            if (existed) {
                // Compared inside EXPECT_TRUE, since a failure would otherwise print up to 3 MiB
                // of bytes twice.
                EXPECT_TRUE(readBytes(c.target) == before) << "the target changed";
            }
        }
    }
}
