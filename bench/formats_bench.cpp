// formats_bench.cpp: the modern table format and the compact encoding at
// the sizes translators meet: loading a table of 200,000 entries of mixed
// lengths (beside the time to read the file), extraction through long
// entries, and compact insertion of a 16 MiB script with 7,000 pairs and
// 500 multi-character entries (beside a copy of the same bytes). Each
// figure is the median (fastest-slowest) of several runs taken in turns
// with its reference (see turns.h).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/file_descriptor.h"
#include "patches/patch.h"
#include "scripts/extraction.h"
#include "scripts/insertion.h"
#include "tables/table_loader.h"
#include "turns.h"
#include "text/numbers.h"

using namespace quibex;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int runs = 7;

// The median of `run` and of `reference`, run in turns, in seconds; their
// figures (median and spread) in `shown`.
std::pair<double, double> inTurns(const std::function<void()>& run,
                                  const std::function<void()>& reference, std::string* shown) {
    const auto f = bench::inTurns(runs, {{run}, {reference}});
    if (shown != nullptr) *shown = f[0].ms() + " beside " + f[1].ms();
    return {f[0].median(), f[1].median()};
}

std::string hexKey(std::uint32_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i)
        out += byteHex(static_cast<std::uint8_t>(value >> (8 * i)));
    return out;
}

