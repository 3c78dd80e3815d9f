// compact_text_trie.h: the texts of a table's entries as a double-array
// trie, for the compact encoder's walks over the script's text.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace quibex::compact_encoding {

// The entries' texts as a trie of bytes in one array of cells (a double
// array): the children of a cell sit at its base plus their byte, each
// naming its parent, so a step of a walk reads one cell, and that cell
// holds what the walk needs there (its spellings, whether it goes on).
class TextTrie {
  public:
    struct Values {
        std::uint32_t first = 0; // its spellings
        std::uint8_t count = 0;  // how many, up to 255
        std::uint8_t small = 0;  // a small number of the first one's (its key's length)
    };
    // A cell holds its spellings too (none: a count of 0), so a step that
    // finds some reads no second line of memory.
    struct alignas(16) Cell {
        std::uint32_t base = 0;   // its children are at base + byte; 0: it has none
        std::uint32_t parent = 0; // 1 + the parent's cell; 0: a free cell
        Values values;
    };

    std::uint32_t add(std::span<const std::uint8_t> bytes) {
        std::uint32_t node = 0;
        for (const std::uint8_t b : bytes)
            node = child(node, b);
        return node;
    }
    std::size_t size() const { return building_.size(); }
    void setValues(std::uint32_t node, std::uint32_t first, std::uint32_t count,
                   std::uint8_t small) {
        info_[node] =
            Values{first, static_cast<std::uint8_t>(std::min<std::uint32_t>(count, 0xFF)), small};
    }

    // Places the nodes, those near the root first; no add() after it.
    void finish();

    const Cell* first(std::uint8_t b) const { return next(&cells_[0], b); }

    // The cell for `b` after `from`, or none.
    const Cell* next(const Cell* from, std::uint8_t b) const {
        const Cell* c = &cells_[from->base + b];
        return c->parent == static_cast<std::uint32_t>(from - cells_.data()) + 1 ? c : nullptr;
    }
    static bool hasValuesAt(const Cell* c) { return c->values.count != 0; }
    static bool goesOn(const Cell* c) { return c->base != 0; }
    static const Values& valuesAt(const Cell* c) { return c->values; }

  private:
    static constexpr std::uint32_t rootMark = 0xFFFFFFFF;

    std::uint32_t child(std::uint32_t node, std::uint8_t b) {
        for (const auto& [key, index] : building_[node])
            if (key == b) return index;
        const auto index = static_cast<std::uint32_t>(building_.size());
        building_.emplace_back();
        info_.emplace_back();
        building_[node].emplace_back(b, index);
        return index;
    }

    std::vector<std::vector<std::pair<std::uint8_t, std::uint32_t>>> building_ =
        std::vector<std::vector<std::pair<std::uint8_t, std::uint32_t>>>(1);
    std::vector<Values> info_ = std::vector<Values>(1);
    std::vector<Cell> cells_;
};

} // namespace quibex::compact_encoding
