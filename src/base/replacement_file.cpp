// replacement_file.cpp: the temporary file beside the target, and the
// flush and rename that put it in place.
#include "base/replacement_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quibex {
namespace {

std::string directoryOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    // A bare name gives ".", so the pattern built from it still points to the folder the target is
    // in.
    if (slash == std::string::npos) return ".";
    // For "/rom" the slash is at 0 and the substring below would be empty, so the root is returned
    // by itself.
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a name stands for, through any symbolic links, so that the
// rename replaces the file and not the link.
std::string resolvedPath(const std::string& name) {
    char buffer[PATH_MAX];
    if (::realpath(name.c_str(), buffer) != nullptr) return buffer;
    return name;
}

void syncDirectory(const std::string& dir) {
    // Failures here are ignored: commit calls this after the rename, when the target is already
    // replaced.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The permission bits a file created now would get.
mode_t newFileMode() {
    // umask can only be read by setting it, so the old mask is put back at once. With mask 022 the
    // result is 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

// The base class is initialised first, so the message is built before both strings are moved into
// the members.
ReplacementError::ReplacementError(int errnoValue, std::string operation, std::string file)
    : std::runtime_error(operation + " " + file), error_(errnoValue),
      operation_(std::move(operation)), file_(std::move(file)) {}

ReplacementFile::ReplacementFile(const std::string& target)
    : target_(resolvedPath(target)), dir_(directoryOf(target_)) {
    std::string pattern = dir_ + "/." + baseName(target_) + ".quibexr-XXXXXX";
    // mkostemp writes the chosen name over the X's, so it needs a writable buffer ending in a
    // null.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) throw ReplacementError(errno, "creazione di un file temporaneo in", dir_);
    temp_.assign(name.data());
    file_ = RomFile::adopt(fd, temp_);
}

ReplacementFile::~ReplacementFile() {
    if (!done_) {
        file_.close();
        ::unlink(temp_.c_str());
    }
}

void ReplacementFile::fail(int errnoValue, const std::string& operation, const std::string& file) {
    file_.close();
    ::unlink(temp_.c_str());
    // Set before the throw, so that the destructor does not unlink the name a second time.
    done_ = true;
    throw ReplacementError(errnoValue, operation, file);
}

void ReplacementFile::commit(int error) {
    const int fd = file_.fd();
    struct stat targetStat {};
    // mkostemp creates the file with mode 0600, so the target's bits, or those of a new file, must
    // be set explicitly.
    const mode_t mode =
        ::stat(target_.c_str(), &targetStat) == 0 ? targetStat.st_mode & 07777 : newFileMode();
    // The first error is kept and the steps after it are skipped; a caller's error skips both.
    if (error == 0 && ::fchmod(fd, mode) != 0) error = errno;
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (error != 0) fail(error, "scrittura di", temp_);
    file_.close();
    // errno is read as an argument, before fail closes and unlinks and could change it.
    if (::rename(temp_.c_str(), target_.c_str()) != 0) fail(errno, "sostituzione di", target_);
    done_ = true;
    syncDirectory(dir_);
}

} // namespace quibex
