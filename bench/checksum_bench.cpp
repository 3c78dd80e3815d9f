// checksum_bench.cpp: summing a Game Boy image for its global checksum,
// with the file in the page cache.
//
// First a 1 GiB image beside the plain read of the same cached file in the
// same run: the file read whole through one reused page-aligned buffer of
// 128 KiB and of 256 KiB (the faster is the reference), and `cat` of it,
// each the median (fastest-slowest) of several runs taken in turns with the
// checksum's (see turns.h), and the ratio of the two speeds. Then the
// 64 MiB image under Google Benchmark.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/rom_file.h"
#include "gameboy/checksum.h"
#include "turns.h"

namespace {

using namespace quibex;
using Clock = std::chrono::steady_clock;

// A folder of its own under the temporary folder, removed at the end.
class BenchFolder {
  public:
    BenchFolder() {
        std::string name =
            (std::filesystem::temp_directory_path() / "quibex_gb_bench_XXXXXX").string();
        if (::mkdtemp(name.data()) != nullptr) path_ = name;
    }
    ~BenchFolder() {
        if (!path_.empty()) std::filesystem::remove_all(path_);
    }
    bool ok() const { return !path_.empty(); }
    std::string file(const char* name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Random bytes, written in large blocks.
bool writeImage(const std::string& name, std::size_t size) {
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (f == nullptr) return false;
    std::mt19937_64 rng(7);
    std::vector<std::uint64_t> block((std::size_t{16} << 20) / 8);
    bool ok = true;
    for (std::size_t done = 0; done < size && ok; done += block.size() * 8) {
        for (auto& word : block)
            word = rng();
        const std::size_t n = std::min(size - done, block.size() * 8);
        ok = std::fwrite(block.data(), 1, n, f) == n;
    }
    return std::fclose(f) == 0 && ok;
}

// Reads the whole file through one buffer of `blockSize` bytes.
std::size_t readWhole(int fd, std::uint8_t* buffer, std::size_t blockSize) {
    std::size_t total = 0;
    for (ssize_t n; (n = ::pread(fd, buffer, blockSize, static_cast<off_t>(total))) > 0;)
        total += static_cast<std::size_t>(n);
    return total;
}

bool checksumBesideRead() {
    constexpr std::size_t size = std::size_t{1} << 30;
    constexpr int runs = 7;
    BenchFolder folder;
    const std::string name = folder.file("image.gb");
    if (!folder.ok() || !writeImage(name, size)) {
        std::printf("no room for a 1 GiB image in the temporary folder\n");
        return false;
    }
    const RomFile file = RomFile::open(name);
    const int fd = file.fd();
    auto* buffer = static_cast<std::uint8_t*>(std::aligned_alloc(4096, std::size_t{256} << 10));
    std::memset(buffer, 0, std::size_t{256} << 10);
    readWhole(fd, buffer, std::size_t{256} << 10); // into the page cache

    std::uint16_t computed = 0;
    bool whole = true;
    const auto f = bench::inTurns(
        runs, {{[&] { whole = whole && readWhole(fd, buffer, std::size_t{128} << 10) == size; }},
               {[&] { whole = whole && readWhole(fd, buffer, std::size_t{256} << 10) == size; }},
               {[&] { computed = computeGlobalChecksum(file).computed; }},
               {[&] { bench::runCat(name); }}});
    std::free(buffer);
    const auto bytes = static_cast<double>(size);
    const bench::Figures& reference = f[0].median() <= f[1].median() ? f[0] : f[1];
    const double ratio = reference.median() / f[2].median();
    std::printf("Global checksum of a 1 GiB image in the page cache (median of %d runs each, in "
                "turns; a shared machine)\n",
                runs);
    std::printf("  reference, plain read: 128 KiB blocks %s, 256 KiB blocks %s; cat %s\n",
                f[0].rate(bytes).c_str(), f[1].rate(bytes).c_str(), f[3].rate(bytes).c_str());
    std::printf("  checksum: %s, computed %04X\n", f[2].rate(bytes).c_str(),
                static_cast<unsigned>(computed));
    std::printf("  checksum speed / read speed: %.2f (target >= 0.70) %s; / cat: %.2f\n", ratio,
                bench::verdict(ratio >= 0.7), f[3].median() / f[2].median());
    std::fflush(stdout);
    return whole;
}

constexpr std::size_t imageSize = std::size_t{64} << 20;

void globalChecksum64MiB(benchmark::State& state) {
    BenchFolder folder;
    const std::string name = folder.file("image.gb");
    if (!folder.ok() || !writeImage(name, imageSize)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    RomFile file = RomFile::open(name);
    benchmark::DoNotOptimize(computeGlobalChecksum(file)); // warms the page cache
    for (auto _ : state)
        benchmark::DoNotOptimize(computeGlobalChecksum(file));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(imageSize));
}
BENCHMARK(globalChecksum64MiB)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    const bool compared = checksumBesideRead();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return compared ? 0 : 1;
}
