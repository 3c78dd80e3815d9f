// change_journal_test.cpp: the journal of changes behind Z and Y against a
// plain model (every state of the file kept whole), and what it costs in
// memory over a long session.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "editor/change_journal.h"
#include "support/test_support.h"

using namespace quibex;
using namespace quibex::test;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes contents(const RomFile& file) {
    return file.read(1, static_cast<std::size_t>(file.length()));
}

// The model: the file as it was after each change, and how many are in effect.
struct Model {
    std::vector<Bytes> states;
    std::size_t done = 0;

    void write(FilePosition position, const Bytes& bytes) {
        Bytes next = states[done];
        const auto end = static_cast<std::size_t>(position - 1) + bytes.size();
        if (next.size() < end) next.resize(end, 0); // a hole before the bytes reads as 00
        std::copy(bytes.begin(), bytes.end(), next.begin() + (position - 1));
        states.resize(done + 1);
        states.push_back(std::move(next));
        ++done;
    }
};

} // namespace

TEST(ChangeJournal, UndoAndRedoGiveBackEveryStateByteForByte) {
    struct Case {
        const char* name;
        FilePosition position;
        Bytes bytes;
    };
    // Starting from 16 bytes 00..0F, in this order.
    const Case changes[] = {
        {"inside", 3, {0xA1, 0xA2}},
        {"over the end", 15, {0xB1, 0xB2, 0xB3, 0xB4}},     // 16 -> 18 bytes
        {"right after the end", 19, {0xC1}},                // -> 19
        {"past the end, leaving a hole", 25, {0xD1, 0xD2}}, // -> 26, 00 between
        {"over an earlier change", 2, {0xE1, 0xE2, 0xE3}},  // over the first
        {"over all of the file", 1, Bytes(30, 0xF0)},       // -> 30
    };
    TempDir dir;
    Bytes start(16);
    for (std::size_t i = 0; i < start.size(); ++i)
        start[i] = static_cast<std::uint8_t>(i);
    writeFile(dir.file("rom"), start);
    RomFile file = RomFile::open(dir.file("rom"));
    ChangeJournal journal;
    Model model{{start}, 0};
    for (const Case& c : changes) {
        SCOPED_TRACE(c.name);
        journal.write(file, c.position, c.bytes);
        model.write(c.position, c.bytes);
        ASSERT_EQ(contents(file), model.states.back());
    }
    const std::size_t count = std::size(changes);
    ASSERT_EQ(journal.size(), count);
    // Every step back, one more (nothing), every step forward, one more.
    for (std::size_t n = count; n >= 1; --n) {
        SCOPED_TRACE("undo " + std::to_string(n));
        EXPECT_EQ(journal.undo(file), n);
        EXPECT_EQ(contents(file), model.states[n - 1]);
        EXPECT_EQ(file.length(), static_cast<std::int64_t>(model.states[n - 1].size()));
    }
    EXPECT_EQ(journal.undo(file), 0u);
    EXPECT_EQ(contents(file), start);
    for (std::size_t n = 1; n <= count; ++n) {
        SCOPED_TRACE("redo " + std::to_string(n));
        EXPECT_EQ(journal.redo(file), n);
        EXPECT_EQ(contents(file), model.states[n]);
    }
    EXPECT_EQ(journal.redo(file), 0u);
    EXPECT_EQ(journal.done(), count);
}

// Random writes (inside, across and past the end), undos, redos and new
// changes after undos, always equal to the model.
TEST(ChangeJournal, RandomSessionsFollowTheModel) {
    std::mt19937 random(16);
    for (int session = 0; session < 20; ++session) {
        SCOPED_TRACE(session);
        TempDir dir;
        const Bytes start(static_cast<std::size_t>(random() % 64 + 1), 0x5A);
        writeFile(dir.file("rom"), start);
        RomFile file = RomFile::open(dir.file("rom"));
        ChangeJournal journal;
        Model model{{start}, 0};
        for (int step = 0; step < 200; ++step) {
            const unsigned what = random() % 4;
            if (what == 0) {
                ASSERT_EQ(journal.undo(file), model.done);
                if (model.done > 0) --model.done;
            } else if (what == 1) {
                const std::size_t expected =
                    model.done + 1 < model.states.size() ? model.done + 1 : 0;
                ASSERT_EQ(journal.redo(file), expected);
                if (expected != 0) ++model.done;
            } else {
                const auto length = static_cast<std::int64_t>(model.states[model.done].size());
                const FilePosition position =
                    1 + static_cast<std::int64_t>(random()) % (length + 4);
                Bytes bytes(random() % 9 + 1);
                for (auto& b : bytes)
                    b = static_cast<std::uint8_t>(random());
                journal.write(file, position, bytes);
                model.write(position, bytes);
            }
            ASSERT_EQ(contents(file), model.states[model.done]) << "step " << step;
            ASSERT_EQ(journal.done(), model.done);
            ASSERT_EQ(journal.size() + 1, model.states.size());
        }
    }
}

// A step keeps the bytes it replaced and wrote, nothing of the rest of the
// file: the same edits cost the same memory on a small and on a large file,
// about what they changed, and undone steps that a new change drops give it
// back.
TEST(ChangeJournal, MemoryFollowsTheBytesChangedNotTheFile) {
    constexpr int edits = 5000;
    constexpr std::size_t editSize = 4;
    std::size_t held[2] = {};
    const std::size_t sizes[2] = {std::size_t{64} << 10, std::size_t{16} << 20};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(sizes[i]);
        TempDir dir;
        writeFile(dir.file("rom"), Bytes(sizes[i], 0x11));
        RomFile file = RomFile::open(dir.file("rom"));
        ChangeJournal journal;
        for (int n = 0; n < edits; ++n) {
            const Bytes bytes(editSize, static_cast<std::uint8_t>(n));
            journal.write(file, 1 + (static_cast<std::int64_t>(n) * 13) % 60000, bytes);
        }
        held[i] = journal.memoryHeld();
        const std::size_t changed = edits * editSize;
        // The bytes themselves twice (replaced and written), the step records
        // and the growth of their list.
        EXPECT_GE(held[i], 2 * changed);
        EXPECT_LE(held[i], 2 * changed + 2 * edits * sizeof(FileChange));
        std::printf("%d edits of %zu bytes on a file of %zu bytes: %zu bytes held\n", edits,
                    editSize, sizes[i], held[i]);

        for (int n = 0; n < edits / 2; ++n)
            journal.undo(file);
        journal.write(file, 1, Bytes(editSize, 0x22));
        EXPECT_EQ(journal.size(), static_cast<std::size_t>(edits / 2 + 1));
        EXPECT_LE(journal.memoryHeld(), held[i] - changed + 2 * editSize);
        journal.clear();
        EXPECT_EQ(journal.memoryHeld(), 0u);
        EXPECT_EQ(journal.undo(file), 0u);
    }
    EXPECT_EQ(held[0], held[1]);
}
