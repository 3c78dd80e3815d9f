// page_draw_bench.cpp: a full page draw on the scripted backend with a
// table of 7,000 two-byte entries, and the median over 10,000 draws.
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

using namespace quibex;

namespace {

struct Bench {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "quibexr-page-bench";
    ScriptedBackend backend;
    Console console{backend};
    Editor editor{console};

    Bench() {
        std::filesystem::create_directories(dir);
        const auto rom = (dir / "rom.bin").string();
        std::mt19937 rng(7);
        std::vector<char> bytes(64 * 1024);
        for (auto& b : bytes)
            b = static_cast<char>(rng());
        std::ofstream(rom, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        std::string table;
        const char* hex = "0123456789ABCDEF";
        for (int b = 0; b < 256; ++b) {
            table += {hex[b >> 4], hex[b & 15], '='};
            table += static_cast<char>('A' + b % 26);
            if (b % 3 == 0) table += "xy";
            table += "\r\n";
        }
        for (int k = 0; k < 7000; ++k) {
            const int code = 0x8000 + k * 4;
            table += {hex[(code >> 12) & 15], hex[(code >> 8) & 15], hex[(code >> 4) & 15],
                      hex[code & 15], '='};
            table += "W" + std::to_string(k) + "\r\n";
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

void BM_PageDraw(benchmark::State& state) {
    Bench bench;
    for (auto _ : state) {
        bench.draw();
        benchmark::DoNotOptimize(bench.console.screen().generation);
    }
}
BENCHMARK(BM_PageDraw);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    Bench bench;
    std::vector<double> micros;
    for (int i = 0; i < 10'000; ++i) {
        const auto start = std::chrono::steady_clock::now();
        bench.draw();
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::nth_element(micros.begin(), micros.begin() + 5000, micros.end());
    std::printf(
        "page draw, 7000 two-byte entries: median %.1f us over 10000 draws (target <= 20 us)\n",
        micros[5000]);
    return 0;
}
