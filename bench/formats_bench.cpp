// formats_bench.cpp: the modern table format and the compact encoding at
// the sizes translators meet: loading a table of 200,000 entries of mixed
// lengths (beside the time to read the file), extraction through long
// entries, and insertion of a 16 MiB script with 7,000 pairs and 500
// multi-character entries (beside a copy of the same bytes; its labels in
// brackets make it a set the switching encoder writes). Then the fewest-
// bytes encoder itself: a classic table with the compact encoding, a
// modern one whose three-byte keys begin with the byte of a one-byte key
// (C0 40 41 beside C0 alone), and tables whose keys repeat one text (bytes
// 00 to L-1 all "a", and the key of all L of them), whose spelling once
// grew with L far faster than L. Each figure is the median (fastest-
// slowest) of several runs taken in turns with its reference (see turns.h).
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

// Writes the lowest `bytes` bytes of the value, highest first, as table keys are spelled:
// hexKey(0x8001, 2) shifts by 8, then by 0, and gives 8001.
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
    // Starts at 95, the letters 20 to 7E just written. The three control lines above are not
    // counted, so they come on top of the 200,000.
    int n = 0x7F - 0x20;
    // Keys run from 8000 to CE1F, so they stay within two bytes.
    for (std::uint32_t i = 0; n < 20'000 + 95; ++i, ++n)
        t += hexKey(0x8000 + i, 2) + "=sillaba" + std::to_string(i) + "\n";
    // Odd i gives a three-byte key from C00001 up, even i a four-byte key from D0000000 up. The
    // three-byte keys begin with bytes such as C000 that are also pairs of their own, so the table
    // holds entries that are prefixes of longer ones.
    for (std::uint32_t i = 0; n < 200'000; ++i, ++n)
        t += hexKey(i % 2 ? 0xC00000 + i : 0xD0000000 + i, i % 2 ? 3 : 4) + "=parola" +
             std::to_string(i) + "\n";
    return t;
}

std::string fileIn(const std::filesystem::path& dir, const std::string& name,
                   const std::string& bytes) {
    const std::string path = (dir / name).string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is handed on.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string readWhole(const std::string& path) {
    int error = 0;
    const FileDescriptor fd = FileDescriptor::open(path, O_RDONLY, error);
    // The string gets its full size before the read, so allocating and zeroing it are part of the
    // reference time.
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
    // Lead bytes do not overlap: letters end at 7E, pairs run from 8100 to 9C57, long entries from
    // E00000 to E001F3. wordsRom relies on these same ranges, so change both together.
    std::string t = "*0a\n/00\n$f5=[wait],n\n";
    for (int b = 0x20; b < 0x7F; ++b)
        t += byteHex(static_cast<std::uint8_t>(b)) + "=" + std::string(1, static_cast<char>(b)) +
             "\n";
    // The closing x keeps one pair's text from being the start of another's: k1x does not begin
    // k10x.
    for (std::uint32_t i = 0; i < 7000; ++i)
        t += hexKey(0x8100 + i, 2) + "=k" + std::to_string(i) + "x\n";
    // Here texts do share beginnings: parola1 also starts parola10 and parola100, so an encoder
    // has to look past the first match to find the longest.
    for (std::uint32_t i = 0; i < 500; ++i)
        t += hexKey(0xE00000 + i, 3) + "=parola" + std::to_string(i) + "\n";
    TableSet tables;
    LoaderState state;
    parseTableFile(t, tables, TableSlot::Active, state, TextEncoding::cp437, TableFormat::modern);
    return tables;
}

// Bytes of the table: letters, pairs, long entries, line breaks and ends.
std::vector<std::uint8_t> wordsRom(std::size_t size) {
    // The fixed seed gives the same ROM in each execution, which the CRC32 printed by scriptBench
    // needs to be comparable.
    std::mt19937 rng(3);
    std::vector<std::uint8_t> rom;
    // The loop can pass `size` by two bytes, when a three-byte entry starts at size - 1, and the
    // final 00 adds one more, so the vector does not reallocate.
    rom.reserve(size + 8);
    while (rom.size() < size) {
        // Out of 16 draws, on average 9 are letters, 3 pairs, 2 long entries, 1 a line break and 1
        // an end.
        const auto kind = static_cast<unsigned>(rng() % 16);
        if (kind < 9) {
            rom.push_back(static_cast<std::uint8_t>(0x61 + rng() % 26));
        } else if (kind < 12) {
            const auto i = static_cast<std::uint32_t>(rng() % 7000);
            rom.push_back(static_cast<std::uint8_t>((0x8100 + i) >> 8));
            rom.push_back(static_cast<std::uint8_t>(0x8100 + i));
        } else if (kind < 14) {
            const auto i = static_cast<std::uint32_t>(rng() % 500);
            // i is at most 499, or 01F3, so the first byte stays E0: i = 300 gives E0 01 2C.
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

// Letters, sixteen accented letters (C0-CF) and 7,000 pairs whose lead
// bytes have no one-byte entry; a modern table adds 500 three-byte words
// and 512 three-byte keys that begin with an accented letter's byte.
TableSet compactTable(bool modernFormat) {
    static const char* const accents[] = {"\xC3\xA0", "\xC3\xA8", "\xC3\xA9", "\xC3\xAC",
                                          "\xC3\xB2", "\xC3\xB9", "\xC3\x80", "\xC3\x88",
                                          "\xC3\x89", "\xC3\x8C", "\xC3\x92", "\xC3\x99",
                                          "\xC3\xA7", "\xC3\x87", "\xC3\xB1", "\xC3\x91"};
    std::string t = modernFormat ? "*0a\n/00\n$f5=<attesa>,n\n" : "*0A\n/00\n$F5=1\n";
    for (int b = 0x20; b < 0x7F; ++b)
        if (b != '<' && b != '[')
            t += byteHex(static_cast<std::uint8_t>(b)) + "=" +
                 std::string(1, static_cast<char>(b)) + "\n";
    for (int i = 0; i < 16; ++i)
        t += byteHex(static_cast<std::uint8_t>(0xC0 + i)) + "=" + accents[i] + "\n";
    for (std::uint32_t i = 0; i < 7000; ++i)
        t += hexKey((0x81 + i / 188) << 8 | (0x40 + i % 188), 2) + "=k" + std::to_string(i) + "\n";
    if (modernFormat) {
        for (std::uint32_t i = 0; i < 500; ++i)
            t += hexKey(0xE00000 + i, 3) + "=parola" + std::to_string(i) + "\n";
        for (std::uint32_t i = 0; i < 512; ++i)
            t += hexKey((0xC0 + i % 16) << 16 | (0x40 + i / 16) << 8 | 0x41, 3) + "=frase" +
                 std::to_string(i) + "\n";
    }
    TableSet tables;
    LoaderState state;
    parseTableFile(t, tables, TableSlot::Active, state, TextEncoding::utf8,
                   modernFormat ? TableFormat::modern : TableFormat::classic);
    tables.compactEncoding = true;
    return tables;
}

// Game text through it: letters, accented letters often before capitals,
// pairs, words, the three-byte keys, codes.
std::vector<std::uint8_t> compactRom(std::size_t size) {
    std::mt19937 rng(28);
    std::vector<std::uint8_t> rom;
    rom.reserve(size + 8);
    const std::string lower = "abcdefghijklmnopqrstuvwxyz ,.!?";
    while (rom.size() < size) {
        const auto kind = static_cast<unsigned>(rng() % 32);
        if (kind < 16) {
            rom.push_back(static_cast<std::uint8_t>(lower[rng() % lower.size()]));
        } else if (kind < 18) {
            rom.push_back(static_cast<std::uint8_t>(0x41 + rng() % 26));
        } else if (kind < 21) {
            rom.push_back(static_cast<std::uint8_t>(0xC0 + rng() % 16));
            for (auto n = rng() % 3; n > 0; --n)
                rom.push_back(static_cast<std::uint8_t>(0x40 + rng() % 32));
        } else if (kind < 25) {
            const auto i = static_cast<std::uint32_t>(rng() % 7000);
            rom.push_back(static_cast<std::uint8_t>(0x81 + i / 188));
            rom.push_back(static_cast<std::uint8_t>(0x40 + i % 188));
        } else if (kind < 27) {
            const auto i = static_cast<std::uint32_t>(rng() % 500);
            rom.insert(rom.end(),
                       {0xE0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)});
        } else if (kind < 28) {
            const auto i = static_cast<std::uint32_t>(rng() % 512);
            rom.insert(rom.end(), {static_cast<std::uint8_t>(0xC0 + i % 16),
                                   static_cast<std::uint8_t>(0x40 + i / 16), 0x41});
        } else if (kind < 29) {
            rom.insert(rom.end(), {0xF5, static_cast<std::uint8_t>(rng())});
        } else {
            rom.push_back(kind < 31 ? 0x0A : 0x00);
        }
    }
    rom.push_back(0x00);
    return rom;
}

void compactBench() {
    const std::vector<std::uint8_t> rom = compactRom(std::size_t{8} << 20);
    for (const bool modernFormat : {false, true}) {
        const TableSet tables = compactTable(modernFormat);
        std::string script;
        extractScript(tables, memorySource(rom), 1, static_cast<FilePosition>(rom.size()),
                      [&script](std::string_view b) { script += b; });
        const std::vector<std::uint8_t> bytes(script.begin(), script.end());
        EncodedScript encoded;
        const auto f = bench::inTurns(runs, {{[&] {
                                                 encoded = encodeScriptWithReport(
                                                     tables, memorySource(bytes), 1,
                                                     static_cast<FilePosition>(bytes.size()));
                                             }},
                                             {[&] {
                                                 std::vector<std::uint8_t> again(bytes);
                                                 if (again.size() != bytes.size()) std::abort();
                                             }}});
        const double mb = static_cast<double>(bytes.size()) / 1e6 / f[0].median();
        std::printf("fewest bytes, %s, %.1f MB script: %s, %zu bytes, CRC32 %08X%s; a copy of "
                    "the script %s (target >= 300 MB/s)  %s\n",
                    modernFormat ? "modern table, keys C0 40 41 beside C0"
                                 : "classic table --compatto",
                    static_cast<double>(bytes.size()) / 1e6,
                    f[0].rate(static_cast<double>(bytes.size())).c_str(), encoded.bytes.size(),
                    static_cast<unsigned>(crc32Of(encoded.bytes)),
                    encoded.bytes == rom ? " (the ROM's own bytes)" : "", f[1].ms().c_str(),
                    bench::verdict(mb >= 300));
    }
}

// Bytes 00 to L-1 all "a" and the key of all L of them "b", or a key of a
// pair repeated eight times: a line of 200 characters.
void repeatedKeysBench() {
    struct Shape {
        std::string name, table, line;
    };
    std::vector<Shape> shapes;
    for (const int l : {7, 16, 32, 64}) {
        Shape s{"bytes 00-" + byteHex(static_cast<std::uint8_t>(l - 1)) +
                    " all \"a\", the key of all " + std::to_string(l),
                "", std::string(200, 'a')};
        std::string key;
        for (int b = 0; b < l; ++b) {
            s.table += byteHex(static_cast<std::uint8_t>(b)) + "=a\n";
            key += byteHex(static_cast<std::uint8_t>(b));
        }
        s.table += key + "=b\n";
        shapes.push_back(s);
    }
    {
        std::string key;
        for (int i = 0; i < 8; ++i)
            key += "4142";
        std::string line;
        for (int i = 0; i < 100; ++i)
            line += "ab";
        shapes.push_back({"41=a, 42=b, 4142=ab and 41 42 eight times",
                          "41=a\n42=b\n4142=ab\n" + key + "=x\n", line});
    }
    for (const Shape& s : shapes) {
        TableSet tables;
        LoaderState state;
        parseTableFile(s.table, tables, TableSlot::Active, state, TextEncoding::utf8,
                       TableFormat::modern);
        const std::vector<std::uint8_t> bytes(s.line.begin(), s.line.end());
        EncodedScript encoded;
        const auto f = bench::inTurns(runs, {{[&] {
                                                 encoded = encodeScriptWithReport(
                                                     tables, memorySource(bytes), 1,
                                                     static_cast<FilePosition>(bytes.size()));
                                             }},
                                             {[&] {
                                                 std::vector<std::uint8_t> again(bytes);
                                                 if (again.size() != bytes.size()) std::abort();
                                             }}});
        std::printf("fewest bytes, %s, %zu characters: %s, %zu bytes, CRC32 %08X; a copy of the "
                    "line %s\n",
                    s.name.c_str(), s.line.size(), f[0].ms().c_str(), encoded.bytes.size(),
                    static_cast<unsigned>(crc32Of(encoded.bytes)), f[1].ms().c_str());
    }
}

} // namespace

int main(int argc, char** argv) {
    // "compact": the fewest-bytes figures alone.
    if (argc > 1 && std::string(argv[1]) == "compact") {
        compactBench();
        repeatedKeysBench();
        return 0;
    }
    const auto dir = std::filesystem::temp_directory_path() / "quibexr-formats-bench";
    std::filesystem::create_directories(dir);
    loadBench(dir);
    scriptBench();
    compactBench();
    repeatedKeysBench();
    std::filesystem::remove_all(dir);
    return 0;
}
