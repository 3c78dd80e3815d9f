// base_test.cpp: the descriptor owner and its read and write loops.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "base/errors.h"
#include "base/file_descriptor.h"
#include "base/replaced_file.h"
#include "support/test_support.h"

using namespace quibex;
using namespace quibex::test;

// The tail read starts at offset 4 of a 6-byte file and asks for 8 bytes, so it gets two and no
// error: running into the end is a short count, not a failure.
TEST(FileDescriptor, ReadsStopAtTheEndAndFailuresGiveTheErrno) {
    TempDir dir;
    writeFile(dir.file("f"), std::string_view("abcdef"));
    // Starts at -1 so that the check for 0 shows open() sets the value on success too, not just on
    // failure.
    int error = -1;
    FileDescriptor fd = FileDescriptor::open(dir.file("f"), O_RDONLY, error);
    ASSERT_TRUE(fd.isOpen());
    EXPECT_EQ(error, 0);

    std::uint8_t buffer[8] = {};
    const ReadResult tail = readAllAt(fd.get(), 4, buffer);
    EXPECT_EQ(tail.count, 2u);
    EXPECT_EQ(tail.error, 0);
    EXPECT_EQ(buffer[0], 'e');
    // Six bytes here also show that the positioned read left the descriptor's own offset alone;
    // had it moved to the end, the count would be 0.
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
    // A positioned write into the middle: bytes 3 and 4 become "ok", the size stays 1 MiB, and the
    // file then begins "qqqokq".
    EXPECT_EQ(writeAllAt(fd.get(), 3, asBytes("ok")), 0);
    const int raw = fd.get();
    FileDescriptor moved = std::move(fd);
    // The moved-from owner is looked at on purpose. If it still held the number, two owners would
    // close it, and the second close could hit an unrelated file.
    EXPECT_FALSE(fd.isOpen());
    EXPECT_EQ(moved.get(), raw);
    { FileDescriptor gone = std::move(moved); }
    // F_GETFD fails on a closed number. The check has to come before anything else is opened,
    // because a new open may take the same number again.
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1); // closed by the last owner
    const std::string back = readFile(dir.file("f"));
    EXPECT_EQ(back.size(), big.size());
    EXPECT_EQ(back.substr(0, 6), "qqqokq");
}

TEST(ReplacedFile, PutsAWholeNewVersionInPlaceOrNothing) {
    namespace fs = std::filesystem;
    using quibex::ReplacedFile;
    // lstat rather than stat: it describes the link itself, which the S_ISLNK check below depends
    // on.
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
        ReplacedFile r;
        ASSERT_EQ(r.open("old.bin"), 0);
        EXPECT_EQ(quibex::test::readFile("old.bin"), "old contents"); // untouched until commit
        // Positions in write() count from 1, so the three bytes land at the start and the new file
        // is exactly "new".
        r.file().write(1, bytes);
        EXPECT_EQ(r.commit(), 0);
    }
    EXPECT_EQ(quibex::test::readFile("old.bin"), "new");
    EXPECT_EQ(modeOf("old.bin") & 07777, 0604u);

    // A link stays a link; the file it points to is replaced.
    ::symlink("old.bin", "link.bin");
    {
        ReplacedFile r;
        ASSERT_EQ(r.open("link.bin"), 0);
        EXPECT_EQ(r.write("v3"), 0);
        EXPECT_EQ(r.commit(), 0);
    }
    EXPECT_TRUE(S_ISLNK(modeOf("link.bin")));
    EXPECT_EQ(quibex::test::readFile("old.bin"), "v3");

    // A new file gets the permissions of a file created now.
    const mode_t mask = ::umask(022);
    {
        ReplacedFile r;
        ASSERT_EQ(r.open("fresh.bin"), 0);
        EXPECT_EQ(r.commit(), 0);
    }
    ::umask(mask);
    EXPECT_EQ(modeOf("fresh.bin") & 07777, 0644u);

    // Not committed: the old file stays, the temporary file goes.
    {
        ReplacedFile r;
        ASSERT_EQ(r.open("old.bin"), 0);
        r.file().write(1, bytes);
    }
    EXPECT_EQ(quibex::test::readFile("old.bin"), "v3");
    // The three are old.bin, link.bin and fresh.bin; a temporary file left by the uncommitted
    // replacement would make four.
    EXPECT_EQ(entries(), 3);

    // No folder to write the temporary file in, a folder, no name.
    ReplacedFile missing, folder, unnamed;
    EXPECT_EQ(missing.open("missing/x.bin"), ENOENT);
    fs::create_directory("sub");
    EXPECT_EQ(folder.open("sub"), EISDIR);
    EXPECT_EQ(unnamed.open(""), EINVAL);
}

// The reason of an error is the real one: a read-only file system is no
// missing permission.
TEST(ErrorTexts, NameTheCause) {
    EXPECT_EQ(errorMessageText(EROFS), "File system di sola lettura");
    EXPECT_EQ(errorMessageText(EACCES), "Permission denied");
    EXPECT_EQ(commandFileMessage("rom.gb", EROFS),
              "Impossibile usare il file \"rom.gb\": il file system e' di sola lettura.");
    EXPECT_EQ(commandFileMessage("rom.gb", EACCES),
              "Impossibile usare il file \"rom.gb\": permesso negato.");
}
