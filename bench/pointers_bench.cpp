// pointers_bench.cpp: insertion through a table of 100,000 pointers into
// 8 MiB of free space, beside a plain encode of the same texts (the script
// without its mark lines, encoded as one list insertion), timed in turns in
// one run; then `quibexr inserisci --puntatori` as a user runs it, beside
// `cp` of the ROM (the command writes a changed copy of it), also in turns.
// Prints the median and the spread (fastest to slowest) of each.
// Usage (from build/): ./pointers_bench [path/to/quibexr] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <vector>

#include "pointers/project.h"
#include "scripts/pointer_scripts.h"
#include "scripts/insertion.h"
#include "tables/table_loader.h"

using namespace quibex;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::int64_t pointers = 100000;
constexpr std::int64_t romSize = 16 << 20;
constexpr FileOffset spaceStart = 8 << 20, spaceEnd = (16 << 20) - 1;

double since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
    std::vector<double> ms;
    void print(const char* what) const {
        std::vector<double> s = ms;
        std::sort(s.begin(), s.end());
        std::printf("  %-52s median %8.1f ms   spread %8.1f - %8.1f ms\n", what, s[s.size() / 2],
                    s.front(), s.back());
    }
};

// Runs a program (no shell) and waits for it; its output goes nowhere.
int runProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return -1;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void writeFile(const std::string& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A table of the letters, the blank and the end code FF.
std::string letterTable() {
    std::string out = "20= \r\n";
    for (int c = 'a'; c <= 'z'; ++c)
        out += std::to_string(c / 16) + "0123456789ABCDEF"[c % 16] + "=" + static_cast<char>(c) + "\r\n";
    return out + "/FF\r\n";
}

// The same letters in a modern table with 3,000 two-byte entries of kanji
// (UTF-8), as a Japanese game's table has: inserted with the compact
// encoding, which builds its tries from every entry.
std::string kanjiTable() {
    std::string out = letterTable();
    out.resize(out.size() - 5); // without "/FF" and its line end
    out += "/FF=<END>\r\n";
    for (int i = 0; i < 3000; ++i) {
        const int c = 0x4E00 + i, key = 0x8000 + i;
        char line[32];
        std::snprintf(line, sizeof line, "%04X=%c%c%c\r\n", key, 0xE0 | (c >> 12),
                      0x80 | ((c >> 6) & 0x3F), 0x80 | (c & 0x3F));
        out += line;
    }
    return out;
}

// A fresh folder, removed at the end.
struct Folder {
    fs::path path;
    Folder() {
        std::string name = (fs::temp_directory_path() / "pointers-bench.XXXXXX").string();
        path = ::mkdtemp(name.data());
    }
    ~Folder() { fs::remove_all(path); }
    std::string file(const char* name) const { return (path / name).string(); }
};

} // namespace

int main(int argc, char** argv) {
    const std::string binary = fs::absolute(argc > 1 ? argv[1] : "quibexr").string();
    const int rounds = argc > 2 ? std::max(7, std::atoi(argv[2])) : 7;
    Folder dir;

    // The ROM: random bytes, 100,000 lin32le pointers from 100h to strings
    // of 8 to 24 letters below 8 MiB; the space above it is free.
    std::mt19937 random(1);
    std::vector<std::uint8_t> rom(static_cast<std::size_t>(romSize));
    for (auto& b : rom)
        b = static_cast<std::uint8_t>('a' + random() % 26);
    FileOffset at = 0x100 + 4 * pointers;
    for (std::int64_t i = 0; i < pointers; ++i) {
        const auto length = static_cast<FileOffset>(8 + random() % 17);
        rom[static_cast<std::size_t>(at + length)] = 0xFF;
        for (int k = 0; k < 4; ++k)
            rom[static_cast<std::size_t>(0x100 + 4 * i + k)] = static_cast<std::uint8_t>(at >> (8 * k));
        at += length + 1;
    }
    writeFile(dir.file("rom.bin"), std::string_view(reinterpret_cast<const char*>(rom.data()), rom.size()));
    writeFile(dir.file("t.tbl"), letterTable());
    writeFile(dir.file("k.tbl"), kanjiTable());
    writeFile(dir.file("rom.bin.toml"),
                            "[puntatori.testi]\ninizio = 0x100\nvoci = " + std::to_string(pointers) +
                                "\nformato = \"lin32le\"\nspazio = [[" + std::to_string(spaceStart) +
                                ", " + std::to_string(spaceEnd) + "]]\n");
    // The translated script: every text longer, 30 to 60 letters.
    std::string script, plain;
    for (std::int64_t i = 0; i < pointers; ++i) {
        std::string text;
        const auto length = 30 + random() % 31;
        for (unsigned k = 0; k < length; ++k)
            text += static_cast<char>((k % 7 == 6) ? ' ' : 'a' + random() % 26);
        script += "<#" + std::to_string(i) + ">\r\n" + text + "<END>\r\n";
        plain += text + "<END>\r\n";
    }
    writeFile(dir.file("s.txt"), script);

    const ProjectRead read = readProject(dir.file("rom.bin.toml"), true);
    if (!read.project) {
        std::fprintf(stderr, "%s\n", read.errors.front().c_str());
        return 1;
    }
    const ByteSource source = memorySource(rom);
    const ByteSource plainSource = memorySource(
        std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
    std::printf("Insertion through %lld pointers, %zu bytes of script, into %lld bytes of free "
                "space (%d rounds in turns):\n",
                static_cast<long long>(pointers), script.size(),
                static_cast<long long>(spaceEnd - spaceStart + 1), rounds);

    for (const char* tableName : {"t.tbl", "k.tbl"}) {
        TableSet tables;
        {
            std::ostringstream out;
            loadTables(tables, dir.file(tableName), "", out, TableOptions{});
        }
        std::printf("%s\n", tables.active.format == TableFormat::modern
                                ? "A modern table of 3,027 entries (compact encoding):"
                                : "A classic table of 27 letters:");
        Figures core, encode, command, copy;
        std::int64_t placed = 0;
        std::size_t encodedBytes = 0;
        for (int r = 0; r < rounds; ++r) {
            auto start = Clock::now();
            const PointerInsertion plan =
                planPointerInsertion(tables, source, *read.project, read.project->tables[0], script);
            core.ms.push_back(since(start));
            placed = plan.textBytes;

            start = Clock::now();
            const EncodedScript e = encodeScriptWithReport(tables, plainSource, 1, plainSource.length);
            encode.ms.push_back(since(start));
            encodedBytes = e.bytes.size();

            start = Clock::now();
            const int status = runProgram({binary, "inserisci", dir.file("rom.bin"),
                                           dir.file(tableName), "--puntatori", "testi",
                                           dir.file("s.txt"), "-o", dir.file("out.bin")});
            command.ms.push_back(since(start));
            if (status != 0) {
                std::fprintf(stderr, "quibexr inserisci exited %d\n", status);
                return 1;
            }
            start = Clock::now();
            runProgram({"cp", dir.file("rom.bin"), dir.file("copy.bin")});
            copy.ms.push_back(since(start));
        }
        core.print("placement and repointing (in process)");
        encode.print("plain encode of the same texts (in process)");
        command.print("quibexr inserisci --puntatori -o (whole command)");
        copy.print("cp of the 16 MiB ROM");
        std::printf("  %lld bytes of text placed; the plain encode gave %zu bytes\n",
                    static_cast<long long>(placed), encodedBytes);
    }
    std::printf("(the machine is shared with other work: figures vary with it)\n");
    return 0;
}
