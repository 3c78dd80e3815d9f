// encodings_test.cpp: tables whose texts are UTF-8, Shift-JIS or UTF-16, as
// translators write them today: what the page shows, what typing writes,
// what the search finds, and the word for a character the table lacks.
#include <gtest/gtest.h>

#include "console/keys.h"
#include "support/session.h"
#include "text/encoding.h"
#include "text/utf8.h"

using namespace quibex;
using namespace quibex::test;

namespace {

// Lines joined with LF, the last one without a line end.
std::string lfLines(std::initializer_list<std::string_view> lines) {
    std::string out;
    for (auto line : lines) {
        if (!out.empty()) out += '\n';
        out += line;
    }
    return out;
}

// The Latin letters at their ASCII codes, with LF ends.
std::string latinLines() {
    std::string out = "20= \n";
    const char* hex = "0123456789abcdef";
    for (auto [first, last] : {std::pair{'A', 'Z'}, std::pair{'a', 'z'}}) {
        for (int c = first; c <= last; ++c) {
            out += {hex[c >> 4], hex[c & 15], '=', static_cast<char>(c)};
            out += '\n';
        }
    }
    return out;
}

// An Italian fan translation's table: accented letters, a name and a word
// as two-byte entries.
std::string italianTable() {
    return latinLines() +
           lfLines({"80=\u00E0", "81=\u00E8", "82=\u00E9", "83=\u00EC", "84=\u00F2", "85=\u00F9",
                    "9040=Perch\u00E9", "9041=Citt\u00E0", "*fe", "/ff"});
}

// Cyrillic letters where code page 1251 has them, keys in lower case.
std::string cyrillicTable() {
    std::string out = "20= \n";
    const char* hex = "0123456789abcdef";
    for (int i = 0; i < 64; ++i) {
        const int b = 0xC0 + i;
        out += {hex[b >> 4], hex[b & 15], '='};
        out += utf8Encode(static_cast<char32_t>(0x0410 + i)); // А..я
        out += '\n';
    }
    return out + "*fe\n/ff";
}

// One-byte kana, two-byte kanji, a two-kana tile and two narrow letters.
std::string kanaTable() {
    return lfLines({"20= ", "41=x", "42=y", "a1=\u3042", "a2=\u3044", "a3=\u3046", "a4=\u304B",
                    "a5=\u304C", "b0=\u3042\u3044", "8140=\u6F22", "8141=\u5B57", "!de", "*fe",
                    "/ff"});
}

// `bytes` at offset 0 of a 1000-byte ROM of 00.
Bytes romWith(const Bytes& bytes) {
    Bytes rom(1000, 0);
    std::copy(bytes.begin(), bytes.end(), rom.begin());
    return rom;
}

// The text column of page row `row`: the cells from column 36 (the hex
// column before it is ASCII).
std::string textColumn(const Screen& s, int row) {
    return rowText(s, row).substr(35);
}

} // namespace

