// text_encoding.h: the text encodings of table files. A table's texts stay
// bytes in its file's encoding (scripts are written and read in it, byte for
// byte); they are decoded to Unicode only to be shown, and what the user
// types is encoded into it before it is looked up.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quibex {

enum class TextEncoding { cp437, utf8, shiftJis };

// "cp437", "utf-8", "shift-jis": the names shown on the table line.
std::string_view encodingName(TextEncoding encoding);
// A name as the user gives it, without regard to case: cp437, utf-8 or
// utf8, shift-jis or sjis.
std::optional<TextEncoding> encodingFromName(std::string_view name);

// How a table file began, so that lines appended to it keep its form.
enum class FileForm { plain, utf8WithMark, utf16LittleEndian, utf16BigEndian };

struct DecodedTableFile {
    std::string text; // what the loader reads: no byte-order mark, UTF-16 turned into UTF-8
    TextEncoding encoding = TextEncoding::cp437;
    FileForm form = FileForm::plain;
};

// Takes a table file's bytes apart. The encoding is, by the first rule that
// applies: `chosen` (the user's switch); a byte-order mark (EF BB BF:
// utf-8; FF FE or FE FF: UTF-16, converted to UTF-8, then utf-8); utf-8
// when the whole file is valid UTF-8 and holds a byte of 80 or more;
// otherwise cp437. Shift-JIS is only ever chosen. A UTF-16 file is always
// read as UTF-16, whatever the switch says: its bytes can be read no other
// way. None for UTF-16 that cannot be converted.
std::optional<DecodedTableFile> decodeTableFile(std::string bytes,
                                                std::optional<TextEncoding> chosen);

// The bytes of the character that starts `text` (not empty): one byte in
// cp437; a valid UTF-8 sequence (a byte that starts none is one of its own);
// in Shift-JIS a lead byte 81-9F or E0-FC with the byte after it, else one.
std::size_t characterLength(TextEncoding encoding, std::string_view text);

// The Unicode form of a text, for the screen. A byte that is no valid
// character gives U+FFFD; cp437 bytes give their code page 437 glyphs.
std::u32string decodeText(TextEncoding encoding, std::string_view text);

// A character as the encoding writes it; none when it has no form there.
std::optional<std::string> encodeCharacter(TextEncoding encoding, char32_t character);

// UTF-8 text in the encoding, character by character; none when one of its
// characters has no form there.
std::optional<std::string> encodeUtf8Text(TextEncoding encoding, std::string_view utf8);

// Text in a file's table encoding, in the file's own form for appending:
// UTF-16 files get UTF-16 in their byte order. None when it cannot be
// converted (text that is no valid UTF-8).
std::optional<std::string> toFileForm(FileForm form, std::string_view text);

} // namespace quibex
