// tables_test.cpp: the table file loader, the lookups and the basic table
// creator.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "base/errors.h"
#include "shell/table_creator.h"
#include "tables/char_table.h"
#include "tables/line_scan.h"
#include "tables/table_loader.h"
#include "text/numbers.h"

using namespace quibex;
using namespace std::string_literals;
using namespace std::string_view_literals;
namespace fs = std::filesystem;

namespace {

// A scratch folder removed at the end of the test.
class TempDir {
  public:
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string and
    // path_ is set only after the call. A constructor that throws leaves no object, so the
    // destructor does not run on an unset path.
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "quibex_tables_XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        // The overload with an error code reports failure without throwing. An exception leaving a
        // destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    std::string write(const std::string& name, std::string_view bytes) const {
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // a caller can open the returned name. Binary mode keeps CR and LF bytes as given.
        std::ofstream(file(name), std::ios::binary) << bytes;
        return file(name);
    }

  private:
    fs::path path_;
};

std::string readFile(const std::string& name) {
    // Binary mode lets the line-end checks see the real bytes. A file that cannot be opened reads
    // as an empty string.
    std::ifstream f(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Parses a primary and, when given, a secondary file as the loader does.
TableSet parse(std::string_view primary, std::optional<std::string_view> secondary = {}) {
    // Both files go through the same LoaderState, so what the first file leaves there, such as the
    // byte of its last entry, still counts when the second one starts. Two separate states would
    // break the stray-line checks below.
    TableSet t;
    LoaderState state;
    parseTableFile(primary, t, TableSlot::Active, state);
    if (secondary) parseTableFile(*secondary, t, TableSlot::Inactive, state);
    return t;
}

std::string pairText(const TableSet& t, std::uint8_t b1, std::uint8_t b2) {
    const PairEntry* e = findPairByBytes(t, b1, b2);
    return e ? std::string(e->pairText) : "<none>";
}

} // namespace

TEST(Loader, ReadsEveryLineKind) {
    // The numbers in round, square and curly brackets follow the list rule, where a final h means
    // hexadecimal; the codes after $, !, @, * and / are hexadecimal without it. The empty line
    // after # must leave no trace.
    const TableSet t = parse("$FF=3\r\n$10=x\r\n(1Fh)Inizio\r\n[16-32]Intro\r\n"
                             "{100h-script.txt}Dialogo\r\n>\r\n#\r\n\r\n!DE\r\n@df\r\n"
                             "*FE\r\n/ff\r\n41=A\r\n8140=Kan\r\n"sv);
    ASSERT_EQ(t.controlCodes.size(), 2u);
    EXPECT_EQ(t.controlCodes[0].code, 0xFF);
    EXPECT_EQ(t.controlCodes[0].argumentCount, 3);
    EXPECT_EQ(t.controlCodes[1].code, 0x10);
    // The count "x" holds no digit and reads as 0, yet the control code itself is still recorded.
    EXPECT_EQ(t.controlCodes[1].argumentCount, 0);
    ASSERT_EQ(t.positions.size(), 1u);
    EXPECT_EQ(t.positions[0].offset, 31);
    EXPECT_EQ(t.positions[0].description, "Inizio");
    ASSERT_EQ(t.extractions.size(), 1u);
    EXPECT_EQ(t.extractions[0].start, 16);
    EXPECT_EQ(t.extractions[0].end, 32);
    EXPECT_EQ(t.extractions[0].name, "Intro");
    ASSERT_EQ(t.insertions.size(), 1u);
    EXPECT_EQ(t.insertions[0].offset, 256);
    EXPECT_EQ(t.insertions[0].fileName, "script.txt");
    EXPECT_EQ(t.insertions[0].name, "Dialogo");
    EXPECT_TRUE(t.marksAfter);
    EXPECT_TRUE(t.hideUnmapped);
    EXPECT_TRUE(t.marksEnabled);
    EXPECT_EQ(t.voicedMarkCode, 0xDE);
    EXPECT_EQ(t.semiVoicedMarkCode, 0xDF);

    const CharTable& a = t.active;
    // A single * line fills both the first and the last line-break code; the / line does the same
    // for the end codes.
    EXPECT_EQ(a.firstLineBreak, (TableCode{0xFE, KeyForm::hexDigits}));
    EXPECT_EQ(a.lastLineBreak, (TableCode{0xFE, KeyForm::hexDigits}));
    EXPECT_EQ(a.firstEnd, (TableCode{0xFF, KeyForm::hexDigits}));
    EXPECT_EQ(a.lastEnd, (TableCode{0xFF, KeyForm::hexDigits}));
    EXPECT_EQ(a.byteKey[0xFE], KeyForm::hexDigits);
    // A line-break code is also an ordinary entry whose text is the marker itself, so it counts as
    // mapped. End codes do the same with "/".
    EXPECT_EQ(a.byteText[0xFE], "*");
    EXPECT_EQ(a.byteKey[0xFF], KeyForm::hexDigits);
    EXPECT_EQ(a.byteText[0xFF], "/");
    EXPECT_EQ(a.byteKey[0x41], KeyForm::hexDigits);
    EXPECT_EQ(a.byteText[0x41], "A");
    EXPECT_EQ(pairText(t, 0x81, 0x40), "Kan");
    EXPECT_EQ(t.twoByteEntriesRead, 1);
    // This is the longest entry text plus one: "Kan" has three characters, so 4. The longer
    // "Dialogo" and "script.txt" are list fields and do not count.
    EXPECT_EQ(t.maxTextLength, 4);
    EXPECT_TRUE(isLineBreakCode(t, 0xFE));
    EXPECT_TRUE(isEndCode(t, 0xFF));
    EXPECT_FALSE(isEndCode(t, 0xFE));
    // Nothing else became an entry: the list and code lines hold no text.
    int mapped = 0;
    // The three mapped bytes are 0x41, 0xFE and 0xFF. The two-byte entry 8140 is kept in the pair
    // list and must not mark 0x81 or 0x40 here.
    for (int b = 0; b < 256; ++b)
        mapped += a.isMapped(static_cast<std::uint8_t>(b));
    EXPECT_EQ(mapped, 3);
}

TEST(Loader, KeepsFirstAndLastCodeOfEachKind) {
    // Only two codes of a kind are remembered: the first line sets the first slot and later ones
    // keep replacing the last. With FE, FD, FC, the middle FD is pushed out when FC arrives.
    const TableSet t = parse("*FE\r\n*FD\r\n*FC\r\n/01\r\n/02\r\n"sv);
    EXPECT_EQ(t.active.firstLineBreak, (TableCode{0xFE, KeyForm::hexDigits}));
    EXPECT_EQ(t.active.lastLineBreak, (TableCode{0xFC, KeyForm::hexDigits}));
    EXPECT_TRUE(isLineBreakCode(t, 0xFE));
    EXPECT_TRUE(isLineBreakCode(t, 0xFC));
    EXPECT_FALSE(isLineBreakCode(t, 0xFD)); // still an entry with text "*"
    EXPECT_EQ(t.active.byteText[0xFD], "*");
    EXPECT_TRUE(isEndCode(t, 0x01));
    EXPECT_TRUE(isEndCode(t, 0x02));
}

TEST(Loader, AcceptsEveryLineEnd) {
    for (const std::string_view end : {"\r\n"sv, "\n"sv, "\r"sv}) {
        SCOPED_TRACE(end == "\r\n" ? "CR LF" : end == "\n" ? "LF" : "CR");
        // A string is needed because a literal cannot be joined to a view with +. The doubled line
        // end below makes an empty line right after "41=A"; if it were taken as stray text it
        // would wipe out the "A" checked further on.
        const std::string e(end);
        // The last line has no line end and keeps its last character.
        const std::string file = "41=A" + e + e + "8140=XY" + e + "*FE" + e + "$20=1" + e +
                                 "(10h)Seg" + e + ">" + e + "42=B";
        const TableSet t = parse(file);
        EXPECT_EQ(t.active.byteText[0x41], "A");
        EXPECT_EQ(pairText(t, 0x81, 0x40), "XY");
        EXPECT_TRUE(isLineBreakCode(t, 0xFE));
        ASSERT_EQ(t.controlCodes.size(), 1u);
        EXPECT_EQ(t.controlCodes[0].argumentCount, 1);
        ASSERT_EQ(t.positions.size(), 1u);
        EXPECT_EQ(t.positions[0].offset, 16);
        EXPECT_EQ(t.positions[0].description, "Seg");
        EXPECT_TRUE(t.marksAfter);
        EXPECT_EQ(t.active.byteText[0x42], "B");
        EXPECT_EQ(t.maxTextLength, 3); // "Seg" is no entry text
    }
}

TEST(Loader, LaterLinesAndStrayText) {
    struct Case {
        const char* name;
        std::string_view file;
        std::uint8_t byte;
        // No value here means that the byte holds text but has no key, so it does not count as
        // mapped.
        std::optional<KeyForm> key;
        std::string_view text;
    };
    constexpr auto hex = KeyForm::hexDigits;
    // A line of no known form becomes the text of the last entry byte, which is 0x00 before any
    // entry is read. Lines with * and / make entries but do not move that byte, so "nota" lands on
    // 0x41. They also take just three characters: in "*FE " the leftover blank is a stray line of
    // its own. An entry is split at its first = only, so later ones belong to the text.
    const Case cases[] = {
        {"later one-byte line wins", "41=A\r\n41=B\r\n", 0x41, hex, "B"},
        {"key stored in upper case", "4a=J\r\n", 0x4A, hex, "J"},
        {"text keeps its case", "41=a\r\n", 0x41, hex, "a"},
        {"comment replaces the last text", "41=A\r\n; commento\r\n", 0x41, hex, "; commento"},
        {"blanks around = make a stray line", "41=A\r\n42 = B\r\n", 0x41, hex, "42 = B"},
        {"entry line after a line-break line", "*FE\r\nFE=NL\r\n", 0xFE, hex, "NL"},
        {"code lines leave the last entry alone", "41=A\r\n*FE\r\n/FF\r\nnota\r\n", 0x41, hex,
         "nota"},
        {"a blank after a code line starts a stray line", "41=A\r\n*FE \r\n", 0x41, hex, " "},
        {"stray line before any entry has no key", "titolo\r\n", 0x00, std::nullopt, "titolo"},
        {"text may hold any byte but a line end", "41=\x01=\t\xFF\r\n", 0x41, hex, "\x01=\t\xFF"},
        {"empty text at the end of the file", "41=", 0x41, hex, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TableSet t = parse(c.file);
        EXPECT_EQ(t.active.byteKey[c.byte], c.key);
        EXPECT_EQ(t.active.byteText[c.byte], c.text);
    }
}

TEST(Loader, PairsKeepFileOrderAndUpperCaseKeys) {
    // A repeated key keeps both entries, and the lookup by bytes answers with the first, X. In
    // "81G0" the second half starts with no hex digit and reads as 0, so its stored bytes equal
    // those of a true 8100; the key form is what tells them apart.
    const TableSet t = parse("8140=X\r\n8140=Y\r\n81a0=k\r\n81G0=Q\r\n"sv);
    ASSERT_EQ(t.active.pairCount(), 4u);
    EXPECT_EQ(t.active.pairs[2].pairKey, (std::array<std::uint8_t, 2>{0x81, 0xA0}));
    EXPECT_EQ(t.active.pairs[2].keyForm, KeyForm::hexDigits);
    EXPECT_EQ(pairText(t, 0x81, 0x40), "X");
    EXPECT_EQ(pairText(t, 0x81, 0xA0), "k");
    // A key that is not four hex digits matches no bytes but keeps its text.
    EXPECT_EQ(pairText(t, 0x81, 0x00), "<none>");
    ASSERT_NE(findPairByText(t, "Q"), nullptr);
    EXPECT_EQ(findPairByText(t, "Q")->pairKey, (std::array<std::uint8_t, 2>{0x81, 0x00}));
    EXPECT_EQ(findPairByText(t, "Q")->keyForm, KeyForm::other);
    // The count is of lines read, so the repeated key and the key with G are both included.
    EXPECT_EQ(t.twoByteEntriesRead, 4);
}

TEST(Loader, DelimitedFieldsRunAcrossLinesToTheirDelimiter) {
    // No "]": the end field runs to the next "]" later in the file.
    TableSet t = parse("[10-20 Nome\r\n41=A\r\n]resto\r\n42=B\r\n"sv);
    ASSERT_EQ(t.extractions.size(), 1u);
    EXPECT_EQ(t.extractions[0].start, 10);
    // The end field is everything up to the bracket, "20 Nome", a line end, "41=A" and another
    // line end. The number reader stops at the blank and gives 20, while the 41 line has been used
    // up and makes no entry.
    EXPECT_EQ(t.extractions[0].end, 20);
    EXPECT_EQ(t.extractions[0].name, "resto");
    EXPECT_FALSE(t.active.isMapped(0x41));
    EXPECT_EQ(t.active.byteText[0x42], "B");

    // Without a delimiter a field takes the rest of the file, last byte too.
    t = parse("(1Fh"sv);
    ASSERT_EQ(t.positions.size(), 1u);
    // The field must keep the last byte of the file: without the final h, "1F" would be read as
    // decimal and give 1.
    EXPECT_EQ(t.positions[0].offset, 31);
    EXPECT_EQ(t.positions[0].description, "");
    t = parse("{2A-nome.txt"sv);
    ASSERT_EQ(t.insertions.size(), 1u);
    // "2A" has no final h, so it is read as decimal and stops at the A, giving 2.
    EXPECT_EQ(t.insertions[0].offset, 2);
    EXPECT_EQ(t.insertions[0].fileName, "nome.txt");
}

TEST(Loader, ControlCodeCount) {
    // The parsed tables are temporaries that last until the end of the statement, so the field has
    // to be read within it. With at, a missing control code throws and fails the test, where plain
    // indexing would read outside the list.
    EXPECT_EQ(parse("$FF=3\r\n"sv).controlCodes.at(0).argumentCount, 3);
    EXPECT_EQ(parse("$FF=x\r\n"sv).controlCodes.at(0).argumentCount, 0);
    EXPECT_EQ(parse("$FF=3"sv).controlCodes.at(0).code, 0xFF);
    // The code is the two characters after "$", whatever follows them.
    EXPECT_EQ(parse("$F=3\r\n"sv).controlCodes.at(0).code, 0x0F);
}

TEST(Loader, SecondaryFileSharesItemsAndOverwritesControlSlots) {
    std::string primary = "$01=1\r\n$02=2\r\n$03=3\r\n$04=4\r\n$05=5\r\n(10)Uno\r\n!10\r\n"
                          "8140=lungo testo\r\n41=A\r\n42=B\r\n";
    const std::string secondary = "una riga vagante\r\n$0A=0\r\n$0B=1\r\n$0C=2\r\n(20)Due\r\n"
                                  "!11\r\n#\r\n8140=Z\r\n8141=W\r\n";
    // The second file writes its control codes from slot 0 again: three codes replace the first
    // three of five, and 04 and 05 stay. Positions are appended instead, the voiced mark is
    // replaced, and the two-byte count runs on, 1 + 2 = 3.
    TableSet t = parse(primary, secondary);
    ASSERT_EQ(t.controlCodes.size(), 5u);
    const std::uint8_t expected[] = {0x0A, 0x0B, 0x0C, 0x04, 0x05};
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(t.controlCodes[i].code, expected[i]) << i;
    EXPECT_EQ(t.controlCodes[2].argumentCount, 2);
    EXPECT_EQ(t.controlCodes[4].argumentCount, 5);

    ASSERT_EQ(t.positions.size(), 2u);
    EXPECT_EQ(t.positions[1].description, "Due");
    EXPECT_EQ(t.voicedMarkCode, 0x11);
    EXPECT_TRUE(t.hideUnmapped);
    EXPECT_EQ(t.twoByteEntriesRead, 3);
    // The longest text over both files counts: "lungo testo" gives 12, and the stray line of 16
    // characters raises it to 17.
    EXPECT_EQ(t.maxTextLength, 17); // "una riga vagante"

    // The stray first line lands on the primary's last entry byte, in the
    // secondary table, which has no entry there.
    EXPECT_EQ(t.inactive.byteText[0x42], "una riga vagante");
    // Text alone does not map a byte. The shared state carried over only the byte number 0x42, not
    // the fact that the primary has an entry there.
    EXPECT_FALSE(t.inactive.isMapped(0x42));
    EXPECT_EQ(t.active.byteText[0x42], "B");
    EXPECT_EQ(t.active.pairCount(), 1u);
    EXPECT_EQ(t.inactive.pairCount(), 2u);

    // Control-code slots have no fixed number.
    primary.clear();
    // The codes run from $00 to $1D, as the loop number is written in hexadecimal; the last one,
    // 1D, must come back as 29.
    for (int i = 0; i < 30; ++i)
        primary.append("$").append(byteHex(static_cast<std::uint8_t>(i))).append("=1\r\n");
    t = parse(primary);
    ASSERT_EQ(t.controlCodes.size(), 30u);
    EXPECT_EQ(t.controlCodes[29].code, 29);
}

TEST(Loader, EmptyFileAndEmptySlotDeclareNothing) {
    const TableSet t = parse(""sv);
    for (int b = 0; b < 256; ++b)
        EXPECT_FALSE(t.active.isMapped(static_cast<std::uint8_t>(b)));
    // With no text at all the longest length is 0, and the value is still that plus one.
    EXPECT_EQ(t.maxTextLength, 1);
    for (const CharTable* table : {&t.active, &t.inactive}) {
        EXPECT_EQ(table->firstLineBreak, std::nullopt);
        EXPECT_EQ(table->lastLineBreak, std::nullopt);
        EXPECT_EQ(table->firstEnd, std::nullopt);
        EXPECT_EQ(table->lastEnd, std::nullopt);
    }
    // Byte 0 is the telling case: a code that was never declared must not be treated as a declared
    // code of 0.
    EXPECT_FALSE(isEndCode(t, 0x00));
    EXPECT_FALSE(isLineBreakCode(t, 0x00));
}

TEST(Loader, AnyFileEndsCleanly) {
    // Line pieces cut anywhere and joined anyhow: every file is read to its
    // end, and every list field and text stays inside the file.
    const std::string_view pieces[] = {"41=A", "8140=XY", "*0A", "/00", "$F5=2", "!DE", "@DF", ">",
                                       "#",    "(10h)",   "[1-", "5]",  "{4-",   "f}",  "x",   "=",
                                       "\r\n", "\n",      "\r",  "(",   "[",     "{",   "$",   "*"};
    // The fixed seed makes this generator give the same numbers on all platforms, so a failing
    // file comes back on the next run. The remainder is used because the results of the standard
    // distributions differ between libraries.
    std::mt19937 random(5);
    for (int round = 0; round < 3000; ++round) {
        std::string file;
        // Zero to nine pieces are joined, so the empty file is tried too.
        const int count = static_cast<int>(random() % 10);
        for (int i = 0; i < count; ++i)
            file += pieces[random() % std::size(pieces)];
        SCOPED_TRACE(file);
        TableSet t;
        LoaderState state;
        parseTableFile(file, t, TableSlot::Active, state);
        // No text can be longer than the file it is cut from; the one added is the same as in the
        // length checks above.
        EXPECT_LE(t.maxTextLength, static_cast<int>(file.size()) + 1);
        for (const auto& entry : t.positions)
            EXPECT_LE(entry.description.size(), file.size());
        // File name and name come from separate stretches of the file, so even their sum must fit.
        for (const auto& entry : t.insertions)
            EXPECT_LE(entry.fileName.size() + entry.name.size(), file.size());
    }
}

// The line index finds line ends 64 bytes at a time; it must number every
// offset as a walk byte by byte does: CR, LF and CR LF each end one line.
// So must one made as a reader goes, a stretch of any length at a time.
TEST(Loader, LineIndexMatchesAWalkByteByByte) {
    std::mt19937 random(28);
    for (int round = 0; round < 300; ++round) {
        // Some texts span several of the index's blocks.
        std::string text(static_cast<std::size_t>(random() % (round % 3 == 0 ? 3000 : 300)), 'a');
        const char kinds[] = {'a', 'a', 'a', '\r', '\n', static_cast<char>(0x8D), '\x0A'};
        for (char& c : text)
            c = kinds[random() % (round % 2 == 0 ? 7 : 5)];
        const LineIndex index(text);
        LineIndex grown(text, LineIndex::Growing{});
        for (std::size_t at = 0; at < text.size();)
            grown.extendTo(at += 1 + random() % 1200);
        grown.finish();
        std::size_t line = 1, start = 0;
        for (std::size_t i = 0; i <= text.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "round " << round << " offset " << i);
            ASSERT_EQ(index.lineOf(i), line);
            ASSERT_EQ(index.startOf(line), start);
            ASSERT_EQ(grown.lineOf(i), line);
            ASSERT_EQ(grown.startOf(line), start);
            if (i == text.size()) break;
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ASSERT_EQ(index.lineOf(i + 1), line);
                ++i;
            }
            if (text[i] == '\r' || text[i] == '\n') {
                ++line;
                start = i + 1;
            }
        }
    }
}