TEST(Encodings, PageRowsShowTheTablesLetters) {
    struct Case {
        const char* name;
        std::string table;
        Bytes rom;
        std::vector<std::string> args;
        std::string text; // how the text column begins
        std::string label;
    };
    const std::string sjisKana = *encodeUtf8Text(TextEncoding::shiftJis, kanaTable());
    std::string utf16 = "\xFF\xFE";
    for (char32_t c : decodeText(TextEncoding::utf8, italianTable())) {
        utf16 += static_cast<char>(c & 0xFF);
        utf16 += static_cast<char>(c >> 8);
    }
    const Case cases[] = {
        {"italian",
         italianTable(),
         romWith({0x63, 0x69, 0x74, 0x74, 0x80, 0x21, 0x90, 0x40}),
         {},
         "citt\u00E0#Perch\u00E9#",
         "(utf-8)"},
        {"cyrillic",
         cyrillicTable(),
         romWith({0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2}),
         {},
         "\u041F\u0440\u0438\u0432\u0435\u0442",
         "(utf-8)"},
        {"kana",
         kanaTable(),
         romWith({0xA1, 0xA2, 0xB0, 0x81, 0x40, 0x81, 0x41}),
         {},
         "\u3042\u3044\u3042\u3044\u6F22\u5B57",
         "(utf-8)"},
        {"shift-jis",
         sjisKana,
         romWith({0xA1, 0xA2, 0xB0, 0x81, 0x40}),
         {"--codifica=SJIS"},
         "\u3042\u3044\u3042\u3044\u6F22",
         "(shift-jis)"},
        {"utf-16", utf16, romWith({0x80, 0x90, 0x41}), {}, "\u00E0Citt\u00E0", "(utf-8)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        s.rom(c.rom).table(c.table).args(c.args).run();
        const std::string shown = textColumn(s.screen(), 1);
        EXPECT_TRUE(shown.starts_with(c.text)) << shown;
        EXPECT_EQ(rowText(s.screen(), 24).substr(0, 12 + c.label.size()), "Tabella # 1 " + c.label);
    }
}

TEST(Encodings, AWideCharacterThatWouldCrossColumn80IsLeftOut) {
    // Two narrow letters, then kana pairs: the kana that would take columns
    // 80 and 81 is left out and column 80 stays blank.
    Bytes row = {0x41, 0x42};
    for (int i = 0; i < 14; ++i)
        row.push_back(0xB0);
    Session s;
    s.rom(romWith(row)).table(kanaTable()).run();
    const Screen& screen = s.screen();
    EXPECT_EQ(screen.at(1, 36).glyph, U'x');
    EXPECT_EQ(screen.at(1, 37).glyph, U'y');
    EXPECT_EQ(screen.at(1, 38).glyph, U'\u3042');
    EXPECT_EQ(screen.at(1, 38).width, 2);
    EXPECT_EQ(screen.at(1, 78).glyph, U'\u3042'); // the 21st kana, in columns 78 and 79
    EXPECT_EQ(screen.at(1, 80).glyph, U' ');
    EXPECT_EQ(screen.at(1, 80).width, 1);
    EXPECT_EQ(screen.at(2, 1).glyph, U'[');
}

TEST(Encodings, TypingOverASelectionWritesTheTablesBytes) {
    struct Case {
        const char* name;
        std::string table;
        std::vector<std::string> args;
        std::string typed; // UTF-8, as the terminal sends it
        Bytes written;
    };
    const std::string sjisKana = *encodeUtf8Text(TextEncoding::shiftJis, kanaTable());
    const Case cases[] = {
        {"accents",
         italianTable(),
         {},
         "citt\u00E0 \u00E8",
         {0x63, 0x69, 0x74, 0x74, 0x80, 0x20, 0x81}},
        {"more accents", italianTable(), {}, "\u00E9\u00EC\u00F2\u00F9", {0x82, 0x83, 0x84, 0x85}},
        {"cyrillic", cyrillicTable(), {}, "\u041F\u0440\u0438", {0xCF, 0xF0, 0xE8}},
        {"a kanji and a kana", kanaTable(), {}, "\u6F22\u3046", {0x81, 0x40, 0xA3}},
        {"a kana tile", kanaTable(), {}, "\u3042\u3044", {0xB0}},
        {"shift-jis", sjisKana, {"--codifica=sjis"}, "\u5B57\u3046", {0x81, 0x41, 0xA3}},
        // A character whose only code is a pair or a long entry writes it
        // wherever it is typed, however many are typed.
        {"pair-coded kanji after a kana", kanaTable(), {}, "\u3046\u6F22\u5B57",
         {0xA3, 0x81, 0x40, 0x81, 0x41}},
        {"shift-jis pairs, one after another", sjisKana, {"--codifica=sjis"},
         "\u5B57\u6F22\u5B57", {0x81, 0x41, 0x81, 0x40, 0x81, 0x41}},
        {"a long entry of a modern table", kanaTable() + "\na0a1a2=\u7ADC", {}, "x\u7ADCy",
         {0x41, 0xA0, 0xA1, 0xA2, 0x42}},
        {"a pair with no room in the last slot writes nothing", kanaTable(), {},
         "xxxxxxx\u6F22", {0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        // A selection of 8 bytes from offset 0.
        s.rom(romWith({})).table(c.table).args(c.args).keys(toTopLeft());
        s.key(" ").keys(repeat(k::right, 7)).key(" ").typedUtf8(c.typed).keys({k::esc, "q"}).run();
        Bytes want = c.written;
        want.resize(1000, 0);
        EXPECT_EQ(s.bytes("game.gb"), want);
    }
}

TEST(Encodings, TheSearchFindsTextTypedInTheScriptsLetters) {
    Bytes rom(2000, 0x20);
    const Bytes word = {0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2}; // Привет
    std::copy(word.begin(), word.end(), rom.begin() + 0x5A3);
    Session s;
    s.rom(rom).table(cyrillicTable()).quietPolls().key("s");
    s.typedUtf8("\u041F\u0440\u0438\u0432\u0435\u0442");
    s.keys({k::esc}).run();
    EXPECT_EQ(positionLine(s.screen()), "5A3 ( 1443 )");
}

TEST(Encodings, ACharacterWithoutACodeIsNamedThenTheNextKeyGoesOn) {
    // A classic table has no Cyrillic letter, the Italian table no kana.
    struct Case {
        const char* name;
        std::string table;
        std::string typed;
        std::string message;
    };
    const Case cases[] = {
        {"cp437", asciiTableText(), "\u041F",
         "Nessun codice per \u00AB\u041F\u00BB nella tabella."},
        {"utf-8", italianTable(), "\u3042", "Nessun codice per \u00AB\u3042\u00BB nella tabella."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        s.rom(romWith({})).table(c.table).keys(toTopLeft()).key(" ").keys(repeat(k::right, 3));
        s.key(" ").typedUtf8(c.typed).typedUtf8("ab").keys({k::esc, "q"}).run();
        const std::size_t afterCharacter = s.eventCount() - 4; // waiting for "a"
        const Screen& shown = s.before(afterCharacter);
        EXPECT_TRUE(rowText(shown, 23).starts_with(c.message)) << rowText(shown, 23);
        EXPECT_EQ(foregroundRow(shown, 23).substr(0, 5), "EEEEE");
        const Screen& next = s.before(afterCharacter + 1); // the "a" cleared it and was typed
        EXPECT_EQ(rowText(next, 23), std::string(80, ' '));
        Bytes want = {'a', 'b'};
        want.resize(1000, 0);
        EXPECT_EQ(s.bytes("game.gb"), want);
    }
}

TEST(Encodings, TheTableLineFollowsTab) {
    Session s;
    s.rom(romWith({})).table(italianTable()).secondary(asciiTableText()).key(k::tab).run();
    EXPECT_EQ(rowText(s.before(0), 24).substr(0, 20), "Tabella # 1 (utf-8) ");
    EXPECT_EQ(rowText(s.screen(), 24).substr(0, 20), "Tabella # 2         ");
}

TEST(Encodings, AnUnknownEncodingNameIsRefused) {
    Session s;
    s.args({"--codifica=latin1"}).run();
    EXPECT_EQ(s.result().status, 2);
    EXPECT_TRUE(s.result().err.starts_with("Codifica sconosciuta: latin1")) << s.result().err;
}
