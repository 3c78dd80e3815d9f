// script_commands_bench.cpp: `quibexr estrai` and `quibexr inserisci` as a
// user runs them, beside `cp` of the same bytes, each figure the median and
// the spread of several runs taken in turns with its anchor (turns.h).
// The inputs are in the page cache (read once before the runs); the outputs
// go to a RAM-backed folder (/dev/shm), so neither the disk nor its flush
// is timed.
//   estrai: a 64 MiB ROM of game text through the kanji-style table of
//     script_fixtures.h (7,000 pairs, control codes, marks after), in the
//     classic and in the modern format; anchors: cp of the ROM, cp of its
//     script, and dd of as many zeros (a write alone, nothing read).
//   The classic extraction again on two CPUs (taskset), beside cp on them.
//   inserisci: the first 16 MiB of that script (cut at a line end) into a
//     16 MiB ROM, written as a new file (with --forza: its multi-letter
//     texts have no code); anchor: cp of the script and of the ROM.
//   inserisci without --forza, the space measured: 16 MiB of short strings
//     the table spells whole into the 64 MiB ROM; anchor: cp of both.
// With a second program (an earlier build, say), every command is timed
// with both, in turns with each other and with the anchor.
// Usage: script_commands_bench [path/to/quibexr] [rounds] [path/to/earlier/quibexr]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>
#include <sched.h>

#include "script_fixtures.h"
#include "turns.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t romSize = std::size_t{64} << 20;
constexpr std::size_t scriptSize = std::size_t{16} << 20;
constexpr std::size_t smallRomSize = std::size_t{16} << 20;

std::string made(const fs::path& parent, const char* pattern) {
    std::string path = (parent / pattern).string();
    if (::mkdtemp(path.data()) == nullptr) {
        std::perror(path.c_str());
        std::exit(1);
    }
    return path;
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string hexOffset(std::size_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%zX", value);
    return text;
}

unsigned allowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    return static_cast<unsigned>(CPU_COUNT(&set));
}

// The first two CPUs this process may use, as taskset takes them ("3,5").
std::string twoCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return {};
    std::string list;
    int found = 0;
    for (int c = 0; c < CPU_SETSIZE && found < 2; ++c)
        if (CPU_ISSET(c, &set)) {
            list += (found++ == 0 ? "" : ",") + std::to_string(c);
        }
    return found == 2 ? list : std::string();
}

} // namespace