// A large table is read through its file's pages, a stretch at a time,
// and its pairs' texts move out of the file before the warnings look at
// them: the warnings must still name the lines a walk through the file
// counts, and every pair must keep its text. Generated tables of pairs in
// runs broken by other lines, keys no pair reading takes as hex digits,
// and every kind of line end; the pairs with empty texts are the ones
// warned of.
TEST(LoadTables, ALargeFileKeepsItsLinesAndTexts) {
    TempDir dir;
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 random(seed);
        const char* const ends[] = {"\r\n", "\n", "\r"};
        const std::string texts[] = {"",
                                     "a",
                                     "della",
                                     "\xE3\x81\x8B",
                                     "\xD0\x96\xD0\xB8",
                                     "\xC3\xA8",
                                     "Il re ti aspetta nella sala del trono, va'",
                                     "\xE3\x81\x8A\xE3\x81\x86\xE3\x81\x95\xE3\x81\xBE\xE3\x81\x8C"
                                     "\xE3\x81\x8A\xE3\x81\xBE\xE3\x81\xA1"};
        std::string file;
        std::vector<std::size_t> emptyLines;
        std::vector<std::pair<std::uint16_t, std::string>> pairs;
        std::size_t line = 1, otherKeys = 0;
        int oneByte = 0;
        for (std::uint32_t key = 0x8000; key <= 0xFFFF; ++key, ++line) {
            const auto kind = static_cast<unsigned>(random() % 100);
            if (kind < 3) {
                // Not a pair: a one-byte entry, a blank line, a key that is
                // no hex digits, a bookmark.
                // Each byte once: a later line of a byte is warned of.
                const std::string others[] = {
                    oneByte < 64 ? byteHex(static_cast<std::uint8_t>(oneByte++)) + "=x" : "", "",
                    "4G" + byteHex(static_cast<std::uint8_t>(key)) + "=y", "(100h)Segno"};
                const std::string& other = others[kind];
                if (kind == 2) ++otherKeys;
                file += other + (other.empty() ? "\r\n" : ends[random() % 3]);
                continue;
            }
            const std::string& text = texts[random() % 8];
            const std::string k = byteHex(static_cast<std::uint8_t>(key >> 8)) +
                                  byteHex(static_cast<std::uint8_t>(key));
            file += k + "=" + text + ends[random() % 3];
            pairs.emplace_back(static_cast<std::uint16_t>(key), text);
            if (text.empty()) emptyLines.push_back(line);
        }
        ASSERT_GT(file.size(), std::size_t{400} << 10); // more than one stretch read
        const std::string name = dir.write("grande.tbl", file);
        TableSet t;
        std::ostringstream out;
        const std::vector<TableFileReport> reports = loadTables(t, name, "", out);
        std::vector<std::size_t> warned;
        for (const TableWarning& w : reports.at(0).warnings) {
            warned.push_back(w.line);
            EXPECT_NE(w.text.find(": testo vuoto: nello script resta <$"), std::string::npos)
                << w.line << ": " << w.text;
        }
        EXPECT_EQ(warned, emptyLines);
        // The line each warning quotes is the pair's own.
        for (const TableWarning& w : reports.at(0).warnings)
            EXPECT_EQ(w.text.substr(0, 6), "\"" + w.text.substr(w.text.find("<$") + 2, 2) +
                                               w.text.substr(w.text.rfind("<$") + 2, 2) + "=")
                << w.line;
        ASSERT_EQ(t.active.pairs.size(), pairs.size() + otherKeys);
        for (const auto& [key, text] : pairs)
            ASSERT_EQ(
                pairText(t, static_cast<std::uint8_t>(key >> 8), static_cast<std::uint8_t>(key)),
                text)
                << std::hex << key;
    }
}

