// page_draw_bench.cpp: a full page draw on the scripted backend with a
// table of 7,000 two-byte entries, and the median over 10,000 draws; once
// with code page 437 texts and once with UTF-8 texts (kana, two cells each).
// The draws go in rounds of 1,000, taken in turns with as many copies of the
// screen (its 25 x 80 cells: what no draw of a whole page can beat); the
// median and spread of the rounds, per draw.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "editor/editor.h"
#include "support/scripted_backend.h"
#include "tables/table_loader.h"
#include "view/page_draw.h"
#include "turns.h"

using namespace quibex;

namespace {

// One editor ready to draw: it writes its own ROM and table to a fixed folder and loads them back
// through the real loaders. The console refers to the backend and the editor to the console, so
// the three must stay declared in this order. As the folder's name never changes, only one Bench
// may live at a time: the destructor of one would delete the files of another.
struct Bench {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "quibexr-page-bench";
    ScriptedBackend backend;
    Console console{backend};
    Editor editor{console};

    explicit Bench(bool utf8 = false) {
        std::filesystem::create_directories(dir);
        const auto rom = (dir / "rom.bin").string();
        // The fixed seed gives the same bytes, and so the same page, on each run.
        std::mt19937 rng(7);
        std::vector<char> bytes(64 * 1024);
        for (auto& b : bytes)
            b = static_cast<char>(rng());
        // The temporary stream closes at the end of this statement, so the bytes are on file
        // before RomFile::open below.
        std::ofstream(rom, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        std::string table;
        const char* hex = "0123456789ABCDEF";
        for (int b = 0; b < 256; ++b) {
            table += {hex[b >> 4], hex[b & 15], '='};
            if (utf8)
                table += b % 2 == 0 ? "\xE3\x81\x82" : "\xD0\x96"; // a kana, a Cyrillic letter
            else
                table += static_cast<char>('A' + b % 26);
            // Every third entry gets a text of several characters: byte 03 is "Dxy" in the plain
            // table, while 04 is just "E".
            if (b % 3 == 0) table += "xy";
            table += "\r\n";
        }
        for (int k = 0; k < 7000; ++k) {
            // Steps of 4 spread the keys from 8000 to ED5C (k = 6999), 64 to each lead byte, and
            // never need more than four hex digits.
            const int code = 0x8000 + k * 4;
            table += {hex[(code >> 12) & 15], hex[(code >> 8) & 15], hex[(code >> 4) & 15],
                      hex[code & 15], '='};
            table += (utf8 ? "\xE6\xBC\xA2" : "W") + std::to_string(k) + "\r\n";
        }
        std::ofstream((dir / "t.tbl").string(), std::ios::binary) << table;
        std::ostringstream quiet;
        loadTables(editor.tables, (dir / "t.tbl").string(), "", quiet);
        editor.romFile = RomFile::open(rom);
        editor.state.fileLength = editor.romFile.length();
        editor.state.pageTop = 1001;
    }
    ~Bench() { std::filesystem::remove_all(dir); }

    void draw() { pageDraw(editor); }
};

// Draws with the single-byte texts only, since Bench defaults to utf8 = false; the UTF-8 figures
// come from main.
void BM_PageDraw(benchmark::State& state) {
    Bench bench;
    for (auto _ : state) {
        bench.draw();
        benchmark::DoNotOptimize(bench.console.screen().generation);
    }
}
BENCHMARK(BM_PageDraw);

// Times each draw on its own. The clock is read before push_back runs, so growth of the vector
// stays out of the figures.
double medianMicros(Bench& bench) {
    std::vector<double> micros;
    for (int i = 0; i < 10'000; ++i) {
        const auto start = std::chrono::steady_clock::now();
        bench.draw();
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    // Index 5000 is the upper of the two middle values of 10,000; it must change together with the
    // loop count.
    std::nth_element(micros.begin(), micros.begin() + 5000, micros.end());
    return micros[5000];
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    for (const bool utf8 : {false, true}) {
        // A new Bench for each kind of text; the previous one is destroyed, folder included, at
        // the end of its pass.
        Bench bench(utf8);
        const double median = medianMicros(bench);
        // Kept outside the lambda so that each copy is assigned to the same object.
        Screen copy;
        const auto f = bench::inTurns(10, {{[&] {
                                               for (int i = 0; i < 1000; ++i)
                                                   bench.draw();
                                           }},
                                           {[&] {
                                               for (int i = 0; i < 1000; ++i) {
                                                   copy = bench.console.screen();
                                                   benchmark::DoNotOptimize(copy.generation);
                                               }
                                           }}});
        // The verdict rests on the median of single draws, not on the rounds. A round's seconds
        // cover 1,000 draws, so times 1e3 gives microseconds a draw: 0.012 s prints as 12.00.
        std::printf("page draw, 7000 two-byte entries, %s texts: median %.1f us over 10000 draws "
                    "(target <= 20 us)  %s; rounds of 1000: %.2f us a draw (%.2f-%.2f), a copy "
                    "of the screen %.2f us (%.2f-%.2f)\n",
                    utf8 ? "UTF-8" : "cp437", median, bench::verdict(median <= 20),
                    f[0].median() * 1e3, f[0].low() * 1e3, f[0].high() * 1e3,
                    f[1].median() * 1e3, f[1].low() * 1e3, f[1].high() * 1e3);
    }
    // A missed target shows only in the printed line, not in the exit status.
    return 0;
}