int main(int argc, char** argv) {
    const std::string binary =
        argc > 1 ? argv[1] : (fs::read_symlink("/proc/self/exe").parent_path() / "quibexr").string();
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
    std::vector<std::string> programs{binary};
    if (argc > 3) programs.push_back(argv[3]);
    const char* const programNames[] = {"", " (earlier)"};
    const std::string dir = made(fs::temp_directory_path(), "quibexr-script-commands.XXXXXX");
    const std::string shm = made(fs::exists("/dev/shm") ? "/dev/shm" : fs::temp_directory_path(),
                                 "quibexr-script-commands.XXXXXX");
    const std::string rom = dir + "/game.bin", table = dir + "/kanji.tbl",
                      modern = dir + "/kanji-moderna.tbl", smallRom = dir + "/small.bin",
                      part = dir + "/part.txt";
    bench::scripts::writeRom(rom, romSize);
    bench::scripts::writeRom(smallRom, smallRomSize);
    writeFile(table, bench::scripts::tableText(false));
    writeFile(modern, bench::scripts::modernTableText());
    std::printf("%u CPUs this process may use, %u cores; the machine may be shared, "
                "%d rounds in turns\n",
                allowedCpus(), std::thread::hardware_concurrency(), rounds);

    const std::string script = shm + "/script.txt", copy = shm + "/copy.bin";
    const std::string last = hexOffset(romSize - 1);
    auto extract = [&](const std::string& program, const std::string& t) {
        return bench::Timed{[&, program, t] {
                                bench::runCommand({program, "estrai", rom, t, "--da", "0", "--a",
                                                   last, "-o", script, "--codifica=cp437"});
                            },
                            [&] { fs::remove(script); }};
    };
    const bench::Timed cp{[&] { bench::runCommand({"cp", rom, copy}); },
                          [&] { fs::remove(copy); }};
    bench::runCat(rom);
    {
        // The script's own bytes copied: what writing them alone costs.
        bench::runCommand(
            {binary, "estrai", rom, table, "--da", "0", "--a", last, "-o", script, "--codifica=cp437"});
        const std::string written = dir + "/written.txt";
        fs::copy_file(script, written);
        fs::remove(script);
        const auto scriptBytes = static_cast<double>(fs::file_size(written));
        const bench::Timed cpScript{[&] { bench::runCommand({"cp", written, copy}); },
                                    [&] { fs::remove(copy); }};
        // As many bytes written alone (zeros, nothing read): the floor of
        // any program that writes this script on one thread.
        const std::string count = "count=" + std::to_string(fs::file_size(written) >> 20);
        const bench::Timed zeros{[&, count] {
                                     bench::runCommand({"dd", "if=/dev/zero", "of=" + copy,
                                                        "bs=1M", count, "status=none"});
                                 },
                                 [&] { fs::remove(copy); }};
        bench::runCat(written);
        std::vector<bench::Timed> timed{cp, cpScript, zeros};
        std::vector<std::string> names{"anchor cp of the ROM:            ",
                                       "anchor cp of its script:        ",
                                       "anchor dd of as many zeros:     "};
        for (std::size_t i = 0; i < programs.size(); ++i) {
            timed.push_back(extract(programs[i], table));
            names.push_back(std::string("estrai, classic table") + programNames[i] + ":" +
                            std::string(i == 0 ? 11 : 1, ' '));
            timed.push_back(extract(programs[i], modern));
            names.push_back(std::string("estrai, modern table") + programNames[i] + ":" +
                            std::string(i == 0 ? 12 : 2, ' '));
        }
        const auto f = bench::inTurns(rounds, timed);
        const double mb = static_cast<double>(romSize);
        std::printf("estrai of %zu MiB, %d pairs, script %.0f MB (target >= 800 MB/s of ROM):\n",
                    romSize >> 20, bench::scripts::pairEntries, scriptBytes / 1e6);
        for (std::size_t i = 0; i < f.size(); ++i)
            std::printf("  %s %s%s\n", names[i].c_str(), f[i].rate(mb).c_str(),
                        i < 3 ? ""
                              : (std::string("  ") +
                                 bench::verdict(mb / f[i].median() / 1e6 >= 800))
                                    .c_str());
        // The machine kind with two cores: the same commands on two CPUs.
        if (const std::string two = twoCpus(); !two.empty()) {
            auto onTwo = [&](const std::string& program) {
                return bench::Timed{[&, program] {
                                        bench::runCommand({"taskset", "-c", two, program, "estrai",
                                                           rom, table, "--da", "0", "--a", last,
                                                           "-o", script, "--codifica=cp437"});
                                    },
                                    [&] { fs::remove(script); }};
            };
            std::vector<bench::Timed> onTwoTimed{
                {[&] { bench::runCommand({"taskset", "-c", two, "cp", rom, copy}); },
                 [&] { fs::remove(copy); }}};
            for (const std::string& program : programs)
                onTwoTimed.push_back(onTwo(program));
            const auto t = bench::inTurns(rounds, onTwoTimed);
            std::printf("the same on two CPUs (taskset -c %s):\n", two.c_str());
            std::printf("  anchor cp of the ROM:             %s\n", t[0].rate(mb).c_str());
            for (std::size_t i = 1; i < t.size(); ++i)
                std::printf("  estrai, classic table%s:%s %s  %s\n", programNames[i - 1],
                            std::string(i == 1 ? 11 : 1, ' ').c_str(), t[i].rate(mb).c_str(),
                            bench::verdict(mb / t[i].median() / 1e6 >= 800));
        }
        fs::remove(written);
    }

    // The script to insert: the first 16 MiB of the classic script, cut at
    // a line end.
    bench::runCommand(
        {binary, "estrai", rom, table, "--da", "0", "--a", last, "-o", script, "--codifica=cp437"});
    {
        std::string bytes(scriptSize, '\0');
        std::ifstream(script, std::ios::binary).read(bytes.data(), static_cast<long>(scriptSize));
        bytes.resize(bytes.rfind('\n') + 1);
        writeFile(part, bytes);
    }
    fs::remove(script);
    const auto partSize = static_cast<double>(fs::file_size(part));
    const std::string inserted = shm + "/inserted.bin", partCopy = shm + "/part.txt";
    auto insert = [&](const std::string& program) {
        return bench::Timed{[&, program] {
                                bench::runCommand({program, "inserisci", smallRom, table, part,
                                                   "--a", "0", "-o", inserted, "--forza",
                                                   "--codifica=cp437"});
                            },
                            [&] { fs::remove(inserted); }};
    };
    const bench::Timed copies{[&] {
                                  bench::runCommand({"cp", part, partCopy});
                                  bench::runCommand({"cp", smallRom, copy});
                              },
                              [&] {
                                  fs::remove(partCopy);
                                  fs::remove(copy);
                              }};
    bench::runCat(part);
    bench::runCat(smallRom);
    {
        std::vector<bench::Timed> timed{copies};
        for (const std::string& program : programs)
            timed.push_back(insert(program));
        const auto f = bench::inTurns(rounds, timed);
        std::printf("inserisci of a %.1f MiB script into a %zu MiB ROM (target >= 900 MB/s of "
                    "script):\n",
                    partSize / (1 << 20), smallRomSize >> 20);
        std::printf("  anchor cp of the script and of the ROM: %s\n",
                    f[0].rate(partSize).c_str());
        for (std::size_t i = 1; i < f.size(); ++i)
            std::printf("  inserisci, classic table%s:%s %s  %s\n", programNames[i - 1],
                        i == 1 ? "             " : "   ", f[i].rate(partSize).c_str(),
                        bench::verdict(partSize / f[i].median() / 1e6 >= 900));
    }

    // Without --forza the space the strings had is measured in the ROM: a
    // script of short strings that the table spells whole (letters, line
    // ends, marks of control codes), into the 64 MiB ROM, whose strings are
    // longer, so that it fits.
    const std::string shortStrings = dir + "/short.txt";
    {
        std::string bytes;
        std::uint64_t state = 7;
        while (bytes.size() < scriptSize - 64) {
            const std::uint64_t r = bench::scripts::nextRandom(state);
            const auto letters = static_cast<int>(4 + r % 36);
            for (int i = 0; i < letters; ++i)
                bytes += static_cast<char>(0x40 + (r >> (i % 48)) % 0x30);
            if ((r >> 50) % 8 == 0) bytes += "<$E" + std::to_string((r >> 53) % 10) + ">";
            bytes += (r >> 56) % 3 == 0 ? "\r\n" : "<END>\r\n";
        }
        writeFile(shortStrings, bytes);
    }
    const auto shortSize = static_cast<double>(fs::file_size(shortStrings));
    auto insertFitting = [&](const std::string& program) {
        return bench::Timed{[&, program] {
                                bench::runCommand({program, "inserisci", rom, table, shortStrings,
                                                   "--a", "0", "-o", inserted,
                                                   "--codifica=cp437"});
                            },
                            [&] { fs::remove(inserted); }};
    };
    const bench::Timed fittingCopies{[&] {
                                         bench::runCommand({"cp", shortStrings, partCopy});
                                         bench::runCommand({"cp", rom, copy});
                                     },
                                     [&] {
                                         fs::remove(partCopy);
                                         fs::remove(copy);
                                     }};
    bench::runCat(shortStrings);
    {
        std::vector<bench::Timed> timed{fittingCopies};
        for (const std::string& program : programs)
            timed.push_back(insertFitting(program));
        const auto f = bench::inTurns(rounds, timed);
        std::printf("inserisci without --forza (the space measured) of a %.1f MiB script of short "
                    "strings into the %zu MiB ROM:\n",
                    shortSize / (1 << 20), romSize >> 20);
        std::printf("  anchor cp of the script and of the ROM: %s\n",
                    f[0].rate(shortSize).c_str());
        for (std::size_t i = 1; i < f.size(); ++i)
            std::printf("  inserisci, classic table%s:%s %s  %s\n", programNames[i - 1],
                        i == 1 ? "             " : "   ", f[i].rate(shortSize).c_str(),
                        bench::verdict(shortSize / f[i].median() / 1e6 >= 900));
    }
    fs::remove_all(dir);
    fs::remove_all(shm);
    return 0;
}