TEST(Lookup, LowestAndHighestByteAndEarliestPair) {
    // Lowest and highest go by byte value, not by line order: X stands first at 41 but the answers
    // are 10 and 80. Pairs go by line order instead, so 8141 comes before 8140.
    const TableSet t = parse("41=X\r\n10=X\r\n80=X\r\n8141=P\r\n8140=P\r\n"sv);
    EXPECT_EQ(findByteByText(t, "X"), 0x10);
    EXPECT_EQ(findHighestByteByText(t, "X"), 0x80);
    EXPECT_EQ(findByteByText(t, "x"), std::nullopt);
    ASSERT_NE(findPairByText(t, "P"), nullptr);
    // The earlier line, not the lower key.
    EXPECT_EQ(findPairByText(t, "P")->pairKey, (std::array<std::uint8_t, 2>{0x81, 0x41}));
    EXPECT_EQ(findPairByText(t, "Q"), nullptr);
    // Both bytes are mapped singly, which must not make them a pair.
    EXPECT_EQ(findPairByBytes(t, 0x41, 0x10), nullptr);
}

TEST(Lookup, BytesWithoutKeyTakeNoPartInTextLookups) {
    const TableSet t = parse("Z\r\n41=Y\r\n5A=Z\r\n"sv);
    EXPECT_EQ(t.active.byteText[0x00], "Z");
    // Byte 0x00 also holds "Z" and is lower, but has no key. If keyless bytes took part, the
    // answer would be 0x00.
    EXPECT_EQ(findByteByText(t, "Z"), 0x5A);
    EXPECT_EQ(findHighestByteByText(t, "Z"), 0x5A);
    const TableSet only = parse("solo\r\n"sv);
    EXPECT_EQ(findByteByText(only, "solo"), std::nullopt);
    EXPECT_EQ(findHighestByteByText(only, "solo"), std::nullopt);
}

