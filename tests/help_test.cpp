// help_test.cpp: the help screens of the editor ("?" and F1): every page
// against its golden, the paging keys, ESC back to the page as it was, and
// the help text held against the program (every letter of the dispatch
// table, every batch command and its options).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "console/keys.h"
#include "shell/batch_commands.h"
#include "shell/help_screens.h"
#include "shell/main_loop.h"
#include "support/golden.h"
#include "support/session.h"

using namespace quibex;
using namespace quibex::test;

namespace {

using Kind = HelpTextLine::Kind;

std::string goldenName(std::size_t page) {
    const std::string number = std::to_string(page + 1);
    return "help_page_" + std::string(2 - std::min<std::size_t>(number.size(), 2), '0') + number;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The single keys a help key stands for: "PgUp, PgDn" and "? o F1" name two.
std::vector<std::string> keysNamed(std::string_view key) {
    std::vector<std::string> names;
    std::string current;
    std::string text(key);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool comma = text.compare(i, 2, ", ") == 0;
        const bool either = text.compare(i, 3, " o ") == 0;
        if (comma || either) {
            names.push_back(lowered(current));
            current.clear();
            i += comma ? 1 : 2;
            continue;
        }
        current += text[i];
    }
    names.push_back(lowered(current));
    return names;
}

} // namespace

// One golden per page, from "?"; PgDn past the last page and PgUp before
// the first stay where they are; F1 opens the same first page.
TEST(Help, EveryPageMatchesItsGoldenAndPagingStopsAtTheEnds) {
    const std::size_t count = helpPages().size();
    ASSERT_GE(count, 2u);
    Session s;
    s.key("?")
        .keys(repeat(k::pageDown, static_cast<int>(count)))
        .keys(repeat(k::pageUp, static_cast<int>(count)));
    s.run();
    ASSERT_TRUE(s.result().exhausted) << s.result().err;
    for (std::size_t page = 0; page < count; ++page) {
        SCOPED_TRACE(goldenName(page));
        const Screen& shown = s.before(page + 1);
        EXPECT_TRUE(matchesGolden(shown, goldenName(page)));
        EXPECT_TRUE(rowText(shown, 1).ends_with("Pagina " + std::to_string(page + 1) + " di " +
                                                std::to_string(count) + " "));
    }
    // The extra PgDn, then every PgUp back to the first page and one more.
    EXPECT_EQ(goldenText(s.before(count + 1)), goldenText(s.before(count)));
    EXPECT_EQ(goldenText(s.before(2 * count)), goldenText(s.before(1)));
    EXPECT_EQ(goldenText(s.screen()), goldenText(s.before(1)));

    Session f1;
    f1.key(std::string(keys::f1)).run();
    EXPECT_TRUE(matchesGolden(f1.screen(), goldenName(0)));
}

