// scripts_bench.cpp: how fast script extraction and insertion go, and how
// much memory they take beyond the block they produce.
//
// Extraction decodes a 64 MiB file through a kanji-style table (all
// one-byte slots but the pair lead bytes, 7,000 two-byte entries, 20
// control codes, a voiced and a semi-voiced mark, marks after) into a
// script file, read and written the way the D command does it, and through
// the same table written in the modern format (labelled control codes with
// named arguments, no marks). Beside it: the decoding alone (script not
// written), the write alone of a script of that size into a new file, and
// a plain decode of the same bytes (one table lookup a byte, in memory).
// Each extraction writes a new file: the previous run's script is removed
// before the clock starts, so the figure is not the file system dropping
// an old file. Insertion
// encodes the first 16 MiB of that script (characters, line ends, raw-byte
// and end marks) into a block in memory, as the I command does. Both run
// twice: with the table in code page 437 (kana as two-byte Shift-JIS-like
// texts, kanji as ASCII names) and with the same table in UTF-8 (kana and
// kanji as three-byte characters), whose scripts insertion reads one UTF-8
// character at a time. Files are in the page cache; every speed is the
// median of several runs taken in turns with its references (turns.h). A
// range this long is decoded on worker threads as well as the calling one:
// the cores of the machine are printed first.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/rom_file.h"
#include "scripts/extraction.h"
#include "scripts/insertion.h"
#include "script_fixtures.h"
#include "tables/table_loader.h"
#include "turns.h"
#include "text/utf8.h"

using namespace quibex;

// Every allocation of the program goes through these, so the bytes in use
// and their peak can be counted exactly.
namespace {
std::atomic<std::int64_t> liveBytes{0}, peakBytes{0};
constexpr std::size_t header = 16; // keeps the default alignment
} // namespace

void* operator new(std::size_t n) {
    auto* block = static_cast<char*>(std::malloc(n + header));
    if (block == nullptr) throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(block) = n;
    const std::int64_t live =
        liveBytes.fetch_add(static_cast<std::int64_t>(n)) + static_cast<std::int64_t>(n);
    std::int64_t peak = peakBytes.load();
    while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
    }
    return block + header;
}

void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    char* block = static_cast<char*>(p) - header;
    liveBytes.fetch_sub(static_cast<std::int64_t>(*reinterpret_cast<std::size_t*>(block)));
    std::free(block);
}

void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t romSize = std::size_t{64} << 20;
constexpr std::size_t scriptSize = std::size_t{16} << 20;
constexpr int runs = 7;

// The table, its modern form and the ROM of game text (script_fixtures.h).
using bench::scripts::controlCount;
using bench::scripts::modernTableText;
using bench::scripts::pairEntries;
using bench::scripts::tableText;
void writeRom(const std::string& name) {
    bench::scripts::writeRom(name, romSize);
}

// The resident size of this process in bytes.
std::int64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

struct Growth {
    std::int64_t heap = 0;     // exact: the peak of the bytes allocated and not yet freed
    std::int64_t resident = 0; // sampled every millisecond from a second thread
};