// The indexes must answer exactly as the plain scans of the lists do.
TEST(Lookup, IndexesMatchPlainScans) {
    std::mt19937 random(12345);
    const std::string texts[] = {"a", "b", "ab", "", "*", "c"};
    // The lower-case a and the G make some keys count as malformed. The loader would turn the a
    // into upper case, but here entries are put straight into the list, so such a key is marked as
    // other.
    const std::string keyDigits = "0189AFaG";
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };

    TableSet t;
    CharTable& c = t.active;
    // A third of the bytes on average stay empty, a third get text without a key and the rest
    // become real entries, so the indexes must tell all three apart.
    for (int b = 0; b < 256; ++b) {
        switch (pick(3)) {
        case 0:
            break;
        case 1:
            c.byteText[b] = texts[pick(6)];
            break; // text without a key
        default:
            c.byteKey[b] = KeyForm::hexDigits;
            c.byteText[b] = texts[pick(6)];
        }
    }
    for (int i = 0; i < 3000; ++i) {
        std::string key;
        for (int k = 0; k < 4; ++k)
            key += keyDigits[pick(keyDigits.size())];
        // About one key in twenty loses its last digit. "81A" then reads as the bytes 81 and 0A,
        // the same as the proper key 810A, and only its form keeps it out of the lookup by bytes.
        if (pick(20) == 0) key.pop_back();
        // A key of other characters than upper-case hex digits keeps the
        // bytes its digits read as, but no lookup by bytes finds it.
        const bool hexKey =
            key.size() == 4 && key.find_first_not_of("0123456789ABCDEF") == std::string::npos;
        const std::string_view k = key;
        c.pairs.push_back({{static_cast<std::uint8_t>(hexValue(k.substr(0, 2))),
                            static_cast<std::uint8_t>(hexValue(k.substr(2, 2)))},
                           hexKey ? KeyForm::hexDigits : KeyForm::other,
                           texts[pick(6)]});
    }
    // The entries were placed by hand and not by the loader, so the indexes must be built here,
    // after the last change and before the first lookup.
    c.buildIndexes();

    // Every byte the random keys can name, and a few they cannot.
    std::vector<std::uint8_t> bytes = {0x12, 0x5B, 0xFE};
    for (const char high : "0189AF"sv)
        for (const char low : "0189AF"sv)
            bytes.push_back(static_cast<std::uint8_t>(hexValue(std::string{high, low})));
    // Six digits give 36 bytes, and with the three extra ones 39, so 1521 pairs are asked for,
    // many of them absent.
    for (const std::uint8_t b1 : bytes) {
        for (const std::uint8_t b2 : bytes) {
            const std::string key = byteHex(b1) + byteHex(b2);
            const PairEntry* scan = nullptr;
            for (const auto& p : c.pairs) {
                if (p.keyForm == KeyForm::hexDigits && p.pairKey[0] == b1 && p.pairKey[1] == b2) {
                    scan = &p;
                    break;
                }
            }
            // Addresses are compared, not contents, so an equal but later entry counts as wrong.
            // The list must not grow between the scan and the lookup, or the addresses would
            // change.
            ASSERT_EQ(findPairByBytes(t, b1, b2), scan) << key;
        }
    }
    for (const std::string& text : {"a"s, "b"s, "ab"s, ""s, "*"s, "c"s, "zz"s}) {
        SCOPED_TRACE(text);
        const PairEntry* scan = nullptr;
        for (const auto& p : c.pairs) {
            // Key form is not checked here: malformed keys are skipped by the lookup by bytes but
            // are still found by their text.
            if (p.pairText == text) {
                scan = &p;
                break;
            }
        }
        EXPECT_EQ(findPairByText(t, text), scan);
        std::optional<std::uint8_t> lowest, highest;
        for (int b = 0; b < 256; ++b) {
            // Bytes rise through the loop, so the first match is the lowest and the last one seen
            // is the highest. A text held by one mapped byte gives the same answer for both.
            if (c.isMapped(static_cast<std::uint8_t>(b)) && c.byteText[b] == text) {
                if (!lowest) lowest = static_cast<std::uint8_t>(b);
                highest = static_cast<std::uint8_t>(b);
            }
        }
        EXPECT_EQ(findByteByText(t, text), lowest);
        EXPECT_EQ(findHighestByteByText(t, text), highest);
    }
}

