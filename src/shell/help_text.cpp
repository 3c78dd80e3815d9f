// help_text.cpp: the help of the editor, section by section. Keep it true:
// a key, a dialogue, a table line or a batch command that changes changes
// here too (the help screens' goldens then show the new pages).
#include "shell/help_text.h"

namespace quibex {
namespace {

using Kind = HelpTextLine::Kind;

// `column`, when given, puts the text elsewhere than the section's column.
HelpTextLine key(std::string_view k, std::string_view text, int column = 0) {
    // A column of 0 is filled in later with the section's own column. The strings come in as views
    // and nothing here copies their characters; the calls below pass literals, which live for the
    // whole run.
    return {Kind::key, k, text, column};
}
// Carries on the line before it: the layout puts it in the same block, so a key and its
// continuations are not split between pages unless the block alone is longer than a page. The key
// field stays empty, and the text is drawn in the text column.
HelpTextLine more(std::string_view text, int column = 0) {
    return {Kind::more, {}, text, column};
}
// Paragraph text, drawn from the key column across the row, so the section's text column has no
// effect on it. Consecutive text lines form one block and move to the next page together; a blank
// line between them makes two paragraphs that can be parted.
HelpTextLine text(std::string_view t) {
    return {Kind::text, {}, t};
}
// Drawn in white at the key column and kept with the line that follows it, so a heading is not
// left alone at the foot of a page.
HelpTextLine heading(std::string_view t) {
    return {Kind::heading, {}, t};
}
HelpTextLine blank() {
    // Relies on the default member values of HelpTextLine to make a blank line. Such a line ends a
    // paragraph, and the layout drops it where it would come first on a page.
    return {};
}

// Builds the sections in the order they are read: the layout walks this vector from the front and
// starts a new page for each section. An entry holds the title, the text column and the lines. The
// text column must lie beyond the longest key that has text beside it, because the text is written
// after the key and would cover its end. Long lines are not wrapped, so each string is one screen
// row and a sentence is broken by hand. Accents are written as apostrophes (e', piu'), which keeps
// the strings plain ASCII.
std::vector<HelpSection> makeSections() {
    std::vector<HelpSection> sections;

    // Keys start at column 2 and text at 17, so a key here can have 14 characters and still leave
    // a gap. The section takes three pages. The blocks down to J fill 20 lines, and F with its
    // continuation would make 22, so F opens the second page. That page reaches 17 lines with the
    // blank one, and the heading with its six lines of text, a block of 7, goes on to the third. A
    // line added to an early key can therefore move every later block.
    sections.push_back(
        {"Tasti dell'editor",
         17,
         {
             key("Frecce", "Muovono il cursore; ai bordi la pagina scorre di una riga."),
             key("PgUp, PgDn", "Pagina precedente, pagina seguente (288 byte)."),
             key("Home, End", "Prima pagina; pagina che comincia dall'ultimo byte."),
             key("Tab", "Passa dalla tabella principale alla secondaria e ritorno."),
             key("Spazio", "Segna l'inizio di una selezione; un secondo Spazio sul suo"),
             more("ultimo byte apre l'editor di inserimento."),
             key("ESC", "Annulla una selezione iniziata con Spazio."),
             key("S", "Cerca un testo, scritto con i caratteri della tabella, o dei"),
             more("byte esadecimali."),
             key("R", "Trova il seguente dell'ultima ricerca."),
             key("D", "Estrae uno script: una voce delle tabelle, o un intervallo"),
             more("segnato a mano (D sul primo byte, D di nuovo sull'ultimo), o i"),
             more("testi di una tabella di puntatori (\"Puntatori: NOME\")."),
             key("I", "Inserisce uno script: una voce delle tabelle va nella ROM alla"),
             more("sua posizione; oppure un intervallo segnato (I, poi I di nuovo)"),
             more("viene scritto, codificato, all'inizio di un altro file; o uno"),
             more("script con righe <#0,2> nello spazio libero di una tabella di"),
             more("puntatori, con ogni puntatore riscritto (Z lo annulla tutto)."),
             key("J", "Va a un segnalibro delle tabelle o a una posizione scritta, o"),
             more("aggiunge un segnalibro alla posizione del cursore."),
             key("F", "Verifica e corregge il checksum globale di una ROM del Game"),
             more("Boy / Game Boy Color (nomi che finiscono in .gb o .gbc)."),
             key("P", "Scrive una patch (.ips, .ips32 o .bps) della copia di lavoro"),
             more("rispetto al file della ROM (solo con la copia di sicurezza)."),
             key("Z", "Annulla l'ultima modifica non ancora annullata."),
             key("Y", "Ripristina l'ultima modifica annullata."),
             key("T", "Ricerca relativa, senza tabella: trova una parola dall'ordine"),
             more("o dalla ripetizione delle sue lettere e scrive una tabella"),
             more("iniziale (vedi \"Ricerca relativa\")."),
             key("U", "Annulla TUTTI i cambiamenti (solo con la copia di sicurezza)."),
             key("? o F1", "Questo aiuto."),
             key("Q", "Esce; con la copia di sicurezza la ROM viene sostituita dalla"),
             more("copia di lavoro TMPROM.$$$."),
             key("Mouse", "Clic sinistro su una voce del menu: il suo comando. Clic"),
             more("sinistro sul testo della pagina: il cursore va su quel byte."),
             more("Clic destro sul testo: come il sinistro, poi Spazio."),
             blank(),
             heading("Annullare una modifica alla volta"),
             text("Una modifica e' una scrittura dell'editor di inserimento, un inserimento"),
             text("di una voce delle tabelle (I) o una correzione del checksum (F). Z le"),
             text("annulla dall'ultima alla prima, Y le rifa' nello stesso ordine; ognuna"),
             text("rende i byte di prima e anche la lunghezza del file. Una nuova modifica"),
             text("dopo qualche Z toglie quelle annullate. Z e Y funzionano anche con"),
             text("-noback; U toglie tutte le modifiche insieme."),
         }});

    // Fills 20 of the 21 rows of a single page, so one more line still fits and two would push the
    // closing paragraph onto a second page. ESC stands once with both meanings, because the
    // insertion editor and the search share their typing keys; the continuation lines tell them
    // apart. The brace key is the one marked as working in the search only.
    sections.push_back(
        {"Editor di inserimento e ricerca",
         17,
         {
             text("Ogni carattere scritto diventa il byte che gli da' la tabella attiva (di"),
             text("due voci con lo stesso testo, il byte piu' alto); un carattere che ha"),
             text("solo una coppia o una voce piu' lunga ne scrive i byte. Caratteri che"),
             text("insieme formano una voce di piu' caratteri (un tile) vengono uniti in"),
             text("quella voce."),
             blank(),
             key("ESC", "Editor: scrive i byte sulla selezione e torna alla pagina."),
             more("Ricerca: comincia la ricerca; ESC di nuovo ferma una ricerca"),
             more("lunga."),
             key("Backspace", "Cancella l'ultima voce (un codice di due byte tutto insieme)."),
             key("Invio", "Il primo codice di a capo della tabella."),
             key("F1-F9, F10", "I byte 01-09 e 00."),
             key("ALT + H", "Modo esadecimale si' o no: due cifre fanno un byte."),
             key("~", "Chiede prima di unire un tile (\"Sugerir:S\") o lo unisce"),
             more("subito (\"Sugerir:N\"); alla domanda S scrive il tile, N no."),
             key("{", "Solo nella ricerca: confronta un byte ogni due (modo 16 bit)."),
             blank(),
             text("L'editor scrive al massimo i byte della selezione (fino a 499) e solo"),
             text("con ESC; se non si scrive niente, il file non cambia. Quando la ricerca"),
             text("non trova niente, sotto la pagina compare \"Testo non trovato.\"."),
         }});

    // The text column is 23 here because "Lettere in ordine" has 17 characters: from column 2 it
    // reaches column 18, and text at 17 would cover its last two letters. The three opening lines
    // form one block and the six closing ones another, since the keys between them break the run
    // of text. The section fills 20 of the 21 rows. Its title is the one the T key's entry in the
    // first section points to, so the two should be changed together.
    sections.push_back(
        {"Ricerca relativa (T)",
         23,
         {
             text("Per una ROM che non ha ancora una tabella. T chiede il modo, poi la"),
             text("parola (\"Parola da cercare?: \", scritta come sul terminale), e cerca"),
             text("dall'inizio del file come S (ESC la ferma)."),
             key("Lettere in ordine", "Le lettere di un gruppo (A-Z, a-z, 0-9, hiragana,"),
             more("katakana) hanno valori che distano quanto nel gruppo;"),
             more("lettere diverse, valori diversi. Servono due lettere"),
             more("diverse di un gruppo. 8 bit, o 16 bit LE o BE (un"),
             more("valore ogni due byte, da qualsiasi posizione)."),
             key("Lettere ripetute", "Lettere uguali, valori uguali; diverse, diversi."),
             key("*", "Va bene con ogni valore, come ogni carattere fuori dai"),
             more("gruppi (e le kana sonore e piccole nell'ordine gojuon)."),
             key("Kana", "Con kana nella parola si chiede l'ordine: gojuon (Invio,"),
             more("le 46 kana) o unicode (U, tutte al loro posto)."),
             blank(),
             text("Ogni risultato: la posizione, i valori di A, a, 0 e della prima kana"),
             text("(o di ogni lettera ripetuta) e i 24 valori da li' letti con la tabella che"),
             text("ne viene (un punto dove non si sa); al massimo 500. Scelto un risultato la"),
             text("pagina va li' e si chiede il nome della tabella iniziale (Invio: nessuna):"),
             text("UTF-8, righe HH=X (HHHH=X a 16 bit) dei gruppi usati interi e un"),
             text("segnalibro. La ROM non viene mai scritta."),
         }});

    // Two headings divide one page of 17 lines. The first is followed by a key, so heading, key
    // and the key's continuation form one block of three, while the other menu keys are blocks of
    // their own. The second is followed by text and holds both of its lines. The names in the key
    // column quote the prompts the user sees, so they have to follow the wording of the questions.
    sections.push_back(
        {"Menu e domande",
         17,
         {
             heading("Menu di scelta (D, I, J, T)"),
             key("Su, Giu'", "La voce precedente, la seguente (dall'ultima si torna alla"),
             more("prima)."),
             key("Invio", "Sceglie la voce evidenziata; un clic sinistro la sceglie"),
             more("subito."),
             key("ESC", "Chiude il menu senza scegliere."),
             blank(),
             heading("Domande"),
             text("La risposta si scrive e si conferma con Invio; Backspace cancella"),
             text("l'ultimo carattere."),
             key("Nome...?", "Il file: lo script che D scrive, o quello in cui I scrive un"),
             more("intervallo segnato."),
             key("Posizione?", "Esadecimale con \"h\" finale (1F0h), decimale altrimenti;"),
             more("le posizioni partono da 0."),
             key("Descrizione?", "Il nome del nuovo segnalibro (J)."),
             key("(S/N)", "Solo S (o s) conferma; ogni altra risposta lascia tutto"),
             more("com'era."),
         }});

    // The longest key, "{4000h-file.txt}Nome", has 20 characters and ends at column 21, which
    // leaves one free column before the text at 23; a longer example would need a wider column.
    // The two position examples name the same place in different counts: the bookmark's 4000h is
    // 16384 counted from 0, and the range starts at 16385 because its positions count from 1. The
    // section takes 17 rows, on one page.
    sections.push_back(
        {"Righe delle tabelle: formato classico",
         23,
         {
             key("41=A", "Il byte 41 si mostra come \"A\" (anche piu' caratteri)."),
             key("8140=XY", "La coppia di byte 81 40 si mostra come \"XY\"."),
             key("*FE", "FE e' un codice di a capo."),
             key("/FF", "FF e' un codice di fine."),
             key("$F5=1", "F5 e' un codice di controllo seguito da 1 byte di"),
             more("argomento (il numero e' una cifra)."),
             key("!DE, @DF", "I codici del segno sonoro e semisonoro."),
             key(">", "I segni sonori seguono il carattere che cambiano."),
             key("#", "I byte senza voce restano fuori dagli script."),
             key("(4000h)Titolo", "Un segnalibro alla posizione 4000 esadecimale."),
             key("[16385-16640]Nome", "Un intervallo da estrarre (posizioni da 1)."),
             key("{4000h-file.txt}Nome", "Una voce da inserire: il file dello script e la"),
             more("posizione in cui va."),
             blank(),
             text("Ogni altra riga e' testo della voce HH= precedente. I numeri delle liste"),
             text("sono decimali, o esadecimali con \"h\" finale. Le righe finiscono con CR LF,"),
             text("LF o CR."),
         }});

    // Takes two pages. The keys, the line about lists and the blank line make 15 rows, and the
    // paragraph of eight text lines would bring them to 23, so it opens the second page. The
    // heading on choosing the format follows there with its five lines. The line about lists needs
    // no blank line before it: text after a key starts a block of its own. In the source "\\n" is
    // an escaped backslash, so the screen shows the two characters a table author types, not a
    // line break.
    sections.push_back(
        {"Righe delle tabelle: formato moderno",
         23,
         {
             key("HEX=TESTO", "HEX: cifre esadecimali in numero pari, i byte in ordine"),
             more("(41=A, 8140=XY, 8A8B8C=Eroe); TESTO: dopo il primo \"=\"."),
             key("*HEX[=ETICHETTA]", "Un codice di a capo."),
             key("/HEX[=ETICHETTA]", "Un codice di fine (senza etichetta: <END>)."),
             key("$HEX=ETICHETTA,P1,P2", "Un codice di controllo: tanti byte di argomento quanti"),
             more("i nomi dopo l'etichetta. Con l'etichetta fra [ ] e in"),
             more("ogni nome %X, %D o %B, il byte si scrive nell'etichetta:"),
             more("$E0=[Color],palette=%X con E0 A4 da' [Color palette=$A4]."),
             key("@ID", "Il nome della tabella, a cui portano gli scambi."),
             key("!HEX=[ID],N", "Uno scambio: la tabella ID va in cima e se ne va quando"),
             more("un byte non ha voce in essa, dopo N voci (N da 1 a 9999)"),
             more("o, con N = -1, quando torna HEX."),
             key("# ..., ; ...", "Commenti; anche le righe vuote."),
             text("Le liste (HEXh)Titolo, [a-b]Nome e {offset-file}Nome: come nel classico."),
             blank(),
             text("Nelle etichette \\n sta per un a capo (CR LF negli script). Le righe > e"),
             text("ogni altra riga danno un avviso e vengono ignorate; una chiave definita"),
             text("due volte vale la prima volta. Le chiavi di ogni tipo hanno quante cifre"),
             text("si vuole: vince la voce piu' lunga i cui byte sono li'. Quando tutte le"),
             text("etichette di *, / e $ cominciano con \"[\", i byte senza voce si scrivono"),
             text("[$XX] e la fine e' [END]. Le tabelle moderne inseriscono sempre con il"),
             text("minor numero di byte; con gli scambi, per il percorso ottimo (livello 2"),
             text("della bozza del 2012)."),
             blank(),
             heading("Quale formato"),
             text("--formato=classico o --formato=moderno vale per tutti i file. Senza, un"),
             text("file e' moderno quando una sua riga e' una voce con 6 o piu' cifre prima"),
             text("di \"=\", una riga / o * con \"=\" dopo le cifre, una riga $HEX= il cui"),
             text("testo comincia con \"[\" o una riga !HEX=; altrimenti e' classico. La riga"),
             text("della tabella lo dice: \"Tabella # 1 (moderna)\"."),
         }});

    // Fills its page exactly: 19 rows up to the last blank line and two of closing text make 21.
    // One more line anywhere in the section sends that closing paragraph to a second page. The
    // switches are those parseCommandLine compares without regard to case, and the other spellings
    // are listed with them, so a switch added there needs its line here too. The column is 23
    // because "--collegata=FILE", at 16 characters, would run past column 17. The leading spaces
    // of the second text line set it under the first as one long usage line.
    sections.push_back(
        {"Riga di comando",
         23,
         {
             text("quibexr [rom] [tabella] [tabella2] [-?] [-noback] [-t] [--codifica=NOME]"),
             text("        [--formato=NOME] [--compatto] [--collegata=FILE]..."),
             blank(),
             key("-?, -h, --help", "L'aiuto della riga di comando."),
             key("-noback", "Modifica la ROM stessa, senza copia di lavoro (niente U;"),
             more("Z e Y si'). Le ROM di piu' di 10.000.000 di byte si"),
             more("modificano sempre cosi'."),
             key("-t", "Il creatore di tabelle di base."),
             key("--codifica=NOME", "La codifica dei file delle tabelle: cp437, utf-8 (o"),
             more("utf8), shift-jis (o sjis)."),
             key("--formato=NOME", "Il formato dei file delle tabelle: classico o moderno."),
             key("--compatto", "Inserisce con il minor numero di byte anche con le"),
             more("tabelle classiche."),
             key("--collegata=FILE", "Un'altra tabella, raggiunta solo dagli scambi"),
             more("(!XX=[ID],N) delle tabelle moderne; si puo' ripetere."),
             more("Con gli scambi si inserisce per il percorso ottimo"),
             more("(livello 2 della bozza del 2012)."),
             key("--", "Gli argomenti che seguono sono nomi di file."),
             blank(),
             text("I nomi che mancano vengono chiesti all'inizio: la ROM, la tabella"),
             text("principale e quella secondaria (facoltativa)."),
         }});

    // The command keys are whole usage lines, far wider than the text column of 5, so their text
    // is empty: the drawing skips an empty text, whereas anything written at column 5 would cover
    // the key from its fourth character. What a command does goes in the continuation lines,
    // indented by that column. The option keys near the end are short and have text beside them,
    // so they give column 23 themselves. The section takes three pages: the second starts at gcs,
    // because 19 rows and its 3 would make 22, and the third at puntatori, because 19 and 6 make
    // 25.
    sections.push_back(
        {"Comandi batch",
         5,
         {
             key("quibexr estrai ROM TABELLA [TABELLA2] (--voce N | --da OFF --a OFF)", ""),
             more("[-o SCRIPT]"),
             more("Gli stessi byte di D: la voce N dell'elenco di estrazione, o D premuto"),
             more("su --da e poi su --a; in SCRIPT o sullo standard output."),
             key("quibexr inserisci ROM TABELLA [TABELLA2] (--voce N | SCRIPT --a OFF)", ""),
             more("[-o NUOVA] [--forza]"),
             more("Gli stessi byte di I: la voce N dell'elenco di inserimento, o SCRIPT"),
             more("da --a. La ROM (o NUOVA) viene sostituita solo a lavoro finito; un"),
             more("testo piu' lungo dello spazio, o con caratteri senza codice, si"),
             more("inserisce solo con --forza."),
             key("quibexr cerca ROM TABELLA [TABELLA2] TESTO [--hex] [--16] [--da OFF]", ""),
             more("[--tutti]"),
             more("Cerca TESTO, scritto come una riga di uno script (--hex: byte"),
             more("esadecimali; --16: un byte ogni due) e scrive la prima posizione"),
             more("trovata (--tutti: ognuna) come 0x..."),
             key("quibexr relativa ROM PAROLA [--16 | --16be] [--uguali]", ""),
             more("[--kana=gojuon|unicode] [--da OFF] [--scrivi TABELLA [--scelta K]]"),
             more("La ricerca di T: ogni risultato su una riga; --scrivi scrive la"),
             more("tabella iniziale del risultato K (--scelta; senza, dell'unico)."),
             key("quibexr gcs ROM [--correggi]", ""),
             more("I checksum globale e dell'intestazione del Game Boy; --correggi li"),
             more("scrive, prima l'intestazione."),
             key("quibexr patch crea ORIGINALE MODIFICATA PATCH [--ips32]", ""),
             more("[--metadati FILE]"),
             key("quibexr patch applica PATCH ORIGINALE USCITA [--crc32=HHHHHHHH]", ""),
             more("[--lunghezza=N] [--forza]"),
             key("quibexr patch info PATCH", ""),
             more("Una patch IPS, IPS32 o BPS (dall'estensione di PATCH) fra le due"),
             more("ROM; la patch applicata a una copia dell'originale, scritta in"),
             more("USCITA solo se i controlli passano (--forza: avvisi); o che cosa"),
             more("contiene la patch."),
             key("quibexr verifica ROM TABELLA [TABELLA2] (--voce N | --da OFF --a OFF", ""),
             more("| --puntatori NOME [--progetto=FILE]) [--esatto]"),
             more("Estrae in memoria, reinserisce ogni stringa come inserisci e la"),
             more("confronta con i suoi byte: identica, equivalente o persa."),
             key("quibexr tabella TABELLA [TABELLA2] [--verifica ROM]", ""),
             more("Formato, codifica, voci per tipo e avvisi di ogni file delle tabelle;"),
             more("con --verifica, anche la prova di ogni intervallo di estrazione."),
             key("quibexr puntatori ROM [NOME] [--progetto=FILE] [--tutti]", ""),
             more("Le tabelle di puntatori del progetto (ROM.toml): quanti puntatori,"),
             more("il formato, i testi, lo spazio; --tutti: una riga per puntatore."),
             more("estrai e inserisci con --puntatori NOME lavorano su una di esse:"),
             more("inserisci mette ogni testo nello spazio dichiarato e riscrive i"),
             more("puntatori; se un testo non ha posto non scrive niente."),
             blank(),
             heading("Opzioni dei comandi con tabelle"),
             key("--codifica=NOME", "Come sulla riga di comando dell'editor.", 23),
             key("--formato=NOME", "", 23),
             key("--compatto", "", 23),
             key("--collegata=FILE", "", 23),
             key("--seconda", "La tabella attiva e' la seconda, come dopo Tab.", 23),
             blank(),
             text("Le posizioni partono da 0: esadecimali con \"h\" finale o \"0x\" iniziale,"),
             text("decimali altrimenti. \"quibexr COMANDO --help\" spiega un comando,"),
             text("\"quibexr --version\" dice la versione. Uscita: 0 fatto (cerca: trovato;"),
             text("gcs: checksum giusti), 1 errore (cerca: non trovato; gcs: un checksum"),
             text("errato), 2 riga di comando sbagliata."),
         }});

    return sections;
}

} // namespace

// The default argument of helpPages, so calling it without sections lays out this text. Callers
// get a reference to the one shared vector, which stays valid until the program ends and cannot be
// changed through it.
const std::vector<HelpSection>& helpSections() {
    // Built on the first call and kept. The language runs the initialiser of a local static once,
    // even if two threads arrive together. Opening the help again lays the pages out anew but does
    // not rebuild the sections.
    static const std::vector<HelpSection> sections = makeSections();
    return sections;
}

} // namespace quibex
