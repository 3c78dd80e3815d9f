// script_commands.cpp: the dialogues of D and I around the extraction and
// insertion cores. The files these commands open themselves (script
// output, script source, insertion target) report their errors on the
// command's screen and the editor carries on; romFile is only written
// once a block has been encoded completely.
#include "scripts/script_commands.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "scripts/script_extract.h"
#include "scripts/script_insert.h"
#include "scripts/selection_menu.h"
#include "view/page_draw.h"

namespace quibex {
namespace {

// A file opened by a command; every failure throws CommandFileError.
class CommandFile {
  public:
    enum class Mode {
        createEmpty, // for writing, emptied if it exists
        update,      // for reading and writing, created empty if missing
        read,        // for reading, created empty if missing
    };

    CommandFile(std::string name, Mode mode) : name_(std::move(name)) {
        if (name_.empty()) fail(EINVAL);
        int flags = O_CLOEXEC | O_CREAT;
        switch (mode) {
        case Mode::createEmpty:
            flags |= O_WRONLY | O_TRUNC;
            break;
        case Mode::update:
            flags |= O_RDWR;
            break;
        case Mode::read:
            flags |= O_RDONLY;
            break;
        }
        fd_ = ::open(name_.c_str(), flags, 0666);
        if (fd_ < 0) fail(errno);
    }
    CommandFile(const CommandFile&) = delete;
    CommandFile& operator=(const CommandFile&) = delete;
    ~CommandFile() {
        if (fd_ >= 0) ::close(fd_);
    }

    std::int64_t length() const {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) fail(errno);
        if (S_ISDIR(st.st_mode)) fail(EISDIR);
        return static_cast<std::int64_t>(st.st_size);
    }

    void readAt(FileOffset offset, std::span<std::uint8_t> out) const {
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done,
                                      static_cast<off_t>(offset + static_cast<FileOffset>(done)));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) fail(errno);
            if (n == 0) fail(EIO); // the file became shorter while it was read
            done += static_cast<std::size_t>(n);
        }
    }

    void writeAt(FileOffset offset, std::span<const std::uint8_t> bytes) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                                       static_cast<off_t>(offset + static_cast<FileOffset>(done)));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) fail(errno);
            done += static_cast<std::size_t>(n);
        }
    }

    void append(std::string_view bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) fail(errno);
            done += static_cast<std::size_t>(n);
        }
    }

    // Closing can be where a delayed write error shows.
    void close() {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR) fail(errno);
    }

    ByteSource source() const {
        return ByteSource{length(), [this](FileOffset offset, std::span<std::uint8_t> out) {
                              readAt(offset, out);
                          }};
    }

  private:
    [[noreturn]] void fail(int errnoValue) const {
        throw CommandFileError(commandFileMessage(name_, errnoValue));
    }

    std::string name_;
    int fd_ = -1;
};

ByteSource romSource(const RomFile& rom) {
    return ByteSource{rom.length(), [&rom](FileOffset offset, std::span<std::uint8_t> out) {
                          rom.read(toPosition(offset), out);
                      }};
}

void redrawPage(Editor& e) {
    e.state.drawPosition = e.state.pageTop;
    pageDraw(e);
}

// Asks at row 1, column 1, in white on black, for a file name, kept as typed.
std::string askFileName(Editor& e, std::string_view prompt) {
    Screen& s = e.screen();
    setColour(s, white, black);
    setPosition(s, 1, 1);
    return e.console.lineInput(prompt, true);
}

// True when `name` is the file being edited or the ROM file itself: the
// output of an extraction is emptied first, which would destroy them.
bool isEditedFile(const Editor& e, const std::string& name) {
    struct stat target {};
    if (::stat(name.c_str(), &target) != 0) return false;
    struct stat other {};
    const bool working = ::fstat(e.romFile.fd(), &other) == 0 && other.st_dev == target.st_dev &&
                         other.st_ino == target.st_ino;
    const bool rom = ::stat(e.state.romFileName.c_str(), &other) == 0 &&
                     other.st_dev == target.st_dev && other.st_ino == target.st_ino;
    return working || rom;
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
        CommandFile out(name, CommandFile::Mode::createEmpty);
        extractScript(e.tables, romSource(e.romFile), start, end,
                      [&out](std::string_view bytes) { out.append(bytes); });
        out.close();
    } catch (const CommandFileError& error) {
        showCommandFileError(e, error);
    }
    e.state.extractionStart = 0;
}

