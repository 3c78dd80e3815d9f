// pointer_scripts.h: scripts through a pointer table. Extraction reads
// every pointer and writes each string they point to once, after a mark
// line of its pointers ("<#0,2>"); insertion encodes each piece of such a
// script, places the strings in the declared free space and rewrites every
// pointer. Both check everything before they give a byte: a bad pointer, a
// string without an end, a piece without a place refuse the whole command.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/file_position.h"
#include "pointers/pointer_format.h"
#include "pointers/project.h"
#include "scripts/byte_source.h"
#include "scripts/extraction.h"
#include "tables/char_table.h"

namespace quibex {

// Why a pointer command refused; the message says it all.
class PointerError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One pointer as the file holds it.
struct PointerRead {
    std::int64_t index = 0;
    FileOffset slot = 0;    // its low bytes
    std::uint64_t value = 0;
    bool isNull = false;
    PointerTarget target;   // meaningless for a null pointer
};

// The table laid over the file and every pointer read.
struct PointerTableRead {
    PointerLayout layout;
    std::vector<PointerRead> pointers;
};

// Reads every pointer of `table` from `rom`. A pointer slot outside the
// file is a PointerError; bad values are returned as they are (see
// badPointerText).
PointerTableRead readPointerTable(const PointerTable& table, const ByteSource& rom);

// Why a pointer is bad ("Il puntatore #5 (a 0x1A00A, valore 9F00) porta
// fuori dalla finestra 4000h-7FFFh."); empty for a good or null one.
std::string badPointerText(const PointerLayout& l, const PointerRead& p);

// The string at `offset` through its first end code: its length in bytes,
// none when no end code comes within `maxLength` bytes (or before the end
// of the file).
std::optional<std::int64_t> stringLength(const TableSet& tables, const ByteSource& rom,
                                         FileOffset offset, std::int64_t maxLength);

// Writes the script of `table`: each distinct string once, in the order of
// the lowest pointer to it, after its mark line. Throws PointerError (a
// bad pointer, a string without an end, a table without end codes) before
// the sink hears a byte.
void extractPointerScript(const TableSet& tables, const ByteSource& rom, const PointerTable& table,
                          const ScriptSink& sink);

// The line of the first mark line of pointers in a script, from 1; none
// when it has none. A script with them goes in through its pointer table.
std::optional<std::size_t> firstPointerMarkLine(std::string_view script);

// The same for a script read from `script` in blocks of `blockSize` bytes,
// never held whole.
std::optional<std::size_t> firstPointerMarkLine(const ByteSource& script,
                                                std::size_t blockSize = scriptBlockSize);

// "Lo script ha segni di puntatore (riga R): va inserito con --puntatori."
std::string pointerMarksText(std::size_t line);

// What an insertion through a pointer table writes, and what it says.
struct PointerInsertion {
    // Runs of bytes, ascending and apart: the strings and the pointers.
    std::vector<std::pair<FileOffset, std::vector<std::uint8_t>>> writes;
    std::size_t texts = 0;       // strings placed
    std::int64_t textBytes = 0;  // their bytes
    std::int64_t pointers = 0;   // pointers rewritten
    std::int64_t freeLeft = 0;   // bytes still free in the table's spaces
    std::size_t withoutCode = 0; // characters that no entry spells (written as 20)
    std::string firstWithoutCode;
    std::size_t firstLine = 0;
};

// Plans the insertion of `script` (the whole file) through `table` of
// `project` into `rom`: every piece encoded, placed and every pointer
// rewritten and read back. Throws PointerError when anything is wrong;
// nothing has been written then, nor is anything written here.
PointerInsertion planPointerInsertion(const TableSet& tables, const ByteSource& rom,
                                      const Project& project, const PointerTable& table,
                                      std::string_view script);

// "Inseriti 120 testi in 3412 byte, 121 puntatori riscritti; restano liberi
// 684 byte."
std::string pointerInsertedText(const PointerInsertion& p);

// The listing of `quibexr puntatori`: "dialoghi: 120 puntatori gb16 da
// 0x1A000, passo 2; 118 testi; spazio 4096 byte in 2 pezzi".
std::string pointerTableSummary(const Project& project, const PointerTable& table,
                                const PointerTableRead& read);
// One line a pointer for --tutti: "#5 0x1A00A 6B20 -> 0x6B20", bad ones
// ending "FUORI", null ones "nullo".
std::string pointerLine(const PointerLayout& l, const PointerRead& p);

} // namespace quibex
