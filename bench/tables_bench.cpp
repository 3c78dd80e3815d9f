// tables_bench.cpp: loading a large table file (a kanji table of 7,000
// two-byte entries and all 256 one-byte entries) and the lookups the page
// view and the insertion editor make for every byte and every typed key;
// then the program started with a classic table of 200,000 pair lines
// beside the same start with a small table, and beside reading the large
// file into memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <malloc.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "base/file_descriptor.h"
#include "shell/program.h"
#include "support/scripted_backend.h"
#include "tables/char_table.h"
#include "tables/table_loader.h"
#include "turns.h"
#include "text/numbers.h"
#include "text/utf8.h"

using namespace quibex;

namespace {

constexpr int pairEntries = 7000;

std::string numbered(std::string_view prefix, int n) {
    std::string s(prefix);
    s += std::to_string(n);
    return s;
}

std::string pairKey(int i) {
    return byteHex(static_cast<std::uint8_t>(0x81 + i / 189)) +
           byteHex(static_cast<std::uint8_t>(0x40 + i % 189));
}

std::string largeTable() {
    std::string file = "*FE\r\n/FF\r\n$F0=2\r\n(1000h)Inizio\r\n";
    for (int b = 0; b < 256; ++b)
        file += byteHex(static_cast<std::uint8_t>(b)) + numbered("=c", b % 200) + "\r\n";
    for (int i = 0; i < pairEntries; ++i)
        file += pairKey(i) + numbered("=kanji", i) + "\r\n";
    return file;
}

// The generated table as a file for the whole run.
class TableFile {
  public:
    TableFile() {
        char pattern[] = "/tmp/quibex_bench_XXXXXX";
        const int fd = ::mkstemp(pattern);
        if (fd < 0) std::abort();
        ::close(fd);
        name_ = pattern;
        std::ofstream(name_, std::ios::binary) << largeTable();
    }
    ~TableFile() { std::remove(name_.c_str()); }
    const std::string& name() const { return name_; }

