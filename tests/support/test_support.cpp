// test_support.cpp: helpers shared by the test suites.
#include "support/test_support.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <unistd.h>

namespace quibex::test {

// Construction changes the current directory of the whole process. Objects that overlap must be
// destroyed in reverse order, or the process is put back into the wrong folder.
TempDir::TempDir() {
    std::random_device rd;
    // The process id keeps test programs running side by side apart, and the random number
    // separates the folders of one process.
    path_ = std::filesystem::temp_directory_path() /
            ("quibexr-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    // Leaves the folder before deleting it, so the process does not stand in a removed directory.
    // The error goes to ec because an exception leaving a destructor would end the program.
    std::filesystem::current_path(previous_, ec);
    // Folders made read-only by a test must be writable again to be removed.
    for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ec)) {
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    // The iterator visits only what is inside the folder, so the folder itself needs its own call.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

// The variable can only raise the count: with usual = 200, "1000" gives 1000, while "5" gives 200,
// as does text that is no number, which atoi reads as 0.
int rounds(int usual) {
    const char* asked = std::getenv("QUIBEX_ROUNDS");
    return asked ? std::max(usual, std::atoi(asked)) : usual;
}

// Binary mode and an explicit size keep CR LF and zero bytes exactly as given; an existing file is
// replaced.
void writeFile(const std::string& path, std::string_view bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    writeFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A file that cannot be opened reads as an empty string, so a caller cannot tell it from an empty
// file.
std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

std::vector<std::uint8_t> readBytes(const std::string& path) {
    const std::string s = readFile(path);
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

std::string tableText(std::initializer_list<std::string_view> lines) {
    std::string out;
    for (auto line : lines) {
        out += line;
        out += "\r\n";
    }
    return out;
}

// The two hex digits come from the character's own code: 'A' is 0x41, so c >> 4 gives '4', c & 15
// gives '1', and the line is "41=A".
std::string asciiTableText() {
    std::string out = "20= \r\n";
    const char* hex = "0123456789ABCDEF";
    for (auto [first, last] : {std::pair{'A', 'Z'}, std::pair{'a', 'z'}}) {
        for (int c = first; c <= last; ++c) {
            out += {hex[c >> 4], hex[c & 15], '=', static_cast<char>(c)};
            out += "\r\n";
        }
    }
    return out;
}

// Running out of events is an expected end: it is caught here, status stays -1, and the output
// gathered up to then is still returned. Other exceptions pass through to the test. The program
// owns and destroys only the ForwardingBackend, so the caller's backend and its screens survive.
RunResult runScripted(const std::vector<std::string>& args, Backend& backend,
                      const std::string& input) {
    std::istringstream in(input);
    std::ostringstream out, err;
    RunResult result;
    try {
        result.status = runProgram(args, ProgramIo{in, out, err, false},
                                   [&] { return std::make_unique<ForwardingBackend>(backend); });
    } catch (const InputExhausted&) {
        result.exhausted = true;
    }
    result.out = out.str();
    result.err = err.str();
    return result;
}

std::vector<std::uint8_t> countingRom(std::size_t size) {
    std::vector<std::uint8_t> rom(size);
    for (std::size_t i = 0; i < size; ++i)
        rom[i] = static_cast<std::uint8_t>(i & 0xFF);
    return rom;
}

// Entries 81 and 8140 share their first byte, so a reader has to look at the following byte to
// choose between them. Appending works because asciiTableText ends its last line with CR LF.
std::string richTable() {
    return asciiTableText() +
           tableText({"*0A", "/00", "80=th", "81=the", "82=Hero!", "83=", "8140=XY"});
}

// "Hello" fills offsets 0 to 4 and the listed bytes 5 to 13. The first 81 is followed by 82 and
// stands alone; the second is followed by 40 and forms the pair 8140. 07 has no entry in
// richTable.
std::vector<std::uint8_t> richRom() {
    const std::string text = "Hello";
    std::vector<std::uint8_t> rom(text.begin(), text.end());
    for (int b : {0x0A, 0x80, 0x81, 0x82, 0x83, 0x81, 0x40, 0x00, 0x07})
        rom.push_back(static_cast<std::uint8_t>(b));
    // Each filler byte equals the low byte of its own offset: the first is 0E at offset 14, the
    // last 8F at offset 399.
    while (rom.size() < 400)
        rom.push_back(static_cast<std::uint8_t>(rom.size() & 0xFF));
    return rom;
}

Keys operator+(Keys a, const Keys& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Keys text(std::string_view s) {
    Keys k;
    for (char c : s)
        k.emplace_back(1, c);
    return k;
}

} // namespace quibex::test
