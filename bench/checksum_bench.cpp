// checksum_bench.cpp: summing a Game Boy image for its global checksum,
// with the file in the page cache.
//
// First a 1 GiB image beside the plain read of the same cached file in the
// same run: the file read whole through one reused page-aligned buffer of
// 128 KiB and of 256 KiB (the faster is the reference), each the best of
// several runs taken in turn with the checksum's, and the ratio of the two
// speeds. Then the 64 MiB image under Google Benchmark.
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

double secondsOf(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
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

    double read128 = 1e9, read256 = 1e9, sum = 1e9;
    std::uint16_t computed = 0;
    bool whole = true;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        whole = whole && readWhole(fd, buffer, std::size_t{128} << 10) == size;
        read128 = std::min(read128, secondsOf(start));
        start = Clock::now();
        whole = whole && readWhole(fd, buffer, std::size_t{256} << 10) == size;
        read256 = std::min(read256, secondsOf(start));
        start = Clock::now();
        computed = computeGlobalChecksum(file).computed;
        sum = std::min(sum, secondsOf(start));
    }
    std::free(buffer);
    const double gb = static_cast<double>(size) / 1e9;
    const double reference = std::min(read128, read256);
    const double ratio = reference / sum;
    std::printf("Global checksum of a 1 GiB image in the page cache (best of %d runs each)\n",
                runs);
    std::printf("  reference, plain read: 128 KiB blocks %.1f ms (%.1f GB/s), 256 KiB blocks "
                "%.1f ms (%.1f GB/s)\n",
                read128 * 1e3, gb / read128, read256 * 1e3, gb / read256);
    std::printf("  checksum: %.1f ms (%.1f GB/s), computed %04X\n", sum * 1e3, gb / sum,
                static_cast<unsigned>(computed));
    std::printf("  checksum speed / read speed: %.2f (target >= 0.70) %s\n", ratio,
                ratio >= 0.7 ? "ok" : "MISSED");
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
