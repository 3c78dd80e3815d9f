// byte_trie.cpp: the trie of a table's keys, built as lists of children
// first and then laid out flat.
#include "tables/byte_trie.h"

#include <algorithm>

#include "tables/char_table.h"

namespace quibex {

// Nodes get their numbers in the order the keys first reach them, and a node keeps its number in
// the flat layout, so child indexes stored while building stay valid.
ByteTrie::ByteTrie(const std::vector<PairEntry>& pairs, const std::vector<LongEntry>& longEntries) {
    std::vector<std::vector<std::pair<std::uint8_t, std::uint32_t>>> building(1);
    std::vector<Flat> nodes(1);
    auto add = [&](std::span<const std::uint8_t> key) {
        std::uint32_t node = 0;
        for (const std::uint8_t b : key) {
            std::uint32_t next = 0;
            for (const auto& [childByte, index] : building[node])
                if (childByte == b) next = index;
            // No child ever has index 0, the root's, so 0 can stand for a missing one.
            if (next == 0) {
                next = static_cast<std::uint32_t>(building.size());
                building[node].emplace_back(b, next);
                building.emplace_back();
                nodes.emplace_back();
            }
            node = next;
        }
        nodes[node].keyEnd = true;
        return node;
    };
    for (const PairEntry& pair : pairs)
        if (pair.keyForm == KeyForm::hexDigits) add(pair.pairKey);
    for (std::size_t i = 0; i < longEntries.size(); ++i) {
        const auto& key = longEntries[i].key;
        longestLongKey_ = std::max(longestLongKey_, key.size());
        // The reference is taken after add() has grown nodes; a later add() may move them.
        Flat& node = nodes[add(key)];
        // Of equal keys the first entry keeps the node.
        if (node.longEntry < 0) node.longEntry = static_cast<std::int32_t>(i);
    }

    flat_ = std::move(nodes);
    // Drops the 16 default bytes, so that one start index serves both childByte_ and childNode_.
    childByte_.clear();
    for (std::size_t i = 0; i < building.size(); ++i) {
        auto& children = building[i];
        std::sort(children.begin(), children.end());
        Flat& f = flat_[i];
        f.count = static_cast<std::uint16_t>(children.size());
        if (i == 0 || children.size() > 16) {
            f.dense = static_cast<std::int32_t>(dense_.size());
            dense_.emplace_back();
            dense_.back().fill(0);
            for (const auto& [b, index] : children)
                dense_.back()[b] = index;
        }
        f.start = static_cast<std::uint32_t>(childByte_.size());
        for (const auto& [b, index] : children) {
            childByte_.push_back(b);
            childNode_.push_back(index);
        }
    }
    // With 9 children in the last node, next() reads bytes 8 to 15, seven past the end.
    childByte_.resize(childByte_.size() + 16); // read eight at a time
    // Node 0 gets a dense table even without children, and gets it first, so front() exists and is
    // the root's.
    root_ = dense_.front();
}

} // namespace quibex
