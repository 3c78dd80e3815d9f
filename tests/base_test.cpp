// base_test.cpp: the descriptor owner and its read and write loops.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "base/file_descriptor.h"
#include "support/test_support.h"

using namespace quibex;
using namespace quibex::test;

TEST(FileDescriptor, ReadsStopAtTheEndAndFailuresGiveTheErrno) {
    TempDir dir;
    writeFile(dir.file("f"), std::string_view("abcdef"));
    int error = -1;
    FileDescriptor fd = FileDescriptor::open(dir.file("f"), O_RDONLY, error);
    ASSERT_TRUE(fd.isOpen());
    EXPECT_EQ(error, 0);

    std::uint8_t buffer[8] = {};
    const ReadResult tail = readAllAt(fd.get(), 4, buffer);
    EXPECT_EQ(tail.count, 2u);
    EXPECT_EQ(tail.error, 0);
    EXPECT_EQ(buffer[0], 'e');
    EXPECT_EQ(readAll(fd.get(), buffer).count, 6u); // from the current offset, 0

    EXPECT_EQ(writeAllAt(fd.get(), 0, asBytes("x")), EBADF); // opened for reading
    EXPECT_EQ(fd.close(), 0);
    EXPECT_FALSE(fd.isOpen());

    FileDescriptor missing = FileDescriptor::open(dir.file("none"), O_RDONLY, error);
    EXPECT_FALSE(missing.isOpen());
    EXPECT_EQ(error, ENOENT);
}

TEST(FileDescriptor, WritesEveryByteAndTheOwnerClosesOnce) {
    TempDir dir;
    int error = 0;
    FileDescriptor fd = FileDescriptor::open(dir.file("f"), O_RDWR | O_CREAT, error);
    ASSERT_TRUE(fd.isOpen());
    std::string big(1 << 20, 'q');
    EXPECT_EQ(writeAll(fd.get(), asBytes(big)), 0);
    EXPECT_EQ(writeAllAt(fd.get(), 3, asBytes("ok")), 0);
    const int raw = fd.get();
    FileDescriptor moved = std::move(fd);
    EXPECT_FALSE(fd.isOpen());
    EXPECT_EQ(moved.get(), raw);
    { FileDescriptor gone = std::move(moved); }
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1); // closed by the last owner
    const std::string back = readFile(dir.file("f"));
    EXPECT_EQ(back.size(), big.size());
    EXPECT_EQ(back.substr(0, 6), "qqqokq");
}
