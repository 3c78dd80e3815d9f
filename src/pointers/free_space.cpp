// free_space.cpp: first fit over the pieces of the declared spaces.
#include "pointers/free_space.h"

#include <algorithm>

namespace quibex {

// Turns lists of file spans into free pieces and places runs of bytes in the first piece that
// fits. merged sorts spans, drops empty ones and joins the rest, giving the ordered, separate
// spans that withoutTaken walks in one pass and that intersection and place need as input.
// FreeSpace cuts its spans at bank boundaries and keeps a tree of largest sizes over the pieces;
// place searches it through firstAtLeast and updates it after each placement.
std::vector<Span> merged(std::vector<Span> spans) {
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return a.first < b.first; });
    std::vector<Span> out;
    for (const Span& s : spans) {
        if (s.last < s.first) continue;
        // The + 1 also joins spans that only touch: 10-19 and 20-29 become 10-29. The max below
        // keeps the longer end when one span lies inside another.
        if (!out.empty() && s.first <= out.back().last + 1)
            out.back().last = std::max(out.back().last, s.last);
        else
            out.push_back(s);
    }
    return out;
}

std::vector<Span> withoutTaken(std::vector<Span> spans, std::vector<Span> taken) {
    spans = merged(std::move(spans));
    taken = merged(std::move(taken));
    std::vector<Span> out;
    std::size_t t = 0;
    for (Span s : spans) {
        while (t < taken.size() && taken[t].last < s.first)
            ++t;
        // A separate index, because a taken span that runs past this span may also cut the next
        // one; t must not skip it.
        for (std::size_t u = t; u < taken.size() && taken[u].first <= s.last; ++u) {
            // For 0-99 with 10-19 and 50-120 taken, this gives 0-9 and 20-49; s.first ends at 121,
            // so no rest is added.
            if (taken[u].first > s.first) out.push_back(Span{s.first, taken[u].first - 1});
            s.first = std::max(s.first, taken[u].last + 1);
        }
        if (s.first <= s.last) out.push_back(s);
    }
    return out;
}

std::vector<Span> intersection(std::span<const Span> a, std::span<const Span> b) {
    std::vector<Span> out;
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const FileOffset first = std::max(a[i].first, b[j].first);
        const FileOffset last = std::min(a[i].last, b[j].last);
        if (first <= last) out.push_back(Span{first, last});
        // The span that ends first can meet nothing further on in the other list, so it is the one
        // to leave behind. This holds only if both lists are sorted and free of overlaps.
        if (a[i].last < b[j].last)
            ++i;
        else
            ++j;
    }
    return out;
}

// Pieces keep the order of the given spaces instead of being sorted by offset, so first fit tries
// the earlier spaces first.
FreeSpace::FreeSpace(const std::vector<std::vector<Span>>& spaces, std::int64_t bankSize,
                     FileOffset bankOrigin) {
    for (const std::vector<Span>& space : spaces) {
        for (Span s : space) {
            if (bankSize > 0) {
                // Cut at each bank boundary inside the span.
                while (true) {
                    const std::int64_t into = s.first - bankOrigin;
                    // Division truncates towards zero, so offsets before the origin need their own
                    // rounding down: with banks of 100, an `into` of -1 gives bank -1, not 0.
                    const std::int64_t bankStart =
                        bankOrigin + (into >= 0 ? into / bankSize : (into - bankSize + 1) / bankSize) *
                                         bankSize;
                    const FileOffset bankLast = bankStart + bankSize - 1;
                    if (s.last <= bankLast) break;
                    pieces_.push_back(Span{s.first, bankLast});
                    s.first = bankLast + 1;
                }
            }
            pieces_.push_back(s);
        }
    }
    for (const Span& p : pieces_)
        free_ += p.size();
    build();
}

void FreeSpace::build() {
    // The leaves are padded to a power of two and the root is node 1, so node n has children 2n
    // and 2n + 1. Five pieces get eight leaves, the last three holding 0.
    leaves_ = 1;
    while (leaves_ < pieces_.size())
        leaves_ *= 2;
    tree_.assign(2 * leaves_, 0);
    for (std::size_t i = 0; i < pieces_.size(); ++i)
        tree_[leaves_ + i] = pieces_[i].size();
    for (std::size_t i = leaves_; i-- > 1;)
        tree_[i] = std::max(tree_[2 * i], tree_[2 * i + 1]);
}

