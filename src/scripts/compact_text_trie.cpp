// compact_text_trie.cpp: laying the text trie out in its cells.
#include "scripts/compact_text_trie.h"

namespace quibex::compact_encoding {

void TextTrie::finish() {
    cells_.assign(512, Cell{});
    cells_[0].parent = rootMark;
    // The first free cell at or after each cell, found by jumps that
    // shorten as they are taken.
    std::vector<std::uint32_t> freeFrom(cells_.size());
    for (std::uint32_t i = 0; i < freeFrom.size(); ++i)
        freeFrom[i] = i;
    auto grow = [&](std::size_t size) {
        if (cells_.size() >= size) return;
        const std::size_t old = cells_.size();
        cells_.resize(std::max(size, 2 * old));
        freeFrom.resize(cells_.size());
        for (std::size_t i = old; i < freeFrom.size(); ++i)
            freeFrom[i] = static_cast<std::uint32_t>(i);
    };
    auto firstFreeFrom = [&](std::size_t i) {
        grow(i + 1);
        std::size_t at = i;
        while (freeFrom[at] != at) {
            freeFrom[at] = freeFrom[freeFrom[at]];
            at = freeFrom[at];
            grow(at + 1);
        }
        return at;
    };
    auto take = [&](std::size_t i) { freeFrom[i] = static_cast<std::uint32_t>(i + 1); };
    take(0);
    std::vector<std::uint32_t> cell(building_.size(), 0);
    std::vector<std::uint32_t> order{0};
    std::size_t top = 1; // past the last cell in use
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::uint32_t node = order[i];
        auto& children = building_[node];
        if (children.empty()) continue;
        std::sort(children.begin(), children.end());
        // The first base from which every child's cell is free.
        const std::size_t low = children.front().first;
        std::size_t base = firstFreeFrom(low + 1) - low;
        for (int tries = 0;; ++tries) {
            grow(base + 257);
            bool fits = true;
            for (const auto& [b, index] : children)
                if (cells_[base + b].parent != 0) {
                    fits = false;
                    break;
                }
            if (fits) break;
            // Past the cells in use every base fits: a crowded stretch
            // is not searched for long.
            base = tries < 16 ? firstFreeFrom(base + 1 + low) - low : top;
        }
        top = std::max(top, base + children.back().first + 1);
        const std::uint32_t here = cell[node];
        cells_[here].base |= static_cast<std::uint32_t>(base);
        for (const auto& [b, index] : children) {
            const std::size_t at = base + b;
            Cell& c = cells_[at];
            c.parent = here + 1;
            c.values = info_[index];
            take(at);
            cell[index] = static_cast<std::uint32_t>(at);
            order.push_back(index);
        }
    }
    // Every base plus any byte stays inside.
    std::size_t highest = 0;
    for (const Cell& c : cells_)
        highest = std::max<std::size_t>(highest, c.base);
    cells_.resize(std::max(cells_.size(), highest + 257));
    building_.clear();
    building_.shrink_to_fit();
}

} // namespace quibex::compact_encoding
