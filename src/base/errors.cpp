// errors.cpp: error report texts.
#include "base/errors.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace quibex {

// Turns errno values and changed file lengths into the texts a user sees, in two families. The
// fatal one maps errno to a short text here, and throwFileError wraps it in a FatalError whose
// location is the operation and file name. The command one builds a full Italian sentence and
// throws nothing. FileChangedError joins both: a fatal report plus an Italian text for commands.
std::string errorMessageText(int e) {
    switch (e) {
    case ENOENT:
        return "File not found";
    case ENOTDIR:
        return "Path not found";
    case EACCES:
    case EPERM:
        return "Permission denied";
    case EROFS:
        // The file may be written by its rights; the whole file system is not.
        return "File system di sola lettura";
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
        return "Path/File access error";
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return "Disk full";
    case EMFILE:
    case ENFILE:
        return "Too many files";
    case ENXIO:
    case ENODEV:
        return "Disk not ready";
    case EIO:
        return "Device I/O error";
    case ENAMETOOLONG:
    case EINVAL:
        return "Bad file name or number";
    case ENOMEM:
        return "Out of memory";
    // An errno without a case reads the same as EIO, so the report doesn't show which number it
    // was.
    default:
        return "Device I/O error";
    }
}

// The base class is initialised first, so it copies both strings before the members move them
// away.
FatalError::FatalError(std::string message, std::string location)
    : std::runtime_error(message + " in module QUIBEXR  at address " + location),
      message_(std::move(message)), location_(std::move(location)) {}

std::string FatalError::reportLine() const {
    return message_ + " in " + "module " + "QUIBEXR " + " at address " + location_;
}

// With ENOSPC, "write" and "a.rom", reportLine() gives "Disk full in module QUIBEXR  at address
// write a.rom".
void throwFileError(int e, const std::string& operation, const std::string& fileName) {
    throw FatalError(errorMessageText(e), operation + " " + fileName);
}

std::string commandFileMessage(const std::string& fileName, int e) {
    std::string reason;
    switch (e) {
    case ENOENT:
        reason = "il file o la cartella non esiste";
        break;
    case ENOTDIR:
        reason = "il percorso non e' una cartella";
        break;
    case EACCES:
    case EPERM:
        reason = "permesso negato";
        break;
    case EROFS:
        reason = "il file system e' di sola lettura";
        break;
    case EISDIR:
        reason = "e' una cartella";
        break;
    case ENOSPC:
    case EDQUOT:
        reason = "disco pieno";
        break;
    case ENAMETOOLONG:
        reason = "nome troppo lungo";
        break;
    // ReplacedFile::open returns this for an empty name, so the quotes in the message may enclose
    // nothing.
    case EINVAL:
        reason = "nome del file non valido";
        break;
    case ENODEV:
        // What a file replaced safely gives for a FIFO, a device or a socket.
        reason = "non e' un file regolare";
        break;
    default:
        reason = std::strerror(e);
        break;
    }
    return "Impossibile usare il file \"" + fileName + "\": " + reason + ".";
}

namespace {

// "era di N byte, ora ne ha M": the lengths of a file that changed.
std::string lengthsOfChange(std::int64_t lengthBefore, int fd) {
    std::string text = "era di " + std::to_string(lengthBefore) + " byte";
    struct stat st {};
    // If fstat fails, the text keeps just the earlier length; going from 100 to 80 bytes gives
    // "era di 100 byte, ora ne ha 80".
    if (::fstat(fd, &st) == 0) text += ", ora ne ha " + std::to_string(st.st_size);
    return text;
}

} // namespace

std::string changedWhileReadMessage(const std::string& fileName, std::int64_t lengthBefore,
                                   int fd) {
    return "Il file \"" + fileName + "\" e' cambiato mentre veniva letto (" +
           lengthsOfChange(lengthBefore, fd) + ").";
}

// Each of the two texts calls fstat for itself, so `fd` must stay open until construction ends.
FileChangedError::FileChangedError(const std::string& fileName, std::int64_t lengthBefore, int fd)
    : FatalError("Input past end of file",
                 "lettura di " + fileName + " (cambiato mentre veniva letto: " +
                     lengthsOfChange(lengthBefore, fd) + ")"),
      text_(changedWhileReadMessage(fileName, lengthBefore, fd)) {}

} // namespace quibex
