// search_bench.cpp: how fast the forward scan goes through a large file,
// beside grep searching the same file for the same bytes, and how soon a
// stop request ends a scan.
//
// The file is 256 MiB of random bytes in which the pattern's first byte is
// one byte in four and the pattern itself never occurs, so the scan meets a
// candidate every fourth byte and has to read the whole file. Every figure is
// the best of several runs with the file in the page cache.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "search/scan.h"
#include "base/rom_file.h"

extern char** environ;

namespace {

using namespace quibex;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t fileSize = std::size_t{256} << 20;
constexpr std::size_t worstSize = std::size_t{64} << 20;
constexpr int runs = 5;
// No byte 0A: grep reads lines, and a pattern file line ends there.
const Bytes pattern = {0x41, 0x93, 0x27, 0xC4, 0x5E, 0xB1, 0x38, 0x6D};

std::uint64_t nextRandom(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

void writeFile(const std::string& name, const Bytes& bytes) {
    std::ofstream(name, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double best(const std::function<void()>& run) {
    double fastest = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        run();
        fastest = std::min(fastest, secondsSince(start));
    }
    return fastest;
}

// Runs `LC_ALL=C grep -c -a -F -f patternFile file` and returns its output.
std::string runGrep(const std::string& patternFile, const std::string& file) {
    int out[2];
    if (::pipe(out) != 0) std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string_view(*e).substr(0, 3) != "LC_" &&
            std::string_view(*e).substr(0, 5) != "LANG=")
            env.emplace_back(*e);
    env.emplace_back("LC_ALL=C");
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string args[] = {"grep", "-c", "-a", "-F", "-f", patternFile, file};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "grep", &actions, nullptr, argv.data(), envp.data()) != 0) {
        std::fprintf(stderr, "grep could not be started\n");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string output;
    char buf[256];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        output.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

ScanResult scan(const RomFile& file, const Bytes& searchBytes, int stride,
                const ScanObserver& observer = {}) {
    return scanForward(file, 1, searchBytes, stride, observer);
}

// Asks the scan to stop `after` from its start; returns how long past that
// moment the scan took to end.
double stopLatency(const RomFile& file, const Bytes& searchBytes, int stride,
                   std::chrono::milliseconds after) {
    const auto start = Clock::now();
    const auto wanted = start + after;
    ScanObserver observer{[&] { return Clock::now() >= wanted; }, {}};
    const auto r = scan(file, searchBytes, stride, observer);
    const double late = std::chrono::duration<double, std::milli>(Clock::now() - wanted).count();
    if (r.outcome != ScanResult::Outcome::stopped) {
        std::printf("  (scan ended before the stop request)\n");
        return -1;
    }
    return late;
}

} // namespace

int main() {
    std::string dirName =
        (std::filesystem::temp_directory_path() / "quibex_search_bench_XXXXXX").string();
    if (::mkdtemp(dirName.data()) == nullptr) return 1;
    const std::filesystem::path dir = dirName;
    const std::string romName = (dir / "random.bin").string();
    const std::string patternName = (dir / "pattern.bin").string();
    auto worstName = [&](int stride) {
        return (dir / ("worst" + std::to_string(stride) + ".bin")).string();
    };

    {
        Bytes bytes(fileSize);
        std::uint64_t state = 1;
        for (std::size_t i = 0; i < fileSize; i += 8) {
            const std::uint64_t r = nextRandom(state);
            for (std::size_t k = 0; k < 8; ++k) {
                const auto b = static_cast<std::uint8_t>(r >> (8 * k));
                // One byte in four is the first pattern byte.
                bytes[i + k] =
                    (b & 3) == 0 ? pattern[0] : static_cast<std::uint8_t>(nextRandom(state));
            }
        }
        writeFile(romName, bytes);
        writeFile(patternName, pattern);
        // Files in which every second position passes the two-byte filter.
        for (int stride : {1, 2}) {
            Bytes worst(worstSize);
            for (std::size_t i = 0; i < worstSize; ++i)
                worst[i] = (i / stride) % 2 == 0 ? 0x41 : 0x42;
            writeFile(worstName(stride), worst);
        }
    }

    RomFile file = RomFile::open(romName);
    const double mib = static_cast<double>(fileSize) / (1 << 20);
    const double mb = static_cast<double>(fileSize) / 1e6;
    std::printf(
        "file: %.0f MiB of random bytes, pattern of %zu bytes, first byte in 1 of 4 bytes\n", mib,
        pattern.size());

    scan(file, pattern, 1); // the page cache is warm from here on
    const auto r8 = scan(file, pattern, 1);
    const auto r16 = scan(file, pattern, 2);
    const std::string grepCount = runGrep(patternName, romName);
    if (r8.outcome != ScanResult::Outcome::notFound ||
        r16.outcome != ScanResult::Outcome::notFound || grepCount != "0") {
        std::printf("the pattern occurs in the file (8-bit %d, 16-bit %d, grep %s): no figures\n",
                    static_cast<int>(r8.outcome), static_cast<int>(r16.outcome), grepCount.c_str());
        std::filesystem::remove_all(dir);
        return 1;
    }

    const double t8 = best([&] { scan(file, pattern, 1); });
    const double t16 = best([&] { scan(file, pattern, 2); });
    const double tGrep = best([&] { runGrep(patternName, romName); });
    std::printf("8-bit scan:   %8.1f ms  %8.0f MB/s\n", t8 * 1e3, mb / t8);
    std::printf("16-bit scan:  %8.1f ms  %8.0f MB/s\n", t16 * 1e3, mb / t16);
    std::printf("grep -F:      %8.1f ms  %8.0f MB/s\n", tGrep * 1e3, mb / tGrep);
    std::printf("8-bit / grep:  %.2fx (target <= 1.5x)  %s\n", t8 / tGrep,
                t8 <= 1.5 * tGrep ? "ok" : "MISSED");
    std::printf("16-bit / grep: %.2fx (target <= 2x)    %s\n", t16 / tGrep,
                t16 <= 2 * tGrep ? "ok" : "MISSED");

    // The worst case: the file repeats 41 42 (41 41 42 42 for 16-bit) and the
    // pattern is 41 42 fifteen times over with its 15th byte changed, so half
    // the positions are candidates that fail only after 14 equal bytes.
    RomFile worst1 = RomFile::open(worstName(1));
    RomFile worst2 = RomFile::open(worstName(2));
    const Bytes worstPattern = [] {
        Bytes b;
        for (int i = 0; i < 15; ++i)
            b.insert(b.end(), {0x41, 0x42});
        b[14] = 0x58;
        return b;
    }();
    const double worstMb = static_cast<double>(worstSize) / 1e6;
    const double tWorst8 = best([&] { scan(worst1, worstPattern, 1); });
    const double tWorst16 = best([&] { scan(worst2, worstPattern, 2); });
    std::printf("worst case, half the positions candidates: 8-bit %.0f MB/s, 16-bit %.0f MB/s\n",
                worstMb / tWorst8, worstMb / tWorst16);

    double latest = 0;
    for (auto after : {std::chrono::milliseconds{5}, std::chrono::milliseconds{25}}) {
        const double l8 = stopLatency(file, pattern, 1, after);
        const double l16 = stopLatency(file, pattern, 2, after);
        const double lw = stopLatency(worst2, worstPattern, 2, after);
        std::printf("stop asked after %2lld ms: ended %.2f ms later (8-bit), %.2f ms (16-bit), "
                    "%.2f ms (worst case)\n",
                    static_cast<long long>(after.count()), l8, l16, lw);
        latest = std::max({latest, l8, l16, lw});
    }
    std::printf("slowest stop: %.2f ms (target < 100 ms)  %s\n", latest,
                latest < 100 ? "ok" : "MISSED");

    std::filesystem::remove_all(dir);
    return 0;
}
