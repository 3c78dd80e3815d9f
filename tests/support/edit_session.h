// edit_session.h: sessions of the insertion editor on a ROM of EE bytes and
// the ASCII table, and a table of cases for the bytes they write. Shared by
// the tests of the insertion editor and of the typed-entry engine.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/file_position.h"
#include "support/session.h"

namespace quibex::test {

// The start-up cursor (row 10, column 8) stands on this offset.
inline constexpr FileOffset cursorOffset = 151;

inline const std::string tilde = "~";

inline Bytes fillerRom(std::size_t size) {
    return Bytes(size, 0xEE);
}

// Space on the cursor byte, n - 1 steps, Space: a selection of n bytes.
inline Keys selectForward(int n) {
    return Keys{" "} + repeat(k::right, n - 1) + Keys{" "};
}
inline Keys selectBackward(int n) {
    return Keys{" "} + repeat(k::left, n - 1) + Keys{" "};
}

// A session on a ROM of EE bytes and the ASCII table with `extraTableLines`.
struct Edit : Session {
    explicit Edit(const Keys& ks, const std::string& extraTableLines = {},
                  std::size_t romSize = 400) {
        rom(fillerRom(romSize)).table(asciiTableText() + extraTableLines).keys(ks).run();
    }
};

inline Bytes patched(Bytes rom, FileOffset at, const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), rom.begin() + at);
    return rom;
}

struct WriteCase {
    const char* name;
    std::string table; // lines added to the ASCII table
    Keys keys;
    FileOffset at;
    Bytes bytes;
};

// Each case's keys write its bytes at its offset and nothing else.
inline void expectWrites(const std::vector<WriteCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Edit s(c.keys, c.table);
        ASSERT_TRUE(s.result().exhausted) << s.result().err;
        EXPECT_EQ(s.workingCopy(), patched(s.romGiven(), c.at, c.bytes));
    }
}

} // namespace quibex::test
