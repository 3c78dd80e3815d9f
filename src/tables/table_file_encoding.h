// table_file_encoding.h: how a table file's bytes become the text the
// loader reads (its encoding, a byte-order mark, UTF-16), and the form of
// the lines appended to it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "text/encoding.h"

namespace quibex {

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

// What decodeTableFile makes of bytes that begin with a mark of UTF-16,
// from a view of them. None for UTF-16 that cannot be converted, and for
// bytes without the mark.
std::optional<DecodedTableFile> decodeUtf16TableFile(std::string_view bytes);

// What decodeTableFile makes of bytes that are not UTF-16, told without
// copying them: the encoding and form, and where the text starts (after a
// mark of UTF-8 that is read as one). None for bytes that begin with a mark
// of UTF-16, which decodeTableFile converts.
struct TableFileKind {
    TextEncoding encoding = TextEncoding::cp437;
    FileForm form = FileForm::plain;
    std::size_t textStart = 0;
};
std::optional<TableFileKind> tableFileKind(std::string_view bytes,
                                           std::optional<TextEncoding> chosen);

// Text in a file's table encoding, in the file's own form for appending:
// UTF-16 files get UTF-16 in their byte order. None when it cannot be
// converted (text that is no valid UTF-8).
std::optional<std::string> toFileForm(FileForm form, std::string_view text);

} // namespace quibex
