// replaced_file.cpp: temporary files beside their targets, the clean-up
// of those that killed writers left, and the replace itself.
#include "base/replaced_file.h"

#include "base/test_stop.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <ctime>
#include <unistd.h>
#include <vector>

namespace quibex {
namespace {

std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr std::string_view temporaryMark = ".quibexr-";

// The writer's process number from a name made by createTemporaryBeside.
std::optional<pid_t> temporaryWriter(std::string_view name) {
    const auto mark = name.rfind(temporaryMark);
    if (name.size() < 2 || name[0] != '.' || mark == std::string_view::npos || mark == 0)
        return std::nullopt;
    std::string_view rest = name.substr(mark + temporaryMark.size());
    const auto dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || rest.size() - dash - 1 != 6)
        return std::nullopt;
    long pid = 0;
    for (const char c : rest.substr(0, dash)) {
        if (c < '0' || c > '9' || pid > 100'000'000) return std::nullopt;
        pid = pid * 10 + (c - '0');
    }
    if (pid <= 0) return std::nullopt;
    return static_cast<pid_t>(pid);
}

// When the process `pid` started, in seconds since the epoch, from /proc.
std::optional<double> processStartTime(pid_t pid) {
    std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(statFile, line)) return std::nullopt;
    // The command name in parentheses may hold blanks; the fields after it
    // start with the third, and the start time (clock ticks after boot) is
    // the twenty-second.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22; ++i)
        if (!(fields >> field)) return std::nullopt;
    const double ticks = std::strtod(field.c_str(), nullptr);
    std::ifstream systemStat("/proc/stat");
    while (std::getline(systemStat, line)) {
        if (line.rfind("btime ", 0) == 0) {
            const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
            if (ticksPerSecond <= 0) return std::nullopt;
            return std::strtod(line.c_str() + 6, nullptr) +
                   ticks / static_cast<double>(ticksPerSecond);
        }
    }
    return std::nullopt;
}

// True unless the process that wrote a temporary file is known to be gone:
// no process has its number, or the one that has it started after the file
// was last written (a number used again, after a restart of the machine say).
bool writerMayRun(pid_t pid, const struct stat& file) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
    const auto started = processStartTime(pid);
    // Two seconds of slack: the boot time is kept in whole seconds.
    return !started || *started <= static_cast<double>(file.st_mtime) + 2;
}

// The temporary files that a signal handler removes: names copied into
// fixed slots beforehand, since a handler may not allocate, and flags that
// it reads without a lock. A slot is taken by one ReplacedFile; its name is
// armed before the file is created under it, so that no moment exists in
// which the file is there and the handler does not know it (a signal may
// come on any thread).
struct TemporarySlot {
    std::atomic<bool> taken{false}; // by a ReplacedFile
    std::atomic<bool> armed{false}; // the handler removes `path`
    char path[PATH_MAX]{};
};
static_assert(std::atomic<bool>::is_always_lock_free);
std::array<TemporarySlot, 16> temporarySlots;

constexpr std::array<int, 3> endingSignals = {SIGINT, SIGTERM, SIGHUP};

// A free slot, or -1 when all are taken (a file then is left to the
// clean-up of a later run).
int takeSlot() {
    for (std::size_t i = 0; i < temporarySlots.size(); ++i)
        if (!temporarySlots[i].taken.exchange(true)) return static_cast<int>(i);
    return -1;
}

void armSlot(int index, const std::string& path) {
    if (index < 0) return;
    TemporarySlot& slot = temporarySlots[static_cast<std::size_t>(index)];
    slot.armed.store(false);
    if (path.size() >= PATH_MAX) return;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.armed.store(true);
}

void releaseSlot(int& index) {
    if (index < 0) return;
    TemporarySlot& slot = temporarySlots[static_cast<std::size_t>(index)];
    slot.armed.store(false);
    slot.taken.store(false);
    index = -1;
}

// Only calls that are safe in a signal handler: unlink, sigaction, raise.
extern "C" void removeTemporariesAndRaise(int signalNumber) {
    for (const TemporarySlot& slot : temporarySlots)
        if (slot.armed.load()) ::unlink(slot.path);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signalNumber, &fallback, nullptr);
    // Held back until the handler returns, then it ends the program with
    // the status the signal gives (128 + its number, for a shell).
    ::raise(signalNumber);
}

} // namespace

