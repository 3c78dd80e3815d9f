// tables_bench.cpp: loading a large table file (a kanji table of 7,000
// two-byte entries and all 256 one-byte entries) and the lookups the page
// view and the insertion editor make for every byte and every typed key.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdlib.h>
#include <unistd.h>
#include <vector>

#include "tables/char_table.h"
#include "tables/hex.h"
#include "tables/table_loader.h"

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
// 20 ms a start-up may spend on its tables.
void printMedianLoadTime() {
    std::vector<double> ms;
    for (int run = 0; run < 51; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const TableSet t = loadedTables();
        benchmark::DoNotOptimize(t.active.pairs.data());
        const auto elapsed = std::chrono::steady_clock::now() - start;
        ms.push_back(std::chrono::duration<double, std::milli>(elapsed).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("Caricamento di una tabella di %d voci a due byte e 256 a un byte: mediana %.3f ms "
                "su %zu prove\n",
                pairEntries, ms[ms.size() / 2], ms.size());
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printMedianLoadTime();
    return 0;
}
