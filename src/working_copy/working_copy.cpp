// backup.cpp: the working copy, its lock, and the safe replace at exit.
#include "working_copy/working_copy.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/errors.h"
#include "base/replacement_file.h"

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

std::int64_t romFileLength(const std::string& romFileName) {
    if (romFileName.empty())
        throw FatalError("Bad file name or number", "apertura della ROM (nome vuoto)");
    const int fd = ::open(romFileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throwFileError(errno, "apertura di", romFileName);
    FdGuard guard(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) throwFileError(errno, "lettura di", romFileName);
    if (!S_ISREG(st.st_mode))
        throw FatalError("Path/File access error", "apertura di " + romFileName);
    return static_cast<std::int64_t>(st.st_size);
}

RomFile openWorkingFile(EditorState& st, std::ostream& out) {
    const std::int64_t length = romFileLength(st.romFileName);
    if (length == 0) {
        throw StartupRefused("Il file \"" + st.romFileName +
                             "\" e' vuoto: non c'e' niente da modificare.");
    }
    if (length > backupSizeLimit) st.noBackup = true;
    if (st.noBackup) return RomFile::open(st.romFileName);

    const int rom = ::open(st.romFileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (rom < 0) throwFileError(errno, "apertura di", st.romFileName);
    FdGuard romGuard(rom);
    struct stat romStat {};
    if (::fstat(rom, &romStat) != 0) throwFileError(errno, "lettura di", st.romFileName);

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

    out << "\nCreando copia di sicurezza della ROM. . .\n";
    out.flush();
    int error = ::ftruncate(copy, 0) == 0 ? copyFileData(rom, copy, length) : errno;
    struct stat done {};
    if (error == 0 && (::fstat(copy, &done) != 0 || done.st_size != length)) error = EIO;
    if (error != 0) {
        ::unlink(workingCopyName);
        throwFileError(error, "copia di " + st.romFileName + " su", workingCopyName);
    }
    return RomFile::adopt(copyGuard.release(), workingCopyName);
}

void saveOnExit(Editor& e) {
    EditorState& st = e.state;
    if (st.noBackup) {
        e.romFile.close();
        return;
    }
    try {
        ReplacementFile out(st.romFileName);
        out.commit(copyFileData(e.romFile.fd(), out.file().fd(), e.romFile.length()));
    } catch (const ReplacementError& error) {
        throw FatalError(errorMessageText(error.error()),
                         error.operation() + " " + error.file() +
                             " (la ROM non e' stata cambiata; le modifiche restano in " +
                             workingCopyName + ")");
    }
    e.romFile.close();
    ::unlink(workingCopyName);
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
    e.romFile = RomFile::adopt(freshGuard.release(), workingCopyName);
    return {};
}

} // namespace quibex
