// free_space.h: where placed strings go. The declared spaces, without the
// bytes something else holds, are tried in the order given; a string goes
// to the lowest offset of the first piece where it fits: at a multiple of
// its alignment, inside the offsets its pointers reach, never across a
// bank boundary. Finding that piece takes a look-up in a tree of the
// pieces' sizes, not a walk over every piece.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/file_position.h"
#include "pointers/pointer_format.h"

namespace quibex {

// `spans` without the bytes of `taken` (both in any order); the result is
// ascending and its pieces do not touch.
std::vector<Span> withoutTaken(std::vector<Span> spans, std::vector<Span> taken);

// Ascending spans that cover the same bytes as `spans`, touching ones merged.
std::vector<Span> merged(std::vector<Span> spans);

// The offsets both lists hold (each ascending).
std::vector<Span> intersection(std::span<const Span> a, std::span<const Span> b);

class FreeSpace {
  public:
    // `spaces` in the order strings try them, each ascending and without
    // the bytes already taken. Banks are `bankSize` bytes from
    // `bankOrigin` (0: no banks).
    FreeSpace(const std::vector<std::vector<Span>>& spaces, std::int64_t bankSize,
              FileOffset bankOrigin);

    // Takes `length` bytes at the first place that fits and returns its
    // offset; none when there is no such place (nothing is taken then).
    std::optional<FileOffset> place(std::int64_t length, std::int64_t align,
                                    std::span<const Span> reach);

    struct Left {
        std::int64_t bytes = 0;   // free bytes the reach holds
        std::int64_t largest = 0; // the largest piece of them
        std::int64_t pieces = 0;
    };
    // What is still free inside `reach` (ascending).
    Left leftWithin(std::span<const Span> reach) const;
    // Every free byte, those too that an alignment leaves unused.
    std::int64_t freeBytes() const { return free_; }

  private:
    void build();
    void update(std::size_t i);
    // The first piece from `from` on of at least `length` bytes.
    std::optional<std::size_t> firstAtLeast(std::size_t from, std::int64_t length) const;

    std::vector<Span> pieces_;
    std::vector<std::int64_t> tree_; // largest piece size below each node
    std::size_t leaves_ = 1;
    std::int64_t free_ = 0;
};

} // namespace quibex