// The long entries' index answers as a scan of the entries does: the
// longest key that starts the bytes, the earliest of equal keys; keys of
// up to eight bytes and longer ones are kept apart, so both meet here.
TEST(Lookup, LongEntryIndexMatchesAPlainScan) {
    std::mt19937 random(99);
    std::vector<std::vector<std::uint8_t>> keys;
    std::vector<std::string> texts;
    // Lengths run from 3 to 12 bytes, on both sides of the eight-byte split. With three byte
    // values there are only 27 different keys of three bytes, so equal keys are certain to occur
    // among many.
    for (int i = 0; i < 2000; ++i) {
        // Few byte values, so keys share their beginnings and repeat.
        std::vector<std::uint8_t> key(3 + random() % 10);
        for (auto& b : key)
            b = static_cast<std::uint8_t>(random() % 3);
        keys.push_back(key);
        texts.push_back("w" + std::to_string(i));
    }
    TableSet t;
    // The entries are made only after both lists are complete. Growing a list can move its strings
    // and vectors, which would spoil an entry that points into them.
    for (std::size_t i = 0; i < keys.size(); ++i)
        t.active.longEntries.push_back(LongEntry{keys[i], texts[i]});
    t.active.buildIndexes();
    for (int probe = 0; probe < 3000; ++probe) {
        // Probes have 0 to 13 bytes: from shorter than the shortest key, where nothing can match,
        // to one byte longer than the longest.
        std::vector<std::uint8_t> bytes(random() % 14);
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(random() % 3);
        const LongEntry* scan = nullptr;
        // The size test must come first, as std::equal reads as many bytes as the key has and
        // would run past a shorter probe. The strict > keeps the earlier entry among keys of the
        // same length; two such keys that both match are identical.
        for (const LongEntry& e : t.active.longEntries)
            if (e.key.size() <= bytes.size() &&
                std::equal(e.key.begin(), e.key.end(), bytes.begin()) &&
                (!scan || e.key.size() > scan->key.size()))
                scan = &e;
        SCOPED_TRACE(::testing::PrintToString(bytes));
        ASSERT_EQ(findLongEntry(t, bytes), scan);
    }
}