// ESC puts back the page as it was before "?", whatever was on it: a
// message under the page, the text cursor where a command left it, the
// other table, the greyed undo.
TEST(Help, EscGivesThePageBackAsItWas) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Keys before;
    };
    const Case cases[] = {
        {"the first page", {}, {}},
        {"after moves", {}, {k::down, k::right, k::pageDown}},
        {"a selection started", {}, {" ", k::left}},
        {"after a search that found nothing", {}, Keys{"S"} + text("Hero") + Keys{k::esc}},
        {"the second table", {}, {k::tab}},
        {"without a working copy", {"-noback"}, {"z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        s.args(c.args).keys(c.before).keys({"?", k::pageDown, "x", k::esc}).quietPolls().run();
        ASSERT_TRUE(s.result().exhausted) << s.result().err;
        const Screen& opened = s.before(c.before.size() + 1);
        EXPECT_TRUE(rowText(opened, 1).starts_with(" QuibexR - Aiuto: "));
        EXPECT_EQ(goldenText(s.screen()), goldenText(s.before(c.before.size())));
    }
    // ESC in the help is the help's own: a started selection goes on, and
    // the next Space opens the insertion editor on it.
    Session s;
    s.keys({" ", k::right, "?", k::esc, " "}).run();
    EXPECT_TRUE(rowText(s.screen(), 2).starts_with("Scrivere il testo da inserire."));
}

// The pages fit the screen: no page holds more lines than the rows for
// them or starts with a blank line, no line runs past column 80, a key
// never runs into its text, and every character is a plain one.
TEST(Help, PagesFitTheScreen) {
    for (const HelpPage& page : helpPages()) {
        SCOPED_TRACE(page.title);
        ASSERT_FALSE(page.lines.empty());
        EXPECT_LE(page.lines.size(), static_cast<std::size_t>(helpPageRows));
        EXPECT_NE(page.lines.front().kind, Kind::blank);
        EXPECT_LE(page.title.size() + 18 + 15, 80u); // the title beside "Pagina NN di NN"
        for (const HelpTextLine& line : page.lines) {
            SCOPED_TRACE(std::string(line.key) + std::string(line.text));
            const int start =
                line.kind == Kind::more || (line.kind == Kind::key && !line.text.empty())
                    ? line.column
                    : 2;
            const std::size_t textEnd = start - 1 + line.text.size();
            EXPECT_LE(textEnd, 79u); // a margin at column 80
            if (line.kind == Kind::key) {
                EXPECT_LE(1 + line.key.size(), 80u);
                if (!line.text.empty()) {
                    EXPECT_LT(1 + line.key.size(), start - 1u);
                }
            }
            for (const char ch : std::string(line.key) + std::string(line.text))
                EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << "character " << int(ch);
        }
    }
}

// Paging keeps a key with its continued lines and a heading with what
// follows, and cuts only what is longer than a page.
TEST(Help, PagingKeepsBlocksTogether) {
    const auto line = [](Kind kind, std::string_view text) {
        return HelpTextLine{kind, kind == Kind::key ? "K" : "", text, 0};
    };
    HelpSection section{"Prova", 10, {}};
    for (int i = 0; i < helpPageRows - 2; ++i)
        section.lines.push_back(line(Kind::text, "riga"));
    section.lines.push_back(line(Kind::blank, ""));
    section.lines.push_back(line(Kind::heading, "Titolo"));
    section.lines.push_back(line(Kind::key, "testo"));
    section.lines.push_back(line(Kind::more, "seguito"));
    std::vector<HelpTextLine> tooLong(helpPageRows + 3, line(Kind::more, "lungo"));
    tooLong.front() = line(Kind::key, "lungo");
    HelpSection longBlock{"Lunga", 10, tooLong};

    // 19 lines of one paragraph, then a blank line: a block of its own that
    // fits. The heading, key and continued line go on together.
    const std::vector<HelpPage> pages = helpPages({section, longBlock});
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_EQ(pages[0].lines.size(), static_cast<std::size_t>(helpPageRows - 1));
    EXPECT_EQ(pages[1].title, "Prova (segue)");
    ASSERT_EQ(pages[1].lines.size(), 3u);
    EXPECT_EQ(pages[1].lines[0].text, "Titolo");
    EXPECT_EQ(pages[1].lines[2].text, "seguito");
    EXPECT_EQ(pages[1].lines[2].column, 10); // the section's text column
    EXPECT_EQ(pages[2].title, "Lunga");
    EXPECT_EQ(pages[2].lines.size(), static_cast<std::size_t>(helpPageRows));
    EXPECT_EQ(pages[3].title, "Lunga (segue)");
    EXPECT_EQ(pages[3].lines.size(), 3u);
}

// Every command letter of the dispatch table (and Tab, Space, ESC, the
// paging keys, "?" and F1) is a key of the first section.
TEST(Help, NamesEveryKeyOfTheDispatchTable) {
    const HelpSection& editorKeys = helpSections().front();
    std::vector<std::string> named;
    for (const HelpTextLine& line : editorKeys.lines)
        if (line.kind == Kind::key)
            for (const std::string& name : keysNamed(line.key))
                named.push_back(name);
    for (const DispatchRow& row : dispatchTable()) {
        const std::string_view description = row.description;
        const std::size_t colon = description.find(": ");
        if (colon == std::string_view::npos) continue; // the arrows and the clicks
        for (const std::string& key : keysNamed(description.substr(0, colon))) {
            SCOPED_TRACE(row.description);
            EXPECT_NE(std::find(named.begin(), named.end(), key), named.end()) << key;
        }
    }
}

// Every batch command is in the help, and every option the help names for
// one is an option of that command's usage line.
TEST(Help, BatchCommandsAreThoseOfTheProgram) {
    std::vector<std::string> words;
    for (const HelpSection& section : helpSections()) {
        for (std::size_t i = 0; i < section.lines.size(); ++i) {
            const HelpTextLine& line = section.lines[i];
            if (line.kind != Kind::key || !line.key.starts_with("quibexr ")) continue;
            // The usage goes on in the lines after it that start with "[".
            std::string usageLine(line.key);
            for (std::size_t j = i + 1;
                 j < section.lines.size() && section.lines[j].kind == Kind::more &&
                 section.lines[j].text.starts_with("[");
                 ++j)
                usageLine += " " + std::string(section.lines[j].text);
            std::istringstream tokens{usageLine};
            std::string program, word;
            tokens >> program >> word;
            SCOPED_TRACE(line.key);
            ASSERT_TRUE(isBatchCommandWord(word));
            words.push_back(word);
            std::ostringstream out, err;
            std::istringstream in;
            ProgramIo io{in, out, err};
            ASSERT_EQ(runBatchCommand({word, "--help"}, io), 0);
            const std::string usage = out.str().substr(0, out.str().find("\n\n"));
            for (std::string token; tokens >> token;) {
                token.erase(std::remove_if(token.begin(), token.end(),
                                           [](char ch) {
                                               return ch == '[' || ch == ']' || ch == '(' ||
                                                      ch == ')';
                                           }),
                            token.end());
                if (token.starts_with("-")) {
                    EXPECT_NE(usage.find(token), std::string::npos) << token;
                }
            }
        }
    }
    for (const char* word : {"estrai", "inserisci", "cerca", "gcs", "patch", "tabella"}) {
        SCOPED_TRACE(word);
        EXPECT_TRUE(isBatchCommandWord(word));
        EXPECT_NE(std::find(words.begin(), words.end(), word), words.end());
    }
}
