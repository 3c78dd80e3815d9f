// text_encoding_test.cpp: how table files are read as text, where their
// characters begin and end, and the conversions to and from Unicode.
#include <gtest/gtest.h>

#include <iterator>
#include <random>

#include "tables/table_file_encoding.h"
#include "text/utf8.h"

using namespace quibex;
using namespace std::string_literals;

// Each row gives decodeTableFile some raw bytes and an optional encoding choice, then checks the
// encoding settled on, the file form and the text without its mark. The rows fix the precedence: a
// byte order mark decides the form, an explicit choice beats guessing from content, and otherwise
// high bytes that form valid UTF-8 mean UTF-8, with cp437 as the fallback.
TEST(TextEncoding, DetectionTakesTheFirstRuleThatApplies) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<TextEncoding> chosen;
        TextEncoding encoding;
        FileForm form;
        std::string text;
    };
    // The same bytes are also legal cp437, so this string serves both the detection row and the
    // row where the switch overrides it.
    const std::string italian = "41=\xC3\xA0\n42=\xC3\xA8"; // à, è; LF ends, no final line end
    // Literals are split after some escapes because a hex or octal escape would swallow the digits
    // that follow. The s suffix keeps embedded zero bytes, where a plain literal would end at the
    // first one. In the little-endian row the last unit is 'B' (0x42) then 0x30, so U+3042, which
    // comes back as the UTF-8 bytes E3 81 82.
    const Case cases[] = {
        {"plain ASCII is cp437", "41=A\r\n", {}, TextEncoding::cp437, FileForm::plain, "41=A\r\n"},
        {"valid UTF-8 with accents", italian, {}, TextEncoding::utf8, FileForm::plain, italian},
        {"cp437 accents are no UTF-8",
         "41=\x85\r\n",
         {},
         TextEncoding::cp437,
         FileForm::plain,
         "41=\x85\r\n"},
        {"UTF-8 mark is not part of the first line",
         "\xEF\xBB\xBF"
         "41=A",
         {},
         TextEncoding::utf8,
         FileForm::utf8WithMark,
         "41=A"},
        {"the switch wins over detection", italian, TextEncoding::cp437, TextEncoding::cp437,
         FileForm::plain, italian},
        {"Shift-JIS only by the switch", "81=\x82\xA0", TextEncoding::shiftJis,
         TextEncoding::shiftJis, FileForm::plain, "81=\x82\xA0"},
        {"UTF-16 little-endian",
         "\xFF\xFE"
         "4\0"
         "1\0=\0B\x30"s,
         {},
         TextEncoding::utf8,
         FileForm::utf16LittleEndian,
         "41=\xE3\x81\x82"},
        {"UTF-16 big-endian",
         "\xFE\xFF"
         "\0"
         "4\0"
         "1\0=\x04\x1F"s,
         {},
         TextEncoding::utf8,
         FileForm::utf16BigEndian,
         "41=\xD0\x9F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = decodeTableFile(c.bytes, c.chosen);
        // ASSERT rather than EXPECT, because the next lines dereference the optional.
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->encoding, c.encoding);
        EXPECT_EQ(d->form, c.form);
        EXPECT_EQ(d->text, c.text);
    }
    // The mark selects UTF-16 and leaves a single byte, so the whole decode fails instead of
    // falling back to cp437.
    EXPECT_EQ(decodeTableFile("\xFF\xFE"
                              "A"s,
                              {}),
              std::nullopt); // half a UTF-16 unit
}

// characterLength gives the bytes taken by the first character only: "\xC3\xA0x" holds three bytes
// and yields 2. A malformed or truncated sequence counts as 1, so a caller stepping through text
// still moves forward.
TEST(TextEncoding, CharactersAreEncodedCharacters) {
    struct Case {
        TextEncoding encoding;
        std::string text;
        std::size_t length;
    };
    // In the Shift-JIS pair E0 40 the second byte is also ASCII '@', so text in that encoding
    // can't be split by looking at single bytes.
    const Case cases[] = {
        {TextEncoding::cp437, "\xC3\xA0", 1},
        {TextEncoding::utf8, "\xC3\xA0x", 2},        // à
        {TextEncoding::utf8, "\xE3\x81\x82", 3},     // あ
        {TextEncoding::utf8, "\xF0\x9F\x98\x80", 4}, // an emoji
        {TextEncoding::utf8, "\xE3\x81", 1},         // cut short: a byte of its own
        {TextEncoding::utf8, "\xC0\x80", 1},         // overlong
        {TextEncoding::utf8, "\xED\xA0\x80", 1},     // a surrogate
        {TextEncoding::shiftJis, "\x82\xA0", 2},     // あ
        {TextEncoding::shiftJis, "\xE0\x40", 2},
        {TextEncoding::shiftJis, "\xB1", 1}, // half-width katakana
        {TextEncoding::shiftJis, "\x82", 1}, // a lead byte at the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(encodingName(c.encoding)) + " " + c.text);
        EXPECT_EQ(characterLength(c.encoding, c.text), c.length);
    }
}

