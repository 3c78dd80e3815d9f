// project.h: the project file beside a ROM ("gioco.gb.toml", or the one
// named by --progetto=): its pointer tables and the free space they share.
// A table maps characters and travels between games; where the pointers of
// one ROM revision lie, and which bytes are free, belongs here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/file_position.h"
#include "pointers/pointer_format.h"

namespace quibex {

// A declared piece of free space, both ends included, and its line.
struct DeclaredSpace {
    Span span;
    int line = 0;
};

// A table as the project file declares it: what it leaves out stays empty
// and takes its default when the table is laid over a file (layoutIn).
struct PointerTable {
    std::string name; // as written in the section's name
    int line = 0;     // of the section
    FileOffset start = 0;
    std::int64_t count = 0;
    PointerFormat format = PointerFormat::lin16le;
    std::optional<std::int64_t> stride;
    std::optional<FileOffset> high;
    std::int64_t base = 0;
    RelativeTo relative = RelativeTo::nothing;
    bool isSigned = false;
    std::optional<std::int64_t> bank, window, windowSize, header;
    std::optional<std::uint64_t> nullValue;
    std::int64_t maxLength = 4096;
    std::int64_t align = 1;
    std::vector<DeclaredSpace> spaces;
    bool bankLast = false;
    std::optional<std::string> script; // as written; see scriptPath
};

struct Project {
    std::string fileName;
    std::vector<DeclaredSpace> shared; // the top-level spazio
    std::vector<PointerTable> tables;  // in file order

    // The table of that name, without regard to case; null when none.
    const PointerTable* find(std::string_view name) const;
    // A table's script file: a relative name is taken from the project
    // file's folder.
    std::string scriptPath(const PointerTable& t) const;
};

// What reading a project file gave: the project when it has no error,
// else every error as "FILE:LINE: text".
struct ProjectRead {
    std::optional<Project> project;
    std::vector<std::string> errors;
};

// Reads the project file. `mustExist`: a missing file is an error (the
// user named it); otherwise a missing file is no project and no error.
ProjectRead readProject(const std::string& fileName, bool mustExist);

// The project file of a ROM when none is named: its name plus ".toml".
std::string projectFileFor(const std::string& romName);

// The table laid over a file of `fileLength` bytes whose first bytes are
// `head` (at least 4 of them when the file has them): the NES and SNES
// headers, and every default, filled in.
PointerLayout layoutIn(const PointerTable& t, std::int64_t fileLength,
                       std::span<const std::uint8_t> head);

// The editor's line about a project with errors: "gioco.gb.toml: 2 errori
// (quibexr puntatori gioco.gb)".
std::string projectErrorsLine(const std::string& projectName, std::size_t errors,
                              const std::string& romName);

} // namespace quibex
