// backup.cpp: the working copy, its lock, and the safe replace at exit.
#include "shell/backup.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "shell/fatal_error.h"

namespace quibex {
namespace {

// Closes a descriptor on every path out of a scope unless released.
struct FdGuard {
    int fd = -1;
    explicit FdGuard(int f) : fd(f) {}
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    ~FdGuard() {
        if (fd >= 0) ::close(fd);
    }
    int release() {
        const int f = fd;
        fd = -1;
        return f;
    }
};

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

void syncDirectory(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

int copyFileData(int from, int to, std::int64_t length) {
    off_t inOffset = 0, outOffset = 0;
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
    std::vector<char> buffer(1 << 20);
    while (left > 0) {
        const ssize_t n = ::pread(from, buffer.data(),
                                  static_cast<std::size_t>(std::min<std::int64_t>(
                                      left, static_cast<std::int64_t>(buffer.size()))),
                                  inOffset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        ssize_t written = 0;
        while (written < n) {
            const ssize_t w = ::pwrite(to, buffer.data() + written,
                                       static_cast<std::size_t>(n - written), outOffset + written);
            if (w < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            written += w;
        }
        inOffset += n;
        outOffset += n;
        left -= n;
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

int createTemporaryBeside(const std::string& target, std::string& name) {
    const std::string pattern = directoryOf(target) + "/." + baseName(target) +
                                std::string(temporaryMark) + std::to_string(::getpid()) + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    // Locked at once: a start that finds the file unlocked, and its writer's
    // process gone, knows it was left behind.
    ::flock(fd, LOCK_EX | LOCK_NB);
    name.assign(buffer.data());
    return fd;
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
        FdGuard guard(fd);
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

RomFile openWorkingFile(EditorState& st, std::ostream& out) {
    if (st.romFileName.empty())
        throw FatalError("Bad file name or number", "apertura della ROM (nome vuoto)");
    // Without O_NONBLOCK the open of a FIFO would wait for a writer for ever.
    const int rom = ::open(st.romFileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (rom < 0) throwFileError(errno, "apertura di", st.romFileName);
    FdGuard romGuard(rom);
    struct stat romStat {};
    if (::fstat(rom, &romStat) != 0) throwFileError(errno, "lettura di", st.romFileName);
    if (!S_ISREG(romStat.st_mode)) {
        throw StartupRefused("Il file \"" + st.romFileName +
                             "\" non e' un file regolare: non puo' essere modificato come ROM.");
    }
    const auto length = static_cast<std::int64_t>(romStat.st_size);
    if (length == 0) {
        throw StartupRefused("Il file \"" + st.romFileName +
                             "\" e' vuoto: non c'e' niente da modificare.");
    }
    // The lock is on the file, not on its name: another editor that opened
    // it through any path, hard link or symbolic link holds the same one.
    if (::flock(rom, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        throw StartupRefused("Il file \"" + st.romFileName +
                             "\" e' gia' aperto in un altro QuibexR. Chiuderlo prima di "
                             "aprire di nuovo questa ROM.");
    }
    if (length > backupSizeLimit) st.noBackup = true;
    const std::string romFolder = directoryOf(resolvedPath(st.romFileName));
    if (st.noBackup) {
        RomFile file = RomFile::open(st.romFileName);
        file.holdLock(romGuard.release());
        removeAbandonedTemporaries(romFolder);
        return file;
    }

    // A copy that already holds the ROM itself would be emptied below.
    struct stat copyStat {};
    if (::stat(workingCopyName, &copyStat) == 0 && copyStat.st_dev == romStat.st_dev &&
        copyStat.st_ino == romStat.st_ino) {
        throw StartupRefused(std::string("La ROM non puo' essere il file ") + workingCopyName +
                             ", che serve come copia di lavoro.");
    }

    const int copy = ::open(workingCopyName, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (copy < 0) throwFileError(errno, "creazione di", workingCopyName);
    FdGuard copyGuard(copy);
    if (::flock(copy, LOCK_EX | LOCK_NB) != 0) {
        throw StartupRefused(
            std::string("Un altro QuibexR sta gia' lavorando in questa cartella (") +
            workingCopyName + " e' in uso). Chiuderlo prima di aprirne un altro.");
    }

    removeAbandonedTemporaries(romFolder);

    out << "\nCreando copia di sicurezza della ROM. . .\n";
    out.flush();
    int error = ::ftruncate(copy, 0) == 0 ? copyFileData(rom, copy, length) : errno;
    struct stat done {};
    if (error == 0 && (::fstat(copy, &done) != 0 || done.st_size != length)) error = EIO;
    if (error != 0) {
        ::unlink(workingCopyName);
        throwFileError(error, "copia di " + st.romFileName + " su", workingCopyName);
    }
    RomFile file = RomFile::adopt(copyGuard.release(), workingCopyName);
    file.holdLock(romGuard.release());
    return file;
}

bool romIsWriteProtected(const std::string& romFileName) {
    const std::string target = resolvedPath(romFileName);
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) return false;
    if ((st.st_mode & 0222) == 0) return true;
    // A read-only file system is no protection of the file: the replace
    // fails there and is reported.
    return ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno != EROFS;
}

void saveOnExit(Editor& e) {
    EditorState& st = e.state;
    if (st.noBackup) {
        e.romFile.close();
        return;
    }
    // The file a link points to is replaced, not the link.
    const std::string target = resolvedPath(st.romFileName);
    const std::string dir = directoryOf(target);
    std::string temp;
    const int out = createTemporaryBeside(target, temp);
    auto fail = [&](int error, const std::string& operation, const std::string& file) {
        throw FatalError(errorMessageText(error),
                         operation + " " + file +
                             " (la ROM non e' stata cambiata; le modifiche restano in " +
                             workingCopyName + ")");
    };
    if (out < 0) fail(errno, "creazione di un file temporaneo in", dir);
    // Kept open to the end: its lock, on the new ROM file once renamed, keeps
    // another editor off the ROM until this exit is complete.
    FdGuard outGuard(out);
    int error = copyFileData(e.romFile.fd(), out, e.romFile.length());
    struct stat romStat {};
    if (error == 0 && ::stat(target.c_str(), &romStat) == 0) {
        if (::fchmod(out, romStat.st_mode & 07777) != 0) error = errno;
    }
    if (error == 0 && ::fsync(out) != 0) error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        fail(error, "scrittura di", temp);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        error = errno;
        ::unlink(temp.c_str());
        fail(error, "sostituzione di", target);
    }
    syncDirectory(dir);
    // Removed while still locked, so no editor starting in this folder can
    // take the name over in between.
    ::unlink(workingCopyName);
    e.romFile.close();
}

std::string replaceWorkingCopy(Editor& e) {
    EditorState& st = e.state;
    const std::string temp = std::string(workingCopyName) + ".nuovo";
    auto failure = [&](int error) {
        ::unlink(temp.c_str());
        return "Annullamento impossibile: " + errorMessageText(error) +
               ". Si continua a lavorare sulla copia attuale.";
    };
    const int rom = ::open(st.romFileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (rom < 0) return failure(errno);
    FdGuard romGuard(rom);
    struct stat romStat {};
    if (::fstat(rom, &romStat) != 0) return failure(errno);
    const int fresh = ::open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fresh < 0) return failure(errno);
    FdGuard freshGuard(fresh);
    int error = copyFileData(rom, fresh, romStat.st_size);
    struct stat done {};
    if (error == 0 && (::fstat(fresh, &done) != 0 || done.st_size != romStat.st_size)) error = EIO;
    if (error == 0 && ::flock(fresh, LOCK_EX | LOCK_NB) != 0) error = errno;
    if (error == 0 && ::rename(temp.c_str(), workingCopyName) != 0) error = errno;
    if (error != 0) return failure(error);
    RomFile copy = RomFile::adopt(freshGuard.release(), workingCopyName);
    copy.holdLock(e.romFile.releaseLock());
    e.romFile = std::move(copy);
    return {};
}

} // namespace quibex
