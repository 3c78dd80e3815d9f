// working_copy.cpp: the working copy, its lock, the copy made behind the
// first page, and the safe replace at exit.
#include "working_copy/working_copy.h"

#include <algorithm>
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

#include "base/errors.h"
#include "base/file_descriptor.h"

namespace quibex {
namespace {

// Copies `count` bytes at `offset` of one file to the same place in the
// other; 0 or the errno of the failure.
int copyBlock(int from, int to, std::int64_t offset, std::int64_t count) {
    off_t in = static_cast<off_t>(offset), out = in;
    while (count > 0) {
        const ssize_t n =
            ::copy_file_range(from, &in, to, &out, static_cast<std::size_t>(count), 0);
        if (n > 0) {
            count -= n;
            continue;
        }
        if (n == 0) return EIO; // the source is shorter than it was
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL)
            return errno;
        // File systems that cannot copy in the kernel: through memory.
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(count));
        const ReadResult r = readAllAt(from, in, buffer);
        if (r.error != 0) return r.error;
        if (r.count < buffer.size()) return EIO;
        return writeAllAt(to, out, buffer);
    }
    return 0;
}

} // namespace

PendingCopy::PendingCopy(FileDescriptor rom, FileDescriptor copy, std::int64_t length,
                         std::string romFileName)
    : rom_(std::move(rom)), copy_(std::move(copy)), length_(length),
      romFileName_(std::move(romFileName)) {}

PendingCopy::~PendingCopy() {
    // An editor must never start later on a copy that is not whole.
    if (state_ == State::copying) ::unlink(workingCopyName);
}

void PendingCopy::fail(int error) {
    state_ = State::failed;
    ::unlink(workingCopyName);
    throwFileError(error, "copia di " + romFileName_ + " su", workingCopyName);
}

bool PendingCopy::step() {
    if (state_ != State::copying) return state_ == State::complete;
    const std::int64_t count = std::min(blockBytes, length_ - copied_);
    if (const int error = copyBlock(rom_.get(), copy_.get(), copied_, count); error != 0)
        fail(error);
    copied_ += count;
    if (copied_ < length_) return false;
    struct stat done {};
    if (::fstat(copy_.get(), &done) != 0) fail(errno);
    if (done.st_size != length_) fail(EIO);
    state_ = State::complete;
    return true;
}

RomFile PendingCopy::finish() {
    while (!step()) {
    }
    state_ = State::handedOver;
    RomFile file = RomFile::adopt(copy_.release(), workingCopyName);
    file.holdLock(rom_.release());
    return file;
}

WorkingFile openWorkingFile(EditorState& st, std::ostream& out) {
    if (st.romFileName.empty())
        throw FatalError("Bad file name or number", "apertura della ROM (nome vuoto)");
    // Without O_NONBLOCK the open of a FIFO would wait for a writer for ever.
    const int rom = ::open(st.romFileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (rom < 0) throwFileError(errno, "apertura di", st.romFileName);
    FileDescriptor romGuard(rom);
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
        return {std::move(file), nullptr};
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
    FileDescriptor copyGuard(copy);
    if (::flock(copy, LOCK_EX | LOCK_NB) != 0) {
        throw StartupRefused(
            std::string("Un altro QuibexR sta gia' lavorando in questa cartella (") +
            workingCopyName + " e' in uso). Chiuderlo prima di aprirne un altro.");
    }

    removeAbandonedTemporaries(romFolder);

    out << "\nCreando copia di sicurezza della ROM. . .\n";
    out.flush();
    if (::ftruncate(copy, 0) != 0) {
        const int error = errno;
        ::unlink(workingCopyName);
        throwFileError(error, "copia di " + st.romFileName + " su", workingCopyName);
    }
    // Until the copy is complete the page shows the ROM's own bytes, read
    // through a descriptor that cannot write.
    const int reader = ::fcntl(rom, F_DUPFD_CLOEXEC, 0);
    if (reader < 0) {
        const int error = errno;
        ::unlink(workingCopyName);
        throwFileError(error, "apertura di", st.romFileName);
    }
    WorkingFile working;
    working.file = RomFile::adopt(reader, st.romFileName);
    working.copy = std::make_unique<PendingCopy>(std::move(romGuard), std::move(copyGuard), length,
                                                 st.romFileName);
    return working;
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
    const FileDescriptor outGuard(out);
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
    FileDescriptor romGuard(rom);
    struct stat romStat {};
    if (::fstat(rom, &romStat) != 0) return failure(errno);
    const int fresh = ::open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fresh < 0) return failure(errno);
    FileDescriptor freshGuard(fresh);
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
