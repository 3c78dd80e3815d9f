// base_test.cpp: the descriptor owner and its read and write loops.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file_descriptor.h"
#include "base/replacement_file.h"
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

TEST(ReplacementFile, PutsAWholeNewVersionInPlaceOrNothing) {
    namespace fs = std::filesystem;
    using quibex::ReplacementError;
    using quibex::ReplacementFile;
    auto modeOf = [](const char* name) {
        struct stat st {};
        ::lstat(name, &st);
        return st.st_mode;
    };
    auto entries = [] {
        return std::distance(fs::directory_iterator("."), fs::directory_iterator{});
    };
    quibex::test::TempDir dir;
    const std::vector<std::uint8_t> bytes = {'n', 'e', 'w'};

    quibex::test::writeFile("old.bin", std::string("old contents"));
    ::chmod("old.bin", 0604);
    {
        ReplacementFile r("old.bin");
        EXPECT_EQ(quibex::test::readFile("old.bin"), "old contents"); // untouched until commit
        r.file().write(1, bytes);
        r.commit();
    }
    EXPECT_EQ(quibex::test::readFile("old.bin"), "new");
    EXPECT_EQ(modeOf("old.bin") & 07777, 0604u);

    // A link stays a link; the file it points to is replaced.
    ::symlink("old.bin", "link.bin");
    {
        ReplacementFile r("link.bin");
        r.file().write(1, std::vector<std::uint8_t>{'v', '3'});
        r.commit();
    }
    EXPECT_TRUE(S_ISLNK(modeOf("link.bin")));
    EXPECT_EQ(quibex::test::readFile("old.bin"), "v3");

    // A new file gets the permissions of a file created now.
    const mode_t mask = ::umask(022);
    {
        ReplacementFile r("fresh.bin");
        r.commit();
    }
    ::umask(mask);
    EXPECT_EQ(modeOf("fresh.bin") & 07777, 0644u);

    // Not committed, or committed with the caller's write error: the old
    // file stays, the temporary file goes.
    {
        ReplacementFile r("old.bin");
        r.file().write(1, bytes);
    }
    try {
        ReplacementFile r("old.bin");
        r.file().write(1, bytes);
        r.commit(ENOSPC);
        ADD_FAILURE() << "no error";
    } catch (const ReplacementError& error) {
        EXPECT_EQ(error.error(), ENOSPC);
        EXPECT_EQ(error.operation(), "scrittura di");
    }
    EXPECT_EQ(quibex::test::readFile("old.bin"), "v3");
    EXPECT_EQ(entries(), 3);

    // No folder to write the temporary file in.
    try {
        ReplacementFile r("missing/x.bin");
        ADD_FAILURE() << "no error";
    } catch (const ReplacementError& error) {
        EXPECT_EQ(error.error(), ENOENT);
        EXPECT_EQ(error.file(), "missing");
    }
}
