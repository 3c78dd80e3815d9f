// batch_support.h: what the batch commands share: their arguments, their
// two kinds of error, the readers of offsets and numbers, and the files:
// the ROM and the tables opened for reading, and changed copies put in
// place safely.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_descriptor.h"
#include "base/file_position.h"
#include "base/rom_file.h"
#include "scripts/byte_source.h"
#include "shell/program_io.h"
#include "tables/char_table.h"
#include "tables/table_options.h"

namespace quibex::batch {

// A wrong command line: exit status 2, the message and the usage line.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The command could not do its work: exit status 1, the message (which
// names the file and the reason).
class Failure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The command line after the command word, as the parser left it; each
// command reads the fields of the options it declares.
struct Arguments {
    std::vector<std::string> words; // the arguments that are no options, in order
    std::optional<std::string> entry, from, to, output, encoding, format, verifyRom;
    std::optional<std::string> pointers, project; // --puntatori NOME, --progetto=FILE
    std::optional<std::string> crc32, length, metadata; // patch
    std::vector<std::string> linked;                    // --collegata, in order
    bool ips32 = false;
    bool compact = false, secondActive = false, force = false, exact = false;
    bool hex = false, sixteenBit = false, all = false, correct = false;
    // relativa
    bool bigEndian = false, repeated = false;
    std::optional<std::string> kana, writeTable, choice;
};

// ---- reading the arguments --------------------------------------------

// Checks that there are `min` to `max` words; `what` names the missing ones
// for the message ("la ROM e la tabella").
void requireWords(const Arguments& a, std::size_t min, std::size_t max, std::string_view what);

// An offset as typed: hexadecimal with a trailing "h" or "H" or a leading
// "0x" or "0X", decimal otherwise; 0-based. Anything else is a UsageError
// naming `option` and `what` the number is (a length is read the same way).
FileOffset offsetArgument(std::string_view option, std::string_view text,
                          std::string_view what = "Posizione");
// A list number from 1.
std::int64_t entryNumberArgument(std::string_view option, std::string_view text);
// The range of a command that decodes like D: `--voce N` of the tables'
// extraction list, or `--da OFF --a OFF`; either, never both.
struct ExtractionRequest {
    bool byEntry = false;
    std::int64_t entryNumber = 0; // from 1, with byEntry
    FileOffset from = 0, to = 0;  // 0-based, both included, without byEntry
};
ExtractionRequest extractionRequest(const Arguments& a);
// The N-th range of the extraction list; a Failure when the tables have fewer.
const ExtractionEntry& extractionEntry(const TableSet& tables, std::int64_t number);
// The bytes of "8A 8B" or "8A8B": pairs of hex digits, blanks between pairs.
std::vector<std::uint8_t> hexBytesArgument(std::string_view text);

// The table options; `tableCount` is the number of table files named.
TableOptions tableOptions(const Arguments& a, std::size_t tableCount);
// The options accepted but not yet used by the table loader are named on
// `err`, so that nobody takes them for applied.

// "0x" and upper-case hex digits.
std::string offsetText(std::int64_t offset);

// ---- files --------------------------------------------------------------

// Opens an existing regular file for reading only (a FIFO or a device does
// not block the open); a Failure names the file and the reason.
RomFile openForReading(const std::string& name);
// Loads the table files, the first into the active slot, and switches the
// tables when the options say so.
TableSet loadTablesFor(const std::vector<std::string>& names, const TableOptions& options);
// True when both names stand for one existing file.
bool sameFile(const std::string& a, const std::string& b);
// A source over `file` as long as it is now; a block that the file no
// longer holds all of throws FileChangedError. `onRead` hears the end
// offset of every block read.
ByteSource sourceOf(const RomFile& file, std::function<void(FileOffset end)> onRead = {});

// Writes `target` whole through a temporary file beside it: `write` fills
// the temporary file (given open, empty), then it is flushed and renamed
// over `target` (its permission bits kept). A target without write
// permission is refused. On any failure `target` stays as it was.
void replaceFile(const std::string& target, const std::function<void(RomFile& temp)>& write);
// replaceFile with a copy of `rom`, which must still be `length` bytes
// long (FileChangedError otherwise), then `change` on the copy.
void writeChangedCopy(const RomFile& rom, std::int64_t length, const std::string& target,
                      const std::function<void(RomFile& copy)>& change);

// ---- the commands, each in a file of its own ----------------------------

// Opens a name for reading without blocking and checks it is a regular
// file; Failure names the file and the reason.
FileDescriptor openRegular(const std::string& name);

int runExtract(const Arguments& a, ProgramIo& io);  // estrai (batch_scripts.cpp)
int runInsert(const Arguments& a, ProgramIo& io);   // inserisci (batch_scripts.cpp)
int runPatch(const Arguments& a, ProgramIo& io);    // patch crea, applica, info (batch_patch.cpp)
int runSearch(const Arguments& a, ProgramIo& io);   // cerca (batch_search.cpp)
int runRelative(const Arguments& a, ProgramIo& io); // relativa (batch_search.cpp)
int runChecksum(const Arguments& a, ProgramIo& io); // gcs (batch_checksum.cpp)
int runTables(const Arguments& a, ProgramIo& io);   // tabella (batch_tables.cpp)
int runVerify(const Arguments& a, ProgramIo& io);   // verifica (batch_verify.cpp)

// What verifica found over a range.
struct VerifyCounts {
    std::size_t strings = 0, identical = 0, equivalent = 0, lost = 0;
};
// Extracts the strings that begin at start..end (1-based, clamped to the
// file), encodes each back as inserisci would and compares it with the
// bytes it came from; writes a line to `out` for each string that differs
// ("0x4012: equivalente (2 byte in meno)", "0x4030: perso, riga 7: ...").
VerifyCounts verifyRange(const TableSet& tables, const RomFile& rom, FilePosition start,
                         FilePosition end, std::ostream& out);
// verifica --puntatori: the same for each string of the pointer table
// that --puntatori names, once each (batch_pointers.cpp).
VerifyCounts verifyPointerStrings(const Arguments& a, const RomFile& rom, const TableSet& tables,
                                  std::ostream& out);
// "162 stringhe: 158 identiche, 3 equivalenti, 1 persa."
std::string verifySummary(const VerifyCounts& counts);
int runPointers(const Arguments& a, ProgramIo& io); // puntatori (batch_pointers.cpp)
// estrai and inserisci with --puntatori (batch_pointers.cpp).
int runPointerExtract(const Arguments& a, ProgramIo& io);
int runPointerInsert(const Arguments& a, ProgramIo& io);

} // namespace quibex::batch