// The entries' texts point into the file a table keeps: a copy of the
// tables must keep answering after the tables it came from are gone.
TEST(Lookup, ACopyOfTheTablesOutlivesTheOriginal) {
    TableSet copy;
    {
        TableSet original = parse("41=A\r\n8140=kanji\r\n"sv);
        LoaderState state;
        // The three-byte key goes to the long entries, so the copy is tried with all kinds of
        // entry: single bytes, pairs and long keys. It is loaded into the inactive slot so that
        // both tables have something to carry over.
        parseTableFile("800102=spada\n", original, TableSlot::Inactive, state, TextEncoding::cp437,
                       TableFormat::modern);
        // The original is destroyed at the closing brace. If texts or indexes in the copy still
        // referred to it, the lookups below would read freed memory.
        copy = original;
    }
    EXPECT_EQ(pairText(copy, 0x81, 0x40), "kanji");
    ASSERT_NE(findPairByText(copy, "kanji"), nullptr);
    // The long-entry lookup searches the active table, and "spada" was loaded into the inactive
    // one.
    switchTables(copy);
    const std::uint8_t sword[] = {0x80, 0x01, 0x02};
    ASSERT_NE(findLongEntry(copy, sword), nullptr);
    EXPECT_EQ(findLongEntry(copy, sword)->text, "spada");
}

