// scripts_test.cpp: the extraction and insertion cores, the selection
// menu, and whole D, I and J sessions on the scripted backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <random>
#include <regex>
#include <sched.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "console/keys.h"
#include "console/terminal_input.h"
#include "navigation/movement.h"
#include "scripts/chunked_extraction.h"
#include "scripts/classic_encoder.h"
#include "scripts/extraction.h"
#include "scripts/insertion.h"
#include "scripts/insertion_report.h"
#include "scripts/pointer_scripts.h"
#include "scripts/position_list.h"
#include "typing/selection_menu.h"
#include "shell/main_loop.h"
#include "support/golden.h"
#include "support/scripted_backend.h"
#include "support/session.h"
#include "tables/table_file_encoding.h"
#include "tables/table_loader.h"
#include "text/numbers.h"
#include "text/utf8.h"
#include "working_copy/working_copy.h"

using namespace quibex;
using namespace quibex::test;
namespace fs = std::filesystem;
using namespace std::string_view_literals;

namespace {

using Lines = std::vector<std::string>; // table-file lines

// Joins the lines with CR LF, the last one included, and parses them into the active slot of a new
// TableSet. The loader state is new as well, so nothing carries over from one case to the next. No
// encoding is passed here; tablesIn, further down, is the variant that takes one.
TableSet tablesFrom(const Lines& lines) {
    std::string text;
    for (const auto& line : lines)
        text += line + "\r\n";
    TableSet t;
    LoaderState state;
    parseTableFile(text, t, TableSlot::Active, state);
    return t;
}

// Copies exactly the bytes of the view and adds no terminator, so a script or expected block that
// holds 00 bytes keeps its length as long as the view itself was built with the sv suffix.
Bytes bytesOf(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// Runs one extraction over an in-memory ROM and gathers what the sink receives. The sink may be
// called more than once, with pieces of any length, so it appends and does not assign. The block
// size can be lowered to make the pieces fall at other places; the script returned has to stay the
// same.
std::string extract(const TableSet& t, const Bytes& rom, FilePosition start, FilePosition end,
                    std::size_t blockSize = scriptBlockSize) {
    std::string script;
    extractScript(
        t, memorySource(rom), start, end, [&](std::string_view b) { script += b; }, blockSize);
    return script;
}

// Encodes a whole script held in memory. Positions count from 1 and both ends belong to the range,
// so a script of 5 bytes is the range 1 to 5, and an empty script is the range 1 to 0, which has
// nothing in it.
Bytes encode(const TableSet& t, std::string_view script, std::size_t blockSize = scriptBlockSize) {
    const Bytes bytes = bytesOf(script);
    return encodeScript(t, memorySource(bytes), 1, static_cast<FilePosition>(bytes.size()),
                        blockSize);
}

const Lines letters = {"48=H", "49=I", "4A=J", "*0A", "/00"};
// Two-character texts a mark can change, and a voiced and a semi-voiced mark.
const Lines marks = {"48=H", "10=ka", "11=k\xFF", "/FF", "!DE", "@DF"};

} // namespace

// Pins the rules of a range. A string that begins inside the range is read to its end code even
// when that lies past the range end; a new string begins while its first position is not past the
// end; and a string that the end of the file or range cuts off still gets an end mark. An end mark
// is written together with CR LF.
TEST(Extraction, WritesTheScriptOfARange) {
    struct Case {
        const char* name;
        Lines table;
        Bytes rom;
        // Both positions count from 1 and both belong to the range: start 2 and end 2 read the
        // single byte rom[1]. Values outside the file are legal input: -5 to 1000000 over two
        // bytes gives the whole file, and 10 to 1000000 gives an empty script.
        FilePosition start, end;
        // The expected texts with marks follow byte arithmetic: a voiced mark adds 1 to the second
        // byte of a text and a semi-voiced one adds 2, so ka becomes kb or kc. A text of one byte
        // has nothing to raise, and one whose second byte would pass FF stays as it is; the mark
        // is then written as a raw byte.
        std::string script;
    };
    const Case cases[] = {
        {"letters, line break, end",
         letters,
         {0x48, 0x49, 0x0A, 0x4A, 0x00},
         1,
         5,
         "HI\r\nJ<END>\r\n"},
        {"unmapped byte", letters, {0x05, 0x00}, 1, 2, "<$05><END>\r\n"},
        {"a range without an end code is closed",
         letters,
         {0x48, 0x49, 0x4A},
         1,
         3,
         "HIJ<END>\r\n"},
        {"a string begins at the range end",
         letters,
         {0x48, 0x00, 0x49, 0x00},
         1,
         3,
         "H<END>\r\nI<END>\r\n"},
        {"a lone end code at the range end is a string of its own",
         letters,
         {0x48, 0x00, 0x00},
         1,
         3,
         "H<END>\r\n<END>\r\n"},
        {"a string runs through the end byte",
         letters,
         {0x48, 0x49, 0x4A, 0x00},
         1,
         2,
         "HI<END>\r\n"},
        {"a range of one byte", letters, {0x48, 0x49}, 2, 2, "I<END>\r\n"},
        {"start > end writes nothing", letters, {0x48, 0x49}, 2, 1, ""},
        {"the range is clamped to the file", letters, {0x48, 0x49}, -5, 1000000, "HI<END>\r\n"},
        {"a range past the end of the file writes nothing", letters, {0x48, 0x49}, 10, 1000000, ""},
        {"two-byte entry read past the range end",
         letters + Lines{"8140=XY"},
         {0x48, 0x81, 0x40},
         1,
         2,
         "HXY<END>\r\n"},
        {"a one-byte entry is never a pair's first byte",
         letters + Lines{"8140=XY", "81=A"},
         {0x81, 0x40, 0x00},
         1,
         3,
         "A<$40><END>\r\n"},
        {"no pair with a byte past the end of the file",
         letters + Lines{"8140=XY"},
         {0x48, 0x81},
         1,
         2,
         "H<$81><END>\r\n"},
        {"end code as a pair's second byte",
         letters + Lines{"8100=XY"},
         {0x81, 0x00, 0x48, 0x00},
         1,
         4,
         "XYH<END>\r\n"},
        {"control code arguments past the range end",
         letters + Lines{"$F5=2"},
         {0x48, 0xF5, 0x01, 0x02, 0x00},
         1,
         2,
         "H<$F5><$01><$02><END>\r\n"},
        {"end code inside arguments",
         letters + Lines{"$F5=1"},
         {0xF5, 0x00, 0x48, 0x00},
         1,
         4,
         "<$F5><$00>H<END>\r\n"},
        {"arguments stop at the end of the file",
         letters + Lines{"$F5=3"},
         {0x48, 0xF5, 0x01},
         1,
         3,
         "H<$F5><$01><END>\r\n"},
        {"a mapped control code is still a mark",
         letters + Lines{"$48=0"},
         {0x48, 0x49},
         1,
         2,
         "<$48>I<END>\r\n"},
        {"byte 00 is never a control code",
         {"48=H", "/FF", "$00=1"},
         {0x00, 0x48},
         1,
         2,
         "<$00>H<END>\r\n"},
        {"hide unmapped drops marks, control codes and arguments",
         letters + Lines{"$F5=1", "#"},
         {0x48, 0x05, 0xF5, 0x01, 0x49},
         1,
         5,
         "HI<END>\r\n"},
        {"the last end code is text",
         letters + Lines{"/FF"},
         {0x48, 0xFF, 0x49, 0x00},
         1,
         4,
         "H/I<END>\r\n"},
        {"both line-break codes",
         letters + Lines{"*0D"},
         {0x48, 0x0D, 0x49},
         1,
         3,
         "H\r\nI<END>\r\n"},
        {"a table that declares no codes", {}, {0x00, 0x0A}, 1, 2, "<$00><$0A><END>\r\n"},
        {"voiced mark before", marks, {0xDE, 0x10, 0xFF}, 1, 3, "kb<END>\r\n"},
        {"semi-voiced mark after", marks + Lines{">"}, {0x10, 0xDF, 0xFF}, 1, 3, "kc<END>\r\n"},
        {"marks after: a mark at a string start acts on the next character",
         marks + Lines{">"},
         {0xDE, 0x10, 0xFF},
         1,
         3,
         "kb<END>\r\n"},
        {"a consumed mark byte past the range end",
         marks + Lines{">"},
         {0x48, 0x10, 0xDE},
         1,
         2,
         "Hkb<END>\r\n"},
        {"a pending mark goes on to the next string",
         marks,
         {0x10, 0xDE, 0xFF, 0x10, 0xFF},
         1,
         5,
         "ka<END>\r\nkb<END>\r\n"},
        {"a mark before a one-character text is kept",
         marks,
         {0xDE, 0x48, 0xFF},
         1,
         3,
         "<$DE>H<END>\r\n"},
        {"a mark after a one-character text is kept",
         marks + Lines{">"},
         {0x48, 0xDE, 0xFF},
         1,
         3,
         "H<$DE><END>\r\n"},
        {"a mark that would pass FF is kept",
         marks + Lines{">"},
         {0x11, 0xDE, 0xFF},
         1,
         3,
         "k\xFF<$DE><END>\r\n"},
        {"a kept mark is hidden too", marks + Lines{"#"}, {0xDE, 0x48, 0xFF}, 1, 3, "H<END>\r\n"},
        {"with one mark code declared, 00 is the other",
         {"48=H", "10=ka", "/FF", "!DE", ">"},
         {0x10, 0x00, 0xFF},
         1,
         3,
         "kc<END>\r\n"},
        {"a pair's second byte is not a mark",
         marks + Lines{">", "81DE=XY"},
         {0x81, 0xDE, 0x48, 0xFF},
         1,
         4,
         "XYH<END>\r\n"},
        {"a mark after a pair changes the pair's text",
         marks + Lines{">", "8140=XY"},
         {0x81, 0x40, 0xDE, 0xFF},
         1,
         4,
         "XZ<END>\r\n"},
        // Keys are compared with the bytes' own digits; a key written with
        // other characters names no byte here, though the page shows it.
        {"an entry keyed with other characters is unmapped",
         {"4G=x", "48=H", "/00"},
         {0x04, 0x48, 0x00},
         1,
         3,
         "<$04>H<END>\r\n"},
        {"a line-break key of other characters breaks no line",
         {"48=H", "*4G", "/00"},
         {0x48, 0x04, 0x00},
         1,
         3,
         "H<$04><END>\r\n"},
        {"a pair keyed with other characters matches no bytes",
         {"48=H", "81G0=Q", "/FF"},
         {0x81, 0x00, 0xFF},
         1,
         3,
         "<$81><$00><END>\r\n"},
        {"an end line of blanks declares no end code",
         {"48=H", "/  "},
         {0x48, 0x00, 0x48},
         1,
         3,
         "H<$00>H<END>\r\n"},
    };
    // The case's name goes into the trace because a mismatch prints only the two scripts, and
    // several cases differ from each other by a single table line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extract(tablesFrom(c.table), c.rom, c.start, c.end), c.script);
    }
}

// Texts of every length are written whole, raised by a mark after them or
// not, and so are pairs, whatever the block size.
TEST(Extraction, TextsOfAnyLengthAreWrittenWhole) {
    // Builds ka followed by z up to the wanted length. The length has to be at least 2, since
    // length - 2 is unsigned. The a in second place is what a mark raises, so the raised form of
    // such a text is kb followed by the same tail.
    auto text = [](std::size_t length) { return "ka" + std::string(length - 2, 'z'); };
    // The lengths lie below, at and just above 4096, with 9000 longer than the two small block
    // sizes used below, so that a single text has to cross several blocks. They are given to the
    // bytes 10 to 15 in this order.
    const std::size_t lengths[] = {16, 17, 4095, 4096, 4097, 9000};
    // The end code is FF: 00 is the semi-voiced mark of a table that names none.
    Lines table = {"!DE", ">", "/FF", "8140=" + text(4096)};
    // Holds each of the six entries once, followed by the voiced mark DE. As the table has marks
    // after their character, the bytes 10 DE 11 DE and so on give six raised texts.
    Bytes once;
    std::string script;
    for (std::size_t i = 0; i < std::size(lengths); ++i) {
        table.push_back(byteHex(static_cast<std::uint8_t>(0x10 + i)) + "=" + text(lengths[i]));
        once.push_back(static_cast<std::uint8_t>(0x10 + i));
        once.push_back(0xDE);
        script += "kb" + text(lengths[i]).substr(2);
    }
    // A text whose second byte the mark cannot raise keeps the mark after it.
    const std::string stuck = "k\xFF" + std::string(4094, 'z');
    table.push_back("20=" + stuck);
    table.push_back("30=x");
    // Traced through the table: 20 DE is the text that cannot be raised, with its mark kept as
    // <$DE>; 81 40 DE is the pair raised to kb; 81 40 is the same pair unchanged; 10 and 15 are
    // the texts of 16 and 9000 bytes with no mark; FF ends the string.
    const Bytes last = {0x20, 0xDE, 0x81, 0x40, 0xDE, 0x81, 0x40, 0x10, 0x15, 0xFF};
    const std::string lastScript = stuck + "<$DE>" + "kb" + text(4096).substr(2) + text(4096) +
                                   text(16) + text(9000) + "<END>\r\n";
    // Short texts before the long ones, so that these start anywhere in a block.
    Bytes rom;
    std::string expected;
    // The count of one-byte texts goes 0, 7, 14 and so on up to 119. Each x moves the long texts
    // that follow by one place in the output, so over the 18 rounds they meet the block boundaries
    // at different points.
    for (std::size_t shortTexts = 0; shortTexts < 120; shortTexts += 7) {
        rom.insert(rom.end(), once.begin(), once.end());
        rom.insert(rom.end(), shortTexts, 0x30);
        rom.insert(rom.end(), last.begin(), last.end());
        expected += script + std::string(shortTexts, 'x') + lastScript;
    }
    const TableSet t = tablesFrom(table);
    // The same ROM is extracted at each size. Both 100 and 5000 are smaller than the 9000-byte
    // text, so it can never fit into one block of these sizes and has to be split without losing
    // or repeating a byte.
    for (const std::size_t blockSize : {std::size_t{100}, std::size_t{5000}, scriptBlockSize}) {
        SCOPED_TRACE(blockSize);
        const std::string got =
            extract(t, rom, 1, static_cast<FilePosition>(rom.size()), blockSize);
        // The sizes are compared first and the contents as a plain bool. Each script here is more
        // than 700,000 bytes long, and EXPECT_EQ on the strings would print both of them on a
        // mismatch.
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected);
    }
}

