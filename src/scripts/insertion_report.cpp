// insertion_report.cpp: the space measure and the report texts.
#include "scripts/insertion_report.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "scripts/extraction.h"
#include "text/numbers.h"
#include "text/utf8.h"

namespace quibex {

std::optional<std::int64_t> spaceForStrings(const RomFile& file, const TableSet& tables,
                                            FileOffset offset, std::size_t endMarks) {
    if (endMarks == 0) return std::nullopt;
    const CharTable& table = tables.active;
    // A modern table's end codes may have several bytes, and in a switching
    // set those of the other tables end a string too.
    const bool declared = table.format == TableFormat::modern
                              ? !modernEndKeys(tables).empty()
                              : codeOfHexKey(table.firstEnd).has_value();
    if (!declared || offset >= file.length()) return std::nullopt;
    // The strings from the offset on, as extraction reads them: the
    // arguments of a control code, the second byte of a pair and the later
    // bytes of a long entry are never string ends, whatever their value.
    struct Reached {
        FilePosition last;
    };
    std::size_t left = endMarks;
    ExtractionOptions options;
    options.stringEnd = [&left](FilePosition last, bool endCode, std::size_t) {
        if (endCode && --left == 0) throw Reached{last};
    };
    // Every byte read must still be in the file it was measured on.
    const std::int64_t length = file.length();
    const ByteSource source{length, [&file, length](FileOffset at, std::span<std::uint8_t> out) {
                                file.readInside(toPosition(at), out, length);
                            }};
    try {
        extractScript(tables, source, toPosition(offset), length, [](std::string_view) {},
                      options);
    } catch (const Reached& reached) {
        return toOffset(reached.last) + 1 - offset;
    }
    return std::nullopt;
}

std::string tooLongText(std::size_t bytes, std::int64_t space) {
    return "Il testo occupa " + std::to_string(bytes) + " byte, lo spazio e' di " +
           std::to_string(space) + " (" + std::to_string(static_cast<std::int64_t>(bytes) - space) +
           " byte oltre).";
}

std::string insertedText(FileOffset first, std::size_t count) {
    if (count == 0) return "Inseriti 0 byte.";
    return "Inseriti " + std::to_string(count) + " byte da 0x" + hexText(first) + " a 0x" +
           hexText(first + static_cast<FileOffset>(count) - 1) + ".";
}

std::string withoutCodeCount(const EncodedScript& e, TextEncoding encoding) {
    if (e.withoutCode == 0) return {};
    std::string character;
    for (const char32_t c : decodeText(encoding, e.firstWithoutCode))
        character += utf8Encode(c);
    return std::to_string(e.withoutCode) + (e.withoutCode == 1 ? " carattere" : " caratteri") +
           " senza codice (il primo: \xC2\xAB" + character + "\xC2\xBB, riga " +
           std::to_string(e.firstLine) + ")";
}

std::string withoutCodeText(const EncodedScript& e, TextEncoding encoding) {
    if (e.withoutCode == 0) return {};
    return " " + withoutCodeCount(e, encoding) + ".";
}

} // namespace quibex