TEST(TextEncoding, TextsDecodeForTheScreenAndCharactersEncodeBack) {
    // Byte 0x10 becomes the cp437 picture character, not a control code.
    EXPECT_EQ(decodeText(TextEncoding::cp437, "\x82\x10"), U"\u00E9\u25BA");
    EXPECT_EQ(decodeText(TextEncoding::utf8, "citt\xC3\xA0!"), U"citt\u00E0!");
    // The stray FF turns into one replacement character and decoding resumes at the x.
    EXPECT_EQ(decodeText(TextEncoding::utf8, "\xD0\x9F\xFFx"), U"\u041F\uFFFDx");
    EXPECT_EQ(decodeText(TextEncoding::shiftJis, "\x82\xA0\x83\x41\x8A\xBF\xB1"
                                                 "A"),
              U"\u3042\u30A2\u6F22\uFF71A");
    // The unassigned pair is consumed whole: one replacement character, with no '@' left over from
    // its second byte.
    EXPECT_EQ(decodeText(TextEncoding::shiftJis, "\x85\x40"), U"\uFFFD"); // unassigned

    EXPECT_EQ(encodeCharacter(TextEncoding::cp437, U'\u00E9'), "\x82");
    // A character the encoding lacks gives nullopt, not a substitute.
    EXPECT_EQ(encodeCharacter(TextEncoding::cp437, U'\u041F'), std::nullopt);
    EXPECT_EQ(encodeCharacter(TextEncoding::utf8, U'\u041F'), "\xD0\x9F");
    EXPECT_EQ(encodeCharacter(TextEncoding::shiftJis, U'\u3042'), "\x82\xA0");
    EXPECT_EQ(encodeCharacter(TextEncoding::shiftJis, U'A'), "A");
    EXPECT_EQ(encodeCharacter(TextEncoding::shiftJis, U'\u00E8'), std::nullopt);

    // The input here is UTF-8 whatever the target: C3 A9 is é, which cp437 stores as 82.
    EXPECT_EQ(encodeUtf8Text(TextEncoding::cp437, "Perch\xC3\xA9"), "Perch\x82");
    EXPECT_EQ(encodeUtf8Text(TextEncoding::shiftJis, "\xE3\x81\x82!"), "\x82\xA0!");
    EXPECT_EQ(encodeUtf8Text(TextEncoding::cp437, "\xD0\x9F"), std::nullopt);

    // The UTF-8 input is widened to two-byte units, so C3 A0 becomes E0 00. No byte order mark is
    // added to the result.
    EXPECT_EQ(toFileForm(FileForm::utf16LittleEndian, "(1h)\xC3\xA0\r\n"),
              "(\0"
              "1\0h\0)\0\xE0\0\r\0\n\0"s);
    EXPECT_EQ(toFileForm(FileForm::utf16BigEndian, "A"), "\0A"s);
    EXPECT_EQ(toFileForm(FileForm::plain, "x"), "x");
}

// Upper and lower case and the hyphen in UTF-8 are accepted as variants, while an unknown name
// yields nullopt rather than a default.
TEST(TextEncoding, NamesAsTheUserGivesThem) {
    EXPECT_EQ(encodingFromName("UTF8"), TextEncoding::utf8);
    EXPECT_EQ(encodingFromName("utf-8"), TextEncoding::utf8);
    EXPECT_EQ(encodingFromName("SJIS"), TextEncoding::shiftJis);
    EXPECT_EQ(encodingFromName("Shift-JIS"), TextEncoding::shiftJis);
    EXPECT_EQ(encodingFromName("CP437"), TextEncoding::cp437);
    EXPECT_EQ(encodingFromName("latin1"), std::nullopt);
    EXPECT_EQ(encodingName(TextEncoding::shiftJis), "shift-jis");
}

