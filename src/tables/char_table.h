// char_table.h: the loaded character tables, the settings and lists of the
// table files, and the lookups that turn bytes into text and back.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quibex {

struct PairEntry {
    std::string pairKey; // four characters, upper case: first byte's digits, then the second's
    std::string pairText;
};

// One loaded table. Keys are stored as the loader read them (upper case);
// a byte is mapped when its key is not empty.
struct CharTable {
    std::array<std::string, 256> byteKey{};
    std::array<std::string, 256> byteText{};
    std::vector<PairEntry> pairs; // file order; the earliest of equal keys or texts wins

    std::optional<std::uint8_t> firstLineBreakCode, lastLineBreakCode;
    std::optional<std::uint8_t> firstEndCode, lastEndCode;
    // Two blanks when the table declares no such code (also in a slot that
    // no file filled).
    std::string firstLineBreakKey = "  ", lastLineBreakKey = "  ";
    std::string firstEndKey = "  ", lastEndKey = "  ";

    // Indexes built by buildIndexes() once the table is loaded; they keep
    // the first-match and lowest/highest-value rules of the plain scans.
    std::unordered_map<std::uint16_t, std::uint32_t> pairByBytes;    // b1 << 8 | b2 -> first index
    std::unordered_map<std::string, std::uint32_t> pairByText;       // text -> first index
    std::unordered_map<std::string, std::uint8_t> lowestByteByText;  // mapped bytes only
    std::unordered_map<std::string, std::uint8_t> highestByteByText; // mapped bytes only

    std::size_t pairCount() const { return pairs.size(); }
    bool isMapped(std::uint8_t b) const { return !byteKey[b].empty(); }
    void buildIndexes();
};

struct ControlCode {
    std::uint8_t code = 0;
    int argumentCount = 0;
};

struct PositionEntry {
    std::int64_t offset = 0; // 0-based
    std::string description;
};

struct ExtractionEntry {
    std::int64_t start = 0, end = 0; // 1-based positions
    std::string name;
};

struct InsertionEntry {
    std::int64_t offset = 0; // 0-based
    std::string fileName;
    std::string name;
};

struct TableSet {
    static constexpr int byteScanLimit = 275;

    CharTable active;
    CharTable inactive;
    int activeTableNumber = 1;
    int inactiveTableNumber = 2;
    int maxTextLength = 1;
    std::int64_t twoByteEntriesRead = 0;

    std::vector<ControlCode> controlCodes; // slot 1 is index 0
    std::uint8_t voicedMarkCode = 0, semiVoicedMarkCode = 0;
    bool marksEnabled = false;
    bool marksAfter = false;
    bool hideUnmapped = false;

    std::vector<PositionEntry> positions;
    std::vector<ExtractionEntry> extractions;
    std::vector<InsertionEntry> insertions;
};

// Lookups, all in the active table.
const PairEntry* findPairByBytes(const TableSet& t, std::uint8_t b1, std::uint8_t b2);
const PairEntry* findPairByText(const TableSet& t, std::string_view text);
// The lowest mapped byte value whose text equals `text`.
std::optional<std::uint8_t> findByteByText(const TableSet& t, std::string_view text);
// The highest mapped byte value whose text equals `text` (typed-key encoding).
std::optional<std::uint8_t> findHighestByteByText(const TableSet& t, std::string_view text);
bool isLineBreakCode(const TableSet& t, std::uint8_t b);
bool isEndCode(const TableSet& t, std::uint8_t b);
void switchTables(TableSet& t);

} // namespace quibex
