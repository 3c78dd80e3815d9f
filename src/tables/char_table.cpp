// char_table.cpp: the lookup indexes of a loaded table and the lookups
// over the active table. Each index keeps the answer of the plain scan:
// the earliest pair of equal key or text, the lowest or highest byte.
#include "tables/char_table.h"

#include <utility>

namespace quibex {
namespace {

// The two byte values of a pair key, when it is four upper-case hex digits;
// any other key can never equal the key text of two bytes.
std::optional<std::uint16_t> pairKeyBytes(const std::string& key) {
    if (key.size() != 4) return std::nullopt;
    unsigned value = 0;
    for (const char c : key) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        value = value << 4 | digit;
    }
    return static_cast<std::uint16_t>(value);
}

} // namespace

void CharTable::buildIndexes() {
    pairByBytes.clear();
    pairByText.clear();
    lowestByteByText.clear();
    highestByteByText.clear();
    pairByBytes.reserve(pairs.size());
    pairByText.reserve(pairs.size());
    for (std::uint32_t i = 0; i < pairs.size(); ++i) {
        // emplace keeps the entry already there, so the earliest line wins.
        if (const auto bytes = pairKeyBytes(pairs[i].pairKey)) pairByBytes.emplace(*bytes, i);
        pairByText.emplace(pairs[i].pairText, i);
    }
    for (int b = 0; b < 256; ++b) {
        if (isMapped(static_cast<std::uint8_t>(b)))
            lowestByteByText.emplace(byteText[b], static_cast<std::uint8_t>(b));
    }
    for (int b = 255; b >= 0; --b) {
        if (isMapped(static_cast<std::uint8_t>(b)))
            highestByteByText.emplace(byteText[b], static_cast<std::uint8_t>(b));
    }
}

const PairEntry* findPairByBytes(const TableSet& t, std::uint8_t b1, std::uint8_t b2) {
    const CharTable& table = t.active;
    const auto it = table.pairByBytes.find(static_cast<std::uint16_t>(b1 << 8 | b2));
    return it == table.pairByBytes.end() ? nullptr : &table.pairs[it->second];
}

const PairEntry* findPairByText(const TableSet& t, std::string_view text) {
    const CharTable& table = t.active;
    const auto it = table.pairByText.find(std::string(text));
    return it == table.pairByText.end() ? nullptr : &table.pairs[it->second];
}

std::optional<std::uint8_t> findByteByText(const TableSet& t, std::string_view text) {
    const auto& index = t.active.lowestByteByText;
    const auto it = index.find(std::string(text));
    if (it == index.end()) return std::nullopt;
    return it->second;
}

std::optional<std::uint8_t> findHighestByteByText(const TableSet& t, std::string_view text) {
    const auto& index = t.active.highestByteByText;
    const auto it = index.find(std::string(text));
    if (it == index.end()) return std::nullopt;
    return it->second;
}

bool isLineBreakCode(const TableSet& t, std::uint8_t b) {
    return t.active.firstLineBreakCode == b || t.active.lastLineBreakCode == b;
}

bool isEndCode(const TableSet& t, std::uint8_t b) {
    return t.active.firstEndCode == b || t.active.lastEndCode == b;
}

void switchTables(TableSet& t) {
    std::swap(t.active, t.inactive);
    std::swap(t.activeTableNumber, t.inactiveTableNumber);
}

} // namespace quibex