void removeTemporariesOnSignals() {
    for (int signalNumber : endingSignals) {
        struct sigaction current {};
        if (::sigaction(signalNumber, nullptr, &current) != 0) continue;
        // A signal the program was started to ignore stays ignored.
        if (current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = removeTemporariesAndRaise;
        sigemptyset(&action.sa_mask);
        for (int other : endingSignals)
            sigaddset(&action.sa_mask, other);
        ::sigaction(signalNumber, &action, nullptr);
    }
}

void syncDirectory(const std::string& folder) {
    int error = 0;
    const FileDescriptor fd = FileDescriptor::open(folder, O_RDONLY | O_DIRECTORY, error);
    if (fd.isOpen()) ::fsync(fd.get());
}

int copyFileData(int from, int to, std::int64_t length, std::int64_t offset) {
    off_t inOffset = static_cast<off_t>(offset), outOffset = static_cast<off_t>(offset);
    std::int64_t left = length;
    bool plainCopy = false;
    while (left > 0 && !plainCopy) {
        const ssize_t n =
            ::copy_file_range(from, &inOffset, to, &outOffset,
                              static_cast<std::size_t>(std::min<std::int64_t>(left, 1 << 30)), 0);
        if (n > 0) {
            left -= n;
            continue;
        }
        if (n == 0) return EIO; // the source is shorter than it was
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) {
            plainCopy = true;
            break;
        }
        return errno;
    }
    if (!plainCopy) return 0;
    std::vector<std::uint8_t> buffer(1 << 20);
    while (left > 0) {
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer.size())));
        const ReadResult r = readAllAt(from, inOffset, std::span(buffer.data(), want));
        if (r.error != 0) return r.error;
        if (r.count < want) return EIO; // the source is shorter than it was
        if (const int error = writeAllAt(to, outOffset, std::span(buffer.data(), want)); error != 0)
            return error;
        inOffset += static_cast<off_t>(want);
        outOffset += static_cast<off_t>(want);
        left -= static_cast<std::int64_t>(want);
    }
    return 0;
}

std::string directoryOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string resolvedPath(const std::string& name) {
    char buffer[PATH_MAX];
    if (::realpath(name.c_str(), buffer) != nullptr) return buffer;
    return name;
}

namespace {

// Six characters of the temporary file's name, at random.
std::string randomSuffix() {
    static constexpr std::string_view letters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::array<unsigned char, 6> bytes{};
    if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        // No random source: the time and a counter still differ between tries.
        static std::atomic<unsigned> counter{0};
        auto seed = static_cast<unsigned>(::time(nullptr)) * 2654435761u + counter.fetch_add(1);
        for (unsigned char& b : bytes) {
            seed = seed * 1103515245u + 12345u;
            b = static_cast<unsigned char>(seed >> 16);
        }
    }
    std::string suffix;
    for (const unsigned char b : bytes)
        suffix += letters[b % letters.size()];
    return suffix;
}

// createTemporaryBeside, with `beforeCreate` told each name before a file
// is created under it.
int createTemporaryNamed(const std::string& target, std::string& name,
                         const std::function<void(const std::string&)>& beforeCreate) {
    const std::string prefix = directoryOf(target) + "/." + baseName(target) +
                               std::string(temporaryMark) + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = prefix + randomSuffix();
        if (beforeCreate) beforeCreate(candidate);
        const int fd =
            ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        // Locked at once: a start that finds the file unlocked, and its
        // writer's process gone, knows it was left behind.
        ::flock(fd, LOCK_EX | LOCK_NB);
        name = candidate;
        return fd;
    }
    errno = EEXIST;
    return -1;
}

} // namespace

int createTemporaryBeside(const std::string& target, std::string& name) {
    return createTemporaryNamed(target, name, {});
}

void removeAbandonedTemporaries(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const auto writer = temporaryWriter(entry->d_name);
        if (!writer || *writer == ::getpid()) continue;
        const int fd = ::openat(dirFd, entry->d_name,
                                O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        const FileDescriptor guard(fd);
        struct stat file {};
        if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) continue;
        if (writerMayRun(*writer, file)) continue;
        // A writer at work holds the lock.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) continue;
        struct stat named {};
        if (::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            named.st_dev != file.st_dev || named.st_ino != file.st_ino)
            continue;
        ::unlinkat(dirFd, entry->d_name, 0);
    }
    ::closedir(dir);
}

ReplacedFile::~ReplacedFile() {
    file_.close();
    if (!temp_.empty()) ::unlink(temp_.c_str());
    releaseSlot(signalSlot_);
}

int ReplacedFile::open(const std::string& name) {
    if (name.empty()) return EINVAL;
    target_ = resolvedPath(name);
    struct stat existing {};
    if (::stat(target_.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) return EISDIR;
        if (!S_ISREG(existing.st_mode)) return ENODEV;
        // The rename would replace a file this user may not write.
        if (::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) return errno;
        mode_ = existing.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode_ = 0666 & ~mask;
    }
    // Files left behind by a writer that was ended while it wrote.
    removeAbandonedTemporaries(directoryOf(target_));
    signalSlot_ = takeSlot();
    const int fd = createTemporaryNamed(
        target_, temp_, [this](const std::string& candidate) { armSlot(signalSlot_, candidate); });
    if (fd < 0) {
        const int error = errno;
        releaseSlot(signalSlot_);
        return error;
    }
    file_ = RomFile::adopt(fd, temp_);
    return 0;
}

int ReplacedFile::commit() {
    testStop(TestStop::beforeReplace);
    // fsync reports any write the file system kept back.
    if (::fchmod(file_.fd(), mode_) != 0 || ::fsync(file_.fd()) != 0) return errno;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return errno;
    temp_.clear();
    // A signal before this line removes a name that is gone: no harm.
    releaseSlot(signalSlot_);
    syncDirectory(directoryOf(target_));
    file_.close();
    return 0;
}

} // namespace quibex
