// encoding.h: the text encodings of table files and their conversions. A
// table's texts stay bytes in their encoding (scripts are written and read
// in it, byte for byte); they are decoded to Unicode only to be shown, and
// what the user types is encoded into it before it is looked up.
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

// UTF-16 in either byte order, converted to and from UTF-8 (no byte-order
// mark is read or written). None when the input cannot be converted.
enum class Utf16Order { littleEndian, bigEndian };
std::optional<std::string> utf16ToUtf8(Utf16Order order, std::string_view utf16);
std::optional<std::string> utf8ToUtf16(Utf16Order order, std::string_view utf8);

} // namespace quibex