// Every byte of a range reaches the script: a mark that can change no text
// is written as its own raw-byte mark, and a control code or a mark byte is
// never the first byte of a two-byte entry.
TEST(Extraction, NoByteOfTheRangeIsLost) {
    // The same table with the > line, which puts a mark after the character it changes. Cases that
    // use marks have the mark in front, cases that use this one have it behind.
    const Lines after = marks + Lines{">"};
    // Both mark lines name DE. The byte then acts as the voiced mark, adding 1: DE 10 gives kb and
    // not kc. The Accounting class below follows the same precedence.
    const Lines equalCodes = {"48=H", "10=ka", "/FF", "!DE", "@DE"};
    struct Case {
        const char* name;
        Lines table;
        Bytes rom;
        FilePosition start, end;
        std::string script;
    };
    // Two marks can act on one text when they stand on different sides of it: in DE 10 DF the
    // waiting DE adds 1 and the DF behind adds 2, so ka becomes kd. With the second byte FD the
    // first mark gives FE, and the second would give 100, so DF stays a raw byte. In 10 DE DF 10
    // the first ka takes DE alone, and DF waits for the next character.
    const Case cases[] = {
        {"a mark before an unmapped byte", marks, {0xDE, 0x05, 0xFF}, 1, 3, "<$DE><$05><END>\r\n"},
        {"a semi-voiced mark before an unmapped byte",
         marks,
         {0xDF, 0x05, 0xFF},
         1,
         3,
         "<$DF><$05><END>\r\n"},
        {"a mark after an unmapped byte", after, {0x05, 0xDE, 0xFF}, 1, 3, "<$05><$DE><END>\r\n"},
        {"a mark before a control code",
         marks + Lines{"$F5=1"},
         {0xDE, 0xF5, 0x01, 0xFF},
         1,
         4,
         "<$DE><$F5><$01><END>\r\n"},
        {"a mark after a control code without arguments",
         after + Lines{"$F5=0"},
         {0xF5, 0xDE, 0xFF},
         1,
         3,
         "<$F5><$DE><END>\r\n"},
        {"a mark byte after a control code is its argument",
         after + Lines{"$F5=1"},
         {0xF5, 0xDE, 0x10, 0xFF},
         1,
         4,
         "<$F5><$DE>ka<END>\r\n"},
        {"a mark before a line break",
         marks + Lines{"*0A"},
         {0xDE, 0x0A, 0x10, 0xFF},
         1,
         4,
         "<$DE>\r\nka<END>\r\n"},
        {"a mark after a line break",
         after + Lines{"*0A"},
         {0x0A, 0xDF, 0xFF},
         1,
         3,
         "\r\n<$DF><END>\r\n"},
        {"a mark before another mark byte",
         marks,
         {0xDE, 0xDF, 0x10, 0xFF},
         1,
         4,
         "<$DE>kc<END>\r\n"},
        {"a mark before the same mark byte",
         marks,
         {0xDE, 0xDE, 0x10, 0xFF},
         1,
         4,
         "<$DE>kb<END>\r\n"},
        {"a mark byte is not changed by a mark after it",
         after,
         {0xDE, 0xDF, 0x10, 0xFF},
         1,
         4,
         "<$DE>kc<END>\r\n"},
        {"a mark byte with an entry is not changed by a mark after it",
         after + Lines{"DE=ga"},
         {0xDE, 0xDE, 0x48, 0xFF},
         1,
         4,
         "<$DE><$DE>H<END>\r\n"},
        {"marks after: a character takes one mark, the next mark waits",
         after,
         {0x10, 0xDE, 0xDF, 0x10, 0xFF},
         1,
         5,
         "kbkc<END>\r\n"},
        {"a mark at the range end", marks, {0x10, 0xDE}, 1, 2, "ka<$DE><END>\r\n"},
        {"a mark before the end code that closes the range",
         marks,
         {0x10, 0xDE, 0xFF},
         1,
         3,
         "ka<$DE><END>\r\n"},
        {"a mark at the range end after strings",
         marks,
         {0x10, 0xFF, 0x48, 0xDF},
         1,
         4,
         "ka<END>\r\nH<$DF><END>\r\n"},
        {"a control code does not start a pair",
         letters + Lines{"$F5=1", "F540=XY"},
         {0xF5, 0x40, 0x48, 0x00},
         1,
         4,
         "<$F5><$40>H<END>\r\n"},
        {"a control code without arguments does not start a pair",
         letters + Lines{"$F5=0", "F548=XY"},
         {0xF5, 0x48, 0x00},
         1,
         3,
         "<$F5>H<END>\r\n"},
        {"a mark byte does not start a pair",
         marks + Lines{"DE10=XY"},
         {0xDE, 0x10, 0xFF},
         1,
         3,
         "kb<END>\r\n"},
        {"equal codes: one voiced mark before",
         equalCodes,
         {0xDE, 0x10, 0xFF},
         1,
         3,
         "kb<END>\r\n"},
        {"equal codes: one voiced mark after, one byte",
         equalCodes + Lines{">"},
         {0x10, 0xDE, 0x48, 0xFF},
         1,
         4,
         "kbH<END>\r\n"},
        {"a mark before and one after change one text",
         after,
         {0xDE, 0x10, 0xDF, 0xFF},
         1,
         4,
         "kd<END>\r\n"},
        {"a mark before and one after, the second passing FF",
         after + Lines{"12=k\xFD"},
         {0xDE, 0x12, 0xDF, 0xFF},
         1,
         4,
         "k\xFE<$DF><END>\r\n"},
        {"hide unmapped: raw-byte marks are still left out",
         marks + Lines{"*0A", "$F5=0", "#"},
         {0xDE, 0x05, 0xDF, 0x0A, 0xDE, 0xF5, 0x10, 0xDE},
         1,
         8,
         "\r\nka<END>\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extract(tablesFrom(c.table), c.rom, c.start, c.end), c.script);
    }
}

namespace {

// A random classic table whose texts a script shows apart: each entry's text
// starts with a character no other entry's does, and is that character alone
// or followed by a second byte that a mark may raise (up to FF, or already
// FF). `alphabet` holds the byte values the table gives a part to.
struct RandomTable {
    // The lines in their final, shuffled order. The order matters: where a table has two
    // line-break or two end lines, the one that comes first in this list is the first code for the
    // loader.
    Lines lines;
    // Between 8 and 15 values. They are distinct except for 00, which may stand here twice when it
    // is put over the first value. A small set makes pairs, marks and codes meet often in a ROM of
    // a few bytes.
    std::vector<std::uint8_t> alphabet;
};

// Draws a table from the generator it is given, so the table depends on the seed and on how many
// values were drawn before. Adding or removing a draw here changes all tables that come after it
// in a test, and with them the counts the random test checks at its end.
RandomTable randomTable(std::mt19937& random) {
    RandomTable t;
    // True in the given percentage of calls: the remainder is 0 to 99, so 30 accepts the 30 values
    // 0 to 29.
    auto chance = [&random](int percent) { return static_cast<int>(random() % 100) < percent; };
    std::vector<std::uint8_t> all(256);
    for (int b = 0; b < 256; ++b)
        all[b] = static_cast<std::uint8_t>(b);
    std::shuffle(all.begin(), all.end(), random);
    t.alphabet.assign(all.begin(), all.begin() + 8 + random() % 8);
    if (chance(30)) t.alphabet[0] = 0x00; // the mark code a table leaves undeclared
    // Draws with repetition, so one byte can get several parts: a line break that is also an end
    // code, a control code that also has an entry, or a mark that starts a pair. These collisions
    // are wanted, since they are where the order of the extraction rules shows.
    auto pick = [&] { return t.alphabet[random() % t.alphabet.size()]; };
    auto hex = [](std::uint8_t b) { return byteHex(b); };

    // Remembers the bytes that have a line-break or end line, so that the loop over the alphabet
    // gives them no entry of their own. Control codes and marks are not recorded and may well get
    // an entry too.
    std::vector<bool> code(256);
    for (int i = static_cast<int>(random() % 3); i > 0; --i) {
        const std::uint8_t b = pick();
        t.lines.push_back("*" + hex(b));
        code[b] = true;
    }
    for (int i = static_cast<int>(random() % 3); i > 0; --i) {
        const std::uint8_t b = pick();
        t.lines.push_back("/" + hex(b));
        code[b] = true;
    }
    // Up to three control codes with 0, 1 or 2 argument bytes. The same byte may be drawn twice
    // with different counts.
    for (int i = static_cast<int>(random() % 4); i > 0; --i)
        t.lines.push_back("$" + hex(pick()) + "=" + std::to_string(random() % 3));
    // One outcome in five each for the voiced mark alone, the semi-voiced one alone, both, both on
    // the same byte, and none: 0 has no case of its own and falls to default.
    switch (random() % 5) {
    case 1:
        t.lines.push_back("!" + hex(pick()));
        break;
    case 2:
        t.lines.push_back("@" + hex(pick()));
        break;
    case 3:
        t.lines.push_back("!" + hex(pick()));
        t.lines.push_back("@" + hex(pick()));
        break;
    case 4: {
        const std::uint8_t b = pick();
        t.lines.push_back("!" + hex(b));
        t.lines.push_back("@" + hex(b));
        break;
    }
    default:
        break;
    }
    if (chance(50)) t.lines.push_back(">");

    // There are 62 first characters, and a table needs at most 19 of them: 15 for the alphabet and
    // 4 for pairs. Because each is used once, the first character of a text in the script tells
    // which entry it came from, and nextFirst cannot run off the string.
    std::string firsts = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::shuffle(firsts.begin(), firsts.end(), random);
    std::size_t nextFirst = 0;
    // In 60 of 100 cases the text gets a second byte, one of three: a, which takes both marks; FE,
    // which the voiced mark raises to FF and the semi-voiced one cannot raise; and FF, which no
    // mark can raise.
    auto text = [&] {
        std::string s(1, firsts[nextFirst++]);
        if (chance(60)) s += "a\xFE\xFF"[random() % 3];
        return s;
    };
    for (const std::uint8_t b : t.alphabet)
        if (!code[b] && chance(70)) t.lines.push_back(hex(b) + "=" + text());
    // Indexed by both bytes of the key, so 81 and 40 give 8140. A key drawn a second time is
    // skipped, so that no two pair lines compete for the same bytes.
    std::vector<bool> pairKey(65536);
    for (int i = static_cast<int>(random() % 5); i > 0; --i) {
        const std::uint8_t b1 = pick(), b2 = pick();
        if (pairKey[b1 << 8 | b2]) continue;
        pairKey[b1 << 8 | b2] = true;
        t.lines.push_back(hex(b1) + hex(b2) + "=" + text());
    }
    // Mixes the declarations with the entries, so the loader also meets codes, marks and the >
    // line after the entries they affect.
    std::shuffle(t.lines.begin(), t.lines.end(), random);
    return t;
}

// What the script says about the bytes it came from: one piece per
// construct. A text piece lists the entries it can be (the table's own
// line-break and end lines share "*" and "/"), each with the amount marks
// added to its second byte.
struct ScriptPiece {
    // Decides which other members mean something: entries is filled for a text and holds at least
    // one candidate there, raw is set for a raw-byte mark, and a line break or an end mark uses
    // neither.
    enum class Kind { text, raw, lineBreak, end } kind;
    std::vector<std::pair<Bytes, int>> entries; // bytes, added amount
    std::uint8_t raw = 0;
};

// Cuts a script into pieces; a part that is none of them is an error.
std::vector<ScriptPiece> scriptPieces(const TableSet& t, std::string_view script,
                                      std::string& error) {
    // Entry texts by their first character: bytes and text.
    std::vector<std::vector<std::pair<Bytes, std::string>>> byFirst(256);
    // Built from the active table alone. The first character is used as an index through unsigned
    // char, since a plain char may be negative for bytes from 80 on.
    const CharTable& table = t.active;
    // An entry counts here when its key was written in hex digits, the form that extraction
    // compares with the bytes. A key such as 4G has a text in the table but matches no byte, so
    // taking it in would allow pieces that no byte can produce.
    for (int b = 0; b < 256; ++b)
        if (table.byteKey[b] == KeyForm::hexDigits && !table.byteText[b].empty())
            byFirst[static_cast<unsigned char>(table.byteText[b][0])].emplace_back(
                Bytes{static_cast<std::uint8_t>(b)}, table.byteText[b]);
    for (const PairEntry& pair : table.pairs)
        if (!pair.pairText.empty())
            byFirst[static_cast<unsigned char>(pair.pairText[0])].emplace_back(
                Bytes{pair.pairKey[0], pair.pairKey[1]}, pair.pairText);
    // Takes capital digits only, which is how extraction writes a raw byte. A mark in lower case,
    // which insertion would accept, is an error in an extracted script.
    auto upperHex = [](char c) { return std::isdigit(c) || (c >= 'A' && c <= 'F'); };

    std::vector<ScriptPiece> pieces;
    // Every branch moves on by at least one byte or returns. The fixed constructs are tried before
    // the texts: an end mark with its CR LF is 7 bytes, a raw-byte mark 5 and a line break 2, and
    // what is left must begin with the first character of some entry.
    for (std::size_t i = 0; i < script.size();) {
        ScriptPiece piece{};
        const std::string_view rest = script.substr(i);
        if (rest.starts_with("<END>\r\n")) {
            piece.kind = ScriptPiece::Kind::end;
            i += 7;
        } else if (rest.size() >= 5 && rest.starts_with("<$") && upperHex(rest[2]) &&
                   upperHex(rest[3]) && rest[4] == '>') {
            piece.kind = ScriptPiece::Kind::raw;
            piece.raw = static_cast<std::uint8_t>(std::stoi(std::string(rest.substr(2, 2)), 0, 16));
            i += 5;
        } else if (rest.starts_with("\r\n")) {
            piece.kind = ScriptPiece::Kind::lineBreak;
            i += 2;
        } else {
            piece.kind = ScriptPiece::Kind::text;
            // Texts here are one character, or two with a second byte that
            // marks may have raised.
            std::size_t length = 0;
            // Collects all entries that could have produced the text at this place, and leaves the
            // choice to Accounting, which knows the ROM bytes. The candidates of one first
            // character have the same length: a random text has its first character to itself, and
            // the texts shared with the code lines are one byte long.
            for (const auto& [bytes, text] : byFirst[static_cast<unsigned char>(rest[0])]) {
                if (text.size() > rest.size()) continue;
                // The difference between the second byte in the script and the one in the table is
                // what the marks added: kc against ka gives 2. A text of one byte cannot be
                // raised, so it counts as 0.
                const int added = text.size() < 2 ? 0
                                                  : static_cast<unsigned char>(rest[1]) -
                                                        static_cast<unsigned char>(text[1]);
                // Marks only add, so a second byte below the table's own means that this entry did
                // not write the text. An amount that is too high is not ruled out here; it fails
                // later, when no marks in the ROM add up to it.
                if (added < 0) continue;
                piece.entries.emplace_back(bytes, added);
                length = text.size();
            }
            // On an error the pieces cut so far are still returned, without the one that failed.
            // So a text piece in the result has at least one entry, which the caller relies on
            // when it looks at entries[0] even after an error.
            if (piece.entries.empty()) {
                error = "no construct at script offset " + std::to_string(i);
                return pieces;
            }
            i += length;
        }
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

// Whether the pieces account for every byte of the range, in order, each
// once: a text for its entry's bytes together with the mark bytes that
// raised it (before it, or after it with marks after), a raw-byte mark or a
// line break for one byte, an end mark for the end code (the last one may
// close a string the range end cut off). A mark byte just before an end
// code may wait for the first piece of the next string. The pieces must
// run through the range end, or stop on an end code just before it (no
// string begins at the range end).
class Accounting {
  public:
    // Keeps references to the ROM and the pieces, so both must outlive the object. From the table
    // it takes what decides the meaning of a byte: the bytes of the line breaks, the end code, and
    // the amount each mark byte adds.
    Accounting(const TableSet& t, const Bytes& rom, FilePosition end,
               const std::vector<ScriptPiece>& pieces)
        : rom_(rom), end_(end), pieces_(pieces) {
        const CharTable& table = t.active;
        // Both line-break codes break a line. A code whose key names no byte, such as 4G, gives no
        // value and leaves the table of line breaks unchanged.
        for (const auto& code : {table.firstLineBreak, table.lastLineBreak})
            if (const auto b = codeOfHexKey(code)) lineBreak_[*b] = true;
        // Only the first end code ends a string. The last one, when it is another byte, shows as a
        // text in the script and is accounted for as an entry.
        endCode_ = declaredCode(table.firstEnd);
        if (t.marksEnabled) {
            // The order of these two lines matters when both marks share one byte: the voiced
            // amount is written second and wins, so DE DE tables add 1. Swapping them would reject
            // the scripts of such tables.
            amount_[t.semiVoicedMarkCode] = 2;
            amount_[t.voicedMarkCode] = 1;
        }
        marksAfter_ = t.marksEnabled && t.marksAfter;
    }

    // Turns the one-based start into an index into the ROM, so start 1 begins at index 0. The set
    // of tried states is not cleared between calls, and states that led to success are in it as
    // well, so one object answers for one range; the test builds a new one each time.
    bool holds(FilePosition start) { return from(0, static_cast<std::size_t>(start - 1), noMark); }

  private:
    // Lies outside 0 to 255, so it cannot be mistaken for a mark byte, 00 included. That matters
    // because 00 is itself a mark when the table leaves one undeclared.
    static constexpr int noMark = -1;

    // Gives the byte at an index if it is a mark, and noMark past the end of the ROM. With marks
    // disabled all amounts are 0, so no byte counts as a mark and callers need no check of their
    // own.
    int markAt(std::size_t j) const {
        return j < rom_.size() && amount_[rom_[j]] ? rom_[j] : noMark;
    }
    bool byteAt(std::size_t j, std::uint8_t b) const { return j < rom_.size() && rom_[j] == b; }

    // Searches with backtracking for a way to match the pieces from i on with the bytes from index
    // j on. The third argument is a mark byte already passed in the ROM but not yet explained by a
    // piece. A choice that fails later is undone by returning false, and the next one is tried.
    bool from(std::size_t i, std::size_t j, int waiting) {
        // Success needs three things: no piece left, no mark still waiting, and the bytes used up
        // through the range end. j is zero-based and points at the next byte, so it equals the
        // count of bytes passed; with a range end of 4, j must be at least 4.
        if (i == pieces_.size()) return waiting == noMark && static_cast<FilePosition>(j) >= end_;
        // A state met again is refused. If it had succeeded, the search would already have
        // returned true, so a second visit can only repeat a failure. Without this, the several
        // readings of a text and its marks would multiply along the script.
        if (!tried_.insert({i, j, waiting}).second) return false;
        const ScriptPiece& piece = pieces_[i];
        switch (piece.kind) {
        case ScriptPiece::Kind::end:
            // A mark just before an end code is set aside and the same end mark is looked at again
            // one byte further on. For 10 DE FF 10 FF the DE waits here, the FF is matched by the
            // end mark, and DE then raises the next ka to kb.
            if (waiting == noMark && markAt(j) != noMark && from(i, j + 1, markAt(j))) return true;
            // The end code is used up and the waiting mark is handed on to the next string, where
            // a text or a raw-byte mark has to account for it.
            if (endCode_ && byteAt(j, *endCode_) && from(i + 1, j + 1, waiting)) return true;
            // The last end mark may stand without a byte, for a string the range or the file cut
            // off. It moves on by a piece and leaves j alone, so the test for the range end still
            // has to hold.
            return i + 1 == pieces_.size() && from(i + 1, j, waiting);
        // With a mark waiting, the raw piece has to be that very mark, and no further byte is
        // used: it was passed when the mark was set aside. Otherwise the piece stands for the byte
        // at j.
        case ScriptPiece::Kind::raw:
            if (waiting != noMark) return waiting == piece.raw && from(i + 1, j, noMark);
            return byteAt(j, piece.raw) && from(i + 1, j + 1, noMark);
        // A waiting mark cannot change a line break, so the script must have written it as a raw
        // byte first. A line break met while a mark waits is therefore a mismatch.
        case ScriptPiece::Kind::lineBreak:
            return waiting == noMark && j < rom_.size() && lineBreak_[rom_[j]] &&
                   from(i + 1, j + 1, noMark);
        case ScriptPiece::Kind::text:
            for (const auto& [bytes, added] : piece.entries) {
                // The mark before: the one waiting, the byte here, or none.
                std::vector<std::pair<int, std::size_t>> befores; // amount, where the text starts
                // A waiting mark has to be the one in front of the text, because its byte lies
                // before j. With none waiting there are two readings: the text starts at j with
                // nothing added, or the byte at j is a mark and the text starts at j + 1.
                if (waiting != noMark)
                    befores.emplace_back(amount_[waiting], j);
                else {
                    befores.emplace_back(0, j);
                    if (markAt(j) != noMark) befores.emplace_back(amount_[rom_[j]], j + 1);
                }
                for (const auto& [before, at] : befores) {
                    // The entry's own bytes have to be at this place and inside the ROM. The size
                    // is compared first so that std::equal does not read past the end for a pair
                    // at the last byte.
                    if (at + bytes.size() > rom_.size() ||
                        !std::equal(bytes.begin(), bytes.end(), rom_.begin() + at))
                        continue;
                    // From here either the mark in front explains the amount alone, or, in tables
                    // with marks after, a mark behind the text completes it. For the script text
                    // kd from DE 10 DF the amount is 3: 1 from the DE in front and 2 from the DF
                    // behind.
                    const std::size_t past = at + bytes.size();
                    if (before == added && from(i + 1, past, noMark)) return true;
                    if (marksAfter_ && markAt(past) != noMark &&
                        before + amount_[rom_[past]] == added && from(i + 1, past + 1, noMark))
                        return true;
                }
            }
            return false;
        }
        return false;
    }

    const Bytes& rom_;
    // Still one-based and part of the range, unlike the indexes in the search.
    FilePosition end_;
    const std::vector<ScriptPiece>& pieces_;
    std::array<bool, 256> lineBreak_{};
    // What a byte adds to the second byte of a text: 1 for the voiced mark, 2 for the semi-voiced
    // one, and 0 for a byte that is no mark.
    std::array<int, 256> amount_{};
    // Empty when the table declares no end code; the sole end mark such a script can account for
    // is then the last one.
    std::optional<std::uint8_t> endCode_;
    bool marksAfter_ = false;
    // The states already visited, as piece, ROM index and waiting mark. All three are needed,
    // since the same piece at the same index can fail with a mark waiting and succeed without one.
    std::set<std::tuple<std::size_t, std::size_t, int>> tried_;
};

// Makes a script readable in a failure message: printable ASCII stays, and other bytes appear as
// \x and two digits, so CR LF shows as \x0D\x0A and does not break the message.
std::string shown(std::string_view bytes) {
    std::string s;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        s += u >= 0x20 && u < 0x7F ? std::string(1, c) : "\\x" + byteHex(u);
    }
    return s;
}

} // namespace

// Random tables and ranges: the script accounts for every byte of the range.
TEST(Extraction, EveryByteOfARandomRangeIsInTheScript) {
    // The seed is fixed, so the same library gives the same tables and ranges on each run. The
    // loop ends early after five failures, enough to see a pattern without thousands of messages.
    std::mt19937 random(22);
    int failures = 0;
    // How often a mark raised a text and how often one was kept as a raw
    // byte: the tables must give both a chance.
    int raised = 0, kept = 0;
    for (int round = 0; round < 5000 && failures < 5; ++round) {
        const RandomTable table = randomTable(random);
        const TableSet t = tablesFrom(table.lines);
        // 1 to 24 bytes. Nine in ten of them come from the table's alphabet, so that codes, marks
        // and pairs really occur, and the rest can be any value, which brings in unmapped bytes.
        Bytes rom(1 + random() % 24);
        for (auto& b : rom)
            b = random() % 10 == 0 ? static_cast<std::uint8_t>(random())
                                   : table.alphabet[random() % table.alphabet.size()];
        const auto length = static_cast<FilePosition>(rom.size());
        const FilePosition start = 1 + static_cast<FilePosition>(random() % rom.size());
        // Up to size + 1 positions are added to the start and the result is cut to the file. A
        // good part of the ranges therefore ends on the last byte, where pairs, arguments and
        // marks have nothing left to read.
        const FilePosition end =
            std::min(length, start + static_cast<FilePosition>(random() % (rom.size() + 2)));
        // Small blocks, so that pieces also fall across block boundaries.
        const std::string script = extract(t, rom, start, end, 1 + random() % 16);

        std::string fault;
        if (start > end) {
            if (!script.empty()) fault = "a script for an empty range";
        } else {
            // Two steps: the script is first cut into known constructs, and only a script that
            // cuts without error is matched with the bytes. An error text from the first step
            // stays in fault and is reported as it is.
            const auto pieces = scriptPieces(t, script, fault);
            if (fault.empty() && !Accounting(t, rom, end, pieces).holds(start))
                fault = "the script does not account for the bytes of the range";
            for (const ScriptPiece& piece : pieces) {
                // Counts by the first candidate entry of the text. For random tables that is
                // enough, as a raised text belongs to one entry.
                raised += piece.kind == ScriptPiece::Kind::text && piece.entries[0].second > 0;
                // Counts by value: a raw byte equal to a mark code is counted also where it was
                // the argument of a control code. The lower bound at the end is for this wider
                // count.
                kept += piece.kind == ScriptPiece::Kind::raw && t.marksEnabled &&
                        (piece.raw == t.voicedMarkCode || piece.raw == t.semiVoicedMarkCode);
            }
        }
        if (fault.empty()) continue;
        ++failures;
        std::string lines;
        for (const auto& line : table.lines)
            lines += line + " ";
        std::string bytes;
        for (const auto b : rom)
            bytes += byteHex(b) + " ";
        // Prints everything needed to replay the case by hand: the table lines, the ROM in hex,
        // the range and the script. ADD_FAILURE lets the loop go on to the next round.
        ADD_FAILURE() << fault << "\n  table: " << lines << "\n  rom: " << bytes
                      << "\n  range: " << start << ".." << end << "\n  script: " << shown(script);
    }
    // Guards the test itself. If a change to randomTable made marks rare, the rounds above could
    // pass without touching the rules for them; these bounds would then fail.
    EXPECT_GT(raised, 100);
    EXPECT_GT(kept, 800);
}

// A long range decoded in chunks on threads gives the script one thread
// gives, wherever the chunks begin: inside a pair, between a mark and its
// character, among a control code's arguments, on an end code, with a mark
// waiting across it. The sink and the progress are called on the thread
// that extracts, the progress in order up to the end of the range.
TEST(Extraction, ChunksOnThreadsGiveTheScriptOfOneThread) {
    std::mt19937 random(17);
    int failures = 0;
    for (int round = 0; round < rounds(1500) && failures < 5; ++round) {
        const RandomTable table = randomTable(random);
        const TableSet t = tablesFrom(table.lines);
        // Up to 400 bytes, longer than in the test above, so that chunks of at most 40 bytes
        // divide the range many times.
        Bytes rom(1 + random() % 400);
        for (auto& b : rom)
            b = random() % 10 == 0 ? static_cast<std::uint8_t>(random())
                                   : table.alphabet[random() % table.alphabet.size()];
        const auto length = static_cast<FilePosition>(rom.size());
        const FilePosition start = 1 + static_cast<FilePosition>(random() % rom.size());
        // In one round of four the range ends exactly at the end of the file. In the others the
        // end is not cut to the length, so it can lie beyond the file and extraction has to stop
        // at the last byte.
        const FilePosition end =
            random() % 4 == 0 ? length : start + static_cast<FilePosition>(random() % rom.size());
        // The script to compare with comes from the variant that takes just a block size, over the
        // same range. It does not depend on the options below.
        const std::string whole = extract(t, rom, start, end);

        // The options are drawn small on purpose. Chunks of 1 to 40 bytes put their edges inside
        // pairs, arguments and marks; half the rounds also limit the output of a chunk to 1 to 100
        // bytes; and 1 to 3 threads cover the case of a single one.
        ExtractionOptions options;
        options.blockSize = 1 + random() % 200;
        options.parallelFrom = 0;
        options.chunkBytes = 1 + random() % 40;
        options.chunkOutput = random() % 2 ? 1 + random() % 100 : scriptBlockSize;
        options.threads = 1 + static_cast<unsigned>(random() % 3);
        const auto caller = std::this_thread::get_id();
        bool elsewhere = false;
        std::vector<FileOffset> reached;
        // Records the offsets in the order in which they are reported and notes whether a call
        // came from a thread other than the test's own. Once set, the flag stays set for the
        // round.
        options.progress = [&](FileOffset offset) {
            elsewhere = elsewhere || std::this_thread::get_id() != caller;
            reached.push_back(offset);
        };
        std::string script;
        extractScript(
            t, memorySource(rom), start, end,
            [&](std::string_view b) {
                elsewhere = elsewhere || std::this_thread::get_id() != caller;
                script += b;
            },
            options);

        // Keeps the first thing found wrong. The offsets may repeat but must not go back, and the
        // last has to be the end of the range cut to the file: with a file of 400 bytes and an end
        // of 500, it has to be 400.
        std::string fault;
        if (script != whole)
            fault = "the script differs from one thread's";
        else if (elsewhere)
            fault = "the sink or the progress was called on another thread";
        else if (!std::is_sorted(reached.begin(), reached.end()) ||
                 (start <= end && (reached.empty() || reached.back() != std::min(end, length))))
            fault = "the progress does not run in order to the end of the range";
        if (fault.empty()) continue;
        ++failures;
        std::string lines;
        for (const auto& line : table.lines)
            lines += line + " ";
        std::string bytes;
        for (const auto b : rom)
            bytes += byteHex(b) + " ";
        // Adds the chunk size and the number of threads to the table, ROM and range, because the
        // same data can pass with other chunk edges.
        ADD_FAILURE() << fault << "\n  table: " << lines << "\n  rom: " << bytes
                      << "\n  range: " << start << ".." << end << ", chunks of "
                      << options.chunkBytes << ", " << options.threads << " threads"
                      << "\n  script: " << shown(script) << "\n  one thread: " << shown(whole);
    }
}

// The space of the first K strings from an offset, measured on several
// threads in regions joined where their strings first end on the same end
// code, is the one extraction gives read from the offset on one thread:
// for random classic tables (pairs, control codes with arguments, marks
// before and after, several end codes or none), any offset, the first
// strings, the last, one more than there are, and regions of any size.
TEST(Insertion, TheSpaceOfTheStringsMeasuredInRegionsIsTheOneOfOneReading) {
    std::mt19937 random(41);
    int failures = 0, measured = 0;
    for (int round = 0; round < rounds(400) && failures < 5; ++round) {
        const RandomTable table = randomTable(random);
        const TableSet t = tablesFrom(table.lines);
        Bytes rom(1 + random() % 400);
        for (auto& b : rom)
            b = random() % 10 == 0 ? static_cast<std::uint8_t>(random())
                                   : table.alphabet[random() % table.alphabet.size()];
        const auto length = static_cast<FilePosition>(rom.size());
        const FileOffset offset = static_cast<FileOffset>(random() % rom.size());
        std::vector<FilePosition> ends;
        ExtractionOptions one;
        one.stringEnd = [&ends](FilePosition last, bool endCode, std::size_t) {
            if (endCode) ends.push_back(last);
        };
        extractScript(t, memorySource(rom), toPosition(offset), length, [](std::string_view) {},
                      one);
        SpaceMeasureOptions options;
        options.firstStretch = 1 + static_cast<std::int64_t>(random() % 50);
        options.regionBytes = 4 + static_cast<std::int64_t>(random() % 60);
        options.threads = 2 + static_cast<unsigned>(random() % 3);
        for (const std::size_t count : {std::size_t{1}, std::size_t{2}, ends.size(),
                                        ends.size() + 1, 1 + random() % (ends.size() + 2)}) {
            if (count == 0) continue;
            const std::int64_t want = count <= ends.size() ? toOffset(ends[count - 1]) + 1 - offset
                                      : -1;
            const std::int64_t got =
                spaceForStrings(memorySource(rom), t, offset, count, options).value_or(-1);
            if (got == want) {
                measured += want >= 0;
                continue;
            }
            ++failures;
            std::string lines, bytes;
            for (const auto& line : table.lines)
                lines += line + " ";
            for (const auto b : rom)
                bytes += byteHex(b) + " ";
            ADD_FAILURE() << count << " strings from " << offset << " (-1: none): " << got
                          << ", one reading " << want << "; first " << options.firstStretch
                          << ", regions of " << options.regionBytes << " on " << options.threads
                          << " threads\n  table: " << lines << "\n  rom: " << bytes;
            break;
        }
    }
    EXPECT_GT(measured, 300);
}

// The runs read straight from the held bytes write what the full rules
// write, character by character: for random classic tables and a modern
// one (pairs, long keys that begin with shorter ones, control codes with
// arguments, two end codes), with string ends told or not. When they are
// told, each string's last byte, its kind of end and the script through it
// are the same either way.
TEST(Extraction, RunsWriteWhatTheFullRulesWriteAndTellTheSameStringEnds) {
    struct End {
        FilePosition last;
        bool endCode;
        std::size_t scriptThrough;
        bool operator==(const End&) const = default;
    };
    auto run = [](const TableSet& t, const Bytes& rom, FilePosition start, FilePosition end,
                  bool stepByStep, bool tellEnds, std::size_t blockSize, std::vector<End>& ends) {
        std::string script;
        ExtractionOptions options;
        options.blockSize = blockSize;
        options.stepByStep = stepByStep;
        if (tellEnds)
            options.stringEnd = [&](FilePosition last, bool endCode, std::size_t unsent) {
                ends.push_back(End{last, endCode, script.size() + unsent});
            };
        extractScript(
            t, memorySource(rom), start, end, [&](std::string_view b) { script += b; }, options);
        return script;
    };
    TableSet modern;
    {
        LoaderState state;
        parseTableFile("41=A\n42=Bee\nC0=ka\nC040=kya\nC04041=kyaa\n8140=XY\n"
                       "/00=[end]\n/ff=[fine]\\n\n$f5=[wait],n\n$f6=[col],r,g\n*0a=[nl]\n",
                       modern, TableSlot::Active, state, TextEncoding::utf8, TableFormat::modern);
    }
    const std::uint8_t modernBytes[] = {0x41, 0x42, 0xC0, 0x40, 0x41, 0x81, 0x40,
                                        0x00, 0xFF, 0xF5, 0xF6, 0x0A, 0x99};
    std::mt19937 random(2028);
    int failures = 0, ends = 0;
    for (int round = 0; round < rounds(2000) && failures < 5; ++round) {
        const bool isModern = round % 4 == 3;
        const RandomTable table = isModern ? RandomTable{} : randomTable(random);
        const TableSet t = isModern ? modern : tablesFrom(table.lines);
        Bytes rom(1 + random() % 300);
        for (auto& b : rom)
            b = random() % 10 == 0 ? static_cast<std::uint8_t>(random())
                : isModern         ? modernBytes[random() % std::size(modernBytes)]
                                   : table.alphabet[random() % table.alphabet.size()];
        const auto length = static_cast<FilePosition>(rom.size());
        const FilePosition start = 1 + static_cast<FilePosition>(random() % rom.size());
        const FilePosition end = std::min(length, start + static_cast<FilePosition>(random() % 300));
        const std::size_t blockSize = random() % 2 ? 1 + random() % 64 : scriptBlockSize;
        std::vector<End> ruleEnds, runEnds, unused;
        const std::string byRules = run(t, rom, start, end, true, true, blockSize, ruleEnds);
        const std::string byRuns = run(t, rom, start, end, false, true, blockSize, runEnds);
        const std::string plain = run(t, rom, start, end, false, false, blockSize, unused);
        ends += static_cast<int>(ruleEnds.size());
        std::string fault;
        if (byRuns != byRules || plain != byRules)
            fault = "the runs write another script than the full rules";
        else if (runEnds != ruleEnds)
            fault = "the runs tell other string ends than the full rules";
        if (fault.empty()) continue;
        ++failures;
        std::string bytes;
        for (const auto b : rom)
            bytes += byteHex(b) + " ";
        ADD_FAILURE() << fault << (isModern ? " (modern table)" : "") << "\n  rom: " << bytes
                      << "\n  range: " << start << ".." << end << "\n  rules: " << shown(byRules)
                      << "\n  runs:  " << shown(byRuns) << "\n  plain: " << shown(plain);
    }
    EXPECT_GT(ends, 5000);
}

// A long extraction decodes on one thread fewer than the CPUs the process
// may run on (a narrower affinity than the machine's cores: a container,
// taskset), at most four and two on two CPUs, and on the calling thread
// alone when it may use one CPU.
TEST(Extraction, WorkersFollowTheCpusTheProcessMayUse) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
    const ExtractionOptions automatic;
    const auto count = static_cast<unsigned>(cpus.size());
    EXPECT_EQ(extractionThreads(automatic), count == 1 ? 0u : std::clamp(count - 1, 2u, 4u));
    for (const std::size_t narrowed : {1u, 2u, 3u, 5u, 6u}) {
        if (narrowed > cpus.size()) break;
        cpu_set_t fewer;
        CPU_ZERO(&fewer);
        for (std::size_t i = 0; i < narrowed; ++i)
            CPU_SET(cpus[i], &fewer);
        ASSERT_EQ(::sched_setaffinity(0, sizeof fewer, &fewer), 0);
        EXPECT_EQ(extractionThreads(automatic),
                  narrowed == 1 ? 0u : std::clamp(static_cast<unsigned>(narrowed) - 1, 2u, 4u))
            << narrowed << " CPUs";
        ExtractionOptions given;
        given.threads = 5;
        EXPECT_EQ(extractionThreads(given), 5u);
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof allowed, &allowed), 0);
}