// How far the memory in use rose above its level before `run`.
Growth peakGrowth(const std::function<void()>& run) {
    std::atomic<bool> done{false};
    const std::int64_t residentBefore = residentBytes();
    std::atomic<std::int64_t> residentPeak{residentBefore};
    std::thread sampler([&] {
        while (!done.load()) {
            residentPeak.store(std::max(residentPeak.load(), residentBytes()));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const std::int64_t heapBefore = liveBytes.load();
    peakBytes.store(heapBefore);
    run();
    const std::int64_t heapPeak = peakBytes.load();
    residentPeak.store(std::max(residentPeak.load(), residentBytes()));
    done.store(true);
    sampler.join();
    return Growth{heapPeak - heapBefore, residentPeak.load() - residentBefore};
}

ByteSource fileSource(const RomFile& file) {
    return ByteSource{file.length(), [&file](FileOffset offset, std::span<std::uint8_t> out) {
                          file.read(toPosition(offset), out);
                      }};
}

// One table and the script files it gives.
struct Fixture {
    const char* name;
    std::string romName, scriptName, partName;
    TableSet tables;

    Fixture(const char* caseName, TextEncoding encoding, const std::filesystem::path& dir,
            std::string rom, TableFormat format = TableFormat::classic)
        : name(caseName), romName(std::move(rom)) {
        const std::string prefix =
            std::string(encodingName(encoding)) + (format == TableFormat::modern ? "_modern" : "");
        scriptName = (dir / (prefix + "_script.txt")).string();
        partName = (dir / (prefix + "_part.txt")).string();
        LoaderState loader;
        parseTableFile(format == TableFormat::modern ? modernTableText()
                                                     : tableText(encoding == TextEncoding::utf8),
                       tables, TableSlot::Active, loader, encoding, format);
    }

    // Extracts the whole file into the script file; returns the script size.
    std::size_t extract() const {
        RomFile rom = RomFile::open(romName);
        const int fd = ::open(scriptName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) std::exit(1);
        std::size_t total = 0;
        extractScript(tables, fileSource(rom), 1, rom.length(), [&](std::string_view bytes) {
            if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
                std::exit(1);
            total += bytes.size();
        });
        ::close(fd);
        return total;
    }

    // The same without the script file: what the decoding alone costs.
    std::size_t extractDiscarding() const {
        RomFile rom = RomFile::open(romName);
        std::size_t total = 0;
        extractScript(tables, fileSource(rom), 1, rom.length(), [&](std::string_view bytes) {
            benchmark::DoNotOptimize(bytes.data());
            total += bytes.size();
        });
        return total;
    }

    std::vector<std::uint8_t> insert() const {
        RomFile script = RomFile::open(partName);
        return encodeScript(tables, fileSource(script), 1, script.length());
    }

    // What insertion cannot go below: reading the script in the blocks it
    // reads, each byte touched once.
    std::size_t readScript() const {
        RomFile script = RomFile::open(partName);
        std::vector<std::uint8_t> block(scriptBlockSize);
        std::size_t sum = 0;
        for (std::int64_t at = 0; at < script.length();) {
            const auto n = static_cast<std::size_t>(std::min<std::int64_t>(
                script.length() - at, static_cast<std::int64_t>(block.size())));
            script.read(toPosition(at), std::span(block.data(), n));
            for (std::size_t i = 0; i < n; ++i)
                sum += block[i];
            at += static_cast<std::int64_t>(n);
        }
        return sum;
    }
};

// The ROM, and the table in each encoding.
struct Fixtures {
    std::filesystem::path dir;
    std::vector<Fixture> cases;
    std::vector<Fixture> modern; // extraction only

    Fixtures() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quibex_scripts_bench_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::exit(1);
        dir = pattern;
        const std::string rom = (dir / "game.bin").string();
        writeRom(rom);
        cases.reserve(2);
        cases.emplace_back("cp437", TextEncoding::cp437, dir, rom);
        cases.emplace_back("utf-8", TextEncoding::utf8, dir, rom);
        modern.emplace_back("cp437, modern format", TextEncoding::cp437, dir, rom,
                            TableFormat::modern);
    }
    ~Fixtures() { std::filesystem::remove_all(dir); }
};

Fixtures& fixtures() {
    static Fixtures f;
    return f;
}

Fixture& fixture(std::int64_t index) {
    return fixtures().cases[static_cast<std::size_t>(index)];
}

// Writes `bytes` into a new file `name` in blocks of the size extraction
// hands on.
void writeInBlocks(const std::string& name, const std::vector<char>& bytes) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) std::exit(1);
    for (std::size_t at = 0; at < bytes.size(); at += scriptBlockSize) {
        const std::size_t n = std::min(scriptBlockSize, bytes.size() - at);
        if (::write(fd, bytes.data() + at, n) != static_cast<ssize_t>(n)) std::exit(1);
    }
    ::close(fd);
}

