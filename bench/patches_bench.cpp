// patches_bench.cpp: making and applying patches of large images, beside
// the plain memory work on the same bytes measured in the same run (a full
// memcmp, a copy into a new buffer, the program's CRC32 and zlib's).
//
// The source is a ROM-like image: random bytes with stretches of FF padding
// and a repeated script block. The target moves one 1 MiB block 30 MiB
// further on and changes 1,000 scattered places of 1 to 8 bytes. Figures
// are the median (fastest-slowest) of several runs taken in turns with
// their references (see turns.h); the first creation in the process, the
// one a user's command makes, is shown on its own beside the later ones.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>
#include <zlib.h>

#include "patches/patch.h"
#include "turns.h"

namespace {

using namespace quibex;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t mib = std::size_t{1} << 20;
constexpr int runs = 7;

std::uint64_t nextRandom(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

Bytes romImage(std::size_t size, std::uint64_t seed) {
    Bytes b(size);
    std::uint64_t state = seed;
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t r = nextRandom(state);
        std::memcpy(b.data() + i, &r, std::min<std::size_t>(8, size - i));
    }
    // 64 KiB of padding every 4 MiB, and a script block repeated in the
    // first mebibytes.
    for (std::size_t at = 4 * mib - 65536; at + 65536 <= size; at += 4 * mib)
        std::fill(b.begin() + static_cast<std::ptrdiff_t>(at),
                  b.begin() + static_cast<std::ptrdiff_t>(at + 65536), 0xFF);
    const std::string line = "Benvenuto a Lumeria! Perche' sei qui? \xC3\xA8 tardi.";
    for (std::size_t at = mib; at + line.size() < 3 * mib; at += line.size() + 1) {
        std::memcpy(b.data() + at, line.data(), line.size());
        b[at + line.size()] = 0;
    }
    return b;
}

// The source with one block of `moved` bytes taken from `from` and put
// back at `to` (in the source's offsets), then `changes` places changed.
Bytes edited(const Bytes& source, std::size_t from, std::size_t to, std::size_t moved, int changes,
             std::uint64_t seed) {
    Bytes t;
    t.reserve(source.size());
    auto append = [&](std::size_t a, std::size_t b) {
        t.insert(t.end(), source.begin() + static_cast<std::ptrdiff_t>(a),
                 source.begin() + static_cast<std::ptrdiff_t>(b));
    };
    append(0, from);
    append(from + moved, to);
    append(from, from + moved);
    append(to, source.size());
    std::uint64_t state = seed;
    for (int i = 0; i < changes; ++i) {
        const std::size_t at = nextRandom(state) % (t.size() - 8);
        const std::size_t length = 1 + nextRandom(state) % 8;
        for (std::size_t k = 0; k < length; ++k)
            t[at + k] = static_cast<std::uint8_t>(t[at + k] ^ (1 + nextRandom(state) % 255));
    }
    return t;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A field of /proc/self/status in MiB ("VmRSS", "VmHWM").
double statusMiB(const char* field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(line.find(':') + 1)) / 1024;
    return -1;
}

// Starts the peak RSS again from the present one.
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

double mbPerSecond(std::size_t bytes, double seconds) {
    return static_cast<double>(bytes) / seconds / 1e6;
}

// A copy of the bytes into a new buffer: the memory work no patch of them
// can go below, and the anchor of every figure here.
void copyOf(const Bytes& a) {
    Bytes copy(a);
    volatile std::uint8_t sink = copy[copy.size() / 2];
    (void)sink;
}

void references(const char* what, const Bytes& a) {
    Bytes same = a;
    volatile int sink = 0;
    const auto f = bench::inTurns(
        runs, {{[&] { sink = sink + std::memcmp(a.data(), same.data(), a.size()); }},
               {[&] { copyOf(a); }},
               {[&] { sink = sink + static_cast<int>(crc32Of(a) & 1); }},
               {[&] { sink = sink + static_cast<int>(crc32_z(0, a.data(), a.size()) & 1); }}});
    const auto n = static_cast<double>(a.size());
    std::printf("  reference on %s: memcmp %s, copy to a new buffer %s, CRC32 %s (zlib's %s)\n",
                what, f[0].ms().c_str(), f[1].rate(n).c_str(), f[2].rate(n).c_str(),
                f[3].rate(n).c_str());
}

// BPS creation for a source and target of `size`: the first run in this
// process, then runs in turns with a copy of the source; the peak memory of
// the process beyond the two images while it creates. The median time.
double createBesideCopy(std::size_t size, std::uint64_t seed, std::size_t from, std::size_t to,
                        bool checkSize) {
    std::printf("BPS of two %zu MiB images, 1,000 changes and a moved 1 MiB block\n", size / mib);
    const Bytes source = romImage(size, seed);
    const Bytes target = edited(source, from, to, mib, 1000, seed + 1);
    const double before = statusMiB("VmRSS:");
    resetPeak();
    auto start = Clock::now();
    Bytes patch = createBps(source, target);
    const double first = secondsSince(start);
    const double peak = statusMiB("VmHWM:");
    const bool right = applyPatch(patch, source) == target;
    const auto f = bench::inTurns(
        runs, {{[&] { patch = createBps(source, target); }}, {[&] { copyOf(source); }}});
    const double later = f[0].median();
    const double image = static_cast<double>(size) / static_cast<double>(mib);
    std::printf("  patch crea: first run %.0f ms, later runs %s, %.2fx the first; a copy of the "
                "source %s: %.1fx the copy\n",
                first * 1e3, f[0].ms().c_str(), first / later, f[1].ms().c_str(),
                bench::ratio(f[0], f[1]));
    std::printf("  patch: %zu bytes%s; applied it gives the target: %s\n", patch.size(),
                checkSize ? (patch.size() < 3 * mib / 2 ? " (target < 1.5 MiB) ok"
                                                        : " (target < 1.5 MiB) MISSED")
                          : "",
                right ? "yes" : "NO");
    std::printf("  RSS: %.0f MiB with both images, peak while creating %.0f MiB: +%.0f MiB, "
                "%.2f bytes a byte of one image beyond the two; %.2f bytes a byte in all\n",
                before, peak, peak - before, (peak - before) / image, peak / image);
    std::printf("  first run / later runs: %.2fx (target <= 1.5x)  %s\n", first / later,
                bench::verdict(first / later <= 1.5));
    if (!right) std::exit(1);
    return later;
}

bool create64And256MiB() {
    const double t64 = createBesideCopy(64 * mib, 1, 10 * mib, 40 * mib, true);
    const double t256 = createBesideCopy(256 * mib, 11, 100 * mib, 200 * mib, false);
    std::printf("BPS creation, 256 MiB / 64 MiB: %.2fx the time for 4x the bytes (target <= 5x)  "
                "%s\n",
                t256 / t64, bench::verdict(t256 / t64 <= 5));

    // For scale: two unrelated images, nothing to find.
    const Bytes other = romImage(16 * mib, 3), unrelated = romImage(16 * mib, 4);
    Bytes patch;
    const auto f = bench::inTurns(runs, {{[&] { patch = createBps(other, unrelated); }},
                                         {[&] { copyOf(other); }}});
    std::printf("  (two unrelated 16 MiB images: %s, patch %zu bytes; a copy %s)\n",
                f[0].ms().c_str(), patch.size(), f[1].ms().c_str());
    return t256 / t64 <= 5;
}

bool apply256MiB() {
    std::printf("BPS applied to a 256 MiB image, 1,000 changes and a moved 1 MiB block\n");
    const Bytes source = romImage(256 * mib, 5);
    const Bytes target = edited(source, 100 * mib, 200 * mib, mib, 1000, 6);
    references("256 MiB", source);
    const Bytes patch = createBps(source, target);
    bool right = true;
    const auto f =
        bench::inTurns(runs, {{[&] { right = right && applyPatch(patch, source) == target; }},
                              {[&] { copyOf(source); }}});
    const double rate = mbPerSecond(target.size(), f[0].median());
    std::printf("  patch applica: %s (target >= 500 MB/s) %s; a copy %s; right: %s\n",
                f[0].rate(static_cast<double>(target.size())).c_str(), bench::verdict(rate >= 500),
                f[1].ms().c_str(), right ? "yes" : "NO");
    return rate >= 500 && right;
}

bool ips16MiB() {
    std::printf("IPS of a 16 MiB image (the most IPS addresses), 1,000 changes\n");
    const Bytes source = romImage(16 * mib, 7);
    const Bytes target = edited(source, 0, 0, 0, 1000, 8);
    Bytes patch;
    bool right = true;
    const auto f = bench::inTurns(
        runs, {{[&] { patch = createIps(source, target); }},
               {[&] { right = right && applyPatch(patch, source) == target; }},
               {[&] { copyOf(source); }}});
    std::printf("  patch crea %s, patch %zu bytes, patch applica %s; a copy %s; right: %s\n",
                f[0].ms().c_str(), patch.size(), f[1].ms().c_str(), f[2].ms().c_str(),
                right ? "yes" : "NO");
    return right;
}

struct Spread {
    double median, lowest, highest;
};

Spread spreadOf(std::vector<double> t) {
    std::sort(t.begin(), t.end());
    return {t[t.size() / 2], t.front(), t.back()};
}

// IPS32 against IPS on the same pair, each step timed in turns with the
// others, seven rounds, beside a memcmp and a copy of the image.
bool ips32Against64MiB() {
    std::printf("IPS32 beside IPS, two 64 MiB images, 1,000 changes in the first 16 MiB\n");
    const Bytes source = romImage(64 * mib, 9);
    Bytes target = source;
    std::uint64_t state = 10;
    for (int i = 0; i < 1000; ++i) {
        const std::size_t at = nextRandom(state) % (16 * mib - 8);
        const std::size_t length = 1 + nextRandom(state) % 8;
        for (std::size_t k = 0; k < length; ++k)
            target[at + k] =
                static_cast<std::uint8_t>(target[at + k] ^ (1 + nextRandom(state) % 255));
    }
    constexpr int rounds = 7;
    const char* names[] = {
        "memcmp of the images", "copy of the image",     "create IPS",
        "create IPS32",         "apply IPS (in memory)", "apply IPS32 (in memory)"};
    std::vector<double> times[6];
    Bytes ips, ips32;
    const Bytes same = source; // a whole-length comparison
    bool right = true;
    volatile int sink = 0;
    for (int round = 0; round < rounds; ++round) {
        const std::function<void()> steps[] = {
            [&] { sink = sink + std::memcmp(source.data(), same.data(), source.size()); },
            [&] {
                Bytes copy(source);
                sink = sink + copy[copy.size() / 2];
            },
            [&] { ips = createIps(source, target); },
            [&] { ips32 = createIps32(source, target); },
            [&] { right = right && applyPatch(ips, source) == target; },
            [&] { right = right && applyPatch(ips32, source) == target; },
        };
        for (int k = 0; k < 6; ++k) {
            const auto start = Clock::now();
            steps[k]();
            times[k].push_back(secondsSince(start) * 1e3);
        }
    }
    std::printf("  patches: IPS %zu bytes, IPS32 %zu bytes; both give the target: %s\n", ips.size(),
                ips32.size(), right ? "yes" : "NO");
    for (int k = 0; k < 6; ++k) {
        const Spread s = spreadOf(times[k]);
        std::printf("  %-26s median %7.1f ms (%.1f - %.1f) over %d rounds\n", names[k], s.median,
                    s.lowest, s.highest, rounds);
    }
    const double create = spreadOf(times[3]).median / spreadOf(times[2]).median;
    const double apply = spreadOf(times[5]).median / spreadOf(times[4]).median;
    std::printf("  IPS32 / IPS: create %.2f, apply %.2f (target <= 1.05) %s\n", create, apply,
                create <= 1.05 && apply <= 1.05 ? "ok" : "MISSED");
    return right;
}

} // namespace

int main() {
    const bool created = create64And256MiB();
    const bool applied = apply256MiB();
    const bool ips = ips16MiB();
    const bool wide = ips32Against64MiB();
    return created && applied && ips && wide ? 0 : 1;
}