// A script with pointer marks goes in through its pointer table: the first
// mark line ("<#3>", "<#0,12>" alone on its line) is found, with its line,
// in a script held whole and in one read in blocks of any size, whatever
// lines end in (CR LF, LF, CR), wherever a block cuts them, after a
// byte-order mark at the start (and not after one further on).
TEST(Insertion, ThePointerMarkLineIsFoundInBlocksAsInTheWholeScript) {
    const std::regex markLine("<#[0-9]+(,[0-9]+)*>");
    auto expected = [&](const std::string& script) -> std::optional<std::size_t> {
        std::size_t line = 1;
        // A UTF-8 byte-order mark before the first line is no text of it.
        for (std::size_t at = script.starts_with("\xEF\xBB\xBF") ? 3 : 0; at < script.size();
             ++line) {
            std::size_t end = script.find_first_of("\r\n", at);
            if (end == std::string::npos) end = script.size();
            if (std::regex_match(script.substr(at, end - at), markLine)) return line;
            at = end + (end + 1 < script.size() && script[end] == '\r' && script[end + 1] == '\n'
                            ? 2
                            : 1);
        }
        return std::nullopt;
    };
    const char* const parts[] = {"<#", "<#1>", "<#12,3>", "\r\n", "\r",    "\n",   "#",
                                 "<",  "ab",   "7",       ",",    "<#4>x", "<END>", "<#,>",
                                 ">",  "\xEF\xBB\xBF"};
    std::mt19937 random(28);
    int found = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string script;
        const int count = static_cast<int>(random() % 30);
        for (int i = 0; i < count; ++i)
            script += parts[random() % std::size(parts)];
        const auto want = expected(script);
        found += want.has_value() && *want > 1;
        ASSERT_EQ(firstPointerMarkLine(script), want) << shown(script);
        const Bytes bytes = bytesOf(script);
        for (const std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{3},
                                        1 + static_cast<std::size_t>(random() % 40)})
            ASSERT_EQ(firstPointerMarkLine(memorySource(bytes), block), want)
                << shown(script) << ", blocks of " << block;
    }
    EXPECT_GT(found, 200); // past the first line
}

