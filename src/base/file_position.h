// file_position.h: the two counting bases of the program. Inside it a file
// position is 1-based (the first byte is 1); what the user types and reads,
// and the lists of table files, use 0-based offsets. Both are 64 bits.
#pragma once

#include <cstdint>

namespace quibex {

using FilePosition = std::int64_t; // 1-based: the first byte is 1
using FileOffset = std::int64_t;   // 0-based
constexpr FileOffset toOffset(FilePosition p) {
    return p - 1;
}
constexpr FilePosition toPosition(FileOffset o) {
    return o + 1;
}

} // namespace quibex
