// batch_support.cpp: arguments, files and safe replacement for the batch
// commands.
#include "shell/batch_support.h"

#include <cerrno>
#include <fcntl.h>
#include <ostream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/errors.h"
#include "base/file_descriptor.h"
#include "base/replaced_file.h"
#include "tables/table_loader.h"
#include "text/numbers.h"

namespace quibex::batch {
namespace {

// Turns command-line strings into checked values and handles opening, loading and replacing files
// for the batch commands. A bad argument leaves as UsageError and work that cannot be done as
// Failure, so a command such as runSearch can read its arguments in a row without testing results.
// Files to be read pass through openRegular, whose descriptor openForReading hands on to a
// RomFile. Changes go the other way: writeChangedCopy builds on replaceFile, which refuses
// protected or locked targets, lets a callback fill a temporary file, and commits it last.
bool isDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

// True when `text` is not empty and holds digits of the base only.
bool allDigits(std::string_view text, bool hex) {
    for (char c : text)
        if (!(hex ? hexDigit(c) >= 0 : isDecimalDigit(c))) return false;
    // The loop accepts an empty text, so it is refused here; otherwise "" would reach the number
    // readers as if it were a number.
    return !text.empty();
}

std::string quoted(std::string_view name) {
    return "\"" + std::string(name) + "\"";
}

} // namespace

// The name is opened first and the open descriptor is examined afterwards, so the type checks
// concern the very file that is returned, even if the name is given to another file meanwhile.
FileDescriptor openRegular(const std::string& name) {
    if (name.empty()) throw Failure("Nome del file vuoto.");
    int error = 0;
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait here and never reach the
    // check that rejects it.
    FileDescriptor fd = FileDescriptor::open(name, O_RDONLY | O_NONBLOCK, error);
    if (!fd.isOpen()) throw Failure(commandFileMessage(name, error));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw Failure(commandFileMessage(name, errno));
    if (S_ISDIR(st.st_mode)) throw Failure(commandFileMessage(name, EISDIR));
    if (!S_ISREG(st.st_mode)) throw Failure("Il file " + quoted(name) + " non e' un file regolare.");
    const int flags = ::fcntl(fd.get(), F_GETFL);
    // The flag was needed only for the open; the caller gets a descriptor in ordinary blocking
    // mode. If the flags could not be read, they are left alone.
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

void requireWords(const Arguments& a, std::size_t min, std::size_t max, std::string_view what) {
    if (a.words.size() < min)
        throw UsageError("Mancano argomenti: servono " + std::string(what) + ".");
    if (a.words.size() > max) throw UsageError("Argomento in piu': " + quoted(a.words[max]) + ".");
    for (const std::string& word : a.words)
        if (word.empty()) throw UsageError("Un nome di file e' vuoto.");
}

// Strips one mark of base, then requires that only digits remain. "0x10" and "10h" both give 16
// and "10" gives 10, while "1F" is refused because nothing marks it as hexadecimal.
FileOffset offsetArgument(std::string_view option, std::string_view text, std::string_view what) {
    std::string_view digits = text;
    bool hex = false;
    // The prefix is tested first and excludes the suffix: "0x1h" loses its "0x", and the "h" left
    // over then fails the digit check. The size tests keep a bare "0x" or "h" from becoming an
    // empty number; both are refused as decimal.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
        hex = true;
    } else if (digits.size() > 1 && (digits.back() == 'h' || digits.back() == 'H')) {
        digits.remove_suffix(1);
        hex = true;
    }
    if (!allDigits(digits, hex)) {
        throw UsageError(std::string(what) + " non valida per " + std::string(option) + ": " + quoted(text) +
                         " (esadecimale con \"h\" finale o \"0x\" iniziale, decimale altrimenti).");
    }
    // Both readers stop growing at numberLimit, far past the end of any file.
    return hex ? hexValue(digits) : decimalValue(digits);
}

// Decimal only. A sign is no digit, so "-1" fails the first test, and "0" fails the second.
std::int64_t entryNumberArgument(std::string_view option, std::string_view text) {
    if (!allDigits(text, false) || decimalValue(text) < 1) {
        throw UsageError("Numero non valido per " + std::string(option) + ": " + quoted(text) +
                         " (le voci si contano da 1).");
    }
    return decimalValue(text);
}

// The checks run from contradictory to incomplete options, so past them either the entry or both
// offsets are present and can be dereferenced.
ExtractionRequest extractionRequest(const Arguments& a) {
    ExtractionRequest r;
    r.byEntry = a.entry.has_value();
    if (r.byEntry && (a.from || a.to)) throw UsageError("--voce non va insieme a --da e --a.");
    if (!r.byEntry && !a.from && !a.to) throw UsageError("Serve --voce N, oppure --da e --a.");
    if (!r.byEntry && (!a.from || !a.to)) throw UsageError("--da e --a vanno date insieme.");
    if (r.byEntry) {
        r.entryNumber = entryNumberArgument("--voce", *a.entry);
        return r;
    }
    r.from = offsetArgument("--da", *a.from);
    r.to = offsetArgument("--a", *a.to);
    // Equal offsets pass: as both ends are included, they stand for a range of one byte.
    if (r.to < r.from) {
        throw UsageError("La fine (--a " + offsetText(r.to) + ") viene prima dell'inizio (--da " +
                         offsetText(r.from) + ").");
    }
    return r;
}

// Expects a number of at least 1, as entryNumberArgument ensures; only the upper end is checked
// here. The result refers into `tables`, which must outlive it.
const ExtractionEntry& extractionEntry(const TableSet& tables, std::int64_t number) {
    const auto count = static_cast<std::int64_t>(tables.extractions.size());
    if (number > count) {
        throw Failure("Le tabelle non hanno la voce " + std::to_string(number) +
                      " nell'elenco di estrazione (ne hanno " + std::to_string(count) + ").");
    }
    return tables.extractions[static_cast<std::size_t>(number - 1)];
}

// Walks the text by pairs, skipping blanks only where a pair could start. "8A 8B" takes the pair
// at 0, the blank at 2 and the pair at 3; "8 A" fails because the blank falls inside a pair, and
// "8A8" because its last digit has no partner.
std::vector<std::uint8_t> hexBytesArgument(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    std::size_t i = 0;
    auto fail = [&] {
        throw UsageError("Byte esadecimali non validi: " + quoted(text) +
                         " (coppie di cifre, come \"8A 8B\" o \"8A8B\").");
    };
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        if (i + 1 >= text.size() || hexDigit(text[i]) < 0 || hexDigit(text[i + 1]) < 0) fail();
        bytes.push_back(static_cast<std::uint8_t>(hexValue(text.substr(i, 2))));
        i += 2;
    }
    // A text that is empty or all blanks passes the loop without a byte and is refused here, so
    // callers always get at least one.
    if (bytes.empty()) fail();
    return bytes;
}

