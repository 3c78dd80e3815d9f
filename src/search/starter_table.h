// starter_table.h: what a hit of the relative search implies: a first
// table (the whole of each letter group the word used, at the values the
// hit gives it; or the word's letters), the hit's line in a list, and the
// table file. The file is UTF-8 with LF line ends and holds only `HH=X`
// lines and one bookmark line, which the classic and the modern reading
// of a table file read alike.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "search/relative_scan.h"

namespace quibex {

struct StarterEntry {
    std::uint32_t value = 0;
    char32_t character = 0;
};

struct StarterTable {
    std::vector<StarterEntry> entries; // in value order, each value once
    int leftOut = 0;                   // values past the largest, or taken by an earlier group
};

// In order: every member of each used group, the groups in group order, a
// value taken by an earlier group left out. Repeated: each letter of the
// word at its value.
StarterTable starterTable(const RelativeQuery& query, const RelativeHit& hit);

// The character a value stands for in the table, if any.
std::optional<char32_t> characterOf(const StarterTable& table, std::uint32_t value);

// "A=80 a=9A" (each used group's letter A, a, 0, あ or ア, and its value in
// 2 or 4 hex digits), or for repeated letters "b=12 a=07 n=2C"; UTF-8.
std::string hitValuesText(const RelativeQuery& query, const RelativeHit& hit);

// The values of the file from the hit on (`bytes` holds as many as the file
// has from there, at most previewValues values), decoded through the table,
// "·" for a value it does not hold; UTF-8.
inline constexpr std::size_t previewValues = 24;
std::string hitPreview(const RelativeQuery& query, const StarterTable& table,
                       std::span<const std::uint8_t> bytes);

// The table file: the entries as `HH=X` (`HHHH=X` for 16-bit values, the
// bytes in the file's order), then `(OFFSETh)Ricerca: WORD`.
std::string starterTableText(const RelativeQuery& query, const StarterTable& table,
                             FileOffset offset);

// What a written table holds: "Tabella scritta: 52 voci (2 lasciate
// fuori)."; without the brackets when nothing was left out.
std::string starterTableMessage(const StarterTable& table);

} // namespace quibex
