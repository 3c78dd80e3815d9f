// program.cpp: the program behind main. Line mode (help, table creator,
// name prompts, loading messages) uses the standard streams; the full
// screen starts at the editor entry and ends at exit.
#include "shell/program.h"

#include <iostream>
#include <optional>
#include <unistd.h>

#include "base/errors.h"
#include "navigation/movement.h"
#include "pointers/project.h"
#include "shell/batch_commands.h"
#include "shell/command_line.h"
#include "shell/main_loop.h"
#include "shell/table_creator.h"
#include "tables/table_loader.h"
#include "text/cp437.h"
#include "working_copy/working_copy.h"

namespace quibex {
namespace {

constexpr const char* fatalSecondLine = "Hit any key to return to system";

std::string ask(ProgramIo& io, const char* prompt) {
    io.out << cp437ToUtf8(prompt);
    io.out.flush();
    std::string answer;
    if (!std::getline(io.in, answer)) answer.clear();
    if (!answer.empty() && answer.back() == '\r') answer.pop_back();
    return answer;
}

void askMissingNames(EditorState& st, ProgramIo& io) {
    if (st.romFileName.empty()) st.romFileName = ask(io, "Nome File da modificare?");
    if (st.primaryTableName.empty()) {
        st.primaryTableName = ask(io, "Tapella Principale?");
        st.secondaryTableName = ask(io, "Tabella Secondaria (opzionale)?");
    }
}

// Shows the report in the full screen and waits for a key.
void showFatalReport(Editor& e, const FatalError& error) {
    Screen& s = e.screen();
    resetScrollingRegion(s);
    setColour(s, lightGrey, black);
    clearScreen(s);
    // The report names files as the terminal gave them.
    writeUtf8(s, error.reportLine());
    lineEnd(s);
    writeLine(s, fatalSecondLine);
    // Shown even when keys typed earlier are waiting: one of them ends it.
    e.console.present();
    e.console.readKey();
}

// What standard error says when the terminal went away during the session.
std::string terminalGoneReport(const Editor& e) {
    std::string report = "Il terminale si e' chiuso: QuibexR termina senza uscire con Q. ";
    if (e.state.noBackup) return report + "Le modifiche sono gia' nel file della ROM.";
    return report + "La ROM non e' stata cambiata; le modifiche restano in " + workingCopyName +
           ".";
}

// Whatever ends the session, a backup copy still being made is made whole
// first, so the working copy left behind is never a part of the ROM. The
// report of its failure, if it fails; none otherwise.
std::optional<std::string> completeCopyAtEnd(Editor& e, PendingCopy* copy) {
    if (copy == nullptr || !copy->pending()) return std::nullopt;
    try {
        completeCopy(e, *copy);
        return std::nullopt;
    } catch (const FatalError& error) {
        return error.reportLine() + '\n' + fatalSecondLine;
    }
}

// The full-screen part of the run: mouse, editor entry, main loop, exit.
// A fatal error is shown on the screen; its report is returned so that it
// can also go to standard error once the terminal is restored. When the
// terminal goes away the session ends as after a hang-up: the working copy
// stays as it is and its lock is given up with the editor.
std::optional<std::string> runEditor(Editor& e, PendingCopy* copy) {
    try {
        e.state.mousePresent = e.console.mouseReset();
        if (e.state.mousePresent) e.console.mouseShow();
        showPage(e, editorEntry(e));
        mainLoop(e, copy);
        e.console.present();
        return std::nullopt;
    } catch (const TerminalGone&) {
        if (auto failure = completeCopyAtEnd(e, copy)) return failure;
        return terminalGoneReport(e);
    } catch (const FatalError& error) {
        const auto failure = completeCopyAtEnd(e, copy);
        try {
            showFatalReport(e, error);
        } catch (const InputEnded&) {
            // no key is left to wait for
        }
        std::string report = error.reportLine() + '\n' + fatalSecondLine;
        if (failure) report += '\n' + *failure;
        return report;
    } catch (const InputEnded&) {
        completeCopyAtEnd(e, copy);
        throw;
    }
}

// The project file of the pointer tables: a file with errors gives none,
// and line mode says how to see them.
std::optional<Project> loadEditorProject(const CommandLine& cl, const std::string& romName,
                                         ProgramIo& io) {
    const std::string name = cl.projectFile ? *cl.projectFile : projectFileFor(romName);
    ProjectRead read = readProject(name, cl.projectFile.has_value());
    if (!read.errors.empty()) {
        std::string command = romName;
        if (cl.projectFile) command += " --progetto=" + *cl.projectFile;
        io.out << projectErrorsLine(name, read.errors.size(), command) << '\n';
    }
    return std::move(read.project);
}

} // namespace

int runProgram(const std::vector<std::string>& args, ProgramIo io,
               const BackendFactory& makeBackend) {
    // A command word first runs that command in line mode, without the editor.
    if (const std::optional<int> status = runBatchCommand(args, io)) return *status;
    const CommandLine cl = parseCommandLine(args);
    switch (cl.mode) {
    case ProgramMode::Help:
        printHelp(io.out, io.outIsTerminal);
        return 0;
    case ProgramMode::BadSwitch:
        if (!cl.badSwitchMessage.empty())
            io.err << cl.badSwitchMessage << '\n' << usageLine << '\n';
        else
            io.err << "Opzione sconosciuta: " << cl.badSwitch << '\n' << usageLine << '\n';
        return 2;
    case ProgramMode::EmptyName:
        io.err << "Nome di file vuoto sulla riga di comando.\n" << usageLine << '\n';
        return 2;
    case ProgramMode::TableCreator:
        return createBasicTable(io.in, io.out, io.err, io.outIsTerminal);
    case ProgramMode::Editor:
        break;
    }

    EditorState state;
    state.romFileName = cl.romFileName;
    state.primaryTableName = cl.primaryTableName;
    state.secondaryTableName = cl.secondaryTableName;
    state.noBackup = cl.noBackup;
    TableSet tables;
    std::optional<Project> project;
    WorkingFile working;
    try {
        askMissingNames(state, io);
        loadTables(tables, state.primaryTableName, state.secondaryTableName, io.out, cl.tables);
        project = loadEditorProject(cl, state.romFileName, io);
        working = openWorkingFile(state, io.out);
    } catch (const FatalError& error) {
        io.err << error.reportLine() << '\n' << fatalSecondLine << '\n';
        return 1;
    } catch (const FileRefused& refusal) {
        io.err << refusal.what() << '\n';
        return 1;
    }

    std::optional<std::string> report;
    {
        std::unique_ptr<Backend> backend = makeBackend();
        Console console(*backend);
        Editor editor(console);
        editor.state = std::move(state);
        editor.tables = std::move(tables);
        editor.romFile = std::move(working.file);
        editor.project = std::move(project);
        report = runEditor(editor, working.copy.get());
    } // the terminal is restored here
    if (!report) return 0;
    io.err << *report << '\n';
    return 1;
}

int runMain(int argc, char** argv, const BackendFactory& makeBackend) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        return runProgram(args,
                          ProgramIo{std::cin, std::cout, std::cerr, ::isatty(STDOUT_FILENO) == 1,
                                    ::isatty(STDERR_FILENO) == 1},
                          makeBackend);
    } catch (const std::exception& error) {
        std::cerr << "QuibexR: " << error.what() << '\n';
        return 1;
    }
}

} // namespace quibex