void FreeSpace::update(std::size_t i) {
    std::size_t node = leaves_ + i;
    // A used-up piece is Span{0, -1}; as a leaf it counts 0, which no positive length matches.
    tree_[node] = std::max<std::int64_t>(pieces_[i].size(), 0);
    for (node /= 2; node >= 1; node /= 2)
        tree_[node] = std::max(tree_[2 * node], tree_[2 * node + 1]);
}

std::optional<std::size_t> FreeSpace::firstAtLeast(std::size_t from, std::int64_t length) const {
    if (from >= pieces_.size()) return std::nullopt;
    // Climb from the leaf until a right part of the tree holds a piece
    // large enough, then go down to its first such leaf.
    std::size_t node = leaves_ + from;
    if (tree_[node] >= length) return from;
    while (true) {
        // Move to the next subtree to the right.
        while (node % 2 == 1) {
            // An odd node is a right child with nothing to its right under the same parent, so the
            // search climbs; passing the root gives 0. From leaf 5 of a four-leaf tree it goes to
            // 2, then across to 3.
            node /= 2;
            if (node == 0) return std::nullopt;
        }
        if (node == 0) return std::nullopt;
        ++node;
        if (tree_[node] >= length) break;
    }
    while (node < leaves_)
        node = tree_[2 * node] >= length ? 2 * node : 2 * node + 1;
    const std::size_t i = node - leaves_;
    if (i >= pieces_.size()) return std::nullopt;
    return i;
}

std::optional<FileOffset> FreeSpace::place(std::int64_t length, std::int64_t align,
                                           std::span<const Span> reach) {
    if (length <= 0) return std::nullopt;
    auto roundUp = [align](FileOffset at) { return (at + align - 1) / align * align; };
    for (std::size_t from = 0;;) {
        const std::optional<std::size_t> found = firstAtLeast(from, length);
        if (!found) return std::nullopt;
        const std::size_t i = *found;
        const Span piece = pieces_[i];
        // The binary search needs `reach` sorted and without overlaps; it skips the spans that end
        // before the piece starts.
        auto r = std::lower_bound(reach.begin(), reach.end(), piece.first,
                                  [](const Span& s, FileOffset at) { return s.last < at; });
        for (; r != reach.end() && r->first <= piece.last; ++r) {
            const FileOffset first = std::max(piece.first, r->first);
            const FileOffset last = std::min(piece.last, r->last);
            const FileOffset at = roundUp(first);
            if (at + length - 1 > last) continue;
            const Span before{piece.first, at - 1};
            const Span after{at + length, piece.last};
            // Only the placed bytes are taken off, so bytes skipped for alignment still count in
            // free_ even when they drop out of the pieces.
            free_ -= length;
            // Bytes before an aligned start that hold no multiple of the
            // alignment can take no string of this run: they stay free
            // bytes, but no piece.
            const bool keepBefore = before.size() > 0 && roundUp(before.first) <= before.last;
            if (keepBefore) {
                pieces_[i] = before;
                if (after.size() > 0) {
                    // The insertion shifts every later piece by one leaf, so the whole tree is
                    // built anew; the other outcomes change one piece and need only update(i).
                    pieces_.insert(pieces_.begin() + static_cast<std::ptrdiff_t>(i) + 1, after);
                    build();
                    return at;
                }
            } else {
                pieces_[i] = after.size() > 0 ? after : Span{0, -1};
            }
            update(i);
            return at;
        }
        // The tree knows sizes only, so a piece that is large enough can still fail on reach or
        // alignment; the search then goes on behind it.
        from = i + 1;
    }
}

FreeSpace::Left FreeSpace::leftWithin(std::span<const Span> reach) const {
    Left left;
    for (const Span& piece : pieces_) {
        if (piece.size() <= 0) continue;
        const Span one[] = {piece};
        // A piece met by two spans of `reach` counts as two, since no single placement could use
        // both parts.
        for (const Span& s : intersection(one, reach)) {
            left.bytes += s.size();
            left.largest = std::max(left.largest, s.size());
            ++left.pieces;
        }
    }
    return left;
}

} // namespace quibex