// 200,000 entries: letters, 20,000 pairs, the rest three- and four-byte words.
std::string bigModernTable() {
    std::string t = "# un dizionario\n*fe=[nl]\n/ff=[end]\\n\n$f5=[wait],n\n";
    for (int b = 0x20; b < 0x7F; ++b)
        t += byteHex(static_cast<std::uint8_t>(b)) + "=" + std::string(1, static_cast<char>(b)) +
             "\n";
    int n = 0x7F - 0x20;
    for (std::uint32_t i = 0; n < 20'000 + 95; ++i, ++n)
        t += hexKey(0x8000 + i, 2) + "=sillaba" + std::to_string(i) + "\n";
    for (std::uint32_t i = 0; n < 200'000; ++i, ++n)
        t += hexKey(i % 2 ? 0xC00000 + i : 0xD0000000 + i, i % 2 ? 3 : 4) + "=parola" +
             std::to_string(i) + "\n";
    return t;
}

std::string fileIn(const std::filesystem::path& dir, const std::string& name,
                   const std::string& bytes) {
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string readWhole(const std::string& path) {
    int error = 0;
    const FileDescriptor fd = FileDescriptor::open(path, O_RDONLY, error);
    std::string bytes(std::filesystem::file_size(path), '\0');
    readAll(fd.get(), std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
    return bytes;
}

void loadBench(const std::filesystem::path& dir) {
    const std::string path = fileIn(dir, "big.tbl", bigModernTable());
    std::string shown;
    const auto [load, read] = inTurns(
        [&] {
            TableSet t;
            std::ostringstream quiet;
            loadTables(t, path, "", quiet);
        },
        [&] { readWhole(path); }, &shown);
    std::printf("modern table, 200000 entries (%.1f MB): load %.1f ms, reading the file %.2f ms "
                "(target: load <= 50 ms); load beside read: %s\n",
                static_cast<double>(std::filesystem::file_size(path)) / 1e6, load * 1e3,
                read * 1e3, shown.c_str());
}

// A modern table of letters, 7,000 pairs and 500 long entries whose texts
// are words of several characters.
TableSet wordsTable() {
    std::string t = "*0a\n/00\n$f5=[wait],n\n";
    for (int b = 0x20; b < 0x7F; ++b)
        t += byteHex(static_cast<std::uint8_t>(b)) + "=" + std::string(1, static_cast<char>(b)) +
             "\n";
    for (std::uint32_t i = 0; i < 7000; ++i)
        t += hexKey(0x8100 + i, 2) + "=k" + std::to_string(i) + "x\n";
    for (std::uint32_t i = 0; i < 500; ++i)
        t += hexKey(0xE00000 + i, 3) + "=parola" + std::to_string(i) + "\n";
    TableSet tables;
    LoaderState state;
    parseTableFile(t, tables, TableSlot::Active, state, TextEncoding::cp437, TableFormat::modern);
    return tables;
}

// Bytes of the table: letters, pairs, long entries, line breaks and ends.
std::vector<std::uint8_t> wordsRom(std::size_t size) {
    std::mt19937 rng(3);
    std::vector<std::uint8_t> rom;
    rom.reserve(size + 8);
    while (rom.size() < size) {
        const auto kind = static_cast<unsigned>(rng() % 16);
        if (kind < 9) {
            rom.push_back(static_cast<std::uint8_t>(0x61 + rng() % 26));
        } else if (kind < 12) {
            const auto i = static_cast<std::uint32_t>(rng() % 7000);
            rom.push_back(static_cast<std::uint8_t>((0x8100 + i) >> 8));
            rom.push_back(static_cast<std::uint8_t>(0x8100 + i));
        } else if (kind < 14) {
            const auto i = static_cast<std::uint32_t>(rng() % 500);
            rom.push_back(0xE0);
            rom.push_back(static_cast<std::uint8_t>(i >> 8));
            rom.push_back(static_cast<std::uint8_t>(i));
        } else {
            rom.push_back(kind == 14 ? 0x0A : 0x00);
        }
    }
    rom.push_back(0x00);
    return rom;
}

void scriptBench() {
    const TableSet tables = wordsTable();
    const std::vector<std::uint8_t> rom = wordsRom(std::size_t{64} << 20);
    std::string script;
    std::string extractionShown;
    const auto [extraction, copy] = inTurns(
        [&] {
            script.clear();
            extractScript(tables, memorySource(rom), 1, static_cast<FilePosition>(rom.size()),
                          [&script](std::string_view b) { script += b; });
        },
        [&] {
            std::vector<std::uint8_t> again(rom);
            if (again.size() != rom.size()) std::abort();
        },
        &extractionShown);
    const double extractionMb = static_cast<double>(rom.size()) / 1e6 / extraction;
    std::printf("modern extraction with long entries: %.0f MB of ROM in %.0f ms = %.0f MB/s "
                "(a copy of the bytes: %.0f ms; target >= 100 MB/s)  %s; %s\n",
                static_cast<double>(rom.size()) / 1e6, extraction * 1e3, extractionMb, copy * 1e3,
                extractionMb >= 100 ? "ok" : "MISSED", extractionShown.c_str());

    // 16 MiB of that script, cut at a line end.
    std::string part = script.substr(0, std::size_t{16} << 20);
    part.resize(part.rfind('\n') + 1);
    const std::vector<std::uint8_t> bytes(part.begin(), part.end());
    EncodedScript encoded;
    std::string insertionShown;
    const auto [insertion, scriptCopy] = inTurns(
        [&] {
            encoded = encodeScriptWithReport(tables, memorySource(bytes), 1,
                                             static_cast<FilePosition>(bytes.size()));
        },
        [&] {
            std::vector<std::uint8_t> again(bytes);
            if (again.size() != bytes.size()) std::abort();
        },
        &insertionShown);
    const double insertionMb = static_cast<double>(bytes.size()) / 1e6 / insertion;
    // The block's CRC32 shows that a faster encoder still writes the same bytes.
    std::printf("compact insertion, %.1f MB script (7000 pairs, 500 words): %.0f ms = %.0f MB/s, "
                "%zu bytes, CRC32 %08X (a copy of the script: %.1f ms, %.0f x; target >= 100 "
                "MB/s)  %s; %s\n",
                static_cast<double>(bytes.size()) / 1e6, insertion * 1e3, insertionMb,
                encoded.bytes.size(), static_cast<unsigned>(crc32Of(encoded.bytes)),
                scriptCopy * 1e3, insertion / scriptCopy, insertionMb >= 100 ? "ok" : "MISSED",
                insertionShown.c_str());
}

} // namespace

int main() {
    const auto dir = std::filesystem::temp_directory_path() / "quibexr-formats-bench";
    std::filesystem::create_directories(dir);
    loadBench(dir);
    scriptBench();
    std::filesystem::remove_all(dir);
    return 0;
}
