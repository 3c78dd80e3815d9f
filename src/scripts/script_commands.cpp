// script_commands.cpp: the dialogues of D and I around the extraction and
// insertion cores. The files these commands open themselves (script
// output, script source, insertion target) report their errors on the
// command's screen and the editor carries on; romFile is only written
// once a block has been encoded completely.
#include "scripts/script_commands.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/file_descriptor.h"
#include "base/replaced_file.h"
#include "scripts/extraction.h"
#include "scripts/insertion.h"
#include "scripts/pointer_scripts.h"
#include "scripts/insertion_report.h"
#include "typing/selection_menu.h"
#include "text/numbers.h"
#include "text/utf8.h"
#include "view/page_draw.h"

namespace quibex {
namespace {

// A table file's text as the screen shows it, in UTF-8 for messages: a
// line end stays a line end, every other byte shows as the page shows it.
std::string shownText(TextEncoding encoding, std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t next = std::min(text.find('\r', i), text.size());
        for (char32_t glyph : decodeText(encoding, text.substr(i, next - i)))
            out += utf8Encode(glyph);
        if (next < text.size()) out += '\r';
        i = next + 1;
    }
    return out;
}

// A file opened by a command; every failure throws CommandFileError.
class CommandFile {
  public:
    enum class Mode {
        update,   // for reading and writing, created empty if missing
        read,     // for reading, created empty if missing
        existing, // for reading, only when it exists
    };

    // `shownName` is the name as messages show it (UTF-8), when it is not
    // `name` itself.
    CommandFile(std::string name, Mode mode, std::optional<std::string> shownName = std::nullopt)
        : name_(std::move(name)), shownName_(shownName ? std::move(*shownName) : name_) {
        if (name_.empty()) fail(EINVAL);
        const int flags = mode == Mode::existing ? O_RDONLY
                          : O_CREAT | (mode == Mode::update ? O_RDWR : O_RDONLY);
        int error = 0;
        // Without waiting: the open of a FIFO would wait for a writer.
        fd_ = FileDescriptor::open(name_, flags | O_NONBLOCK, error);
        if (!fd_.isOpen()) fail(error);
        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0) fail(errno);
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            throw CommandFileError("Il file \"" + shownName_ + "\" non e' un file regolare.");
        if (const int status = ::fcntl(fd_.get(), F_GETFL); status >= 0)
            ::fcntl(fd_.get(), F_SETFL, status & ~O_NONBLOCK);
    }

    std::int64_t length() const {
        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0) fail(errno);
        if (S_ISDIR(st.st_mode)) fail(EISDIR);
        return static_cast<std::int64_t>(st.st_size);
    }

    // Reads bytes that the file held when it was `length` bytes long.
    void readAt(FileOffset offset, std::span<std::uint8_t> out, std::int64_t length) const {
        const ReadResult r = readAllAt(fd_.get(), offset, out);
        if (r.error != 0) fail(r.error);
        if (r.count < out.size()) {
            requireLength(length);
            fail(EIO);
        }
    }

    // A file no longer `length` bytes long changed while it was read.
    void requireLength(std::int64_t length) const {
        if (this->length() != length)
            throw CommandFileError(changedWhileReadMessage(shownName_, length, fd_.get()));
    }

    void writeAt(FileOffset offset, std::span<const std::uint8_t> bytes) const {
        if (const int error = writeAllAt(fd_.get(), offset, bytes); error != 0) fail(error);
    }

    // Closing can be where a delayed write error shows.
    void close() {
        if (const int error = fd_.close(); error != 0) fail(error);
    }

    // The whole file; one that changes while it is read is refused.
    std::string all() const {
        const std::int64_t bytes = length();
        std::string out(static_cast<std::size_t>(bytes), '\0');
        readAt(0, std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size()), bytes);
        requireLength(bytes);
        return out;
    }

    ByteSource source() const {
        const std::int64_t bytes = length();
        return ByteSource{bytes, [this, bytes](FileOffset offset, std::span<std::uint8_t> out) {
                              readAt(offset, out, bytes);
                          }};
    }

  private:
    [[noreturn]] void fail(int errnoValue) const {
        throw CommandFileError(commandFileMessage(shownName_, errnoValue));
    }

    std::string name_, shownName_;
    FileDescriptor fd_;
};