TEST(Lookup, SwitchTablesExchangesTablesAndNumbers) {
    TableSet t = parse("41=A\r\n8140=P\r\n*FE\r\n/FF\r\n"sv, "41=B\r\n8140=Q\r\n*0D\r\n"sv);
    // The fields are the two table numbers, the text of 41, the text of 8140, the byte for "A",
    // the flags for FE and 0D as line breaks and FF as end, and the two-byte count. At first this
    // reads "1/2 A P 65 101 2". After the switch "A" is not found and shows as 0, while the count
    // stays 2 because it covers both files.
    auto snapshot = [](const TableSet& s) {
        return std::to_string(s.activeTableNumber) + "/" + std::to_string(s.inactiveTableNumber) +
               " " + s.active.byteText[0x41] + " " + pairText(s, 0x81, 0x40) + " " +
               std::to_string(findByteByText(s, "A").value_or(0)) + " " +
               std::to_string(isLineBreakCode(s, 0xFE)) + std::to_string(isLineBreakCode(s, 0x0D)) +
               std::to_string(isEndCode(s, 0xFF)) + " " + std::to_string(s.twoByteEntriesRead);
    };
    const std::string before = snapshot(t);
    EXPECT_EQ(before, "1/2 A P 65 101 2");
    switchTables(t);
    EXPECT_EQ(snapshot(t), "2/1 B Q 0 010 2");
    switchTables(t);
    EXPECT_EQ(snapshot(t), before);

    // With no secondary table, a switch leaves every byte unmapped.
    TableSet one = parse("41=A\r\n*FE\r\n"sv);
    switchTables(one);
    EXPECT_EQ(one.activeTableNumber, 2);
    for (int b = 0; b < 256; ++b)
        EXPECT_FALSE(one.active.isMapped(static_cast<std::uint8_t>(b)));
    EXPECT_EQ(findByteByText(one, "A"), std::nullopt);
    EXPECT_FALSE(isLineBreakCode(one, 0xFE));
    EXPECT_FALSE(isEndCode(one, 0x00));
    switchTables(one);
    EXPECT_EQ(one.activeTableNumber, 1);
    EXPECT_EQ(findByteByText(one, "A"), 0x41);
}

TEST(LoadTables, LoadsBothFilesAfterTheNotice) {
    TempDir dir;
    const std::string primary = dir.write("uno.tbl", "41=A\r\n42=B");
    const std::string secondary = dir.write("due.tbl", "vagante\n8140=K\n");
    TableSet t;
    std::ostringstream out;
    // One state runs through both files here too: the primary ends with entry 42, so "vagante"
    // lands on byte 0x42 of the secondary. The missing line end after "42=B" must not cost its
    // last character.
    loadTables(t, primary, secondary, out);
    // The stray line is read as of old, and said.
    EXPECT_EQ(out.str(),
              "\nCaicando. . .\n" + secondary + ": 1 avviso (quibexr tabella " + secondary + ")\n");
    EXPECT_EQ(t.active.byteText[0x42], "B");
    EXPECT_EQ(t.inactive.byteText[0x42], "vagante");
    EXPECT_EQ(findByteByText(t, "A"), 0x41);
    switchTables(t);
    EXPECT_EQ(pairText(t, 0x81, 0x40), "K");

    TableSet alone;
    // An empty secondary name means that there is no second file, whereas an empty primary name is
    // an error, as the next test shows.
    loadTables(alone, primary, "", out);
    EXPECT_EQ(alone.active.byteText[0x41], "A");
    EXPECT_EQ(alone.inactive.pairCount(), 0u);
}

