// command_line.cpp: the arguments and the help screen.
#include "shell/command_line.h"

#include <algorithm>
#include <cctype>

#include "console/screen.h"
#include "text/cp437.h"

namespace quibex {

// Turns the program's arguments into a CommandLine and prints the coloured help screen. One pass
// over the arguments sorts them into switches and names, and the mode is chosen only after the
// pass, so switch order does not affect it. A refused argument is recorded rather than thrown,
// leaving the caller to act on the mode and the message. The usage line is kept apart from the
// help table so that it can also be shown alone.
const char* const usageLine = "Sintassi: QUIBEXR [rom] [tabella] [tabella2] [-?] [-noback] [-t]";

namespace {

// Goes through unsigned char because std::tolower is undefined for a negative char, which a byte
// of 80h or more can be. The string keeps its length, so offsets found in the result also fit the
// original.
std::string lowered(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

} // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine cl;
    bool help = false, creator = false, namesOnly = false, emptyName = false;
    std::vector<std::string> names;
    for (const std::string& arg : args) {
        if (!namesOnly && !arg.empty() && arg[0] == '-') {
            // Used for comparison only: values are cut from arg, so a file name after "=" keeps
            // its letter case.
            const std::string sw = lowered(arg);
            if (sw == "--")
                namesOnly = true;
            else if (sw == "-?" || sw == "-h" || sw == "--help")
                help = true;
            else if (sw == "-t")
                creator = true;
            else if (sw == "-noback")
                cl.noBackup = true;
            else if (sw == "--compatto")
                cl.tables.compact = true;
            else if (sw.starts_with("--codifica=")) {
                // 11 is the length of "--codifica=", so "--codifica=UTF-8" passes on "UTF-8". When
                // the switch is repeated the last value stays.
                cl.tables.encoding = encodingFromName(arg.substr(11));
                // Only the first refused argument is reported. A later good value does not clear
                // it: "--codifica=x --codifica=utf-8" still ends as BadSwitch.
                if (!cl.tables.encoding && cl.badSwitch.empty()) {
                    cl.badSwitch = arg;
                    cl.badSwitchMessage = "Codifica sconosciuta: " + arg.substr(11) +
                                          " (si usa cp437, utf-8 o shift-jis)";
                }
            } else if (sw.starts_with("--collegata=")) {
                // A size of exactly 12 is the bare prefix, with no file name after it. Each good
                // use adds a table, in the order given.
                if (arg.size() > 12)
                    cl.tables.linked.push_back(arg.substr(12));
                else if (cl.badSwitch.empty()) {
                    cl.badSwitch = arg;
                    cl.badSwitchMessage = "--collegata= vuole il nome di un file di tabella";
                }
            } else if (sw.starts_with("--formato=")) {
                cl.tables.format = tableFormatFromName(arg.substr(10));
                if (!cl.tables.format && cl.badSwitch.empty()) {
                    cl.badSwitch = arg;
                    cl.badSwitchMessage =
                        "Formato sconosciuto: " + arg.substr(10) + " (si usa classico o moderno)";
                }
            } else if (sw.starts_with("--progetto=")) {
                // Stored even when empty, so has_value() alone does not tell that a name was
                // given; the check below refuses the empty one.
                cl.projectFile = arg.substr(11);
                if (cl.projectFile->empty() && cl.badSwitch.empty()) {
                    cl.badSwitch = arg;
                    cl.badSwitchMessage = "--progetto vuole il nome di un file: --progetto=FILE";
                }
            } else if (cl.badSwitch.empty())
                cl.badSwitch = arg;
            continue;
        }
        if (arg.empty())
            emptyName = true;
        else
            names.push_back(arg);
    }
    // The order is the priority: "-t -?" gives Help, and "-t --xyz" gives BadSwitch rather than
    // the table creator. With none of these the mode stays Editor.
    if (help)
        cl.mode = ProgramMode::Help;
    else if (!cl.badSwitch.empty())
        cl.mode = ProgramMode::BadSwitch;
    else if (emptyName)
        cl.mode = ProgramMode::EmptyName;
    else if (creator)
        cl.mode = ProgramMode::TableCreator;
    // Names are filled in whatever the mode is; those not given stay empty strings.
    if (names.size() > 0) cl.romFileName = names[0];
    if (names.size() > 1) cl.primaryTableName = names[1];
    if (names.size() > 2) cl.secondaryTableName = names[2];
    return cl;
}

void printHelp(std::ostream& out, bool colour) {
    struct Line {
        TextColour colour;
        const char* text;
    };
    static const Line lines[] = {
        {yellow, "QuibexR 1.5"},
        {white, "Versione 1.5 curata dalla squadra di sviluppo di QuibexR."},
        {white, "Basata sul codice sorgente della versione precedente, scritto dai primi autori di "
                "QuibexR."},
        {white, "Traduzione in italiano a cura dei collaboratori di QuibexR."},
        {lightGrey, ""},
        {lightGrey, usageLine},
        {lightGrey, "Modificatori opzionali:"},
        {lightGrey, ""},
        {lightGrey, "         -?              Mostra questa schermata di aiuto."},
        {lightGrey, ""},
        {lightGrey, "         [rom]           Nome del file della rom da modificare."},
        {lightGrey, ""},
        {lightGrey, "         [tabella]       Tabella principale da caricare."},
        {lightGrey, ""},
        {lightGrey, "         [tabella2]      Tabella secondaria da caricare. (Opzionale)"},
        {lightGrey, ""},
        {lightGrey, "         -noback         Non crea copie di sicurezza della ROM."},
        {lightGrey, "                         (La funzione Annulla si disattiva)"},
        {lightGrey, ""},
        {lightGrey, "         -t              Creatore di Tabelle basiche."},
        {lightGrey, ""},
        {lightGrey, "Se si ometteranno i valori [rom] e [tabella], Quibex chiedera' questi valori"},
        {lightGrey, "all'inizio del programma."},
        {lightGrey, ""},
    };
    for (const Line& line : lines) {
        if (colour) {
            // Standard terminal colour codes: bold yellow, bold white, plain light grey. A colour
            // other than the first two falls to grey.
            out << (line.colour == yellow  ? "\033[1;33m"
                    : line.colour == white ? "\033[1;37m"
                                           : "\033[0;37m");
        }
        out << cp437ToUtf8(line.text);
        // Reset before the line break, so the colour does not run on into the next line or the
        // shell prompt.
        if (colour) out << "\033[0m";
        out << '\n';
    }
    out.flush();
}

} // namespace quibex