// A script replaced whole (see ReplacedFile): a failure part-way leaves the
// old file as it was.
class ScriptOutput {
  public:
    explicit ScriptOutput(std::string name) : name_(std::move(name)) {
        const int error = file_.open(name_);
        if (error == ENODEV)
            throw CommandFileError("Il file \"" + name_ + "\" non e' un file regolare.");
        if (error != 0) fail(error);
    }
    void append(std::string_view bytes) {
        if (const int error = file_.write(bytes); error != 0) fail(error);
    }
    void commit() {
        if (const int error = file_.commit(); error != 0) fail(error);
    }

  private:
    [[noreturn]] void fail(int errnoValue) const {
        throw CommandFileError(commandFileMessage(name_, errnoValue));
    }

    std::string name_;
    ReplacedFile file_;
};

// romFile as long as it is now; a block it no longer holds all of throws
// FileChangedError.
ByteSource romSource(const RomFile& rom) {
    const std::int64_t length = rom.length();
    return ByteSource{length, [&rom, length](FileOffset offset, std::span<std::uint8_t> out) {
                          rom.readInside(toPosition(offset), out, length);
                      }};
}

// Asks at row 1, column 1, in white on black, for a file name, kept as typed.
std::string askFileName(Editor& e, std::string_view prompt) {
    Screen& s = e.screen();
    setColour(s, white, black);
    setPosition(s, 1, 1);
    return e.console.lineInput(prompt, true);
}

// Asks for the output file and writes the script of start..end into it.
void runExtraction(Editor& e, FilePosition start, FilePosition end) {
    clearScreen(e.screen());
    const std::string name = askFileName(e, "Nome del file di uscita?: ");
    try {
        if (isEditedFile(e, name)) {
            throw CommandFileError("Il file \"" + name +
                                   "\" e' la ROM in modifica: scegliere un altro nome.");
        }
        ScriptOutput out(name);
        const ByteSource source = romSource(e.romFile);
        extractScript(e.tables, source, start, end,
                      [&out](std::string_view bytes) { out.append(bytes); });
        e.romFile.requireLength(source.length);
        out.commit();
    } catch (const CommandFileError& error) {
        showCommandFileError(e, error);
    }
    e.state.extractionStart = 0;
}

// Row 22 says why (`utf8` text), row 23 asks "Inserire comunque? (S/N)";
// one key answers, and only S or s goes on.
bool insertAnyway(Editor& e, const std::string& why) {
    Screen& s = e.screen();
    writeMessageUtf8(s, why);
    setPosition(s, 23, 1);
    writeText(s, "Inserire comunque? (S/N)");
    const std::string answer = e.console.readKey();
    return answer == "S" || answer == "s";
}

// Characters that no entry spells would be written as 0x20: the user is
// asked first. True when the block may be written.
bool withoutCodeAccepted(Editor& e, const EncodedScript& encoded) {
    if (encoded.withoutCode == 0) return true;
    return insertAnyway(e, withoutCodeCount(encoded, e.tables.active.encoding) + ".");
}

// Encodes the marked range of romFile into the start of the named file.
// Returns the report to show on the page, empty when nothing was written.
std::string runManualInsertion(Editor& e, FilePosition start, FilePosition end) {
    const std::string name = askFileName(e, "Nome File di uscita?");
    try {
        if (isEditedFile(e, name)) {
            throw CommandFileError("Il file \"" + name +
                                   "\" e' la ROM in modifica: scegliere un altro nome.");
        }
        end = std::min<FilePosition>(end, e.romFile.length());
        if (start < 1) start = 1;
        EncodedScript encoded;
        if (start < end) {
            const ByteSource source = romSource(e.romFile);
            encoded = encodeScriptWithReport(e.tables, source, start, end);
            e.romFile.requireLength(source.length);
            if (!encoded.refusal.empty()) return encoded.refusal;
            // Asked before the file is opened: a refusal leaves no file behind.
            if (!withoutCodeAccepted(e, encoded)) return {};
        }
        CommandFile target(name, CommandFile::Mode::update);
        if (start < end) target.writeAt(0, encoded.bytes);
        target.close();
        return insertedText(0, encoded.bytes.size()) +
               withoutCodeText(encoded, e.tables.active.encoding);
    } catch (const CommandFileError& error) {
        showCommandFileError(e, error);
    }
    return {};
}