// Pins how a script becomes bytes, one rule to a case. Several cases are scripts as people leave
// them after editing by hand: marks cut short, other line ends, or no end mark at the end.
TEST(Insertion, EncodesAScript) {
    // 41 and 42 share the text A. Insertion has to pick one of them, and the case named for equal
    // texts expects the lower byte, 41.
    const Lines table = letters + Lines{"41=A", "42=A"};
    // Can write ka in two ways: as the single byte 10, or as 48 61 from k and a. Which one comes
    // out depends on pair mode alone.
    const Lines pairs = {"10=ka", "48=k", "61=a"};
    struct Case {
        const char* name;
        Lines table;
        std::string script;
        Bytes block;
    };
    const Case cases[] = {
        {"letters, line break, end", table, "HI\r\nJ<END>\r\n", {0x48, 0x49, 0x0A, 0x4A, 0x00}},
        {"raw-byte mark in lower case", table, "<$0a>", {0x0A}},
        {"raw-byte mark in upper case", table, "<$0A>", {0x0A}},
        {"one digit swallows the byte after the mark", table, "<$5>HI", {0x05, 0x49}},
        {"an end mark without a line end", table, "<END>HI", {0x00, 0x48, 0x49}},
        {"an end mark and LF", table, "<END>\nH", {0x00, 0x48}},
        {"an end mark and CR", table, "<END>\rH", {0x00, 0x48}},
        {"an unknown mark letter drops the <", table, "<HI", {0x48, 0x49}},
        {"a lone CR", table, "H\rI", {0x48, 0x0A, 0x49}},
        {"a lone LF", table, "H\nI", {0x48, 0x0A, 0x49}},
        {"CR, then CR LF", table, "\r\r\n", {0x0A, 0x0A}},
        {"no end mark", table, "HI", {0x48, 0x49}},
        {"a character without an entry gives 20", table + Lines{"50= "}, "H Z", {0x48, 0x50, 0x20}},
        {"the lowest of equal texts", table, "A", {0x41}},
        {"L mark", table, "<L00001F>H", {0x18, 0x1F, 0x48}},
        {"the end mark writes the first end code", table + Lines{"/FF"}, "<END>", {0x00}},
        {"an end mark without an end code writes nothing", {"48=H"}, "<END>H", {0x48}},
        {"no line-break code gives 00", {"48=H"}, "H\r\nH", {0x48, 0x00, 0x48}},
        {"no one-character entry at all", {"80=th"}, "ab\r\n", {0x20, 0x20, 0x20}},
        {"a byte without a key takes no part", {"A", "41=A"}, "A", {0x41}},
        {"cut off by the end of the file: one digit", table, "H<$5", {0x48, 0x05}},
        {"cut off by the end of the file: no digit", table, "H<$", {0x48}},
        {"cut off by the end of the file: L mark", table, "H<L00001F", {0x48}},
        {"cut off by the end of the file: end mark", table, "H<EN", {0x48}},
        {"cut off by the end of the file: a lone <", table, "H<", {0x48}},
        {"pair mode off", pairs, "ka", {0x48, 0x61}},
        {"pair mode on", pairs, "<DON>\r\nkak", {0x10, 0x48}},
        {"pair mode on and off again", pairs, "<DON>\nka<DOF>\r\nka", {0x10, 0x48, 0x61}},
        {"an entry keyed with other characters writes its byte", {"4G=x"}, "x", {0x04}},
        {"an end line of blanks declares no end code", {"48=H", "/  "}, "H<END>H", {0x48, 0x48}},
        {"a line-break line of blanks gives 00", {"48=H", "*  "}, "H\nH", {0x48, 0x00, 0x48}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode(tablesFrom(c.table), c.script), c.block);
    }
}

TEST(Insertion, EncodesAPartOfASourceAndCompletesAMarkAfterIt) {
    const TableSet t = tablesFrom(letters);
    const Bytes source = bytesOf("xxHI<$4A>yy");
    // The range ends inside the mark; the mark reads on.
    EXPECT_EQ(encodeScript(t, memorySource(source), 3, 6), (Bytes{0x48, 0x49, 0x4A}));
    // An end before the start is an empty range and gives an empty block.
    EXPECT_EQ(encodeScript(t, memorySource(source), 3, 2), Bytes{});
}

TEST(Scripts, ExtractedScriptsInsertBackToTheSameBytes) {
    const TableSet t = tablesFrom(letters + Lines{"$F5=1"});
    const Bytes rom = {0x48, 0x49, 0x0A, 0x4A, 0x00, 0x05, 0x48, 0xF5, 0x07, 0x00, 0x49, 0xAA};
    const std::string script = extract(t, rom, 1, static_cast<FilePosition>(rom.size()));
    EXPECT_EQ(script, "HI\r\nJ<END>\r\n<$05>H<$F5><$07><END>\r\nI<$AA><END>\r\n");
    // The last string had no end code: its end mark adds one.
    Bytes expected = rom;
    // Extraction closes the last string with an end mark although the ROM had no end code there,
    // and insertion writes 00 for it. The block is therefore one byte longer than the range it
    // came from, 13 bytes for 12.
    expected.push_back(0x00);
    EXPECT_EQ(encode(t, script), expected);
}

TEST(Scripts, BlockBoundariesChangeNothing) {
    const TableSet t =
        tablesFrom(marks + Lines{">", "*0A", "$F5=2", "$F6=1", "8140=XY", "81DE=ZZ", "20= "});
    std::mt19937 random(7);
    const std::uint8_t common[] = {0x48, 0x10, 0x11, 0xDE, 0xDF, 0xFF,
                                   0x0A, 0xF5, 0xF6, 0x81, 0x40, 0x20};
    Bytes rom(20000);
    for (auto& b : rom)
        b = random() % 4 == 0 ? static_cast<std::uint8_t>(random())
                              : common[random() % std::size(common)];
    const auto length = static_cast<FilePosition>(rom.size());
    const std::string script = extract(t, rom, 1, length);
    EXPECT_EQ(extract(t, rom, 1, length, 1), script);
    EXPECT_EQ(encode(t, script, 1), encode(t, script));

    // Handed on in pieces as it is made (as inserisci writes it), the
    // block is the same, with the same report, in the classic encoding and
    // in the compact one (made whole, then handed on).
    const Bytes bytes = bytesOf(script);
    const auto scriptEnd = static_cast<FilePosition>(bytes.size());
    TableSet compact = t;
    compact.compactEncoding = true;
    const TableSet* const both[] = {&t, &compact};
    for (const TableSet* tables : both) {
        const EncodedScript whole =
            encodeScriptWithReport(*tables, memorySource(bytes), 1, scriptEnd);
        for (const std::size_t blockSize : {std::size_t{1}, std::size_t{100}, scriptBlockSize}) {
            Bytes pieces;
            std::size_t count = 0;
            const EncodedScript streamed = encodeScriptWithReport(
                *tables, memorySource(bytes), 1, scriptEnd,
                [&](std::span<const std::uint8_t> piece) {
                    EXPECT_FALSE(piece.empty());
                    pieces.insert(pieces.end(), piece.begin(), piece.end());
                    ++count;
                },
                blockSize);
            EXPECT_EQ(pieces, whole.bytes) << blockSize;
            EXPECT_TRUE(streamed.bytes.empty());
            EXPECT_EQ(streamed.length, whole.bytes.size());
            EXPECT_EQ(whole.length, whole.bytes.size());
            EXPECT_EQ(streamed.endMarks, whole.endMarks);
            EXPECT_EQ(streamed.withoutCode, whole.withoutCode);
            EXPECT_EQ(streamed.firstLine, whole.firstLine);
            // Held whole only by the compact encoding.
            if (tables == &t && blockSize == 100) {
                EXPECT_GT(count, whole.bytes.size() / 200);
            }
        }
    }
}

TEST(Insertion, MalformedHandEditedScriptsEndCleanly) {
    // Scripts made of mark pieces cut anywhere, ending anywhere: every one is
    // read to its end, the same way whatever the block size.
    const TableSet t = tablesFrom(letters + Lines{"10=ka", "48=k"});
    // Complete marks beside the same marks cut at various points. Joined at random, a cut mark is
    // followed by other text, which it may take for its own digits or closing character.
    const std::string_view pieces[] = {"<",  "<$",     "<$4",       "<$4A>", "<E",    "<END>",
                                       "<L", "<L0000", "<L00001F>", "<D",    "<DON>", "\r",
                                       "\n", "\r\n",   "H",         "ka",    ">"};
    std::mt19937 random(11);
    for (int round = 0; round < 2000; ++round) {
        std::string script;
        const int count = static_cast<int>(random() % 12);
        for (int i = 0; i < count; ++i)
            script += pieces[random() % std::size(pieces)];
        SCOPED_TRACE(script);
        const Bytes block = encode(t, script);
        // A loose limit that catches a reader running on or repeating itself. The densest mark in
        // the list is the L one, with 9 characters for 2 bytes, and an empty script must give an
        // empty block.
        EXPECT_LE(block.size(), 2 * script.size());
        // The comparison with block size 1 makes each mark be completed across block edges,
        // including those that the end of the script cuts off.
        EXPECT_EQ(encode(t, script, 1), block);
    }
}

// ---- the selection menu ----------------------------------------------------

namespace {

// Runs a whole menu in its constructor and keeps the console for later checks of the screen. The
// order of the members is needed: the console takes the backend and the editor takes the console,
// and members are built in the order of their declaration.
struct MenuRun {
    ScriptedBackend backend;
    Console console{backend};
    Editor editor{console};
    int result = 0;

    // The events have to end with a choice or with Esc, because the constructor returns when the
    // menu does. The mouse flag is set before the menu starts, since without a mouse the menu pays
    // no attention to clicks.
    MenuRun(std::vector<InputEvent> events, std::size_t count, bool mouse = false)
        : backend(std::move(events)) {
        editor.state.mousePresent = mouse;
        std::vector<MenuItem> items;
        // Numbers the items from 1, as the menu's result does, so that the text voce 3 on the
        // screen belongs to result 3.
        for (std::size_t i = 1; i <= count; ++i)
            items.push_back({"voce " + std::to_string(i)});
        result = selectionMenu(editor, items);
    }
    const Screen& screen() const { return console.screen(); }
};

// Takes views and not C strings, because the keys of extended codes begin with a 00 byte, which
// would end a C string at once.
std::vector<InputEvent> keyEvents(std::initializer_list<std::string_view> keys) {
    std::vector<InputEvent> events;
    for (auto k : keys)
        events.push_back(keyEvent(std::string(k)));
    return events;
}

// The buttons are a set of bits: 1 is the left one, 2 the right one, 3 both, and 0 a release. A
// text row is 8 units high, so row 3 becomes a y of 16, the top of that row.
MouseEvent mouseAt(int buttons, int row) {
    return MouseEvent{buttons, 80, 8 * (row - 1)};
}

} // namespace