// Speed of extraction with one table, with the references beside it, all
// run in turns: extracting into a new script file (the previous one is
// removed before the clock starts), the decoding alone, writing a script
// of that size into a new file, and a plain decode of the ROM's bytes in
// memory (one table lookup a byte).
void reportExtraction(const Fixture& f, std::size_t script) {
    std::vector<std::uint8_t> rom(romSize), out(romSize);
    std::ifstream(f.romName, std::ios::binary)
        .read(reinterpret_cast<char*>(rom.data()), static_cast<std::streamsize>(rom.size()));
    std::array<std::uint8_t, 256> map{};
    for (int b = 0; b < 256; ++b)
        map[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(b ^ 0x5A);
    std::vector<char> bytes(script);
    std::ifstream(f.scriptName, std::ios::binary)
        .read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const std::string copyName = f.scriptName + ".copy";
    const auto t = bench::inTurns(
        runs, {{[&] { f.extract(); }, [&] { std::filesystem::remove(f.scriptName); }},
               {[&] { f.extractDiscarding(); }},
               {[&] { writeInBlocks(copyName, bytes); },
                [&] { std::filesystem::remove(copyName); }},
               {[&] {
                   const std::uint8_t* const from = rom.data();
                   std::uint8_t* const to = out.data();
                   for (std::size_t i = 0; i < romSize; ++i)
                       to[i] = map[from[i]];
                   benchmark::DoNotOptimize(out.data());
               }}});
    std::filesystem::remove(copyName);
    const double tExtract = t[0].median(), tDecode = t[1].median(), tWrite = t[2].median(),
                 plainDecode = t[3].median();
    const double mb = static_cast<double>(romSize) / 1e6;
    const double extractMb = mb / tExtract;
    std::printf("extraction of %zu MiB, script written: %8.1f ms  %6.0f MB/s (target >= 300: "
                "%.2f of it)  %s; %s\n",
                romSize >> 20, tExtract * 1e3, extractMb, extractMb / 300,
                extractMb >= 300 ? "ok" : "MISSED", t[0].ms().c_str());
    std::printf("  decoding alone, script not written: %8.1f ms  %6.0f MB/s; %s\n", tDecode * 1e3,
                mb / tDecode, t[1].ms().c_str());
    std::printf("  reference: writing the %.1f MiB script alone into a new file: %s; "
                "a plain decode of the %zu MiB (one lookup a byte): %s = %.0f MB/s\n",
                static_cast<double>(script) / (1 << 20), t[2].ms().c_str(), romSize >> 20,
                t[3].ms().c_str(), mb / plainDecode);
    (void)tWrite;
}

// Argument 0: the cp437 table; 1: the UTF-8 table; 2: the modern format.
void BM_Extraction(benchmark::State& state) {
    const Fixture& f = state.range(0) < 2 ? fixture(state.range(0)) : fixtures().modern[0];
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(f.scriptName);
        state.ResumeTiming();
        benchmark::DoNotOptimize(f.extract());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * romSize));
}
BENCHMARK(BM_Extraction)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Insertion(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(fixture(state.range(0)).insert().data());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * scriptSize));
}
BENCHMARK(BM_Insertion)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// Speed and memory with one table, printed with their targets.
void report(const Fixture& f) {
    const std::size_t script = f.extract(); // warms the page cache
    {
        std::ifstream in(f.scriptName, std::ios::binary);
        std::vector<char> part(scriptSize);
        in.read(part.data(), static_cast<std::streamsize>(part.size()));
        std::ofstream(f.partName, std::ios::binary | std::ios::trunc)
            .write(part.data(), static_cast<std::streamsize>(part.size()));
    }
    std::printf("\n%s table: ROM %zu MiB, script %.1f MiB\n", f.name, romSize >> 20,
                static_cast<double>(script) / (1 << 20));

    std::size_t block = 0, blockCapacity = 0;
    const Growth extractGrowth = peakGrowth([&] { f.extract(); });
    // The block stays alive until the last sample, so it is in the figures.
    const Growth insertGrowth = peakGrowth([&] {
        const std::vector<std::uint8_t> b = f.insert();
        block = b.size();
        blockCapacity = b.capacity();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });

    std::size_t sum = 0;
    const auto insertTurns = bench::inTurns(
        runs, {{[&] { block = f.insert().size(); }}, {[&] { sum += f.readScript(); }}});
    const double tInsert = insertTurns[0].median(), tRead = insertTurns[1].median();
    benchmark::DoNotOptimize(sum);
    const double insertMb = static_cast<double>(scriptSize) / 1e6 / tInsert;
    const double mib = 1 << 20;
    const double blockMib = static_cast<double>(blockCapacity) / mib;
    const double extractMib =
        static_cast<double>(std::max(extractGrowth.heap, extractGrowth.resident)) / mib;
    const double insertMib =
        static_cast<double>(std::max(insertGrowth.heap, insertGrowth.resident)) / mib - blockMib;

    reportExtraction(f, script);
    std::printf("insertion of %zu MiB:  %8.1f ms  %6.0f MB/s (target >= 500)  %s\n",
                scriptSize >> 20, tInsert * 1e3, insertMb, insertMb >= 500 ? "ok" : "MISSED");
    std::printf("  reading the script, each byte once: %8.1f ms  %6.0f MB/s  (insertion %.1f x); "
                "insertion %s, reading %s\n",
                tRead * 1e3, static_cast<double>(scriptSize) / 1e6 / tRead, tInsert / tRead,
                insertTurns[0].ms().c_str(), insertTurns[1].ms().c_str());
    std::printf(
        "memory, extraction: heap peak +%.1f MiB, resident peak +%.1f MiB (target < 64)  %s\n",
        static_cast<double>(extractGrowth.heap) / mib,
        static_cast<double>(extractGrowth.resident) / mib, extractMib < 64 ? "ok" : "MISSED");
    std::printf("memory, insertion: heap peak +%.1f MiB, resident peak +%.1f MiB, of which the "
                "block %.1f MiB "
                "(%.1f MiB used; beyond it, target < 64)  %s\n",
                static_cast<double>(insertGrowth.heap) / mib,
                static_cast<double>(insertGrowth.resident) / mib, blockMib,
                static_cast<double>(block) / mib, insertMib < 64 ? "ok" : "MISSED");
}

} // namespace

int main(int argc, char** argv) {
    Fixtures& all = fixtures();
    std::printf(
        "table: %d two-byte entries, %d control codes, voiced and semi-voiced marks after\n",
        pairEntries, controlCount);
    std::printf("cores: %u\n", std::thread::hardware_concurrency());
    // Memory first, before the benchmark library allocates anything of its own.
    for (const Fixture& f : all.cases)
        report(f);
    for (const Fixture& f : all.modern) {
        const std::size_t script = f.extract();
        std::printf("\n%s table: ROM %zu MiB, script %.1f MiB\n", f.name, romSize >> 20,
                    static_cast<double>(script) / (1 << 20));
        const Growth growth = peakGrowth([&] { f.extract(); });
        reportExtraction(f, script);
        const double mib = 1 << 20;
        std::printf(
            "memory, extraction: heap peak +%.1f MiB, resident peak +%.1f MiB (target < 64)  %s\n",
            static_cast<double>(growth.heap) / mib, static_cast<double>(growth.resident) / mib,
            static_cast<double>(std::max(growth.heap, growth.resident)) / mib < 64 ? "ok"
                                                                                   : "MISSED");
    }
    std::printf("\n");

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