// Encodes a whole listed script and writes it into romFile at the entry's
// offset. The offset must lie in the file or just after its last byte (a
// block there lengthens the file); any other is a mistake in the table file
// and writes nothing. A block longer than the space its strings had is
// written only when the user says so. Returns the report to show on the
// page, empty when nothing was written.
std::string runListInsertion(Editor& e, const InsertionEntry& entry) {
    Screen& s = e.screen();
    clearScreen(s);
    EncodedScript encoded;
    try {
        const std::int64_t length = e.romFile.length();
        if (entry.offset < 0 || entry.offset > length) {
            const std::string offset =
                entry.offset < 0 ? std::to_string(entry.offset) : hexText(entry.offset) + "h";
            throw CommandFileError("La voce \"" + shownText(entry.encoding, entry.name) +
                                   "\" ha l'offset " + offset + ", fuori dal file (0h-" +
                                   hexText(length) + "h): non e' stato scritto niente.");
        }
        CommandFile source(entry.fileName, CommandFile::Mode::read,
                           shownText(entry.encoding, entry.fileName));
        if (const auto line = firstPointerMarkLine(source.all())) return pointerMarksText(*line);
        const ByteSource bytes = source.source();
        encoded = encodeScriptWithReport(e.tables, bytes, 1, bytes.length);
        source.requireLength(bytes.length);
        source.close();
        if (!encoded.refusal.empty()) return encoded.refusal;
    } catch (const CommandFileError& error) {
        showCommandFileError(e, error);
        return {};
    }
    const std::vector<std::uint8_t>& block = encoded.bytes;
    if (block.empty()) return {};
    if (!withoutCodeAccepted(e, encoded)) return {};
    const auto space = spaceForStrings(e.romFile, e.tables, entry.offset, encoded.endMarks);
    if (space && static_cast<std::int64_t>(block.size()) > *space) {
        clearScreen(s);
        if (!insertAnyway(e, tooLongText(block.size(), *space))) return {};
    }
    writeChange(e, toPosition(entry.offset), block);
    return insertedText(entry.offset, block.size()) +
           withoutCodeText(encoded, e.tables.active.encoding);
}

// The menu item of a pointer table.
MenuItem pointerItem(const PointerTable& t) {
    return MenuItem{"Puntatori: " + t.name, TextEncoding::utf8};
}

// D through a pointer table: asks for the output file and writes the
// script of every string the table points to. Returns what row 22 says:
// why nothing was written, or nothing.
std::string runPointerExtraction(Editor& e, const PointerTable& table) {
    clearScreen(e.screen());
    const std::string name = askFileName(e, "Nome del file di uscita?: ");
    try {
        if (isEditedFile(e, name)) {
            throw CommandFileError("Il file \"" + name +
                                   "\" e' la ROM in modifica: scegliere un altro nome.");
        }
        ScriptOutput out(name);
        extractPointerScript(e.tables, romSource(e.romFile), table,
                             [&out](std::string_view bytes) { out.append(bytes); });
        out.commit();
    } catch (const PointerError& error) {
        return error.what();
    } catch (const CommandFileError& error) {
        showCommandFileError(e, error);
    }
    return {};
}

// I through a pointer table: the table's script (or the one named),
// placed in the free space, every pointer rewritten, as one change for Z
// and Y. Returns what row 22 says.
std::string runPointerInsertion(Editor& e, const PointerTable& table) {
    Screen& s = e.screen();
    clearScreen(s);
    const Project& project = *e.project;
    const std::string name =
        table.script ? project.scriptPath(table) : askFileName(e, "Nome dello script?: ");
    PointerInsertion plan;
    try {
        if (isEditedFile(e, name)) {
            throw CommandFileError("Il file \"" + name +
                                   "\" e' la ROM in modifica: scegliere un altro nome.");
        }
        CommandFile source(name, CommandFile::Mode::existing);
        const std::string script = source.all();
        source.close();
        plan = planPointerInsertion(e.tables, romSource(e.romFile), project, table, script);
    } catch (const PointerError& error) {
        return error.what();
    } catch (const CommandFileError& error) {
        showCommandFileError(e, error);
        return {};
    }
    EncodedScript counted;
    counted.withoutCode = plan.withoutCode;
    counted.firstWithoutCode = plan.firstWithoutCode;
    counted.firstLine = plan.firstLine;
    const std::string withoutCode = withoutCodeText(counted, e.tables.active.encoding);
    if (plan.withoutCode > 0) {
        writeMessageUtf8(s, withoutCode.substr(1));
        setPosition(s, 23, 1);
        setColour(s, yellow, black);
        writeText(s, "Inserire comunque? (S/N)");
        const std::string answer = e.console.readKey();
        if (answer != "S" && answer != "s") return {};
    }
    std::vector<PlannedWrite> writes;
    writes.reserve(plan.writes.size());
    for (auto& [offset, bytes] : plan.writes)
        writes.push_back(PlannedWrite{toPosition(offset), std::move(bytes)});
    writeChanges(e, writes);
    return pointerInsertedText(plan) + withoutCode;
}