// The result is the number of the chosen item counted from 1, and 999 for Esc. With three items,
// Down from the third goes to the first and Up from the first to the third; a key without a
// meaning changes nothing and does not close the menu.
TEST(SelectionMenu, KeysMoveTheHighlightAndChoose) {
    struct Case {
        const char* name;
        std::vector<InputEvent> events;
        int result;
    };
    const Case cases[] = {
        {"enter", keyEvents({keys::enter}), 1},
        {"down", keyEvents({keys::down, keys::enter}), 2},
        {"up on the first item wraps to the last", keyEvents({keys::up, keys::enter}), 3},
        {"down on the last item wraps to the first",
         keyEvents({keys::down, keys::down, keys::down, keys::enter}), 1},
        {"esc", keyEvents({keys::down, keys::escape}), 999},
        {"other keys are ignored", keyEvents({"x", keys::tab, "\0M"sv, keys::down, keys::enter}),
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MenuRun run(c.events, 3);
        EXPECT_EQ(run.result, c.result);
        // The menu draws its items in other colours, so this checks that the console is back at
        // colour 15 when it returns, however it was closed.
        EXPECT_EQ(run.screen().fg, 15);
    }
}

TEST(SelectionMenu, ItemsFromRowTwoInGreyWithTheHighlightInYellow) {
    // Down and Enter choose item 2, which stands on row 3. The menu stays on the screen after the
    // choice, so the final screen can be used to check the layout.
    MenuRun run(keyEvents({keys::down, keys::enter}), 3);
    const Screen& s = run.screen();
    EXPECT_EQ(rowText(s, 1), std::string(80, ' '));
    for (int row = 2; row <= 4; ++row) {
        SCOPED_TRACE(row);
        // Item n stands on row n + 1, after nine blanks. The 16 characters compared are these
        // blanks, the six of the text, and one blank after it.
        EXPECT_EQ(rowText(s, row).substr(0, 16), "         voce " + std::to_string(row - 1) + " ");
        // Each digit is the colour of one cell in hex: E, which is 14, for the highlighted row and
        // 7 for the others.
        EXPECT_EQ(foregroundRow(s, row).substr(9, 6), std::string(6, row == 3 ? 'E' : '7'));
    }
    EXPECT_EQ(rowText(s, 5), std::string(80, ' '));
}

// A click counts at the moment the left button goes down with no button held before. The row gives
// the item, row 2 being item 1; a press on another row does nothing, and a release is needed
// before the next press can count.
TEST(SelectionMenu, LeftClicksOnAnItemRowChoose) {
    struct Case {
        const char* name;
        std::vector<InputEvent> events;
        int result;
    };
    const Case cases[] = {
        {"row 2 chooses item 1", {mouseAt(1, 2)}, 1},
        {"the last item's row", {mouseAt(1, 4)}, 3},
        {"a press after a release", {mouseAt(1, 1), mouseAt(0, 1), mouseAt(1, 3)}, 2},
        {"below the last item",
         {mouseAt(1, 5), mouseAt(0, 5), keyEvent(std::string(keys::escape))},
         999},
        {"row 1", {mouseAt(1, 1), mouseAt(0, 1), keyEvent(std::string(keys::escape))}, 999},
        {"a right click", {mouseAt(2, 2), mouseAt(0, 2), keyEvent(std::string(keys::escape))}, 999},
        {"left while right is held",
         {mouseAt(2, 2), mouseAt(3, 2), keyEvent(std::string(keys::escape))},
         999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MenuRun(c.events, 3, true).result, c.result);
    }
    // The button that opened the menu (a click on the menu bar, row 21) is
    // still held when the menu starts: that is no click on item 20.
    {
        // The list has 25 items so that row 21 does hold one, item 20. If the menu took the held
        // button for a new press, the result would be 20 and not 999.
        ScriptedBackend backend(
            {mouseAt(1, 21), keyEvent(std::string(keys::escape)), mouseAt(0, 21)});
        Console console(backend);
        Editor editor(console);
        editor.state.mousePresent = true;
        // Reads the press before the menu begins, so that the console already knows the button as
        // held. Without this line the press would reach the menu as a click of its own.
        console.pollEvent();
        std::vector<MenuItem> items(25, {"voce"});
        EXPECT_EQ(selectionMenu(editor, items), 999);
    }
    // Without a mouse, clicks are not looked at.
    EXPECT_EQ(MenuRun({mouseAt(1, 2), keyEvent(std::string(keys::escape))}, 3).result, 999);
}

TEST(SelectionMenu, LongListsScroll) {
    {
        // The menu has the 23 rows from 2 to 24. Up from the first item wraps to item 30, which is
        // put on row 24, so the first item shown is 30 - 22 = 8.
        MenuRun run(keyEvents({keys::up, keys::enter}), 30);
        EXPECT_EQ(run.result, 30);
        EXPECT_EQ(rowText(run.screen(), 24).substr(9, 7), "voce 30");
        EXPECT_EQ(foregroundRow(run.screen(), 24).substr(9, 7), std::string(7, 'E'));
        EXPECT_EQ(rowText(run.screen(), 2).substr(9, 7), "voce 8 ");
    }
    {
        std::vector<InputEvent> events;
        // 23 times Down leads from item 1 to item 24, one more than fits. The list moves up by a
        // single item: row 2 shows item 2, and the highlight stays on row 24.
        for (int i = 0; i < 23; ++i)
            events.push_back(keyEvent(std::string(keys::down)));
        events.push_back(keyEvent(std::string(keys::enter)));
        MenuRun run(events, 30);
        EXPECT_EQ(run.result, 24);
        EXPECT_EQ(rowText(run.screen(), 2).substr(9, 7), "voce 2 ");
        EXPECT_EQ(rowText(run.screen(), 24).substr(9, 7), "voce 24");
    }
    // A click chooses the item shown on its row.
    std::vector<InputEvent> events = keyEvents({keys::up});
    // After Up the first item shown is 8 on row 2, so row 3 holds item 9. A click that ignored the
    // scrolling would give 2.
    events.push_back(mouseAt(1, 3));
    EXPECT_EQ(MenuRun(events, 30, true).result, 9);
    // A question is asked on the first row below the items: two items fill rows 2 and 3, so it
    // goes to row 4. With 30 items the shown part ends on row 24 and the question goes to row 25.
    EXPECT_EQ(rowBelowMenu(2), 4);
    EXPECT_EQ(rowBelowMenu(30), 25);
}

// ---- whole sessions --------------------------------------------------------

namespace {

// 400 bytes: "ABHI", a line break, "J", an end code, then "Z"s.
Bytes sessionRom() {
    Bytes rom(400, 'Z');
    // The sv suffix keeps the 00 at the end, so 7 bytes are copied over the Z bytes and not 6.
    // Counted from 1, they are A, B, H, I, the line break, J and the end code, and the list entry
    // for 3 to 7 starts at H.
    const std::string_view start = "ABHI\nJ\0"sv;
    std::copy(start.begin(), start.end(), rom.begin());
    return rom;
}

// The ASCII letters, the line break 0A and the end code 00, then the extra lines, each closed with
// CR LF. The list entries of a test come in through these extra lines.
std::string sessionTable(std::initializer_list<std::string_view> extra = {}) {
    std::string table = asciiTableText() + tableText({"*0A", "/00"});
    for (auto line : extra) {
        table += line;
        table += "\r\n";
    }
    return table;
}

// A session on `rom` and the table text `table`.
struct Scripted : Session {
    // Only prepares the files; keys, answers and further files are added by the test before it
    // calls run.
    Scripted(const Bytes& romBytes, const std::string& tableText) {
        rom(romBytes).table(tableText);
    }
};

using k::down, k::up, k::right, k::enter, k::esc;

} // namespace

TEST(ExtractionCommand, AListEntryWritesItsOneBasedRange) {
    // The numbers of an extraction entry count from 1 and include both ends. 3 to 7 covers H, I,
    // the line break, J and the end code.
    Scripted s(sessionRom(), sessionTable({"[3-7]Parte"}));
    // The first item of the menu is the manual range, so one Down reaches the first entry of the
    // list.
    s.keys({"d", down, enter}).answer("out.txt").run();
    const Screen* prompt = s.screenWith(1, "Nome del file di uscita?: ");
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(foregroundRow(*prompt, 1).substr(0, 26), std::string(26, 'F'));
    EXPECT_EQ(readFile(s.path("out.txt")), "HI\r\nJ<END>\r\n");
    // Back on the page, the cursor on row 1, column 1.
    EXPECT_EQ(positionLine(s.screen()), "0 ( 0 )");
    // The two hex digits of the byte under the cursor stand in columns 2 and 3, after the bracket;
    // the background colour 7 shows the cursor there.
    EXPECT_EQ(backgroundRow(s.screen(), 1).substr(1, 2), "77");

    struct Shown {
        // Events count from 0: d is event 0, so the screen before event 1 is the open menu. The
        // name out.txt takes events 3 to 9, hence 3 shows the empty prompt and 10 the typed name
        // with Enter still to come.
        std::size_t event; // the screen while the program waited for it
        const char* golden;
    };
    for (const Shown& shown :
         {Shown{1, "menu_extraction"}, Shown{2, "menu_extraction_second_item"},
          Shown{3, "prompt_extraction_file"}, Shown{10, "prompt_extraction_file_typed"},
          Shown{s.eventCount(), "page_after_a_list_extraction"}}) {
        SCOPED_TRACE(shown.golden);
        EXPECT_TRUE(matchesGolden(s.before(shown.event), shown.golden));
    }
}

TEST(ExtractionCommand, AManualRangeRunsFromTheFirstToTheSecondPress) {
    Scripted s(sessionRom(), sessionTable());
    // Two steps to the right lead to the third byte, where D and Enter on the first item mark the
    // start. Four more lead to the seventh, and the second D closes the range 3 to 7, the same as
    // the list entry in the test above.
    s.keys(toTopLeft())
        .keys({right, right, "D", enter, right, right, right, right, "d"})
        .answer("m.txt")
        .run();
    EXPECT_EQ(readFile(s.path("m.txt")), "HI\r\nJ<END>\r\n");
    EXPECT_EQ(positionLine(s.screen()), "6 ( 6 )"); // the cursor keeps its place
}

TEST(ExtractionCommand, EscLeavesTheMenuAndWritesNothing) {
    Scripted s(sessionRom(), sessionTable({"[3-7]Parte"}));
    s.keys({"d", down, esc}).run();
    EXPECT_EQ(rowText(s.screen(), 21).substr(0, 20), "[D]-Estrarre Script ");
    // The cursor is still where the editor put it at the start, offset 97h, which is 151 in
    // decimal.
    EXPECT_EQ(positionLine(s.screen()), "97 ( 151 )");
    // Three files: the ROM, the table and the working copy. A script, or a temporary file left
    // behind, would make it four.
    EXPECT_EQ(std::distance(fs::directory_iterator(s.dir().path()), fs::directory_iterator{}), 3);
}

// D writes the script under a temporary name beside the chosen file and
// renames it into place once complete: a write that fails part-way (a full
// disk) leaves the old script as it was and no temporary file behind; a
// complete one replaces it, keeping its permission bits and the symbolic
// link that named it.
TEST(ExtractionCommand, AScriptReplacesTheOldOneOnlyWhenComplete) {
    const std::string old = "OLD SCRIPT\r\n";
    for (const bool fullDisk : {true, false}) {
        SCOPED_TRACE(fullDisk ? "full disk" : "room enough");
        Scripted s(sessionRom(), sessionTable({"[1-400]Tutto"}));
        s.file("vecchio.txt", old);
        ::chmod(s.path("vecchio.txt").c_str(), 0640);
        // The link's target is relative and in the same folder. If the script were renamed over
        // the link itself, the link would be gone and the old file unchanged; the checks below
        // would see both.
        fs::create_symlink("vecchio.txt", s.path("link.txt"));
        std::unique_ptr<FileSizeLimit> limit;
        // The limit starts at the first event and not before, because the ROM of 400 bytes would
        // not fit under 64. The script needs more than 400 bytes, so its writing breaks off
        // part-way.
        if (fullDisk) s.onEvent(0, [&] { limit = std::make_unique<FileSizeLimit>(64); });
        // The x answers the message on a full disk. Where the script was written, it is just
        // another key on the page.
        s.keys({"d", down, enter}).typed("link.txt").keys({enter, "x"}).run();
        // Drops the limit, if there is one, before the results are looked at, so that nothing done
        // by the checks falls under it.
        limit.reset();
        EXPECT_TRUE(fs::is_symlink(s.path("link.txt")));
        EXPECT_EQ(fs::status(s.path("vecchio.txt")).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        // game.gb, game.tbl, the working copy, the script and its link.
        EXPECT_EQ(std::distance(fs::directory_iterator(s.dir().path()), fs::directory_iterator{}),
                  5);
        if (fullDisk) {
            EXPECT_NE(s.screenWith(2, "Impossibile usare il file \"link.txt\": "), nullptr)
                << screenText(s.screen());
            EXPECT_EQ(s.text("vecchio.txt"), old);
        } else {
            // The seven bytes at the start give the first string; the other 393 are Z without an
            // end code, and the end of the range closes them with an end mark.
            EXPECT_EQ(s.text("vecchio.txt"),
                      "ABHI\r\nJ<END>\r\n" + std::string(393, 'Z') + "<END>\r\n");
        }
    }
}

TEST(InsertionCommand, AListEntryWritesTheWholeScriptAtItsOffset) {
    // The offset of an insertion entry counts from 0, unlike the positions of an extraction entry:
    // 10h is index 16 of the ROM.
    Scripted s(sessionRom(), sessionTable({"{10h-in.txt}Testo"}));
    writeFile(s.path("in.txt"),
              std::string("HI\r\nJ<END>\r\nA")); // the last line has no line end
    s.keys({"i", down, enter, "q"}).run();
    EXPECT_EQ(s.result().status, 0) << s.result().err;
    EXPECT_TRUE(matchesGolden(s.before(1), "menu_insertion"));
    EXPECT_TRUE(matchesGolden(s.before(2), "menu_insertion_second_item"));
    EXPECT_TRUE(matchesGolden(s.before(3), "page_after_a_list_insertion"));
    Bytes expected = sessionRom();
    // HI, the line break, J, the end code and A: six bytes over the Z bytes at 16 to 21. The A
    // behind the end mark is written too, since the script goes in whole and not string by string.
    const Bytes block = {0x48, 0x49, 0x0A, 0x4A, 0x00, 0x41};
    std::copy(block.begin(), block.end(), expected.begin() + 16);
    EXPECT_EQ(readBytes(s.path("game.gb")), expected);
}

TEST(InsertionCommand, AMissingListedScriptIsCreatedEmptyAndNothingIsWritten) {
    Scripted s(sessionRom(), sessionTable({"{10h-nuovo.txt}Nuovo"}));
    s.keys({"i", down, enter}).run();
    // The script named in the table does not exist when the entry is chosen. The command creates
    // it with no bytes, and an empty script changes nothing in the working copy.
    EXPECT_TRUE(fs::exists(s.path("nuovo.txt")));
    EXPECT_EQ(fs::file_size(s.path("nuovo.txt")), 0u);
    EXPECT_EQ(s.workingCopy(), sessionRom());
    EXPECT_EQ(positionLine(s.screen()), "0 ( 0 )");
}

TEST(InsertionCommand, AnInsertionPastTheEndCanBeShown) {
    // The offset 400 is the length of the file, the last one allowed: the insertion begins right
    // behind the last byte and makes the file 405 bytes long.
    Scripted s(sessionRom(), sessionTable({"{400-coda.txt}Coda"}));
    writeFile(s.path("coda.txt"), std::string("HELLO"));
    // 403 without an h is decimal. HELLO fills 400 to 404, so 403 is the second L, and the page
    // starts there with 4C 4F.
    s.keys({"i", down, enter, "j", enter}).answer("403").run();
    EXPECT_EQ(s.workingCopy().size(), 405u);
    EXPECT_EQ(positionLine(s.screen()), "193 ( 403 )");
    EXPECT_EQ(rowText(s.screen(), 1).substr(0, 5), "[4C4F");
}

// A listed insertion whose offset lies outside the file (a slip in the
// table file) is reported with the entry and the offset, writes nothing,
// and the editor carries on.
TEST(InsertionCommand, AnOffsetOutsideTheFileIsReportedAndWritesNothing) {
    struct Case {
        const char* line;
        const char* message;
    };
    // The allowed offsets run from 0h to 190h, the length of 400 bytes included, so 401 is the
    // first one refused, shown as 191h. The first case has a value far above any file size, which
    // has to come back in the message as it was written.
    const Case cases[] = {
        {"{4000000000000000h-in.txt}Lontano",
         "La voce \"Lontano\" ha l'offset 4000000000000000h, fuori dal file (0h-190h): non e' "
         "stato scritto niente."},
        {"{401-in.txt}Oltre", "La voce \"Oltre\" ha l'offset 191h, fuori dal file (0h-190h): non "
                              "e' stato scritto niente."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Scripted s(sessionRom(), sessionTable({c.line}));
        s.file("in.txt", "HI");
        // The x leaves the message and the q ends the session. Both being read is what shows that
        // the editor went on after the error.
        s.keys({"i", down, enter, "x", "q"}).run();
        EXPECT_EQ(s.result().status, 0) << s.result().err;
        // The message runs on from row 1 into row 2.
        bool shown = false;
        for (const Screen& screen : s.history())
            shown = shown || (rowText(screen, 1) + rowText(screen, 2)).starts_with(c.message);
        EXPECT_TRUE(shown);
        EXPECT_EQ(s.bytes("game.gb"), sessionRom());
    }
}

TEST(InsertionCommand, AManualRangeIsWrittenAtTheStartOfTheNamedFile) {
    const std::string_view script = "HI\r\nJ<END>\r\n";
    Bytes rom(400, 'Z');
    // The ROM itself begins with the text of a script, 12 bytes with its line ends. A manual
    // insertion takes its script from the ROM and writes the encoded block into a file, the
    // opposite way to a list entry.
    std::copy(script.begin(), script.end(), rom.begin());
    Scripted s(rom, sessionTable());
    writeFile(s.path("t.bin"), std::string("0123456789ABCDEF"));
    std::vector<std::string> keys = toTopLeft();
    keys.insert(keys.end(), {"i", enter});
    keys.insert(keys.end(), 11, right); // the last byte of the script, its LF
    keys.push_back("I");
    // The number of keys so far is the index of the first event of the answer. The screen before
    // that event is the empty prompt, and five events later t.bin has been typed.
    const std::size_t prompt = keys.size();
    s.keys(keys).answer("t.bin");
    // A second manual range on one byte encodes nothing, but creates the file.
    s.keys({"i", enter, "i"}).answer("vuoto.bin").run();
    // The block is 5 bytes and covers 01234; the rest of the file stays, so the file is neither
    // emptied nor cut. The literal is split because the hex escape would otherwise take the digits
    // that follow it.
    EXPECT_EQ(readBytes(s.path("t.bin")), bytesOf("HI\nJ\x00"
                                                  "56789ABCDEF"sv));
    EXPECT_TRUE(fs::exists(s.path("vuoto.bin")));
    EXPECT_EQ(fs::file_size(s.path("vuoto.bin")), 0u);
    EXPECT_EQ(s.workingCopy(), rom);
    EXPECT_EQ(positionLine(s.screen()), "B ( 11 )");
    EXPECT_TRUE(matchesGolden(s.before(prompt), "prompt_insertion_file"));
    EXPECT_TRUE(matchesGolden(s.before(prompt + 5), "prompt_insertion_file_typed"));
}

// A FIFO named as the script of a listed insertion, or as the target of a
// manual one, is refused at once (its open would wait for a writer, so the
// run has a time limit) and stays as it was; the editor carries on.
TEST(InsertionCommand, AFileThatIsNoRegularFileIsRefusedAtOnce) {
    const std::string message = "Il file \"tubo.txt\" non e' un file regolare.";
    const std::vector<std::string> manual = {"i", enter, "I"};
    struct Case {
        const char* name;
        std::vector<std::string> keys;
        bool answer;
    };
    const Case cases[] = {
        {"the script of a list entry", {"i", down, enter}, false},
        {"the target of a manual range", manual, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted s(sessionRom(), sessionTable({"{10h-tubo.txt}Tubo"}));
        ASSERT_EQ(::mkfifo(s.path("tubo.txt").c_str(), 0644), 0);
        s.keys(c.keys);
        if (c.answer) s.answer("tubo.txt");
        s.keys({"x", "q"});
        ::alarm(20); // a hang ends the test program
        s.run();
        ::alarm(0);
        EXPECT_EQ(s.result().status, 0) << s.result().err;
        bool shown = false; // below the prompt, or at the top of a cleared screen
        for (const Screen& screen : s.history())
            shown = shown || rowText(screen, 1).starts_with(message) ||
                    rowText(screen, 2).starts_with(message);
        EXPECT_TRUE(shown) << screenText(s.screen());
        EXPECT_EQ(s.bytes("game.gb"), sessionRom());
        struct stat st {};
        ASSERT_EQ(::stat(s.path("tubo.txt").c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
}

// The space of K strings runs from the offset through the K-th end code
// that insertion writes: the first one of a classic table, any of a modern
// one. No measure without an end mark, an end code, or enough of them.
TEST(InsertionSpace, RunsThroughTheEndCodeOfTheLastString) {
    TempDir dir;
    writeFile(dir.file("rom.gb"), bytesOf("AB\0CDE\0F\xFF"
                                          "G"sv));
    const RomFile rom = RomFile::open(dir.file("rom.gb"));
    const TableSet classic = tablesFrom({"41=A", "/00"});
    TableSet modern;
    LoaderState state;
    parseTableFile("41=A\n/00=[end]\n/ff=[fine]\n", modern, TableSlot::Active, state,
                   TextEncoding::utf8, TableFormat::modern);
    struct Case {
        const char* name;
        const TableSet& tables;
        FileOffset offset;
        std::size_t strings;
        std::optional<std::int64_t> space;
    };
    const Case cases[] = {
        {"one string", classic, 0, 1, 3},
        {"two strings", classic, 0, 2, 7},
        {"from inside the first", classic, 1, 1, 2},
        {"more strings than end codes", classic, 0, 3, std::nullopt},
        {"no end mark in the script", classic, 0, 0, std::nullopt},
        {"no end code in the table", tablesFrom({"41=A"}), 0, 1, std::nullopt},
        {"modern: any end code", modern, 0, 3, 9},
        {"modern: past the last", modern, 4, 3, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(spaceForStrings(rom, c.tables, c.offset, c.strings), c.space);
    }
}

// I measures a listed script against the space of its strings and asks
// only when the block is longer: a block that fits exactly is written at
// once; one byte over, the user is asked, and only "S" or "s" writes it.
TEST(InsertionCommand, AsksOnlyWhenTheBlockIsLongerThanItsSpace) {
    // sessionRom(): the first string, "ABHI\nJ" and its end code, is 7 bytes.
    const std::string fits = "HIHI\r\nJ<END>\r\n";
    const std::string over = "HIHIH\r\nJ<END>\r\n";
    struct Case {
        const char* name;
        const std::string& script;
        std::vector<std::string> answer; // keys after the menu; none when not asked
        bool written;
    };
    const Case cases[] = {
        {"exact fit", fits, {}, true},
        {"one byte over, S", over, {"S"}, true},
        {"one byte over, s", over, {"s"}, true},
        {"one byte over, N", over, {"N"}, false},
        {"one byte over, Esc", over, {esc}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted s(sessionRom(), sessionTable({"{0-in.txt}Testo"}));
        s.file("in.txt", c.script);
        // A question asked where none should be takes the "q" as its answer.
        s.keys({"i", down, enter}).keys(c.answer).key("q").run();
        EXPECT_EQ(s.result().status, 0) << s.result().err;
        const bool asked = s.screenWith(23, "Inserire comunque? (S/N)") != nullptr;
        EXPECT_EQ(asked, !c.answer.empty());
        if (asked) {
            EXPECT_NE(s.screenWith(22, "Il testo occupa 8 byte, lo spazio e' di 7 (1 byte oltre)."),
                      nullptr);
        }
        Bytes expected = sessionRom();
        if (c.written) {
            const Bytes block =
                &c.script == &fits ? bytesOf("HIHI\nJ\0"sv) : bytesOf("HIHIH\nJ\0"sv);
            std::copy(block.begin(), block.end(), expected.begin());
        }
        EXPECT_EQ(s.bytes("game.gb"), expected);
    }
}

TEST(ScriptCommands, FileErrorsAreShownAndTheEditorCarriesOn) {
    struct Case {
        const char* name;
        std::vector<std::string> keys;
        // Null means that the command asks for no name, as with a listed script. An empty string
        // is an answer of its own: just Enter.
        const char* answer; // typed at the file prompt, when there is one
        int row;            // where the message stands: below the prompt
        std::string message;
        const char* golden;
    };
    // The two cases about the ROM in use give it under both names, the working copy and the
    // original file. The name ./game.gb is refused although it is not spelled as it was opened, so
    // comparing the typed text would not be enough.
    const Case cases[] = {
        {"extraction into a missing folder",
         {"d", down, enter},
         "manca/out.txt",
         2,
         "Impossibile usare il file \"manca/out.txt\": il file o la cartella non esiste.",
         "command_error_missing_folder"},
        {"extraction with an empty name",
         {"d", down, enter},
         "",
         2,
         "Impossibile usare il file \"\": nome del file non valido.",
         "command_error_empty_name"},
        {"extraction over the working copy",
         {"d", down, enter},
         "TMPROM.$$$",
         2,
         "Il file \"TMPROM.$$$\" e' la ROM in modifica: scegliere un altro nome.",
         "command_error_working_copy"},
        {"extraction over the ROM file",
         {"d", down, enter},
         "./game.gb",
         2,
         "Il file \"./game.gb\" e' la ROM in modifica: scegliere un altro nome.",
         "command_error_rom_file"},
        {"a listed script that is a folder",
         {"i", down, enter},
         nullptr,
         1,
         "Impossibile usare il file \"cartella\": e' una cartella.",
         "command_error_folder"},
        {"a manual insertion into a missing folder",
         {"i", enter, right, right, "i"},
         "manca/t.bin",
         2,
         "Impossibile usare il file \"manca/t.bin\": il file o la cartella non esiste.",
         "command_error_manual_insertion"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One entry for each list, so that Down and Enter reach a list entry in both menus. The
        // insertion entry names a folder, which is made on the next line.
        Scripted s(sessionRom(), sessionTable({"[3-7]Parte", "{10h-cartella}Cartella"}));
        fs::create_directory(s.path("cartella"));
        s.keys(c.keys);
        if (c.answer) s.answer(c.answer);
        s.keys({"x"}).run();
        const Screen* shown = s.screenWith(c.row, c.message);
        ASSERT_NE(shown, nullptr) << screenText(s.screen());
        // The request for a key stands two rows below the message, leaving one row between them.
        EXPECT_EQ(rowText(*shown, c.row + 2).substr(0, 52),
                  "Premi un qualsiasi tasto per tornare all'editor. . .");
        EXPECT_TRUE(matchesGolden(*shown, c.golden));
        EXPECT_EQ(rowText(s.screen(), 21).substr(0, 20), "[D]-Estrarre Script ");
        // After an error both the working copy and the ROM file must still hold the bytes they had
        // at the start.
        EXPECT_EQ(s.workingCopy(), sessionRom());
        EXPECT_EQ(readBytes(s.path("game.gb")), sessionRom());
    }
}

TEST(PositionList, WithoutBookmarksTheMenuHasTwoItems) {
    Scripted s(sessionRom(), sessionTable());
    // No key closes the menu, so the last screen of the session is the open menu.
    s.keys({"j"}).run();
    EXPECT_EQ(rowText(s.screen(), 2).substr(0, 27), "         Posizione Manuale ");
    EXPECT_EQ(rowText(s.screen(), 3).substr(0, 30), "         Aggiungere Posizione ");
    EXPECT_EQ(rowText(s.screen(), 4), std::string(80, ' '));
    EXPECT_TRUE(matchesGolden(s.screen(), "menu_positions_without_bookmarks"));
}

TEST(PositionList, ManualPositionAsksBelowTheMenu) {
    // One bookmark stands between the two fixed items, so the items fill rows 2 to 4 and the
    // question goes to row 5.
    Scripted s(sessionRom(), sessionTable({"(10h)Dieci"}));
    // The h makes the number hexadecimal: 20h is 32. From there on the ROM holds only Z, 5A in
    // hex, which is what the first row of the page must show.
    s.keys({"j", enter}).answer("20h").run();
    const Screen* prompt = s.screenWith(5, "Posizione?");
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(rowText(*prompt, 4).substr(9, 20), "Aggiungere Posizione");
    EXPECT_EQ(positionLine(s.screen()), "20 ( 32 )");
    EXPECT_EQ(rowText(s.screen(), 1).substr(0, 4), "[5A5");
    EXPECT_TRUE(matchesGolden(s.before(1), "menu_positions"));
    EXPECT_TRUE(matchesGolden(s.before(2), "prompt_position"));
    EXPECT_TRUE(matchesGolden(s.before(5), "prompt_position_typed"));
}

TEST(PositionList, ALongListScrollsAndAsksBelowTheLastShownItem) {
    // 30 bookmarks: with the two fixed items 32 rows, more than rows 2-24 hold.
    std::vector<std::string> lines;
    // The offsets 16, 32 and so on up to 480 are decimal. The later ones lie past the 400 bytes of
    // the ROM, which does not matter here, since the menu lists them without going there.
    for (int i = 1; i <= 30; ++i)
        lines.push_back("(" + std::to_string(16 * i) + ")Segno " + std::to_string(i));
    std::string table = sessionTable();
    for (const auto& line : lines)
        table += line + "\r\n";
    struct Case {
        Keys keys;
        const char* golden; // the screen when the keys have been read
    };
    // Up on the first item wraps to the last of the 32, and 23 times Down scrolls by one item.
    // Enter on the first item asks for a position and Enter on the last for a description, both
    // below the shown part of the list.
    const Case cases[] = {
        {{"j"}, "menu_positions_long"},
        {{"j", up}, "menu_positions_long_scrolled_to_the_last"},
        {Keys{"j"} + repeat(down, 23), "menu_positions_long_scrolled_down"},
        {{"j", enter}, "prompt_position_below_a_long_menu"},
        {{"j", up, enter}, "prompt_description_below_a_long_menu"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.golden);
        Scripted s(sessionRom(), table);
        s.keys(c.keys).run();
        // Makes sure that the session stopped because the keys ran out and not for an error, as
        // the screen compared next is the one it was waiting on.
        ASSERT_TRUE(s.result().exhausted) << s.result().err;
        EXPECT_TRUE(matchesGolden(s.screen(), c.golden));
    }
}

TEST(PositionList, ABookmarkIsAppendedListedAndChosen) {
    Scripted s(sessionRom(), sessionTable());
    s.keys(toTopLeft()).keys({"j", down, enter}).answer("Inizio");
    // Page Down moves away first, so that the return to offset 0 can come only from choosing the
    // bookmark. Item 2 is the new bookmark, as the list had none before.
    s.keys({std::string(keys::pageDown), "j", down, enter}); // choose "Inizio"
    s.keys({"j"}).run();
    // The new line begins with a line end of its own, so it is separate even from a table whose
    // last line has none. Here the table ends with CR LF, and an empty line results.
    EXPECT_EQ(readFile(s.path("game.tbl")), sessionTable() + "\r\n(0h)Inizio\r\n");
    const Screen* asked = s.screenWith(4, "Descrizione?");
    ASSERT_NE(asked, nullptr);
    EXPECT_TRUE(matchesGolden(s.before(toTopLeft().size() + 3), "prompt_description"));
    EXPECT_TRUE(matchesGolden(s.before(toTopLeft().size() + 9), "prompt_description_typed"));
    EXPECT_TRUE(matchesGolden(s.screen(), "menu_positions_with_a_new_bookmark"));
    // The new bookmark is listed above the last item at once.
    EXPECT_EQ(rowText(s.screen(), 3).substr(9, 7), "Inizio ");
    EXPECT_EQ(rowText(s.screen(), 4).substr(9, 20), "Aggiungere Posizione");
    // Choosing it put its byte at the top-left of the page, under the cursor.
    const auto& h = s.history();
    // The last screen is the menu opened by the final j; the one before it is the page as it
    // looked after the bookmark was chosen.
    const Screen& page = h[h.size() - 2];
    EXPECT_EQ(rowText(page, 23).substr(0, 7), "0 ( 0 )");
    EXPECT_EQ(rowText(page, 1).substr(0, 5), "[4142");
}

TEST(PositionList, ABookmarkThatCannotBeStoredIsReported) {
    Scripted s(sessionRom(), sessionTable());
    // The answer is followed by a key for the message and by j, which opens the list again so that
    // its items can be checked.
    s.keys({"j", down, enter}).answer("Dopo").keys({"x", "j"});
    // The table file becomes a folder once the editor has started.
    s.onEvent(0, [&] {
        fs::remove(s.path("game.tbl"));
        fs::create_directory(s.path("game.tbl"));
    });
    s.run();
    const Screen* shown =
        s.screenWith(5, "Impossibile usare il file \"game.tbl\": e' una cartella.");
    ASSERT_NE(shown, nullptr) << screenText(s.screen());
    EXPECT_TRUE(matchesGolden(*shown, "command_error_bookmark"));
    // Nothing was added to the list.
    EXPECT_EQ(rowText(s.screen(), 3).substr(9, 20), "Aggiungere Posizione");
}

// A bookmark that a full disk cuts off part-way is taken out again: the
// table file stays as it was, so the next bookmark cannot run into half a line.
TEST(PositionList, ABookmarkCutOffByAFullDiskLeavesTheTableAsItWas) {
    Scripted s(sessionRom(), sessionTable());
    std::unique_ptr<FileSizeLimit> limit;
    // The bookmark line for offset 97h has 13 bytes and the limit leaves room for 5, so the
    // writing stops after CR LF and the first three characters of the position. The limit waits
    // for the first event, when the table is already in place.
    s.onEvent(0, [&] { limit = std::make_unique<FileSizeLimit>(sessionTable().size() + 5); });
    s.keys({"j", down, enter}).typed("Dopo").keys({enter, "x"}).run();
    limit.reset();
    ASSERT_NE(s.screenWith(5, "Impossibile usare il file \"game.tbl\": "), nullptr)
        << screenText(s.screen());
    EXPECT_EQ(s.text("game.tbl"), sessionTable());
}

TEST(PositionList, BookmarkLines) {
    // The line carries a line end on both sides and the offset in hex with an h. An empty
    // description still gives a complete line.
    EXPECT_EQ(bookmarkLine(0, "Inizio"), "\r\n(0h)Inizio\r\n");
    EXPECT_EQ(bookmarkLine(0x4000, ""), "\r\n(4000h)\r\n");
}

// ---- tables in UTF-8, Shift-JIS and UTF-16 ---------------------------------

namespace {

// Like tablesFrom, but with an encoding and with the text as one piece. The text is what the file
// holds after decoding, in the table's encoding and without a byte-order mark.
TableSet tablesIn(TextEncoding encoding, std::string_view text) {
    TableSet t;
    LoaderState state;
    parseTableFile(text, t, TableSlot::Active, state, encoding);
    return t;
}

// Every character has to have a Shift-JIS form: value() throws on an empty result, which ends the
// test at a mistake in its own data.
std::string shiftJis(std::string_view utf8) {
    return encodeUtf8Text(TextEncoding::shiftJis, utf8).value();
}

// UTF-16 in little-endian order, worked out here from the code points.
std::string utf16LittleEndian(std::string_view utf8) {
    std::string out;
    auto unit = [&out](std::uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    for (std::size_t i = 0; i < utf8.size();) {
        const Utf8Character c = decodeUtf8(utf8, i);
        i += c.length;
        // A code point from 10000 on becomes two units. For 1F600, subtracting 10000 leaves F600;
        // its upper bits give D83D and its lower ten bits DE00, stored as 3D D8 00 DE.
        if (c.value >= 0x10000) {
            unit(0xD800 + ((c.value - 0x10000) >> 10));
            unit(0xDC00 + ((c.value - 0x10000) & 0x3FF));
        } else {
            unit(c.value);
        }
    }
    return out;
}

// Two digits for a byte, in the case in which the fixture's table writes its keys: 0A or 0a.
std::string hexKey(int b, bool lowerCase) {
    std::string key = byteHex(static_cast<std::uint8_t>(b));
    if (lowerCase)
        for (char& c : key)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

// A translator's table, written here in UTF-8 and stored in its own form,
// with two lines of game text that classic insertion gives back byte for
// byte: one-byte entries, a line break, an unmapped byte, the end code.
struct TableFixture {
    enum class Form { utf8, utf8WithMark, utf16, shiftJis };

    const char* name;
    Form form;
    const char* lineEnd;
    bool finalLineEnd;
    bool lowerCaseKeys;
    // The characters have to differ from one another, as bytesOfLine looks up a byte by its
    // character and takes the first match.
    std::vector<std::pair<int, std::string>> letters; // one-byte entries
    Lines otherLines;                                 // codes, pairs, marks
    // These repeat what otherLines declares and have to agree with it. The unmapped byte must have
    // no entry in letters, and no part in the other lines, so that it comes out as a raw-byte
    // mark.
    int lineBreak, endCode, unmapped;
    std::string line1, line2;          // the game text
    std::string extraction, insertion; // names of the list entries
    std::string bookmark;              // the table file's bookmark
    std::string typed;                 // a new bookmark as typed
    std::string stored;                // what the table keeps of it

    // The file's text in UTF-8: entries, then the lists of the ROM below.
    std::string text() const {
        Lines lines;
        for (const auto& [b, letter] : letters)
            lines.push_back(hexKey(b, lowerCaseKeys) + "=" + letter);
        lines.insert(lines.end(), otherLines.begin(), otherLines.end());
        lines.push_back("(10h)" + bookmark);
        // The game text is placed at offset 10h, so its first position is 17 counted from 1 and
        // its last is 16 plus its length. The Italian text has 21 bytes, which gives the range 17
        // to 37.
        lines.push_back("[17-" + std::to_string(16 + gameText().size()) + "]" + extraction);
        lines.push_back("{100h-script.txt}" + insertion);
        std::string out;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            out += lines[i];
            // A table without a final line end is the harder case for a new bookmark, which is
            // appended directly behind the last character.
            if (i + 1 < lines.size() || finalLineEnd) out += lineEnd;
        }
        return out;
    }

    // Text of the table's encoding, from UTF-8.
    std::string encoded(std::string_view utf8) const {
        // A UTF-16 table is held as UTF-8 once loaded, so only Shift-JIS needs a conversion here.
        // What the file itself holds is given by inFile.
        return form == Form::shiftJis ? shiftJis(utf8) : std::string(utf8);
    }

    // Text as the file holds it, from UTF-8.
    std::string inFile(std::string_view utf8) const {
        // Adds no byte-order mark in any form, because it is used for text appended to the file as
        // well, where a second mark would be wrong.
        switch (form) {
        case Form::utf8:
            return std::string(utf8);
        case Form::utf8WithMark:
            return std::string(utf8);
        case Form::utf16:
            return utf16LittleEndian(utf8);
        case Form::shiftJis:
            return shiftJis(utf8);
        }
        return {};
    }

    std::string fileBytes() const {
        // The mark stands once at the very start: EF BB BF for UTF-8 and FF FE for UTF-16 in
        // little-endian order.
        if (form == Form::utf8WithMark) return "\xEF\xBB\xBF" + text();
        if (form == Form::utf16) return "\xFF\xFE" + inFile(text());
        return inFile(text());
    }

    TextEncoding encoding() const {
        return form == Form::shiftJis ? TextEncoding::shiftJis : TextEncoding::utf8;
    }

    // Looks up each character of the line among the one-byte entries. One that is missing is a
    // mistake in the fixture: it is reported, and a 0 takes its place so that the length still
    // fits.
    Bytes bytesOfLine(std::string_view utf8) const {
        Bytes out;
        for (std::size_t i = 0; i < utf8.size();) {
            const std::size_t length = decodeUtf8(utf8, i).length;
            const std::string_view c = utf8.substr(i, length);
            i += length;
            const auto it = std::find_if(letters.begin(), letters.end(),
                                         [&](const auto& entry) { return entry.second == c; });
            if (it == letters.end()) ADD_FAILURE() << "no entry for " << c;
            out.push_back(static_cast<std::uint8_t>(it == letters.end() ? 0 : it->first));
        }
        return out;
    }

    Bytes gameText() const {
        // The first line, the line-break byte, the second line, the unmapped byte and the end
        // code, in this order; script() builds its text in the same order.
        Bytes out = bytesOfLine(line1);
        out.push_back(static_cast<std::uint8_t>(lineBreak));
        const Bytes second = bytesOfLine(line2);
        out.insert(out.end(), second.begin(), second.end());
        out.push_back(static_cast<std::uint8_t>(unmapped));
        out.push_back(static_cast<std::uint8_t>(endCode));
        return out;
    }

    // The script of the game text, in the table's encoding.
    std::string script() const {
        // The unmapped byte is written with capital digits, as extraction does even for a table
        // with keys in lower case: <$F0> for the Italian table.
        return encoded(line1 + "\r\n" + line2 + "<$" +
                       byteHex(static_cast<std::uint8_t>(unmapped)) + "><END>\r\n");
    }
};

// Gives consecutive bytes to the characters of a text, one code point each: with 41 first, ABC
// gets 41, 42 and 43. The values are not checked against the 256 a byte can hold.
std::vector<std::pair<int, std::string>> lettersFrom(int first, std::string_view utf8) {
    std::vector<std::pair<int, std::string>> out;
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t length = decodeUtf8(utf8, i).length;
        out.emplace_back(first++, std::string(utf8.substr(i, length)));
        i += length;
    }
    return out;
}

// The parts go into an initializer list, so they all have to be of the same type, the one
// lettersFrom returns.
template <class... Parts> auto joined(Parts... parts) {
    std::vector<std::pair<int, std::string>> out;
    for (const auto& part : {parts...})
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The seven accented letters get the bytes 80 to 86, which the code points themselves do not have.
// The two pair lines hold longer texts made of the same letters; insertion without pair mode still
// writes these letters one by one.
TableFixture italianFixture() {
    return {"Italian, UTF-8 with LF ends and no final line end",
            TableFixture::Form::utf8,
            "\n",
            false,
            false,
            joined(lettersFrom(0x20, " !"), lettersFrom(0x41, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"),
                   lettersFrom(0x61, "abcdefghijklmnopqrstuvwxyz"), lettersFrom(0x80, "àèéìòùÈ")),
            {"8A8B=ché", "8C8D=però", "*0A", "/00"},
            0x0A,
            0x00,
            0xF0,
            "Città! Perché",
            "Più È",
            "Città",
            "Perché no",
            "Già visto",
            "Lì è così",
            "Lì è così"};
}

// The capitals fill C0 to DF and the small letters E0 to FF, 32 each. The line-break line has its
// key in lower case as well.
TableFixture cyrillicFixture() {
    return {"Cyrillic, UTF-8 with lower-case hex keys",
            TableFixture::Form::utf8,
            "\r\n",
            true,
            true,
            joined(lettersFrom(0x20, " !"), lettersFrom(0x2C, ","),
                   lettersFrom(0xC0, "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"),
                   lettersFrom(0xE0, "абвгдежзийклмнопрстуфхцчшщъыьэюя")),
            {"*0a", "/00"},
            0x0A,
            0x00,
            0x05,
            "Привет, мир!",
            "Да",
            "Начало",
            "Диалог",
            "Город",
            "Конец игры",
            "Конец игры"};
}

const std::string_view kana =
    "あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめも"
    "やゆよらりるれろわをんがぎぐげござじずぜぞだぢづでどばびぶべぼ";

// Here FF ends a string and FE breaks a line, so the zeros of the session's ROM are not end codes.
// The voiced kana have entries of their own, so the game text needs no mark bytes although the
// table declares both.
TableFixture kanaFixture(TableFixture::Form form, const char* name) {
    TableFixture f{name,
                   form,
                   "\r\n",
                   true,
                   false,
                   joined(lettersFrom(0x10, kana), lettersFrom(0x08, "！ー")),
                   {"DE=゛", "DF=゜", "8140=日", "8141=本", "8142=語", "8143=漢字", "!DE", "@DF",
                    "*FE", "/FF"},
                   0xFE,
                   0xFF,
                   0x05,
                   "ありがとう！",
                   "こんにちは",
                   "はじめ",
                   "せりふ",
                   "ばしょ",
                   "つぎ へ",
                   "つぎ へ"};
    if (form == TableFixture::Form::shiftJis) {
        // A character with no Shift-JIS form is left out of the bookmark.
        f.typed = "つぎąへ";
        f.stored = "つぎへ";
    }
    return f;
}

// Six tables. The kana one comes in three forms with the same letters, so a difference between
// them points at the encoding and not at the data.
std::vector<TableFixture> tableFixtures() {
    TableFixture marked = italianFixture();
    marked.name = "Italian, UTF-8 with a byte-order mark";
    marked.form = TableFixture::Form::utf8WithMark;
    return {italianFixture(),
            marked,
            cyrillicFixture(),
            kanaFixture(TableFixture::Form::utf8, "kana, UTF-8"),
            kanaFixture(TableFixture::Form::shiftJis, "kana, Shift-JIS"),
            kanaFixture(TableFixture::Form::utf16, "kana, UTF-16 with a byte-order mark")};
}

} // namespace

// The extracted script of each table inserts back to the very bytes it
// came from; every character is one byte of the block, so the block never
// grows past the text it replaces.
TEST(ScriptsInEncodings, ExtractedScriptsInsertBackToTheSameBytes) {
    for (const TableFixture& f : tableFixtures()) {
        SCOPED_TRACE(f.name);
        // Parses the text directly in the encoding it is in memory. How the encoding of a file is
        // found is left to a later test that goes through loadTables.
        const TableSet t = tablesIn(f.encoding(), f.encoded(f.text()));
        const Bytes rom = f.gameText();
        const std::string script = extract(t, rom, 1, static_cast<FilePosition>(rom.size()));
        // The game text ends with its end code, so the end mark stands for a real byte and the
        // block comes back with the same length as the range.
        EXPECT_EQ(script, f.script());
        EXPECT_EQ(encode(t, script), rom);
        EXPECT_EQ(encode(t, script, 1), rom);
    }
}

TEST(ScriptsInEncodings, ExtractionWritesTextsAsTheirBytes) {
    const TableFixture italian = italianFixture();
    const TableSet it = tablesIn(TextEncoding::utf8, italian.text());
    const TableFixture kanaUtf8 = kanaFixture(TableFixture::Form::utf8, "");
    const TableSet ku = tablesIn(TextEncoding::utf8, kanaUtf8.text());
    const TableFixture kanaSjis = kanaFixture(TableFixture::Form::shiftJis, "");
    const TableSet ks = tablesIn(TextEncoding::shiftJis, kanaSjis.encoded(kanaSjis.text()));
    struct Case {
        const char* name;
        // A reference, so the three table sets above have to outlive the cases.
        const TableSet& table;
        Bytes rom;
        std::string script;
    };
    const Case cases[] = {
        {"two-byte entries in UTF-8",
         it,
         {0x50, 0x8A, 0x8B, 0x8C, 0x8D, 0x00},
         "Pchéperò<END>\r\n"},
        {"a kanji pair and a one-byte kana",
         ku,
         {0x81, 0x40, 0x81, 0x43, 0x10, 0xFF},
         "日漢字あ<END>\r\n"},
        {"the same in Shift-JIS",
         ks,
         {0x81, 0x40, 0x81, 0x43, 0x10, 0xFF},
         shiftJis("日漢字あ<END>\r\n")},
        // The voiced mark raises the second byte of the text after it, as
        // in classic tables: in Shift-JIS か (82 A9) becomes が (82 AA); in
        // UTF-8 か (E3 81 8B) becomes E3 82 8B, which is る.
        {"a voiced mark in Shift-JIS", ks, {0xDE, 0x15, 0xFF}, "\x82\xAA<END>\r\n"},
        {"a voiced mark in UTF-8", ku, {0xDE, 0x15, 0xFF}, "\xE3\x82\x8B<END>\r\n"},
        {"a semi-voiced mark in UTF-8", ku, {0xDF, 0x15, 0xFF}, "\xE3\x83\x8B<END>\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extract(c.table, c.rom, 1, static_cast<FilePosition>(c.rom.size())), c.script);
    }
}

TEST(ScriptsInEncodings, InsertionReadsEncodedCharacters) {
    // 80 and 82 share one text, for the rule of the lowest byte. 83 has an e followed by a
    // combining accent, which looks like one letter but is two characters. 87 and 88 hold two
    // characters each, which pair mode can find.
    const std::string utf8Table =
        tableText({"41=A", "80=à", "81=è", "82=à", "83=e\xCC\x80", "84=𠮷", "85=！", "86=\xC3",
                   "87=àè", "88=ab", "61=a", "62=b", "*0A", "/00"});
    const TableSet u = tablesIn(TextEncoding::utf8, utf8Table);
    const TableSet s = tablesIn(TextEncoding::shiftJis,
                                shiftJis(tableText({"41=A", "10=あ", "11=漢", "12=あ漢", "13=<"})));
    struct Case {
        const char* name;
        const TableSet& table;
        std::string script;
        Bytes block;
    };
    // With pair mode on, two characters are looked up together first: the two accented letters
    // give 87 although they take four bytes. Where no entry holds both, the first is looked up
    // alone, so twice the same letter gives 80 80.
    const Case cases[] = {
        {"a two-byte character", u, "Aà", {0x41, 0x80}},
        {"the lowest of equal texts", u, "à", {0x80}},
        {"a character of four bytes", u, "𠮷A", {0x84, 0x41}},
        {"a full-width character", u, "！", {0x85}},
        {"a character without an entry gives 20", u, "éA", {0x20, 0x41}},
        {"a text of two characters is no character", u, "e\xCC\x80", {0x20, 0x20}},
        {"a byte that starts no sequence is a character of its own",
         u,
         "\xC3"
         "A",
         {0x86, 0x41}},
        {"a sequence cut off by the end of the file", u, "A\xC3", {0x41, 0x86}},
        {"a byte that no sequence takes after a lead byte",
         u,
         "\xE3\x81"
         "A",
         {0x20, 0x20, 0x41}},
        {"an overlong form is bytes of their own", u, "\xC0\x80", {0x20, 0x20}},
        {"line ends and marks between characters",
         u,
         "à\r\nè<$05><END>\r\nà",
         {0x80, 0x0A, 0x81, 0x05, 0x00, 0x80}},
        {"pair mode takes two characters", u, "<DON>\r\nàèab", {0x87, 0x88}},
        {"pair mode falls back on single characters", u, "<DON>\r\nàà", {0x80, 0x80}},
        {"pair mode off reads one character at a time", u, "àè", {0x80, 0x81}},
        {"Shift-JIS: a lead byte takes the byte after it",
         s,
         shiftJis("あ漢A"),
         {0x10, 0x11, 0x41}},
        {"Shift-JIS: pair mode", s, "<DON>\r\n" + shiftJis("あ漢あ"), {0x12, 0x10}},
        // 81 3C is one character, not a lead byte and a mark.
        {"Shift-JIS: a lead byte before <", s, "\x81<$41>", {0x20, 0x20, 0x20, 0x20, 0x20}},
        {"Shift-JIS: a lead byte at the end of the file", s, "A\x81", {0x41, 0x20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode(c.table, c.script), c.block);
        // Block size 1 puts an edge inside every character of more than one byte, so the reader
        // has to complete it from the next block.
        EXPECT_EQ(encode(c.table, c.script, 1), c.block);
    }
}

// Random scripts of bytes that form valid, cut-off and invalid sequences:
// insertion splits them into the same characters as characterLength, and
// each character gives the byte of the entry that holds exactly it.
TEST(ScriptsInEncodings, InsertionSplitsCharactersAsTheEncodingDoes) {
    struct Case {
        TextEncoding encoding;
        std::vector<std::uint8_t> alphabet;
    };
    // Lead bytes, bytes that may follow them, and bytes that fit nowhere. There is no < and no
    // line end among them, so no part of a script can be read as a mark.
    const Case cases[] = {
        {TextEncoding::utf8,
         {'A', 'b', ' ', '>', 0xC3, 0xA0, 0xA8, 0xE3, 0x81, 0x82, 0xF0, 0x9F, 0x98, 0x80, 0xED,
          0xC0, 0xFF, 0xF4, 0x90}},
        {TextEncoding::shiftJis,
         {'A', 'b', ' ', '>', 0x81, 0x40, 0x82, 0xA0, 0xE0, 0xFC, 0xFD, 0xA5, 0x9F, 0x80}},
    };
    std::mt19937 random(5);
    for (const auto& c : cases) {
        SCOPED_TRACE(encodingName(c.encoding));
        for (int round = 0; round < 300; ++round) {
            std::string script;
            const int length = static_cast<int>(random() % 40);
            for (int i = 0; i < length; ++i)
                script += static_cast<char>(c.alphabet[random() % c.alphabet.size()]);
            std::vector<std::string> characters;
            for (std::size_t i = 0; i < script.size();) {
                // The characters are cut with the function of the encoding itself, from the place
                // where the last one ended. Insertion has to come to the same cuts.
                const std::size_t n =
                    characterLength(c.encoding, std::string_view(script).substr(i));
                characters.push_back(script.substr(i, n));
                i += n;
            }
            // Every other distinct character gets an entry, from byte 01 on.
            std::vector<std::string> mapped;
            for (const auto& ch : characters)
                if (std::find(mapped.begin(), mapped.end(), ch) == mapped.end())
                    mapped.push_back(ch);
            std::string table;
            // Steps by two, so the first, third and fifth distinct characters get the bytes 01, 03
            // and 05, and those between stay without an entry.
            for (std::size_t i = 0; i < mapped.size(); i += 2)
                table += byteHex(static_cast<std::uint8_t>(i + 1)) + "=" + mapped[i] + "\r\n";
            Bytes expected;
            for (const auto& ch : characters) {
                const auto at = static_cast<std::size_t>(
                    std::find(mapped.begin(), mapped.end(), ch) - mapped.begin());
                // For a script AbA the list is A, b: A has place 0 and gives 01, b has place 1 and
                // gives 20, so the block is 01 20 01. The bytes given out are odd, so none of them
                // can be confused with 20.
                expected.push_back(at % 2 == 0 ? static_cast<std::uint8_t>(at + 1) : 0x20);
            }
            SCOPED_TRACE(script);
            const TableSet t = tablesIn(c.encoding, table);
            EXPECT_EQ(encode(t, script), expected);
            EXPECT_EQ(encode(t, script, 1), expected);
        }
    }
}

// ---- whole D, I and J sessions with each table -----------------------------

namespace {

// The characters of UTF-8 text as a terminal delivers them.
std::vector<InputEvent> typedCharacters(std::string_view utf8) {
    std::vector<InputEvent> events;
    for (std::size_t i = 0; i < utf8.size();) {
        const Utf8Character c = decodeUtf8(utf8, i);
        i += c.length;
        // One character may become more than one key event, so the number of events is not the
        // number of characters. Tests that need an index take it from the size of the list.
        for (KeyEvent& k : keyForCharacter(c.value))
            events.emplace_back(std::move(k));
    }
    return events;
}

// What a session left behind.
struct FixtureOutcome {
    std::vector<Screen> before; // the screen when each event was asked for
    // Stays -1 when the events ran out before the editor ended; Q sets it to 0.
    int status = -1;
    std::string script, table;
    Bytes rom;
};

// Plays events for an editor the test builds itself, keeping the screen
// shown when each event was asked for.
class RecordingBackend : public Backend {
  public:
    explicit RecordingBackend(std::vector<InputEvent> events) : events_(std::move(events)) {}
    // Keeps just the latest screen. It is copied into the list when the next event is asked for,
    // so screens that were replaced before that are not recorded.
    void present(const Screen& s) override { last_ = s; }
    std::optional<InputEvent> nextEvent(std::chrono::milliseconds) override {
        // The screen is stored before the event is handed out, so entry n is what was shown while
        // event n was awaited. When the events are used up one more screen is stored, and the
        // exception then ends the loop of the editor.
        before.push_back(last_);
        if (next_ >= events_.size()) throw InputExhausted{};
        return events_[next_++];
    }
    bool mouseReset() override { return false; }
    void mouseShow(bool) override {}

    std::vector<Screen> before;

  private:
    std::vector<InputEvent> events_;
    std::size_t next_ = 0;
    Screen last_;
};

// A table file that only a chosen encoding reads right (Shift-JIS): the
// editor is built on the tables loaded with that encoding, on the ROM file
// itself, and runs until Q.
FixtureOutcome runWithChosenEncoding(const TableFixture& f, const Bytes& rom,
                                     std::vector<InputEvent> events) {
    TempDir dir;
    writeFile(dir.file("game.gb"), rom);
    writeFile(dir.file("game.tbl"), f.fileBytes());
    RecordingBackend backend(std::move(events));
    Console console(backend);
    Editor e(console);
    e.state.romFileName = "game.gb";
    e.state.primaryTableName = "game.tbl";
    e.state.noBackup = true;
    std::ostringstream out;
    TableOptions options;
    options.encoding = f.encoding();
    loadTables(e.tables, "game.tbl", "", out, options);
    e.romFile = RomFile::open("game.gb");
    FixtureOutcome outcome;
    try {
        showPage(e, editorEntry(e));
        mainLoop(e);
        outcome.status = 0;
    } catch (const InputExhausted&) {
    }
    outcome.before = backend.before;
    outcome.script = readFile(dir.file("script.txt"));
    outcome.table = readFile(dir.file("game.tbl"));
    outcome.rom = readBytes(dir.file("game.gb"));
    return outcome;
}

FixtureOutcome runFromTheCommandLine(const TableFixture& f, const Bytes& rom,
                                     const std::vector<InputEvent>& events) {
    // The same outcome for a table that the program recognises by itself, through a complete
    // session and without options.
    Session s;
    s.rom(rom).table(f.fileBytes()).events(events).run();
    FixtureOutcome outcome;
    // The session asked for every event when Q, the last, ended it.
    for (std::size_t i = 0; i < events.size(); ++i)
        outcome.before.push_back(s.before(i));
    outcome.status = s.result().status;
    outcome.script = s.text("script.txt");
    outcome.table = s.text("game.tbl");
    outcome.rom = s.bytes("game.gb");
    return outcome;
}

// The menu item on `row` as the screen shows it, without the blanks after it.
std::string menuItemShown(const Screen& s, int row) {
    // The menu's column counts from 1. The cells before it are blanks of one byte, so the column
    // can be used as a byte offset even when the item itself is in UTF-8. For an empty row nothing
    // is found, npos + 1 is 0, and the result is an empty text.
    std::string text = rowText(s, row).substr(menuColumn - 1);
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

} // namespace

// The readers of the bytes held in memory give what the step-by-step
// reading gives, for random tables in each encoding and hand-edited
// scripts: line ends of every system, marks whole and cut off, pair mode,
// characters without an entry, broken UTF-8, runs long and short, and
// block and range edges anywhere.
TEST(Insertion, HeldReadersGiveWhatTheStepByStepReadingGives) {
    // Characters of one to four bytes, and three texts of two characters, which matter once a DON
    // mark has switched pair mode on. The < and $ are here as well, so that marks arise from plain
    // runs.
    const std::vector<std::string> characters = {
        "A", "b", "z", " ", ".", "0",  "7",  "<",  ">",  "$",  "E", "L",  "D",    "è",
        "à", "É", "ж", "Я", "щ", "か", "ア", "ン", "漢", "ー", "😀", "ab", "かな", "Жи"};
    // Includes marks with digits missing or wrong, and the line ends that may follow a mark. The
    // last pieces are sequences UTF-8 does not accept, some of which are valid characters in
    // Shift-JIS.
    const std::vector<std::string> scriptPieces = {
        "\r\n",      "\n",           "\r",        "\n\r",         "<$4A>",    "<$F>",
        "<$zz>",     "<$4",          "<END>",     "<END>\r\n",    "<END>\n",  "<END>\r",
        "<L00001F>", "<L0000",       "<DON>\r\n", "<DOF>\r\n",    "<DON>",    "<X",
        "<",         "<<$20>",       ">",         "\x80",         "\xC3",     "\xC0\x80",
        "\xE3\x81",  "\xED\xA0\x80", "\xF5",      "\xF0\x9F\x98", "\x82\xA0", "\x81",
        "\xFF"};
    const TextEncoding encodings[] = {TextEncoding::cp437, TextEncoding::utf8,
                                      TextEncoding::shiftJis};
    std::mt19937 random(23);
    for (const TextEncoding encoding : encodings) {
        SCOPED_TRACE(encodingName(encoding));
        // The characters the encoding can spell, in its own bytes.
        std::vector<std::string> spelled;
        for (const std::string& c : characters) {
            if (encoding == TextEncoding::utf8) {
                spelled.push_back(c);
            } else if (const auto bytes = encodeUtf8Text(encoding, c)) {
                spelled.push_back(*bytes);
            }
        }
        // In code page 437 each high byte is a character by itself. The step of 7 takes 19 of
        // them, from 80 to FE.
        if (encoding == TextEncoding::cp437)
            for (int b = 0x80; b < 0x100; b += 7)
                spelled.push_back(std::string(1, static_cast<char>(b)));
        for (int round = 0; round < 60; ++round) {
            std::string table;
            // One table in four has no line-break line and one in three no end line, so the
            // fallbacks for both are compared as well.
            if (random() % 4 != 0)
                table += "*" + byteHex(static_cast<std::uint8_t>(random())) + "\r\n";
            if (random() % 3 != 0)
                table += "/" + byteHex(static_cast<std::uint8_t>(random())) + "\r\n";
            // About two bytes in three get an entry. There are far fewer texts than entries, so
            // many bytes share one, and both readers have to choose the same.
            for (int b = 0; b < 256; ++b)
                if (random() % 3 != 0)
                    table += byteHex(static_cast<std::uint8_t>(b)) + "=" +
                             spelled[random() % spelled.size()] + "\r\n";
            const TableSet t = tablesIn(encoding, table);

            std::string script;
            while (script.size() < 9000) {
                const auto kind = random() % 10;
                // Of ten draws four give a run of characters, five a piece from the list and one a
                // single byte of any value.
                if (kind < 4) {
                    // A run of characters, now and then longer than a chunk.
                    const std::size_t length = random() % 50 == 0 ? 5000 : random() % 70;
                    for (std::size_t i = 0; i < length; ++i)
                        script += spelled[random() % spelled.size()];
                } else if (kind < 9) {
                    script += scriptPieces[random() % scriptPieces.size()];
                } else {
                    script += static_cast<char>(random());
                }
            }
            const Bytes bytes = bytesOf(script);
            const auto length = static_cast<FilePosition>(bytes.size());
            for (int range = 0; range < 4; ++range) {
                // The first range is the whole script with the normal block size. The others cut
                // off up to 199 bytes at either end, often inside a mark or a character. The
                // script has at least 9000 bytes, so the start stays before the end.
                const FilePosition start =
                    range == 0 ? 1 : 1 + static_cast<FilePosition>(random() % 200);
                const FilePosition end =
                    range == 0 ? length : length - static_cast<FilePosition>(random() % 200);
                const std::size_t blockSize =
                    range == 0 ? scriptBlockSize : std::size_t{100} + random() % 5000;
                SCOPED_TRACE(testing::Message() << "round " << round << ", bytes " << start << "-"
                                                << end << ", block " << blockSize);
                // The slow reading serves as the reference. It takes no block size, so one
                // expected result holds for whatever size is drawn.
                const EncodedScript expected =
                    encodeScriptStepByStep(t, memorySource(bytes), start, end);
                const EncodedScript held =
                    encodeScriptWithReport(t, memorySource(bytes), start, end, blockSize);
                // Stops at the first block that differs, since the counts below would then differ
                // as a consequence. The report has to agree too: the end marks, the characters
                // without a code, and where the first of these stands.
                ASSERT_EQ(held.bytes, expected.bytes);
                EXPECT_EQ(held.endMarks, expected.endMarks);
                EXPECT_EQ(held.withoutCode, expected.withoutCode);
                EXPECT_EQ(held.firstWithoutCode, expected.firstWithoutCode);
                EXPECT_EQ(held.firstLine, expected.firstLine);
            }
        }
    }
}

TEST(ScriptsInEncodings, TheFixturesAreReadInTheirEncodings) {
    for (const TableFixture& f : tableFixtures()) {
        SCOPED_TRACE(f.name);
        TempDir dir;
        writeFile(dir.file("t.tbl"), f.fileBytes());
        TableSet t;
        std::ostringstream out;
        TableOptions options;
        // Only Shift-JIS has to be named. The other forms go in without an option, and the checks
        // below show that the loader finds them by itself, UTF-16 coming out as UTF-8.
        if (f.form == TableFixture::Form::shiftJis) options.encoding = TextEncoding::shiftJis;
        loadTables(t, dir.file("t.tbl"), "", out, options);
        EXPECT_EQ(t.active.encoding, f.encoding());
        for (const auto& [b, letter] : f.letters)
            EXPECT_EQ(t.active.byteText[b], f.encoded(letter)) << b;
        // The size is asserted before the first entry is used; a list left empty by a wrong
        // decoding would otherwise be read out of its bounds.
        ASSERT_EQ(t.extractions.size(), 1u);
        EXPECT_EQ(t.extractions[0].name, f.encoded(f.extraction));
        EXPECT_EQ(t.extractions[0].encoding, f.encoding());
        ASSERT_EQ(t.insertions.size(), 1u);
        EXPECT_EQ(t.insertions[0].encoding, f.encoding());
        ASSERT_EQ(t.positions.size(), 1u);
        EXPECT_EQ(t.positions[0].encoding, f.encoding());
        EXPECT_EQ(t.positions[0].description, f.encoded(f.bookmark));
    }
}

// D writes the listed range's script in the table's encoding; I inserts it
// at the listed offset, giving the very bytes it came from; J stores a
// bookmark typed in the table's letters, in the file's own form (UTF-16
// stays UTF-16), and lists it at once; the menus show the lists' names in
// their letters.
TEST(ScriptsInEncodings, ExtractInsertAndBookmarkInTheTablesEncoding) {
    for (const TableFixture& f : tableFixtures()) {
        SCOPED_TRACE(f.name);
        const Bytes text = f.gameText();
        // The game text stands at 10h, where the extraction entry points, and has to appear again
        // at 100h, where the insertion entry points. The rest is zeros.
        Bytes rom(0x200, 0x00);
        std::copy(text.begin(), text.end(), rom.begin() + 0x10);

        std::vector<InputEvent> events;
        auto add = [&events](std::initializer_list<std::string_view> ks) {
            for (auto k : ks)
                events.push_back(keyEvent(std::string(k)));
        };
        add({"d"});
        // The index of the next event to be added, so the screen recorded for it is the menu that
        // d has just opened.
        const std::size_t extractionMenu = events.size();
        // The name typed here is the one the table's insertion entry refers to, so the i that
        // follows inserts the script just extracted.
        add({down, enter, "s", "c", "r", "i", "p", "t", ".", "t", "x", "t", enter, "i"});
        const std::size_t insertionMenu = events.size();
        add({down, enter});
        // Where the zeros at the offset are end codes the block is longer
        // than its string's space there, and the insertion asks first.
        const TableSet loaded = tablesIn(f.encoding(), f.encoded(f.text()));
        // Of these tables, the Italian and the Cyrillic ones end a string with 00 and get the
        // extra key. For the kana tables the question does not come, and an s would reach the page
        // as a command.
        if (loaded.active.firstEnd && loaded.active.firstEnd->code == 0x00) add({"s"});
        // Up from the first item wraps to the last, the one that adds a bookmark, so the number of
        // entries in the list does not matter.
        add({"j", up, enter});
        const auto typed = typedCharacters(f.typed);
        events.insert(events.end(), typed.begin(), typed.end());
        add({enter, "j"});
        const std::size_t positionMenu = events.size();
        add({esc, "q"});

        const FixtureOutcome run = f.form == TableFixture::Form::shiftJis
                                       ? runWithChosenEncoding(f, rom, events)
                                       : runFromTheCommandLine(f, rom, events);
        ASSERT_EQ(run.status, 0);
        // Checked before the screens are used: the last index needed below has to exist.
        ASSERT_GT(run.before.size(), positionMenu);

        EXPECT_EQ(run.script, f.script());
        Bytes expected = rom;
        // Only the bytes from 100h on change; the source at 10h and the zeros around both places
        // have to be as they were.
        std::copy(text.begin(), text.end(), expected.begin() + 0x100);
        EXPECT_EQ(run.rom, expected);
        // The file must be its old bytes with the new line appended, in the file's own form and
        // without a second byte-order mark. The offset is 0h because the cursor stands at the
        // start of the page after the list commands.
        EXPECT_EQ(run.table, f.fileBytes() + f.inFile("\r\n(0h)" + f.stored + "\r\n"));
        if (f.form == TableFixture::Form::utf16) {
            const auto decoded = decodeTableFile(run.table, std::nullopt);
            ASSERT_TRUE(decoded.has_value());
            EXPECT_TRUE(decoded->text.ends_with("\r\n(0h)" + f.stored + "\r\n"));
        }

        // Row 3 is the second item, the first entry of the list behind the manual one.
        EXPECT_EQ(menuItemShown(run.before[extractionMenu], 3), f.extraction);
        EXPECT_EQ(menuItemShown(run.before[insertionMenu], 3), f.insertion);
        const Screen& positions = run.before[positionMenu];
        EXPECT_EQ(menuItemShown(positions, 3), f.bookmark);
        EXPECT_EQ(menuItemShown(positions, 4), f.stored);
        EXPECT_EQ(menuItemShown(positions, 5), "Aggiungere Posizione");
    }
}

TEST(SelectionMenu, TableTextsAreShownDecodedAndCutByCells) {
    // A kana takes two cells and three bytes. From column 10 a row has 71 cells, so 35 kana fit in
    // 70 of them, and the 36th would need cells 71 and 72.
    std::string kanaRow;
    for (int i = 0; i < 36; ++i)
        kanaRow += "か";
    ScriptedBackend backend({keyEvent(std::string(keys::escape))});
    Console console(backend);
    Editor editor(console);
    const std::vector<MenuItem> items = {
        {"Voce"},
        {"Perch\x82", TextEncoding::cp437},
        {"Perché", TextEncoding::utf8},
        {shiftJis("ばしょ"), TextEncoding::shiftJis},
        {"\xFF"
         "x",
         TextEncoding::utf8},
        // 72 cells: the last kana would cross column 80 and is left out.
        {kanaRow, TextEncoding::utf8},
        // 71 cells: the row is full.
        {"A" + kanaRow.substr(0, 35 * 3), TextEncoding::utf8},
    };
    EXPECT_EQ(selectionMenu(editor, items), menuChoiceCancelled);
    const Screen& s = console.screen();
    EXPECT_EQ(menuItemShown(s, 3), "Perché");
    EXPECT_EQ(menuItemShown(s, 4), "Perché");
    EXPECT_EQ(menuItemShown(s, 5), "ばしょ");
    EXPECT_EQ(menuItemShown(s, 6), "\uFFFDx");
    // 35 kana and one blank: half a kana is not drawn, and column 80 stays empty. With the A in
    // front, in the next check, the same 35 fill the row exactly.
    EXPECT_EQ(rowText(s, 7), std::string(9, ' ') + kanaRow.substr(0, 35 * 3) + " ");
    EXPECT_EQ(rowText(s, 8), std::string(9, ' ') + "A" + kanaRow.substr(0, 35 * 3));
    EXPECT_EQ(rowText(s, 9), std::string(80, ' '));
    // The last cell holds an ordinary blank, so the cut has left no half of a wide character
    // behind.
    EXPECT_EQ(s.at(7, 80).width, 1);
}

// Messages name files as the terminal gave them, and list entries as the
// table shows them, in the table's encoding; classic tables show what they
// always did.
TEST(ScriptCommands, MessagesShowNamesInTheirOwnLetters) {
    // Two insertion entries: the first has an offset one past the last allowed, the second names a
    // folder. One Down or two choose between them.
    const std::string utf8Table = sessionTable({"{401-in.txt}Perché sì", "{10h-cartella_è}Voce"});
    struct Case {
        const char* name;
        std::string table;
        std::vector<InputEvent> events;
        std::string message; // from row 1 on
    };
    // The keys come first, then text as a terminal would deliver it. A \r at the end of the text
    // serves as Enter, so the name and its confirmation are one string.
    auto keysThen = [](std::initializer_list<std::string_view> ks, std::string_view utf8) {
        std::vector<InputEvent> events;
        for (auto k : ks)
            events.push_back(keyEvent(std::string(k)));
        const auto typed = typedCharacters(utf8);
        events.insert(events.end(), typed.begin(), typed.end());
        return events;
    };
    // In the first case the prompt and the name take 26 + 15 = 41 cells, so 39 blanks fill row 1
    // before the message on row 2. The last case writes its letters as the bytes 82 and 8D of code
    // page 437, and the message must show the same words as the UTF-8 one.
    const Case cases[] = {
        {"a typed script name", sessionTable(),
         keysThen({"d", enter, right, "d"}, "manca/città.txt\r"),
         "Nome del file di uscita?: manca/città.txt" + std::string(39, ' ') +
             "Impossibile usare il file \"manca/città.txt\": il file o la cartella non esiste."},
        {"a UTF-8 entry name", utf8Table, keysThen({"i", down, enter}, ""),
         "La voce \"Perché sì\" ha l'offset 191h, fuori dal file (0h-190h): non e' stato "
         "scritto niente."},
        {"a UTF-8 file name of an entry", utf8Table, keysThen({"i", down, down, enter}, ""),
         "Impossibile usare il file \"cartella_è\": e' una cartella."},
        {"a code page 437 entry name", sessionTable({"{401-in.txt}Perch\x82 s\x8D"}),
         keysThen({"i", down, enter}, ""),
         "La voce \"Perché sì\" ha l'offset 191h, fuori dal file (0h-190h): non e' stato "
         "scritto niente."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted s(sessionRom(), c.table);
        fs::create_directory(s.path("cartella_è"));
        s.events(c.events).keys({"x"}).run();
        bool shown = false;
        for (const Screen& screen : s.history())
            shown = shown || (rowText(screen, 1) + rowText(screen, 2)).starts_with(c.message);
        EXPECT_TRUE(shown);
    }
}

// Each list entry keeps the encoding of its file, and a bookmark goes into
// the primary file in that file's encoding, also while Tab has made the
// secondary table the active one.
TEST(PositionList, EntriesOfBothFilesShowInTheirEncodingsAndBookmarksGoToThePrimary) {
    // Has LF line ends and none after the last line. The bookmark nevertheless comes with CR LF on
    // both sides, as the expected file shows.
    const std::string primary = "41=A\n80=à\n(10h)Città";              // UTF-8
    const std::string secondary = "41=A\r\n82=\x82\r\n(20h)Perch\x82"; // code page 437
    for (const bool switched : {false, true}) {
        SCOPED_TRACE(switched ? "after Tab" : "primary active");
        Session s;
        s.rom(sessionRom()).table(primary).secondary(secondary);
        if (switched) s.key(k::tab);
        // The cursor has not been moved, so the new bookmark gets the offset at which the editor
        // starts, 97h.
        s.keys({"j", up, enter}).events(typedCharacters("Là")).keys({enter, "j"}).run();
        EXPECT_EQ(s.text("game.tbl"), primary + "\r\n(97h)Là\r\n");
        // The secondary file has to stay byte for byte as it was, even when its table is the
        // active one at the moment of typing.
        EXPECT_EQ(s.text("game2.tbl"), secondary);
        // The list has the primary file's bookmark first, then the secondary's, then the new one.
        EXPECT_EQ(menuItemShown(s.screen(), 3), "Città");
        EXPECT_EQ(menuItemShown(s.screen(), 4), "Perché");
        EXPECT_EQ(menuItemShown(s.screen(), 5), "Là");
    }
}