TEST(LoadTables, MissingOrUnnamedFileIsFatal) {
    TempDir dir;
    const std::string primary = dir.write("uno.tbl", "41=A\r\n");
    const std::string missing = dir.file("manca.tbl");
    struct Case {
        std::string primary, secondary, message;
    };
    const Case cases[] = {
        {missing, "", "File not found"},
        {primary, missing, "File not found"},
        {"", "", "Bad file name or number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.primary + " / " + c.secondary);
        TableSet t;
        std::ostringstream out;
        try {
            loadTables(t, c.primary, c.secondary, out);
            // This records a failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const FatalError& e) {
            EXPECT_EQ(e.message(), c.message);
            // The location must name the missing file whether it was given as primary or
            // secondary. An empty name has nothing to show there.
            if (c.message == "File not found") {
                EXPECT_NE(e.location().find("manca.tbl"), std::string::npos) << e.location();
            }
        }
        // The notice is written before a file is opened, so it is present even when loading fails
        // at once.
        EXPECT_EQ(out.str(), "\nCaicando. . .\n");
    }
}

// A table that cannot be one is refused with a message that says why, at
// once: a FIFO (whose open would wait for a writer), a device (/dev/zero
// would fill the memory), a file too large for a table, and UTF-16 that is
// not valid. The built editor is run on them, each run with a time limit
// (timeout's status 124 would tell a hang), and `tabella` on them.
TEST(LoadTables, WhatCannotBeATableIsRefusedAtOnce) {
    TempDir dir;
    std::string rom(1000, '\0');
    for (std::size_t i = 0; i < rom.size(); ++i)
        rom[i] = static_cast<char>(i);
    dir.write("game.gb", rom);
    dir.write("uno.tbl", "41=A\r\n");
    ASSERT_EQ(::mkfifo(dir.file("tubo.tbl").c_str(), 0644), 0);
    // Sparse: one byte over the limit, and no disk space taken.
    fs::resize_file(dir.write("grande.tbl", "41=A\r\n"),
                    static_cast<std::uintmax_t>(tableSizeLimit) + 1);
    // A byte-order mark, then a lone high surrogate and an odd byte.
    dir.write("utf16.tbl", std::string("\xFF\xFE" "4\x00" "1\x00" "=\x00" "\x00\xD8" "A", 11));
    const std::string notRegular = "\" non e' un file regolare: non puo' essere letto come tabella.";
    struct Case {
        std::vector<std::string> tables;
        std::string message;
    };
    const Case cases[] = {
        {{"tubo.tbl"}, "Il file \"tubo.tbl" + notRegular},
        {{"uno.tbl", "tubo.tbl"}, "Il file \"tubo.tbl" + notRegular},
        {{"/dev/zero"}, "Il file \"/dev/zero" + notRegular},
        {{"uno.tbl", "/dev/zero"}, "Il file \"/dev/zero" + notRegular},
        {{"grande.tbl"}, "Il file \"grande.tbl\" e' troppo grande per una tabella: 67108865 byte, "
                         "il massimo e' 67108864 (64 MiB)."},
        {{"utf16.tbl"}, "Il file \"utf16.tbl\" comincia con il segno di UTF-16 ma il suo testo non "
                        "e' UTF-16 valido: non puo' essere letto come tabella."},
    };
    const std::string here = "cd '" + dir.file("") + "' && timeout 5 '" + QUIBEX_BINARY + "' ";
    for (const Case& c : cases) {
        std::string names;
        for (const std::string& t : c.tables)
            names += " '" + t + "'";
        SCOPED_TRACE(names);
        const int status =
            std::system((here + "game.gb" + names + " < /dev/null > out.txt 2> err.txt").c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(readFile(dir.file("err.txt")), c.message + "\n");
        EXPECT_EQ(readFile(dir.file("out.txt")), "\nCaicando. . .\n");
        EXPECT_FALSE(fs::exists(dir.file("TMPROM.$$$")));
        if (c.tables.front() == "grande.tbl" || c.tables.front() == "utf16.tbl") {
            const int batch =
                std::system((here + "tabella" + names + " > out.txt 2> err.txt").c_str());
            EXPECT_EQ(WEXITSTATUS(batch), 1);
            EXPECT_EQ(readFile(dir.file("err.txt")), "quibexr tabella: " + c.message + "\n");
        }
    }
}

namespace {

struct CreatorRun {
    int status;
    std::string out, err;
};

// The answers are lines in the order of the questions: file name, value of the capital A, value of
// the small a.
CreatorRun runCreator(const std::string& answers, bool colour = false) {
    std::istringstream in(answers);
    std::ostringstream out, err;
    const int status = createBasicTable(in, out, err, colour);
    return {status, out.str(), err.str()};
}

std::vector<std::string> crlfLines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The search result is set in the loop condition, and start then skips the two characters of
    // the line end. For "a", CR LF, "b", CR LF it ends at 6, the size of the text; any rest
    // without a line end leaves it short and fails the check below.
    for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(bytes.substr(start, end - start));
    EXPECT_EQ(start, bytes.size()) << "text after the last CR LF";
    return lines;
}

} // namespace

TEST(TableCreator, WritesPromptsAndNotices) {
    TempDir dir;
    const std::string name = dir.file("base.tbl");
    // The prompts follow one another without line ends, as the typed Enter is part of the input
    // and does not show up in the output.
    const std::string prompts =
        "Nome del file tabella da creare? (includere l'estensione .TBL) \u25BA"
        "Introdurre il valore HEX della 'A' (may\u00FAscula) \u25BA"
        "Introdurre il valore HEX della 'a' (min\u00FAscula) \u25BA"
        "\nGenerando tabella...\n";
    CreatorRun run = runCreator(name + "\n41\n61\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, prompts + "Tabella generata.\n\n");
    EXPECT_EQ(run.err, "");
    // The CR of each answer must be dropped, or it would become part of the file name and the
    // number. Colour wraps the final notice only: bright white before it, and normal white again
    // before the closing empty line.
    run = runCreator(name + "\r\n41\r\n61\r\n", true);
    EXPECT_EQ(run.out, prompts + "\x1b[97mTabella generata.\n\x1b[37m\n");
    EXPECT_TRUE(fs::exists(name));
}

TEST(TableCreator, WritesTheLetterLines) {
    TempDir dir;
    struct Case {
        std::string capital, small;
        std::size_t count;
        std::vector<std::pair<std::size_t, std::string>> lines; // index, line
    };
    // Z and z lie 25 above the first value: 0A + 25 = 35, written 23. An empty answer leaves its
    // alphabet out, but "G1" is an answer that reads as 0, so its letters start at 00. Values are
    // padded to two digits and not wrapped: E7 + 25 = 256 is written as 100.
    const Case cases[] = {
        {"0A", "24", 52, {{0, "0A=A"}, {1, "0B=B"}, {25, "23=Z"}, {26, "24=a"}, {51, "3D=z"}}},
        {"80", "", 26, {{0, "80=A"}, {25, "99=Z"}}},
        {"e7", "", 26, {{0, "E7=A"}, {24, "FF=Y"}, {25, "100=Z"}}},
        {"", "61", 26, {{0, "61=a"}, {25, "7A=z"}}},
        {"5", "G1", 52, {{0, "05=A"}, {25, "1E=Z"}, {26, "00=a"}, {51, "19=z"}}},
        {"", "", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capital + " / " + c.small);
        const std::string name = dir.file("t.tbl");
        // The old content must be gone afterwards. The case with two empty answers shows it best,
        // since the file then has to end up with no bytes at all.
        std::ofstream(name) << "vecchio contenuto";
        const CreatorRun run = runCreator(name + "\n" + c.capital + "\n" + c.small + "\n");
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> lines = crlfLines(readFile(name));
        // This check stops the test when lines are missing, so the indexing below cannot run past
        // the end of the list.
        ASSERT_EQ(lines.size(), c.count);
        for (const auto& [index, line] : c.lines)
            EXPECT_EQ(lines[index], line) << index;
    }
}

TEST(TableCreator, WrittenTableLoads) {
    TempDir dir;
    const std::string name = dir.file("alto.tbl");
    // The capitals run from E7 past FF and the small letters from 20 to 39, so the two ranges do
    // not overlap and the lookups below have one answer each.
    ASSERT_EQ(runCreator(name + "\nE7\n20\n").status, 0);
    TableSet t;
    std::ostringstream out;
    loadTables(t, name, "", out);
    EXPECT_EQ(findByteByText(t, "A"), 0xE7);
    EXPECT_EQ(findByteByText(t, "z"), 0x39);
    // The key past FF is no entry: its line is stray text for the byte before.
    EXPECT_EQ(t.active.byteText[0xFF], "100=Z");
}

TEST(TableCreator, ReportsNamesItCannotUse) {
    TempDir dir;
    // The folder "manca" is never created, so the file cannot be opened for writing.
    const std::string name = dir.file("manca/base.tbl");
    CreatorRun run = runCreator(name + "\n41\n61\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(name), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("non esiste"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("Tabella generata."), std::string::npos);

    // The name is checked even though the other two answers are good. With no input at all, below,
    // the name stays empty and the outcome is the same.
    run = runCreator("\n41\n61\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Bad file name or number\n");
    run = runCreator("");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Bad file name or number\n");
}