  private:
    std::string name_;
};

const TableFile& tableFile() {
    static const TableFile file;
    return file;
}

TableSet loadedTables() {
    TableSet t;
    std::ostringstream out;
    loadTables(t, tableFile().name(), "", out);
    return t;
}

void BM_LoadTableFile(benchmark::State& state) {
    for (auto _ : state) {
        TableSet t;
        std::ostringstream out;
        loadTables(t, tableFile().name(), "", out);
        benchmark::DoNotOptimize(t.active.pairs.data());
    }
}
BENCHMARK(BM_LoadTableFile)->Unit(benchmark::kMillisecond);

void BM_ParseTableBytes(benchmark::State& state) {
    const std::string bytes = largeTable();
    for (auto _ : state) {
        TableSet t;
        LoaderState loader;
        parseTableFile(bytes, t, TableSlot::Active, loader);
        benchmark::DoNotOptimize(t.active.pairs.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ParseTableBytes)->Unit(benchmark::kMillisecond);

// One lookup per iteration, over all the pairs in turn.
void BM_FindPairByBytes(benchmark::State& state) {
    const TableSet t = loadedTables();
    int i = 0;
    for (auto _ : state) {
        const int b1 = 0x81 + i / 189, b2 = 0x40 + i % 189;
        benchmark::DoNotOptimize(
            findPairByBytes(t, static_cast<std::uint8_t>(b1), static_cast<std::uint8_t>(b2)));
        if (++i == pairEntries) i = 0;
    }
}
BENCHMARK(BM_FindPairByBytes);

void BM_FindPairByText(benchmark::State& state) {
    const TableSet t = loadedTables();
    std::vector<std::string> texts;
    for (int i = 0; i < pairEntries; ++i)
        texts.push_back(numbered("kanji", i));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(findPairByText(t, texts[i]));
        if (++i == texts.size()) i = 0;
    }
}
BENCHMARK(BM_FindPairByText);

void BM_FindByteByText(benchmark::State& state) {
    const TableSet t = loadedTables();
    std::vector<std::string> texts;
    for (int b = 0; b < 256; ++b)
        texts.push_back(numbered("c", b));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(findByteByText(t, texts[i]));
        benchmark::DoNotOptimize(findHighestByteByText(t, texts[i]));
        if (++i == texts.size()) i = 0;
    }
}
BENCHMARK(BM_FindByteByText);

// The median of many whole loads, as the one figure to compare with the
// 20 ms a start-up may spend on its tables, beside reading the file.
void printMedianLoadTime() {
    const auto f = bench::inTurns(51, {{[] {
                                           const TableSet t = loadedTables();
                                           benchmark::DoNotOptimize(t.active.pairs.data());
                                       }},
                                       {[] { bench::runCat(tableFile().name()); }}});
    std::printf("Caricamento di una tabella di %d voci a due byte e 256 a un byte: mediana %s su "
                "%zu prove; cat del file %s\n",
                pairEntries, f[0].ms().c_str(), f[0].seconds.size(), f[1].ms().c_str());
}

// A classic table as a translator of a Japanese game keeps it, grown to
// 200,000 pair lines: kanji and kana in UTF-8, some words of Latin letters,
// every two-byte key from 0000 up, then again from the start (the earliest
// line of a key holds). The letters A-Z are one-byte entries.
std::string bigClassicTable() {
    std::string t = "*FE\r\n/FF\r\n";
    for (int c = 'A'; c <= 'Z'; ++c)
        t += byteHex(static_cast<std::uint8_t>(c)) + "=" + std::string(1, static_cast<char>(c)) +
             "\r\n";
    for (int i = 0; i < 200'000; ++i) {
        const auto key = static_cast<std::uint16_t>(0x8000 + i);
        t += byteHex(static_cast<std::uint8_t>(key >> 8)) + byteHex(static_cast<std::uint8_t>(key));
        t += '=';
        switch (i % 4) {
        case 0:
            t += utf8Encode(static_cast<char32_t>(0x4E00 + i % 20'000));
            break;
        case 1:
            t += utf8Encode(static_cast<char32_t>(0x3041 + i % 86));
            t += utf8Encode(static_cast<char32_t>(0x4E00 + i % 7'000));
            break;
        case 2:
            t += "della";
            break;
        default:
            t += numbered("ex", i % 1000);
        }
        t += "\r\n";
    }
    return t;
}

// What the run left: when the program first waited for a key (the first
// page is complete and presented then) and the page it presented.
struct FirstPage {
    std::optional<std::chrono::steady_clock::time_point> shown;
    Screen screen;
};

// A backend that ends the run at the first wait for a key.
class FirstPageBackend : public Backend {
  public:
    explicit FirstPageBackend(FirstPage& page) : page_(page) {}
    void present(const Screen& s) override { page_.screen = s; }
    std::optional<InputEvent> nextEvent(std::chrono::milliseconds) override {
        if (!page_.shown) page_.shown = std::chrono::steady_clock::now();
        throw InputExhausted();
    }
    bool mouseReset() override { return false; }
    void mouseShow(bool) override {}

  private:
    FirstPage& page_;
};

double msSince(std::chrono::steady_clock::time_point start,
               std::chrono::steady_clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// Milliseconds from the start of the program to its first page, and the
// page's glyphs.
std::pair<double, std::u32string> firstPage(const std::string& table) {
    FirstPage page;
    std::istringstream in;
    std::ostringstream out, err;
    const auto start = std::chrono::steady_clock::now();
    try {
        runProgram({"-noback", "game.gb", table}, ProgramIo{in, out, err, false},
                   [&] { return std::make_unique<FirstPageBackend>(page); });
    } catch (const InputExhausted&) {
    }
    if (!page.shown) {
        std::fprintf(stderr, "the program did not reach its first page:\n%s%s\n", out.str().c_str(),
                     err.str().c_str());
        std::exit(1);
    }
    std::u32string glyphs;
    for (int row = 1; row <= Screen::rows; ++row)
        for (int column = 1; column <= Screen::columns; ++column)
            glyphs += page.screen.at(row, column).glyph;
    return {msSince(start, *page.shown), glyphs};
}

// The file read into fresh memory, as a program that starts reads it: the
// memory is mapped for each read and given back after it, so that what the
// allocator kept from the loads before (which changes with them) does not
// make the read look cheaper or dearer.
double readIntoMemory(const std::string& path) {
    const std::size_t size = std::filesystem::file_size(path);
    const auto start = std::chrono::steady_clock::now();
    int error = 0;
    const FileDescriptor fd = FileDescriptor::open(path, O_RDONLY, error);
    void* room = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (room == MAP_FAILED) std::exit(1);
    const ReadResult r = readAll(fd.get(), std::span(static_cast<std::uint8_t*>(room), size));
    benchmark::DoNotOptimize(room);
    const double ms = msSince(start, std::chrono::steady_clock::now());
    ::munmap(room, size);
    if (r.count != size) std::exit(1);
    return ms;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void printClassicStartUp() {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("quibexr-tables-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    {
        // The table's pair codes in order, 8000 8001 ...
        std::string rom(1 << 16, '\0');
        for (std::size_t i = 0; i < rom.size(); i += 2) {
            const std::size_t k = i / 2;
            rom[i] = static_cast<char>(0x80 + (k >> 8) % 0x80);
            rom[i + 1] = static_cast<char>(k);
        }
        std::ofstream("game.gb", std::ios::binary) << rom;
        std::ofstream("big.tbl", std::ios::binary) << bigClassicTable();
        std::ofstream small("small.tbl", std::ios::binary);
        small << "*FE\r\n/FF\r\n8000=" << utf8Encode(0x4E00) << "\r\n";
        for (int c = 'A'; c <= 'Z'; ++c)
            small << byteHex(static_cast<std::uint8_t>(c)) << '=' << static_cast<char>(c) << "\r\n";
    }
    std::vector<double> small, big, read, difference;
    for (int round = 0; round < 21; ++round) {
        const auto [smallMs, smallPage] = firstPage("small.tbl");
        const auto [bigMs, bigPage] = firstPage("big.tbl");
        // The large table's texts must be on its page.
        if (bigPage.find(U'\u4E01') == std::u32string::npos || bigPage == smallPage) {
            std::fprintf(stderr, "the page does not show the large table's texts\n");
            std::exit(1);
        }
        small.push_back(smallMs);
        big.push_back(bigMs);
        difference.push_back(bigMs - smallMs);
        read.push_back(readIntoMemory("big.tbl"));
    }
    // The load alone beside a copy of the file to a folder in memory (cp
    // reads the file and fills as much fresh memory as the file holds), and
    // the memory the loaded table holds.
    {
        const std::string shm = "/dev/shm/quibexr-tables-bench-" + std::to_string(::getpid());
        auto load = [] {
            TableSet t;
            std::ostringstream out;
            loadTables(t, "big.tbl", "", out);
            benchmark::DoNotOptimize(t.active.pairs.data());
        };
        const auto f = bench::inTurns(
            21, {{load}, {[&] { bench::runCommand({"cp", "big.tbl", shm}); },
                          [&] { std::filesystem::remove(shm); }}});
        std::filesystem::remove(shm);
        // The heap's bytes in use (small blocks and mapped ones) with the
        // table held, against before it.
        auto heapKiB = [] {
            const struct mallinfo2 m = ::mallinfo2();
            return static_cast<double>(m.uordblks + m.hblkhd) / 1024;
        };
        const double heapBefore = heapKiB();
        double held = 0;
        {
            TableSet t;
            std::ostringstream out;
            loadTables(t, "big.tbl", "", out);
            held = heapKiB() - heapBefore;
        }
        const double fileKiB = static_cast<double>(fs::file_size("big.tbl")) / 1024;
        std::printf("loading the table of 200,000 pair lines: %s; cp of the file to /dev/shm %s: "
                    "%.2fx (target <= 2x)  %s\n",
                    f[0].ms().c_str(), f[1].ms().c_str(), bench::ratio(f[0], f[1]),
                    bench::verdict(bench::ratio(f[0], f[1]) <= 2));
        std::printf("memory of the loaded table: %.0f KiB of heap held, for a file of %.0f KiB: "
                    "%.2f bytes a byte (target <= 2)  %s\n",
                    held, fileKiB, held / fileKiB, bench::verdict(held / fileKiB <= 2));
    }
    // Pairs are looked up by text only when the user types or a script is
    // inserted; that index is made at the first such look-up.
    std::vector<double> firstByText;
    for (int round = 0; round < 11; ++round) {
        TableSet t;
        std::ostringstream out;
        loadTables(t, "big.tbl", "", out);
        const auto start = std::chrono::steady_clock::now();
        const PairEntry* found = findPairByText(t, "ex999");
        firstByText.push_back(msSince(start, std::chrono::steady_clock::now()));
        if (!found) std::exit(1);
    }
    const double extra = median(difference), r = median(read);
    std::printf("start-up to the first page with a classic table of 200,000 pair lines (%.1f MB): "
                "median %.2f ms (%.2f-%.2f); with a small table: median %.2f ms; the difference: "
                "median %.2f ms; reading the file into memory: median %.3f ms; ratio %.1f "
                "(target <= 15)\n",
                static_cast<double>(fs::file_size("big.tbl")) / 1e6, median(big),
                *std::min_element(big.begin(), big.end()),
                *std::max_element(big.begin(), big.end()), median(small), extra, r, extra / r);
    std::printf("the first look-up of a pair by its text after that load (it makes the index of "
                "texts): median %.2f ms\n",
                median(firstByText));
    fs::current_path(before);
    fs::remove_all(dir);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printMedianLoadTime();
    printClassicStartUp();
    return 0;
}
