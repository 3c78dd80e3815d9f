// insertion_report.cpp: the space measure and the report texts.
#include "scripts/insertion_report.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "text/numbers.h"
#include "text/utf8.h"

namespace quibex {

std::optional<std::int64_t> spaceForStrings(const RomFile& file, const TableSet& tables,
                                            FileOffset offset, std::size_t endMarks) {
    if (endMarks == 0) return std::nullopt;
    // The end codes that insertion writes: the first one of a classic table
    // (what "<END>" gives), any of a modern table.
    std::array<bool, 256> isEnd{};
    const CharTable& table = tables.active;
    bool any = false;
    if (table.format == TableFormat::modern) {
        isEnd = table.endByte;
        any = std::find(isEnd.begin(), isEnd.end(), true) != isEnd.end();
    } else if (const auto end = declaredCode(table.firstEnd)) {
        isEnd[*end] = true;
        any = true;
    }
    if (!any) return std::nullopt;
    const std::int64_t length = file.length();
    std::vector<std::uint8_t> block(std::size_t{1} << 20);
    std::size_t left = endMarks;
    for (FileOffset at = offset; at < length;) {
        const auto count = static_cast<std::size_t>(
            std::min<std::int64_t>(length - at, static_cast<std::int64_t>(block.size())));
        file.readInside(toPosition(at), std::span(block.data(), count), length);
        for (std::size_t i = 0; i < count; ++i)
            if (isEnd[block[i]] && --left == 0) return at + static_cast<FileOffset>(i) + 1 - offset;
        at += static_cast<FileOffset>(count);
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

std::string withoutCodeText(const EncodedScript& e, TextEncoding encoding) {
    if (e.withoutCode == 0) return {};
    std::string character;
    for (const char32_t c : decodeText(encoding, e.firstWithoutCode))
        character += utf8Encode(c);
    return " " + std::to_string(e.withoutCode) +
           (e.withoutCode == 1 ? " carattere" : " caratteri") +
           " senza codice (il primo: \xC2\xAB" + character + "\xC2\xBB, riga " +
           std::to_string(e.firstLine) + ").";
}

} // namespace quibex
