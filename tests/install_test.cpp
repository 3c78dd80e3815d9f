// install_test.cpp: what `cmake --install` puts under the prefix, and the
// manual page checked against the program's own tables (the batch
// commands, their usage lines and options, the editor's command keys), so
// that a command added to the program and missing from the page fails here.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

#include "shell/batch_commands.h"
#include "shell/main_loop.h"
#include "support/test_support.h"

using namespace quibex;
using namespace quibex::test;
namespace fs = std::filesystem;

namespace {

struct CommandRun {
    int status = -1;
    std::string out;
};

// Runs a shell command line; its standard output, and its standard error
// too when `withErrors`.
CommandRun shell(const std::string& command, bool withErrors = false) {
    CommandRun run;
    FILE* pipe = ::popen((command + (withErrors ? " 2>&1" : "")).c_str(), "r");
    if (pipe == nullptr) return run;
    std::array<char, 4096> buffer{};
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
        run.out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string quotedPath(const std::string& path) {
    return "'" + path + "'";
}

const std::string manSource = std::string(QUIBEX_BUILD_DIR) + "/quibexr.1";

// The page as a reader sees it, blanks and line ends collapsed into single
// blanks (so a usage line that the page wraps still reads as one).
std::string renderedPage() {
    const CommandRun run =
        shell("groff -man -Tascii -P-cbu -rLL=300n " + quotedPath(manSource) + " 2>/dev/null");
    std::string flat;
    for (char c : run.out) {
        const bool blank = c == ' ' || c == '\n' || c == '\t';
        if (blank && (flat.empty() || flat.back() == ' ')) continue;
        flat += blank ? ' ' : c;
    }
    return flat;
}

// The words of a text, taken apart at blanks and at the signs of a usage
// line: "[--da OFF]" and "--codifica=NOME" give "--da" and "--codifica".
std::set<std::string> wordsOf(const std::string& text) {
    std::set<std::string> words;
    std::string word;
    for (char c : text + " ") {
        if (std::string_view(" []()|,=\"").find(c) != std::string_view::npos) {
            if (!word.empty()) words.insert(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

// Each form of a command's usage line, without "Sintassi:" and the blanks
// before the second form.
std::vector<std::string> usageForms(const std::string& usage) {
    std::vector<std::string> forms;
    std::istringstream lines(usage);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("Sintassi: ")) line.erase(0, 10);
        line.erase(0, line.find_first_not_of(' '));
        forms.push_back(line);
    }
    return forms;
}

bool groffAvailable() {
    return shell("command -v groff > /dev/null").status == 0;
}

} // namespace

TEST(ManPage, DescribesEveryBatchCommandWithItsUsageAndOptions) {
    ASSERT_TRUE(fs::exists(manSource)) << manSource;
    if (!groffAvailable()) GTEST_SKIP() << "groff is not installed";
    // The page is read without a warning.
    const CommandRun lint =
        shell("groff -man -Tascii -ww -z " + quotedPath(manSource), /*withErrors=*/true);
    EXPECT_EQ(lint.status, 0);
    EXPECT_EQ(lint.out, "");

    const std::string page = renderedPage();
    const std::set<std::string> words = wordsOf(page);
    const std::vector<BatchCommandDescription> commands = batchCommandDescriptions();
    ASSERT_FALSE(commands.empty());
    for (const BatchCommandDescription& c : commands) {
        SCOPED_TRACE(c.word);
        EXPECT_TRUE(words.count(c.word)) << "the command word";
        for (const std::string& form : usageForms(c.usage))
            EXPECT_NE(page.find(form), std::string::npos) << "the usage line: " << form;
        for (const std::string& option : c.options)
            EXPECT_TRUE(words.count(option)) << "the option " << option;
    }
    EXPECT_NE(page.find("quibexr --version"), std::string::npos);
    // The editor's own switches, and the exit statuses of the commands.
    for (const char* option : {"-noback", "-t", "--codifica", "--formato", "--compatto", "-?"})
        EXPECT_TRUE(words.count(option)) << option;
    EXPECT_NE(page.find("STATO D'USCITA"), std::string::npos);
    EXPECT_NE(page.find("2 riga di comando sbagliata"), std::string::npos);
}

TEST(ManPage, NamesEveryCommandKeyOfTheEditor) {
    // Every row of the dispatch table that a key names ("D: estrae uno
    // script") has that key as the tag of an entry: a ".B" line.
    const std::string source = readFile(manSource);
    std::set<std::string> tags;
    std::istringstream lines(source);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(".B ") || line.starts_with(".BR "))
            for (const std::string& w : wordsOf(line.substr(line.find(' ') + 1)))
                tags.insert(w);
    int keys = 0;
    for (const DispatchRow& row : dispatchTable()) {
        const std::string description = row.description;
        const std::size_t colon = description.find(": ");
        if (colon == std::string::npos) continue;
        // A row may name two keys: "? o F1".
        std::string keysOfRow = description.substr(0, colon);
        ++keys;
        for (std::size_t at; (at = keysOfRow.find(" o ")) != std::string::npos;)
            keysOfRow.replace(at, 3, " ");
        for (const std::string& key : wordsOf(keysOfRow))
            EXPECT_TRUE(tags.count(key)) << "the key " << key << " (" << description << ")";
    }
    EXPECT_GE(keys, 10);
    EXPECT_TRUE(tags.count("P"));
}

TEST(Install, PutsTheProgramAndTheManualPageUnderThePrefix) {
    TempDir dir;
    const std::string prefix = dir.file("prefisso con spazio");
    const CommandRun install =
        shell(quotedPath(QUIBEX_CMAKE) + " --install " + quotedPath(QUIBEX_BUILD_DIR) +
                  " --prefix " + quotedPath(prefix),
              /*withErrors=*/true);
    ASSERT_EQ(install.status, 0) << install.out;

    const std::string program = prefix + "/bin/quibexr";
    struct stat st {};
    ASSERT_EQ(::stat(program.c_str(), &st), 0) << install.out;
    EXPECT_NE(st.st_mode & S_IXUSR, 0u);
    const CommandRun version = shell(quotedPath(program) + " --version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("quibexr ") + QUIBEX_VERSION + "\n");

    const std::string page = prefix + "/share/man/man1/quibexr.1";
    ASSERT_TRUE(fs::exists(page)) << install.out;
    EXPECT_EQ(readFile(page), readFile(manSource));
    // The page names the version it was built with.
    EXPECT_NE(readFile(page).find(std::string("quibexr ") + QUIBEX_VERSION), std::string::npos);
}