// The encoding check reads whole blocks of bytes at once; it must say what
// the strict decoder says of every byte, wherever a sequence falls against
// the blocks' edges and the end of the file.
TEST(TextEncoding, DetectionAgreesWithTheStrictDecoderOnRandomFiles) {
    // The fixed seed makes every run build the same files, so a failure can be repeated and the
    // counts checked below don't vary.
    std::mt19937 random(2024);
    // Pieces that meet at every place: valid sequences of each length,
    // the lead bytes with a range rule of their own, bytes that start none.
    const std::string pieces[] = {"A",
                                  "=",
                                  "\r\n",
                                  "\xC3\xA0",
                                  "\xE3\x81\x82",
                                  "\xF0\x9F\x98\x80",
                                  "\xE0\xA0\x80",
                                  "\xE0\x9F\xBF",
                                  "\xED\x9F\xBF",
                                  "\xED\xA0\x80",
                                  "\xF0\x90\x80\x80",
                                  "\xF0\x8F\xBF\xBF",
                                  "\xF4\x8F\xBF\xBF",
                                  "\xF4\x90\x80\x80",
                                  "\xC0\x80",
                                  "\xC1\xBF",
                                  "\xC2",
                                  "\xE3\x81",
                                  "\x80",
                                  "\xBF",
                                  "\xF5\x80\x80\x80",
                                  "\xFF"};
    // Used as an index limit, so the order of the pieces matters. Several later pieces sit on
    // either side of a limit: E0 A0 80 is the lowest three-byte character and E0 9F BF is
    // overlong; F4 8F BF BF is U+10FFFF and F4 90 80 80 lies beyond it.
    const std::size_t valid = 5; // the first pieces are valid wherever they stand
    int utf8 = 0, other = 0;
    for (int run = 0; run < 4000; ++run) {
        std::string file;
        const auto length = random() % 200;
        // Most files hold one odd piece at most, so both answers are common.
        const bool odd = random() % 2 == 0;
        // The last piece may overshoot the wanted length by up to three bytes. A length of 0
        // leaves an empty file, which must come out as cp437.
        while (file.size() < length) {
            // An odd pick may still be a valid piece, and two broken ones can join up: E3 81
            // followed by 80 is a whole character. The expected answer is therefore worked out
            // from the finished file, not from the picks.
            const std::size_t pick =
                odd && random() % 16 == 0 ? random() % std::size(pieces) : random() % valid;
            file += pieces[pick];
        }
        SCOPED_TRACE(::testing::PrintToString(file));
        // Pure ASCII is valid UTF-8 too but is reported as cp437, hence the separate search for a
        // high byte. The cast matters where char is signed, since such bytes would compare as
        // negative.
        bool anyHigh = false;
        for (const char c : file)
            anyHigh = anyHigh || static_cast<unsigned char>(c) >= 0x80;
        const TextEncoding expected =
            anyHigh && isValidUtf8(file) ? TextEncoding::utf8 : TextEncoding::cp437;
        // No piece contains FE or EF, so no generated file can open with a byte order mark and
        // only the content check is exercised.
        const auto decoded = decodeTableFile(file, std::nullopt);
        ASSERT_TRUE(decoded.has_value());
        ASSERT_EQ(decoded->encoding, expected);
        (expected == TextEncoding::utf8 ? utf8 : other)++;
    }
    // Guards the test itself: agreement would prove little if nearly all files had the same
    // answer.
    EXPECT_GT(utf8, 500);
    EXPECT_GT(other, 500);
    // Each piece across the edge of the first block and at the end.
    for (const std::string& piece : pieces) {
        // The starts run from wholly before offset 64 to wholly after it. A four-byte piece placed
        // at 61, for example, has its last byte at 64.
        for (std::size_t at = 56; at <= 66; ++at) {
            // With "A" a cut-short piece is broken by a following byte; with the empty string it
            // runs into the end of the file.
            for (const std::string& after : {"A"s, ""s}) {
                const std::string file = std::string(at, 'A') + piece + after;
                SCOPED_TRACE(::testing::PrintToString(file));
                // The first byte of the piece is enough to tell whether the file has high bytes,
                // as the filler is ASCII and no piece starts with ASCII and turns high later.
                const TextEncoding expected =
                    isValidUtf8(file) && piece[0] & 0x80 ? TextEncoding::utf8 : TextEncoding::cp437;
                EXPECT_EQ(decodeTableFile(file, std::nullopt)->encoding, expected);
            }
        }
    }
}