// The page after an insertion, with its report under it when something was
// written.
PageUpdate withReport(std::string report) {
    if (report.empty()) return redrawPage();
    return redrawWithMessage(PageUpdate::Message::utf8, std::move(report));
}

} // namespace

void showCommandFileError(Editor& e, const CommandFileError& error) {
    Screen& s = e.screen();
    // A long message scrolls; the page draw blanks what it wrote below the page.
    const auto before = s.cells;
    if (s.cursorColumn != 1) lineEnd(s);
    setColour(s, lightRed, black);
    // File names stand in the message as the terminal gave them.
    writeUtf8(s, error.what());
    lineEnd(s);
    setColour(s, white, black);
    writeLine(s, "");
    writeLine(s, "Premi un qualsiasi tasto per tornare all'editor. . .");
    e.console.noteChangedRows(before);
    e.console.readKey();
}

PageUpdate extractionCommand(Editor& e) {
    EditorState& st = e.state;
    clearScreen(e.screen());
    if (st.extractionRangePending) {
        const FilePosition end = cursorPosition(st);
        st.extractionRangePending = false;
        runExtraction(e, st.extractionStart, end);
        return redrawPage();
    }
    std::vector<MenuItem> items{{"Selezione Manuale del Testo"}};
    for (const ExtractionEntry& entry : e.tables.extractions)
        items.push_back({entry.name, entry.encoding});
    if (e.project)
        for (const PointerTable& t : e.project->tables)
            items.push_back(pointerItem(t));
    const int choice = selectionMenu(e, items);
    if (choice == menuChoiceCancelled) return redrawPage();
    if (choice == 1) {
        // Nothing shows that a start is marked; the next D takes the end.
        st.extractionStart = cursorPosition(st);
        st.extractionRangePending = true;
        return redrawPage();
    }
    const auto item = static_cast<std::size_t>(choice - 2);
    std::string message;
    if (item < e.tables.extractions.size()) {
        const ExtractionEntry entry = e.tables.extractions[item];
        runExtraction(e, entry.start, entry.end);
    } else {
        message = runPointerExtraction(e, e.project->tables[item - e.tables.extractions.size()]);
    }
    st.cursorRow = 1;
    st.cursorColumn = 1;
    return withReport(message);
}

PageUpdate insertionCommand(Editor& e) {
    EditorState& st = e.state;
    clearScreen(e.screen());
    if (st.insertionRangePending) {
        st.insertionRangePending = false;
        return withReport(runManualInsertion(e, st.insertionStart, cursorPosition(st)));
    }
    std::vector<MenuItem> items{{"Inserire nel File"}};
    for (const InsertionEntry& entry : e.tables.insertions)
        items.push_back({entry.name, entry.encoding});
    if (e.project)
        for (const PointerTable& t : e.project->tables)
            items.push_back(pointerItem(t));
    const int choice = selectionMenu(e, items);
    if (choice == menuChoiceCancelled) return redrawPage();
    if (choice == 1) {
        st.insertionStart = cursorPosition(st);
        st.insertionRangePending = true;
        return redrawPage();
    }
    const auto item = static_cast<std::size_t>(choice - 2);
    const std::string report =
        item < e.tables.insertions.size()
            ? runListInsertion(e, e.tables.insertions[item])
            : runPointerInsertion(e, e.project->tables[item - e.tables.insertions.size()]);
    st.cursorRow = 1;
    st.cursorColumn = 1;
    return withReport(report);
}

} // namespace quibex
