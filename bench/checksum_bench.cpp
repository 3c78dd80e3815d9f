// checksum_bench.cpp: summing a 64 MiB Game Boy image for its global
// checksum, with the file in the page cache.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "gameboy/checksum.h"
#include "base/rom_file.h"

namespace {

using namespace quibex;

constexpr std::size_t imageSize = std::size_t{64} << 20;

void globalChecksum64MiB(benchmark::State& state) {
    std::string dirName =
        (std::filesystem::temp_directory_path() / "quibex_gb_bench_XXXXXX").string();
    if (::mkdtemp(dirName.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string name = dirName + "/image.gb";
    {
        std::vector<std::uint8_t> bytes(imageSize);
        std::mt19937_64 rng(7);
        for (std::size_t i = 0; i < imageSize; i += 8) {
            const std::uint64_t r = rng();
            for (std::size_t k = 0; k < 8; ++k)
                bytes[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
        }
        std::ofstream(name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    {
        RomFile file = RomFile::open(name);
        benchmark::DoNotOptimize(computeGlobalChecksum(file)); // warms the page cache
        for (auto _ : state)
            benchmark::DoNotOptimize(computeGlobalChecksum(file));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(imageSize));
    std::filesystem::remove_all(dirName);
}
BENCHMARK(globalChecksum64MiB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