TableOptions tableOptions(const Arguments& a, std::size_t tableCount) {
    TableOptions options;
    if (a.encoding) {
        options.encoding = encodingFromName(*a.encoding);
        if (!options.encoding) {
            throw UsageError("Codifica sconosciuta: " + quoted(*a.encoding) +
                             " (cp437, utf-8 o shift-jis).");
        }
    }
    if (a.format) {
        options.format = tableFormatFromName(*a.format);
        if (!options.format)
            throw UsageError("Formato sconosciuto: " + quoted(*a.format) +
                             " (classico o moderno).");
    }
    options.compact = a.compact;
    options.secondActive = a.secondActive;
    options.linked = a.linked;
    for (const std::string& name : options.linked)
        if (name.empty()) throw UsageError("--collegata vuole il nome di un file di tabella.");
    if (options.secondActive && tableCount < 2)
        throw UsageError("--seconda vuole una seconda tabella (TABELLA2).");
    return options;
}

std::string offsetText(std::int64_t offset) {
    return "0x" + hexText(offset);
}

RomFile openForReading(const std::string& name) {
    return RomFile::adopt(openRegular(name).release(), name);
}

TableSet loadTablesFor(const std::vector<std::string>& names, const TableOptions& options) {
    // Opened here first, so that a missing or unusable file gets a message
    // that names it and says why.
    for (const std::string& name : names)
        openRegular(name);
    for (const std::string& name : options.linked)
        openRegular(name);
    TableSet tables;
    std::ostringstream loading; // the editor's loading message is not for scripts
    loadTables(tables, names.at(0), names.size() > 1 ? names[1] : std::string(), loading, options);
    // Must follow the load, since it is the loaded tables that change places.
    if (options.secondActive) switchTables(tables);
    return tables;
}

