// char_table.cpp: the lookup indexes of a loaded table and the lookups
// over the active table. Each index keeps the answer of the plain scan:
// the earliest pair of equal key or text, the lowest or highest byte.
#include "tables/char_table.h"

#include <algorithm>

#include <utility>

namespace quibex {

void CharTable::buildIndexes() {
    pairByBytes.clear();
    pairByText.clear();
    lowestByteByText.clear();
    highestByteByText.clear();
    pairByBytes.reserve(pairs.size());
    pairByText.reserve(pairs.size());
    for (std::uint32_t i = 0; i < pairs.size(); ++i) {
        // emplace keeps the entry already there, so the earliest line wins.
        const PairEntry& pair = pairs[i];
        if (pair.keyForm == KeyForm::hexDigits)
            pairByBytes.emplace(static_cast<std::uint16_t>(pair.pairKey[0] << 8 | pair.pairKey[1]),
                                i);
        pairByText.emplace(pair.pairText, i);
    }
    for (int b = 0; b < 256; ++b) {
        if (isMapped(static_cast<std::uint8_t>(b)))
            lowestByteByText.emplace(byteText[b], static_cast<std::uint8_t>(b));
        byteGlyphs[b] = decodeText(encoding, byteText[b]);
    }
    longestKey = 2;
    for (auto& list : longByFirstByte)
        list.clear();
    for (std::uint32_t i = 0; i < longEntries.size(); ++i) {
        const LongEntry& entry = longEntries[i];
        longByFirstByte[entry.key[0]].push_back(i);
        longestKey = std::max(longestKey, entry.key.size());
    }
    for (auto& list : longByFirstByte)
        std::stable_sort(list.begin(), list.end(), [this](std::uint32_t a, std::uint32_t b) {
            return longEntries[a].key.size() > longEntries[b].key.size();
        });
    pairGlyphs.clear();
    pairGlyphs.reserve(pairs.size());
    startsPair.fill(false);
    for (const PairEntry& pair : pairs) {
        pairGlyphs.push_back(decodeText(encoding, pair.pairText));
        if (pair.keyForm == KeyForm::hexDigits) startsPair[pair.pairKey[0]] = true;
    }
    for (int b = 255; b >= 0; --b) {
        if (isMapped(static_cast<std::uint8_t>(b)))
            highestByteByText.emplace(byteText[b], static_cast<std::uint8_t>(b));
    }
}

const PairEntry* findPairByBytes(const TableSet& t, std::uint8_t b1, std::uint8_t b2) {
    const CharTable& table = t.active;
    if (!table.startsPair[b1]) return nullptr;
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

std::optional<std::uint8_t> declaredCode(const std::optional<TableCode>& c) {
    if (!c || c->keyForm == KeyForm::blanks || c->keyForm == KeyForm::cutOff) return std::nullopt;
    return c->code;
}

std::optional<std::uint8_t> codeOfHexKey(const std::optional<TableCode>& c) {
    if (!c || c->keyForm != KeyForm::hexDigits) return std::nullopt;
    return c->code;
}

bool isLineBreakCode(const TableSet& t, std::uint8_t b) {
    return t.active.lineBreakByte[b];
}

const LongEntry* findLongEntry(const TableSet& t, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return nullptr;
    const CharTable& table = t.active;
    for (const std::uint32_t i : table.longByFirstByte[bytes[0]]) {
        const LongEntry& entry = table.longEntries[i];
        if (entry.key.size() <= bytes.size() &&
            std::equal(entry.key.begin(), entry.key.end(), bytes.begin()))
            return &entry;
    }
    return nullptr;
}

bool isEndCode(const TableSet& t, std::uint8_t b) {
    return t.active.endByte[b];
}

void switchTables(TableSet& t) {
    std::swap(t.active, t.inactive);
    std::swap(t.activeTableNumber, t.inactiveTableNumber);
}

} // namespace quibex