// Encodes the marked range of romFile into the start of the named file.
void runManualInsertion(Editor& e, FilePosition start, FilePosition end) {
    const std::string name = askFileName(e, "Nome File di uscita?");
    try {
        CommandFile target(name, CommandFile::Mode::update);
        end = std::min<FilePosition>(end, e.romFile.length());
        if (start < 1) start = 1;
        if (start < end)
            target.writeAt(0, encodeScript(e.tables, romSource(e.romFile), start, end));
        target.close();
    } catch (const CommandFileError& error) {
        showCommandFileError(e, error);
    }
}

// Encodes a whole listed script and writes it into romFile at the entry's offset.
void runListInsertion(Editor& e, const InsertionEntry& entry) {
    clearScreen(e.screen());
    std::vector<std::uint8_t> block;
    try {
        CommandFile source(entry.fileName, CommandFile::Mode::read);
        const ByteSource bytes = source.source();
        block = encodeScript(e.tables, bytes, 1, bytes.length);
        source.close();
    } catch (const CommandFileError& error) {
        showCommandFileError(e, error);
        return;
    }
    if (block.empty()) return;
    e.romFile.write(toPosition(entry.offset), block);
    // New bytes past the old end can be shown.
    if (entry.offset + static_cast<std::int64_t>(block.size()) > e.state.fileLength)
        e.state.fileLength = e.romFile.length();
}

} // namespace

void showCommandFileError(Editor& e, const CommandFileError& error) {
    Screen& s = e.screen();
    if (s.cursorColumn != 1) lineEnd(s);
    setColour(s, lightRed, black);
    writeLine(s, error.what());
    setColour(s, white, black);
    writeLine(s, "");
    writeLine(s, "Premi un qualsiasi tasto per tornare all'editor. . .");
    e.console.readKey();
}

void extractionCommand(Editor& e) {
    EditorState& st = e.state;
    clearScreen(e.screen());
    if (st.extractionRangePending) {
        const FilePosition end = cursorPosition(st);
        st.extractionRangePending = false;
        runExtraction(e, st.extractionStart, end);
        redrawPage(e);
        return;
    }
    std::vector<std::string> items{"Selezione Manuale del Testo"};
    for (const ExtractionEntry& entry : e.tables.extractions)
        items.push_back(entry.name);
    st.menuChoice = selectionMenu(e, items);
    if (st.menuChoice == menuChoiceCancelled) return;
    if (st.menuChoice == 1) {
        // Nothing shows that a start is marked; the next D takes the end.
        st.extractionStart = cursorPosition(st);
        st.extractionRangePending = true;
        redrawPage(e);
        return;
    }
    const ExtractionEntry entry = e.tables.extractions[static_cast<std::size_t>(st.menuChoice - 2)];
    runExtraction(e, entry.start, entry.end);
    st.cursorRow = 1;
    st.cursorColumn = 1;
    redrawPage(e);
}

void insertionCommand(Editor& e) {
    EditorState& st = e.state;
    clearScreen(e.screen());
    if (st.insertionRangePending) {
        st.insertionRangePending = false;
        runManualInsertion(e, st.insertionStart, cursorPosition(st));
        redrawPage(e);
        return;
    }
    std::vector<std::string> items{"Inserire nel File"};
    for (const InsertionEntry& entry : e.tables.insertions)
        items.push_back(entry.name);
    st.menuChoice = selectionMenu(e, items);
    if (st.menuChoice == menuChoiceCancelled) return;
    if (st.menuChoice == 1) {
        st.insertionStart = cursorPosition(st);
        st.insertionRangePending = true;
        redrawPage(e);
        return;
    }
    const InsertionEntry entry = e.tables.insertions[static_cast<std::size_t>(st.menuChoice - 2)];
    runListInsertion(e, entry);
    st.cursorRow = 1;
    st.cursorColumn = 1;
    redrawPage(e);
}

} // namespace quibex