// Compares device and inode rather than spelling, so a symbolic or hard link to the same file
// counts as the same. If either name cannot be examined the answer is false, as for an output file
// that does not exist yet.
bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The returned source keeps a reference to `file`, which must outlive it, and the length measured
// now, against which each later read is checked.
ByteSource sourceOf(const RomFile& file, std::function<void(FileOffset end)> onRead) {
    const std::int64_t length = file.length();
    return ByteSource{length, [&file, length, onRead = std::move(onRead)](
                                  FileOffset offset, std::span<std::uint8_t> out) {
                          file.readInside(toPosition(offset), out, length);
                          // Reached only when the read did not throw. The end is exclusive: 16
                          // bytes read at 0x100 report 0x110.
                          if (onRead) onRead(offset + static_cast<FileOffset>(out.size()));
                      }};
}

// The order matters: permissions, then the lock, then the temporary file, its contents, and the
// commit. An exception from `write` leaves before the commit; the two file error types are
// reworded as Failure, others pass through unchanged.
void replaceFile(const std::string& target, const std::function<void(RomFile& temp)>& write) {
    struct stat st {};
    // A target that does not exist has no permissions to check, and a directory is left to the
    // open below, which has its own message for EISDIR.
    if (::stat(target.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        if (::access(target.c_str(), W_OK) != 0 && errno == EROFS) {
            throw Failure("Il file " + quoted(target) +
                          " e' su un file system di sola lettura: non e' stato cambiato.");
        }
        // Renaming over a file needs write permission on its directory, not on the file, so
        // without this test a read-only file would be replaced. The mode bits are looked at as
        // well because access() grants root writing even on a file with mode 0444.
        if ((st.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0) {
            throw Failure("Il file " + quoted(target) +
                          " e' protetto da scrittura: non e' stato cambiato.");
        }
    }
    const std::string unchanged = " Il file " + quoted(target) + " non e' stato cambiato.";
    // An editor that has the file open would write its own copy over this
    // change when it ends: the file is left to it. The lock is held until
    // the new version is in place.
    int lockError = 0;
    const FileDescriptor held = FileDescriptor::open(target, O_RDONLY | O_NONBLOCK, lockError);
    // Only a lock held by someone else stops the work. A target that cannot be opened, or a file
    // system that does not support the lock, goes on without one.
    if (held.isOpen() && ::flock(held.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        throw Failure("Il file " + quoted(target) +
                      " e' aperto in QuibexR: chiudere l'editor prima di cambiarlo." + unchanged);
    ReplacedFile temp;
    if (const int error = temp.open(target); error != 0)
        throw Failure(commandFileMessage(target, error) + (error == EISDIR ? "" : unchanged));
    try {
        write(temp.file());
    } catch (const FileChangedError& error) {
        throw Failure(error.text() + unchanged);
    } catch (const FatalError& error) {
        throw Failure(error.message() + " (" + error.location() + ")." + unchanged);
    }
    if (const int error = temp.commit(); error != 0)
        throw Failure(commandFileMessage(target, error) + unchanged);
}

// Copying and changing both happen inside the replaceFile callback, so an error in either is
// reported there and the commit is not reached.
void writeChangedCopy(const RomFile& rom, std::int64_t length, const std::string& target,
                      const std::function<void(RomFile& copy)>& change) {
    replaceFile(target, [&](RomFile& copy) {
        const int error = copyFileData(rom.fd(), copy.fd(), length);
        // A ROM that became shorter fails the copy: that is the reason to give.
        rom.requireLength(length);
        if (error != 0) throwFileError(error, "scrittura di", copy.name());
        change(copy);
    });
}

} // namespace quibex::batch
