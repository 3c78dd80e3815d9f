// batch_commands.cpp: the table of batch commands (word, usage line, help
// text, options, run), the command-line parser around CLI11, and the one
// place where errors become messages and exit statuses.
#include "shell/batch_commands.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <ostream>
#include <sstream>

#include "base/errors.h"
#include "base/replaced_file.h"
#include "shell/batch_support.h"

#ifndef QUIBEX_VERSION
#error "QUIBEX_VERSION comes from the build (CMake project version)"
#endif

namespace quibex {
namespace {

using batch::Arguments;
using batch::Failure;
using batch::UsageError;

// ---- options --------------------------------------------------------------

void valueOption(CLI::App& app, const char* name, std::optional<std::string>& target) {
    // The callback writes into an optional, so an option that was not given stays empty and the
    // command can tell. It holds a reference to the target, which therefore has to outlive the
    // parse. Taking no extra arguments leaves the word after the value to the command, and the
    // '\0' delimiter means that the value is not split, so a comma in a file name stays in it.
    app.add_option_function<std::string>(name,
                                         [&target](const std::string& value) { target = value; })
        ->allow_extra_args(false)
        ->delimiter('\0');
}

// Shared by the five commands that read tables. An option added here reaches them all at once, but
// its help has to be added to tableOptionsHelp by hand.
void tableOptions(CLI::App& app, Arguments& a) {
    // Whatever text is given is kept. The parse does not compare it with the names listed in the
    // help.
    valueOption(app, "--codifica", a.encoding);
    valueOption(app, "--formato", a.format);
    app.add_flag("--compatto", a.compact);
    app.add_flag("--seconda", a.secondActive);
    // One file a time: the words after it stay the command's own.
    app.add_option("--collegata", a.linked)->allow_extra_args(false);
}

// Nothing declared here makes one way of giving the range exclude another: --voce together with
// --da passes the parse, and both reach batch::runExtract as optionals that are set.
void extractOptions(CLI::App& app, Arguments& a) {
    valueOption(app, "--voce", a.entry);
    valueOption(app, "--da", a.from);
    valueOption(app, "--a", a.to);
    valueOption(app, "-o", a.output);
    valueOption(app, "--puntatori", a.pointers);
    valueOption(app, "--progetto", a.project);
    tableOptions(app, a);
}

void insertOptions(CLI::App& app, Arguments& a) {
    valueOption(app, "--voce", a.entry);
    // The same field as in extractOptions with another sense: there --a ends the range to read,
    // here it is the position to write at. No --da is declared, so giving one ends in the message
    // for an unknown option and status 2.
    valueOption(app, "--a", a.to);
    valueOption(app, "-o", a.output);
    app.add_flag("--forza", a.force);
    valueOption(app, "--puntatori", a.pointers);
    valueOption(app, "--progetto", a.project);
    tableOptions(app, a);
}

void pointersOptions(CLI::App& app, Arguments& a) {
    valueOption(app, "--progetto", a.project);
    // Search keeps its own --tutti in the same field. The two cannot mix, because runCommand makes
    // new Arguments for each run.
    app.add_flag("--tutti", a.all);
}

// These flags take no value, so a word after one of them stays a word of the command: in "--hex
// 8A8B" the bytes arrive in a.words, not with the option.
void searchOptions(CLI::App& app, Arguments& a) {
    app.add_flag("--hex", a.hex);
    app.add_flag("--16", a.sixteenBit);
    valueOption(app, "--da", a.from);
    app.add_flag("--tutti", a.all);
    tableOptions(app, a);
}

void relativeOptions(CLI::App& app, Arguments& a) {
    // Two independent flags: both can be set after the parse. The usage line shows them as
    // alternatives, but the declaration does not enforce it.
    app.add_flag("--16", a.sixteenBit);
    app.add_flag("--16be", a.bigEndian);
    app.add_flag("--uguali", a.repeated);
    valueOption(app, "--kana", a.kana);
    valueOption(app, "--da", a.from);
    // This option names a table to write. The command reads none, so tableOptions is left out and
    // --codifica, for one, is refused here as unknown.
    valueOption(app, "--scrivi", a.writeTable);
    valueOption(app, "--scelta", a.choice);
}

// Takes the ways of giving a range that extractOptions takes, but no -o, as the command has no
// script to write.
void verifyOptions(CLI::App& app, Arguments& a) {
    valueOption(app, "--voce", a.entry);
    valueOption(app, "--da", a.from);
    valueOption(app, "--a", a.to);
    valueOption(app, "--puntatori", a.pointers);
    valueOption(app, "--progetto", a.project);
    app.add_flag("--esatto", a.exact);
    tableOptions(app, a);
}

void tableReportOptions(CLI::App& app, Arguments& a) {
    // The ROM comes as the value of an option and not as a word, so the words of this command are
    // table names alone.
    valueOption(app, "--verifica", a.verifyRom);
    tableOptions(app, a);
}

void checksumOptions(CLI::App& app, Arguments& a) {
    // Without this flag batch::runChecksum only reports, and returns 1 if either sum is wrong.
    // With it a wrong ROM is corrected and the status is 0; a ROM whose sums are both right is not
    // written.
    app.add_flag("--correggi", a.correct);
}

// The forms crea, applica and info are no subcommands for CLI11: the form is simply the first of
// a.words. All three therefore share this one set of options, and --crc32 given with crea passes
// the parse.
void patchOptions(CLI::App& app, Arguments& a) {
    app.add_flag("--ips32", a.ips32);
    valueOption(app, "--metadati", a.metadata);
    // Kept as text like the length below, so a value that is no number is not noticed during the
    // parse.
    valueOption(app, "--crc32", a.crc32);
    valueOption(app, "--lunghezza", a.length);
    app.add_flag("--forza", a.force);
}

// ---- the commands still to come -----------------------------------------

// The patch commands run in batch_patch.cpp. The table report is not part
// of this version yet: its command line is read and checked, then the
// command says so.
int runPatch(const Arguments& a, ProgramIo& io) {
    // Passes everything on unchanged, and the status that comes back becomes the status of the
    // command.
    return batch::runPatch(a, io);
}

int runTableReport(const Arguments& a, ProgramIo& io) {
    return batch::runTables(a, io);
}

// ---- the table of commands ------------------------------------------------

struct BatchCommand {
    // Compared whole and with case by commandFor, which takes the first match, so a word may stand
    // in the table only once.
    std::string_view word;
    std::string_view usage; // one line, or one per form of the command
    // A view, not a copy: for the help texts joined from several parts it points into the
    // std::string constants below, which must not be changed or moved into a narrower scope.
    std::string_view help;  // what --help prints after the usage
    // Binds the options to the fields of an Arguments object. It is called for a real parse and
    // also by batchCommandDescriptions, which never parses, so it should do nothing but declare.
    void (*declare)(CLI::App&, Arguments&);
    // Returns the exit status. Errors may be thrown instead, as the types that runCommand catches.
    int (*run)(const Arguments&, ProgramIo&);
};

// Goes with tableOptions and is joined into the help of the same five commands. Descriptions start
// in the twenty-first column, as in the texts around it, so that the joined parts line up.
constexpr std::string_view tableOptionsHelp =
    "Opzioni delle tabelle:\n"
    "  --codifica=NOME   Codifica dei file delle tabelle: cp437, utf-8 (o utf8),\n"
    "                    shift-jis (o sjis).\n"
    "  --formato=NOME    Formato dei file delle tabelle: classico o moderno.\n"
    "  --compatto        Scrive il testo con il minor numero di byte.\n"
    "  --seconda         La tabella attiva e' la seconda, come dopo Tab.\n"
    "  --collegata=FILE  Un'altra tabella, raggiunta dagli scambi (!XX=[ID],N) delle\n"
    "                    tabelle moderne; si puo' ripetere. Con gli scambi si inserisce\n"
    "                    per il percorso ottimo (livello 2 della bozza del 2012).\n";

// Joined into the help of the commands that take a position. By this rule 100 is one hundred,
// while 100h and 0x100 are both 256.
constexpr std::string_view offsetsHelp =
    "Le posizioni partono da 0: esadecimali con \"h\" finale o \"0x\" iniziale,\n"
    "decimali altrimenti (come la risposta a \"Posizione?\").\n";

// A std::string, because shared parts are joined into it. The first literal and each shared view
// are turned into std::string explicitly, since + joins neither two views nor a view to a string.
const std::string extractHelp =
    std::string("Estrae uno script dalla ROM: gli stessi byte che scrive il comando D.\n"
                "\n"
                "  ROM               La ROM da cui leggere (non viene cambiata).\n"
                "  TABELLA           La tabella principale.\n"
                "  TABELLA2          La tabella secondaria. (Opzionale)\n"
                "  --voce N          La voce N (da 1) dell'elenco di estrazione delle tabelle.\n"
                "  --da OFF          Come D premuto sulla posizione OFF...\n"
                "  --a OFF           ...e poi sulla posizione OFF (non prima di --da).\n"
                "  -o SCRIPT         Il file dello script, sostituito solo a lavoro finito;\n"
                "                    senza, lo script va sullo standard output.\n"
                "  --puntatori NOME  Estrae i testi della tabella di puntatori NOME del\n"
                "                    progetto: ogni testo una volta, dopo la riga dei suoi\n"
                "                    puntatori (<#0,2>), fino al suo codice di fine.\n"
                "  --progetto=FILE   Il file di progetto (senza: la ROM con .toml in piu').\n"
                "\n") +
    std::string(tableOptionsHelp) + "\n" + std::string(offsetsHelp) +
    "\n"
    "Uscita: 0 fatto, 1 errore, 2 riga di comando sbagliata.\n";

// The exit statuses in the last line repeat what runCommand returns: 2 for a UsageError, 1 for the
// other errors it catches. A change there has to be carried into each help text.
const std::string insertHelp =
    std::string("Inserisce uno script nella ROM: gli stessi byte che scrive il comando I.\n"
                "\n"
                "  ROM               La ROM da cambiare.\n"
                "  TABELLA           La tabella principale.\n"
                "  TABELLA2          La tabella secondaria. (Opzionale)\n"
                "  --voce N          La voce N (da 1) dell'elenco di inserimento delle tabelle:\n"
                "                    il suo script, nella sua posizione.\n"
                "  SCRIPT            Lo script da inserire (con --a).\n"
                "  --a OFF           La posizione da cui scrivere SCRIPT: dentro la ROM o\n"
                "                    subito dopo la sua fine.\n"
                "  -o NUOVA          Scrive la ROM cambiata in NUOVA; la ROM resta com'era.\n"
                "  --forza           Inserisce anche un testo piu' lungo dello spazio (i byte\n"
                "                    dalla posizione al codice di fine che chiude nella ROM\n"
                "                    tante stringhe quante ne ha lo script), e i caratteri\n"
                "                    senza codice come 0x20; senza, non si scrive niente.\n"
                "  --puntatori NOME  Inserisce SCRIPT (senza: lo \"script\" della tabella)\n"
                "                    attraverso la tabella di puntatori NOME del progetto:\n"
                "                    ogni testo va nel primo spazio libero dichiarato che i\n"
                "                    suoi puntatori raggiungono, e ogni puntatore viene\n"
                "                    riscritto. Se un testo non ha posto non si scrive niente.\n"
                "                    Con due tabelle SCRIPT va dato. Non vale con --forza.\n"
                "  --progetto=FILE   Il file di progetto (senza: la ROM con .toml in piu').\n"
                "\n"
                "La ROM (o NUOVA) viene sostituita solo quando la copia cambiata e' completa\n"
                "e scritta sul disco; i permessi del file restano. Uno script con righe di\n"
                "puntatori (<#0>) va inserito con --puntatori.\n"
                "\n") +
    std::string(tableOptionsHelp) + "\n" + std::string(offsetsHelp) +
    "\n"
    "Uscita: 0 fatto, 1 errore, 2 riga di comando sbagliata.\n";

// Status 2 has a second meaning here, a character without a code. A script can so tell a text that
// cannot be looked for from one that is not in the ROM, which gives 1.
const std::string searchHelp =
    std::string("Cerca un testo nella ROM, come S e R nell'editor.\n"
                "\n"
                "  ROM               La ROM in cui cercare.\n"
                "  TABELLA           La tabella principale.\n"
                "  TABELLA2          La tabella secondaria. (Opzionale)\n"
                "  TESTO             Il testo, scritto come una riga di uno script (anche con\n"
                "                    codici come <$8A> e <END>).\n"
                "  --hex             TESTO sono byte esadecimali: \"8A 8B\" o \"8A8B\".\n"
                "  --16              Confronta un byte ogni due, come il modo 16 bit.\n"
                "  --da OFF          Cerca dalla posizione OFF (senza, dall'inizio).\n"
                "  --tutti           Tutte le posizioni trovate, non solo la prima.\n"
                "\n"
                "Scrive ogni posizione trovata in esadecimale (0x...), una per riga. Un\n"
                "carattere che ha solo il codice di una coppia o di una voce piu' lunga si\n"
                "cerca con quello, come S. Un carattere di TESTO che nessuna voce della\n"
                "tabella scrive non si cerca: \"Nessun codice per «X» nella tabella.\",\n"
                "uscita 2.\n"
                "\n") +
    std::string(tableOptionsHelp) + "\n" + std::string(offsetsHelp) +
    "\n"
    "Uscita: 0 trovato, 1 non trovato o errore, 2 riga di comando sbagliata o un\n"
    "carattere senza codice.\n";

const std::string relativeHelp =
    std::string(
        "Cerca una parola in una ROM senza tabella, come T nell'editor: dalle\n"
        "lettere in ordine (i valori di A-Z, a-z, 0-9, hiragana e katakana si\n"
        "seguono come le lettere) o dalle lettere ripetute (lettere uguali, valori\n"
        "uguali). \"*\" e ogni carattere fuori dai gruppi vanno bene con ogni valore.\n"
        "\n"
        "  ROM               La ROM in cui cercare (non viene cambiata).\n"
        "  PAROLA            La parola, in UTF-8: almeno due lettere dello stesso\n"
        "                    gruppo (con --uguali: una lettera ripetuta).\n"
        "  --16              Valori di 16 bit, little endian (un valore ogni due byte,\n"
        "                    da qualsiasi posizione).\n"
        "  --16be            Valori di 16 bit, big endian.\n"
        "  --uguali          Lettere ripetute invece che lettere in ordine.\n"
        "  --kana=ORDINE     gojuon (le 46 kana da \u3042 a \u3093; sonore, semisonore e\n"
        "                    piccole valgono come \"*\") o unicode (U+3041-U+3096 e\n"
        "                    U+30A1-U+30FA, tutte al loro posto). Senza: gojuon.\n"
        "  --da OFF          Cerca dalla posizione OFF (senza, dall'inizio).\n"
        "  --scrivi TABELLA  Scrive la tabella iniziale del risultato scelto: i gruppi\n"
        "                    usati interi (con --uguali le lettere della parola) e un\n"
        "                    segnalibro \"Ricerca: PAROLA\". UTF-8, righe HH=X.\n"
        "  --scelta K        Il risultato K (da 1) per --scrivi; senza, ce ne deve\n"
        "                    essere uno solo.\n"
        "\n"
        "Scrive ogni risultato su una riga: la posizione, i valori di A, a, 0, \u3042, \u30A2\n"
        "(con --uguali di ogni lettera) e i 24 valori da li' letti con la tabella\n"
        "che ne viene (\"\u00B7\" per un valore sconosciuto):\n"
        "  0x4000 A=80 a=9A "
        "\u00ABWelcome\u00B7to\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7The"
        "\u00BB\n"
        "\n") +
    std::string(offsetsHelp) +
    "\n"
    "Uscita: 0 trovato, 1 nessun risultato o errore, 2 riga di comando sbagliata o\n"
    "parola senza niente da confrontare.\n";

// One literal with no shared part, so it can stay a constexpr view. The least length is also given
// in the message of batch::runChecksum, there in decimal: 150h is 336.
constexpr std::string_view checksumHelp =
    "Controlla i checksum di una ROM del Game Boy / Game Boy Color: il checksum\n"
    "globale (14Eh-14Fh, quello del comando F) e il checksum dell'intestazione\n"
    "(14Dh, calcolato su 134h-14Ch).\n"
    "\n"
    "  ROM               La ROM (almeno 150h byte).\n"
    "  --correggi        Scrive i valori calcolati: prima l'intestazione, poi il\n"
    "                    globale, che la comprende. La ROM viene sostituita solo a\n"
    "                    lavoro finito.\n"
    "\n"
    "Uscita: 0 entrambi corretti (dopo la correzione, con --correggi),\n"
    "1 un checksum errato o un errore, 2 riga di comando sbagliata.\n";

// Each option is described under the form that uses it. Since patchOptions declares them all for
// every form, this grouping and the usage lines are what tell the user which belong together.
constexpr std::string_view patchHelp =
    "Crea una patch fra la ROM originale e quella modificata, la applica a una\n"
    "copia dell'originale, o dice che cosa contiene.\n"
    "\n"
    "  crea ORIGINALE MODIFICATA PATCH\n"
    "                    Scrive in PATCH le differenze. Il formato e' quello\n"
    "                    dell'estensione di PATCH: .ips, .ips32 o .bps (maiuscole\n"
    "                    o minuscole). IPS: record dei tratti cambiati (RLE dove\n"
    "                    conviene) e la nuova lunghezza se MODIFICATA e' piu'\n"
    "                    corta; arriva fino all'offset FFFFFFh. IPS32: gli\n"
    "                    stessi record con offset di 4 byte, fino a FFFFFFFFh,\n"
    "                    ma MODIFICATA non puo' essere piu' corta. BPS: copie\n"
    "                    dall'originale e dal risultato (un testo spostato da'\n"
    "                    una patch piccola) e i CRC32 dell'originale, del\n"
    "                    risultato e della patch. Per IPS e IPS32 scrive anche\n"
    "                    lunghezza e CRC32 dell'originale, da mettere nel leggimi.\n"
    "  --ips32           Scrive una patch IPS32 anche in un nome .ips.\n"
    "  --metadati FILE   Mette nella patch BPS il testo di FILE (UTF-8, al massimo\n"
    "                    64 KiB).\n"
    "  applica PATCH ORIGINALE USCITA\n"
    "                    Scrive in USCITA l'originale con la patch (IPS, IPS32 o\n"
    "                    BPS, riconosciuta dall'inizio del file). Di una BPS si\n"
    "                    controllano tutti i CRC32: una patch fatta per un altro\n"
    "                    file viene rifiutata. USCITA puo' essere ORIGINALE.\n"
    "                    Prima di scrivere rifiuta una patch IPS che non cambia\n"
    "                    niente, che scrive oltre la fine lasciando un buco, per\n"
    "                    un file la cui intestazione (Game Boy, iNES) dichiara\n"
    "                    un'altra lunghezza, che corregge checksum Game Boy che\n"
    "                    poi non tornano, o fatta per una ROM SNES con (o senza)\n"
    "                    l'intestazione di 512 byte di un copiatore.\n"
    "  --crc32=HHHHHHHH  Il CRC32 che l'originale deve avere (dal leggimi).\n"
    "  --lunghezza=N     La lunghezza in byte che l'originale deve avere.\n"
    "  --forza           Applica lo stesso: ogni controllo fallito diventa una\n"
    "                    riga \"Avviso: ...\" sullo standard error.\n"
    "  info PATCH        Il formato; di una BPS lunghezze, i tre CRC32 e i\n"
    "                    metadati; di una IPS o IPS32 i record, l'offset piu' alto\n"
    "                    scritto e la lunghezza dopo EOF.\n"
    "\n"
    "PATCH (con crea) e USCITA (con applica) vengono sostituiti solo quando il\n"
    "nuovo file e' completo e scritto sul disco; i permessi del file restano.\n"
    "\n"
    "Uscita: 0 fatto, 1 errore o patch rifiutata, 2 riga di comando sbagliata.\n";

// The lines for ROM, the tables, --voce, --da and --a are the same as in extractHelp but written
// out again, so a change of their sense has to be made in both texts.
const std::string verifyHelp =
    std::string("Prova il viaggio di andata e ritorno: estrae in memoria, reinserisce ogni\n"
                "stringa come farebbe inserisci e la confronta con i byte da cui viene. Non\n"
                "scrive niente.\n"
                "\n"
                "  ROM               La ROM da cui leggere (non viene cambiata).\n"
                "  TABELLA           La tabella principale.\n"
                "  TABELLA2          La tabella secondaria. (Opzionale)\n"
                "  --voce N          La voce N (da 1) dell'elenco di estrazione delle tabelle.\n"
                "  --da OFF          Come D premuto sulla posizione OFF...\n"
                "  --a OFF           ...e poi sulla posizione OFF (non prima di --da).\n"
                "  --puntatori NOME  Le stringhe della tabella di puntatori NOME del\n"
                "                    progetto, ognuna una volta, fino al suo codice di fine.\n"
                "  --progetto=FILE   Il file di progetto (senza: la ROM con .toml in piu').\n"
                "  --esatto          Anche una stringa equivalente (byte diversi, stesso\n"
                "                    testo) conta come errore.\n"
                "\n"
                "Una riga per ogni stringa che torna diversa: \"0x4012: equivalente (2 byte\n"
                "in meno)\" quando i byte cambiano ma dicono lo stesso testo, \"0x4030: perso,\n"
                "riga 7: ...\" quando il testo cambia, con la causa se si conosce. L'ultima\n"
                "riga conta le stringhe: identiche, equivalenti, perse.\n"
                "\n") +
    std::string(tableOptionsHelp) + "\n" + std::string(offsetsHelp) +
    "\n"
    "Uscita: 0 nessuna stringa persa (con --esatto: nessuna diversa), 1 altrimenti o\n"
    "un errore, 2 riga di comando sbagliata.\n";

// Here status 1 also covers warnings, so a build script can stop at a table that is readable but
// doubtful. The positions text is not joined in, because the command takes no position.
const std::string tableReportHelp =
    std::string("Descrive i file delle tabelle: formato, codifica, voci per tipo e avvisi.\n"
                "\n"
                "  TABELLA           La tabella principale.\n"
                "  TABELLA2          La tabella secondaria. (Opzionale)\n"
                "  --verifica ROM    Prova anche, come verifica, ogni intervallo di\n"
                "                    estrazione delle tabelle sulla ROM.\n"
                "\n") +
    std::string(tableOptionsHelp) +
    "\n"
    "Per ogni file scrive il formato (classico o moderno), la codifica, quante voci\n"
    "ha di ogni tipo, poi ogni avviso come FILE:RIGA: testo. Un avviso segnala una\n"
    "riga che non e' letta come sembra: una riga vagante che diventa il testo di\n"
    "un'altra voce, una chiave ripetuta, una riga che il formato non conosce, un\n"
    "file Shift-JIS letto come cp437, coppie che la lettura classica non legge mai,\n"
    "segni sonori, testi vuoti, testi che sembrano segni o etichette, testi che si\n"
    "scrivono anche con piu' chiavi (contati in un avviso solo).\n"
    "\n"
    "Uscita: 0 senza avvisi (e, con --verifica, senza stringhe perse), 1 altrimenti\n"
    "o un errore, 2 riga di comando sbagliata.\n";

// As with the table report, status 1 does not only mean that the command failed: a single wrong
// pointer gives it too, after a complete description.
constexpr std::string_view pointersHelp =
    "Descrive le tabelle di puntatori del file di progetto della ROM (la ROM con\n"
    ".toml in piu', o --progetto=FILE): per ogni tabella i puntatori, il formato,\n"
    "dove sono, i testi a cui portano e lo spazio libero dichiarato.\n"
    "\n"
    "  ROM               La ROM (non viene cambiata).\n"
    "  NOME              Solo la tabella NOME. (Opzionale)\n"
    "  --progetto=FILE   Il file di progetto.\n"
    "  --tutti           Anche una riga per puntatore: numero, posizione, valore e\n"
    "                    dove porta (\"FUORI\" se fuori dalla finestra o dal file).\n"
    "\n"
    "Uscita: 0 nessun puntatore sbagliato, 1 un puntatore sbagliato o un errore,\n"
    "2 riga di comando sbagliata.\n";

const std::vector<BatchCommand>& commands() {
    // Built once, at the first call, and never changed, so pointers to its elements stay valid.
    // The first call has to come after the help strings above are initialised: one made from a
    // static initialiser in another file could store views of strings that do not exist yet. The
    // order of the entries is also the order in which batchCommandDescriptions returns them.
    static const std::vector<BatchCommand> list = {
        {"estrai",
         "Sintassi: quibexr estrai ROM TABELLA [TABELLA2] (--voce N | --da OFF --a OFF) "
         "[-o SCRIPT] [opzioni delle tabelle]\n"
         "          quibexr estrai ROM TABELLA [TABELLA2] --puntatori NOME [--progetto=FILE] "
         "[-o SCRIPT] [opzioni delle tabelle]",
         extractHelp, extractOptions, batch::runExtract},
        {"inserisci",
         "Sintassi: quibexr inserisci ROM TABELLA [TABELLA2] (--voce N | SCRIPT --a OFF) "
         "[-o NUOVA] [--forza] [opzioni delle tabelle]\n"
         "          quibexr inserisci ROM TABELLA [TABELLA2] --puntatori NOME [SCRIPT] "
         "[--progetto=FILE] [-o NUOVA] [opzioni delle tabelle]",
         insertHelp, insertOptions, batch::runInsert},
        {"cerca",
         "Sintassi: quibexr cerca ROM TABELLA [TABELLA2] TESTO [--hex] [--16] [--da OFF] "
         "[--tutti] [opzioni delle tabelle]",
         searchHelp, searchOptions, batch::runSearch},
        {"relativa",
         "Sintassi: quibexr relativa ROM PAROLA [--16 | --16be] [--uguali] "
         "[--kana=gojuon|unicode] [--da OFF] [--scrivi TABELLA [--scelta K]]",
         relativeHelp, relativeOptions, batch::runRelative},
        {"gcs", "Sintassi: quibexr gcs ROM [--correggi]", checksumHelp, checksumOptions,
         batch::runChecksum},
        {"patch",
         "Sintassi: quibexr patch crea ORIGINALE MODIFICATA PATCH [--ips32]\n"
         "                        [--metadati FILE]\n"
         "          quibexr patch applica PATCH ORIGINALE USCITA [--crc32=HHHHHHHH]\n"
         "                        [--lunghezza=N] [--forza]\n"
         "          quibexr patch info PATCH",
         patchHelp, patchOptions, runPatch},
        {"verifica",
         "Sintassi: quibexr verifica ROM TABELLA [TABELLA2] (--voce N | --da OFF --a OFF |\n"
         "                        --puntatori NOME [--progetto=FILE]) [--esatto]\n"
         "                        [opzioni delle tabelle]",
         verifyHelp, verifyOptions, batch::runVerify},
        {"tabella",
         "Sintassi: quibexr tabella TABELLA [TABELLA2] [--verifica ROM] [opzioni delle tabelle]",
         tableReportHelp, tableReportOptions, runTableReport},
        {"puntatori", "Sintassi: quibexr puntatori ROM [NOME] [--progetto=FILE] [--tutti]",
         pointersHelp, pointersOptions, batch::runPointers},
    };
    return list;
}

const BatchCommand* commandFor(std::string_view word) {
    // An exact comparison, entry by entry: "Estrai" or "estr" finds nothing. The loop variable is
    // a reference, so the address returned is that of the table's own element and not of a copy.
    for (const BatchCommand& c : commands())
        if (c.word == word) return &c;
    return nullptr;
}

// The option a CLI11 message is about: its first word that starts with "-".
std::string optionOf(const CLI::Error& error) {
    // Splits at blanks. From a message like "--voce: 1 required TEXT missing" the first word is
    // taken and its colon removed, which leaves "--voce".
    std::istringstream words(error.what());
    for (std::string word; words >> word;) {
        if (word.size() > 1 && word[0] == '-') {
            // The word begins with "-", which is neither of the two signs, so the loop stops there
            // at the latest and the name never becomes empty.
            while (!word.empty() && (word.back() == ':' || word.back() == ','))
                word.pop_back();
            return word;
        }
    }
    // A message that names no option still needs something to put in the sentence.
    return "?";
}

// CLI11's own messages, in the program's words.
std::string usageMessage(const CLI::ParseError& error) {
    const std::string what = error.what();
    const std::string option = optionOf(error);
    // The kind of error comes from its name, the case within it from pieces of CLI11's English
    // text. Both depend on the library: if a new release words them otherwise, the tests fail
    // silently and a later, less fitting message is chosen.
    if (error.get_name() == "ArgumentMismatch") {
        // An option of valueOption takes one value, and CLI11 refuses a second by default, so
        // "--voce 1 --voce 2" ends here.
        if (what.find("At Most") != std::string::npos)
            return "L'opzione " + option + " e' data piu' di una volta.";
        // The option stood last, or nothing usable followed it, as in "--voce" at the end of the
        // line.
        if (what.find("missing") != std::string::npos)
            return "L'opzione " + option + " vuole un valore.";
        return "L'opzione " + option + " non vuole un valore.";
    }
    // Options made by valueOption keep their text as it is and have nothing to convert. It is a
    // flag that fails this way, when it is given something like --hex=abc.
    if (error.get_name() == "ConversionError")
        return "L'opzione " + option + " non vuole un valore.";
    // What is left has no wording of its own, so CLI11's text is shown in the brackets.
    return "Riga di comando non valida (" + what + ").";
}

// Reads the arguments after the command word. Throws UsageError; returns
// false when --help was asked for (and printed).
bool parseArguments(const BatchCommand& command, std::vector<std::string> words, Arguments& a,
                    std::ostream& out) {
    // A new parser for each call: the options declared on it refer to this call's Arguments and
    // may not be used again with others.
    CLI::App app;
    app.set_help_flag("-h,--help");
    // The words that are no options, and unknown options, are left over in
    // order; the words are taken from there as they are, since CLI11 would
    // unpack a bracketed word such as "[nl]" or "[end],[end]" given to an
    // option of many values. Unknown options are refused below with a
    // message of our own.
    app.allow_extras(true);
    // Has to come before the parse, which fills a through the references stored here. No
    // positional argument is declared, which is why the plain words end up among the remaining
    // ones.
    command.declare(app, a);
    std::reverse(words.begin(), words.end()); // CLI11 takes them last first
    try {
        app.parse(words);
    } catch (const CLI::CallForHelp&) {
        // CallForHelp is itself a ParseError, so its handler has to stay in front of the general
        // one; otherwise --help would be reported as a wrong command line. The text was asked for
        // and goes to the normal output, not to the error stream.
        out << command.usage << "\n\n" << command.help;
        return false;
    } catch (const CLI::ParseError& error) {
        throw UsageError(usageMessage(error));
    }
    bool namesOnly = false; // after "--" every word is a name
    // CLI11 keeps the marker "--" among the remaining words, so its place is still known here. In
    // "gcs -- -prova.gb" the last word is therefore a file name and not an unknown option.
    for (const std::string& extra : app.remaining()) {
        if (!namesOnly && extra == "--") {
            // Only the first "--" is a marker and is dropped. A second one is kept as a name.
            namesOnly = true;
        } else if (!namesOnly && extra.size() > 1 && extra[0] == '-') {
            // A single "-" is too short for this test and counts as a name. The first unknown
            // option ends the reading, so a value written after it is never looked at.
            throw UsageError("Opzione sconosciuta: " + extra);
        } else {
            // The words keep their order with the options taken out: "cerca rom.gb --tutti t.tbl
            // CASA" leaves rom.gb, t.tbl and CASA. How many there must be is not checked here but
            // by the command, as batch::runChecksum does with requireWords.
            a.words.push_back(extra);
        }
    }
    return true;
}

int runCommand(const BatchCommand& command, const std::vector<std::string>& args, ProgramIo& io) {
    // Put before each error message, so the output of a script that runs several commands shows
    // which one failed, as in "quibexr gcs: ...".
    const std::string prefix = "quibexr " + std::string(command.word) + ": ";
    // The block covers the parse as well as the run, so an error in either takes the same way out.
    // Exceptions of types not handled below leave this function, so a new kind of error needs a
    // handler here to get a message and a status.
    try {
        Arguments a;
        // Drops the command word; args holds at least that, since runBatchCommand has looked it
        // up. When the help was printed the command does not run, and the status is 0.
        if (!parseArguments(command, std::vector<std::string>(args.begin() + 1, args.end()), a,
                            io.out))
            return 0;
        // A batch command ended by a signal leaves no temporary file behind.
        removeTemporariesOnSignals();
        // A normal end keeps the command's own status, which need not be 0: batch::runChecksum
        // returns 1 for a wrong checksum without throwing.
        return command.run(a, io);
    } catch (const UsageError& error) {
        // Only a wrong command line gets the usage after its message, and only here does this
        // function itself return 2. Commands throw UsageError too, when the words or options do
        // not fit together.
        io.err << prefix << error.what() << '\n' << command.usage << '\n';
        return 2;
    } catch (const Failure& error) {
        // The command line was in order, so the usage would not help; the message stands alone.
        io.err << prefix << error.what() << '\n';
        return 1;
    } catch (const CommandFileError& error) {
        io.err << prefix << error.what() << '\n';
        return 1;
    } catch (const FileRefused& error) {
        io.err << prefix << error.what() << '\n';
        return 1;
    } catch (const FileChangedError& error) {
        // This type and FatalError give their message through functions of their own, not through
        // what() as the handlers above do.
        io.err << prefix << error.text() << '\n';
        return 1;
    } catch (const FatalError& error) {
        io.err << prefix << error.reportLine() << '\n';
        return 1;
    }
}

} // namespace

bool isBatchCommandWord(std::string_view word) {
    // Tells only whether the word is in the table. "--version" is answered by runBatchCommand too,
    // but gives false here.
    return commandFor(word) != nullptr;
}

std::vector<BatchCommandDescription> batchCommandDescriptions() {
    // The options are read back from the same declarations that the parser uses, so the list
    // cannot differ from what a command accepts.
    std::vector<BatchCommandDescription> list;
    for (const BatchCommand& c : commands()) {
        // Nothing is parsed with these two. The Arguments object is there because declaring an
        // option needs a field to refer to, and both last for one turn only.
        CLI::App app;
        Arguments a;
        c.declare(app, a);
        // Copies the texts out of the table's views, so the description does not depend on the
        // table.
        BatchCommandDescription d{std::string(c.word), std::string(c.usage), {}};
        // CLI11 gives each new App a help flag of its own, which is common to all commands and is
        // skipped by its name. The test for long or short names passes over options that have
        // neither. An option with only a short name is listed by that, as "-o".
        for (const CLI::Option* option : app.get_options())
            if (!option->get_lnames().empty() || !option->get_snames().empty())
                if (option->get_name() != "--help") d.options.push_back(option->get_name());
        list.push_back(std::move(d));
    }
    return list;
}

std::string versionLine() {
    // The macro has to be a quoted text, or it cannot be joined to the string.
    return std::string("quibexr ") + QUIBEX_VERSION;
}

std::optional<int> runBatchCommand(const std::vector<std::string>& args, ProgramIo& io) {
    // An empty result means that the arguments are no batch command, and what to do with them is
    // left to the caller. It is not an error, and nothing has been printed.
    if (args.empty()) return std::nullopt;
    // Counts only as the first word. After a command word, as in "gcs --version", it is refused as
    // an unknown option.
    if (args[0] == "--version") {
        io.out << versionLine() << '\n';
        io.out.flush();
        return 0;
    }
    const BatchCommand* command = commandFor(args[0]);
    // A misspelt command such as "estrae" also ends here without a message, since at this point it
    // cannot be told from a file name.
    if (command == nullptr) return std::nullopt;
    return runCommand(*command, args, io);
}

} // namespace quibex
