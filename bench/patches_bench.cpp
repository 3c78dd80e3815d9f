// patches_bench.cpp: making and applying patches of large images, beside
// the plain memory work on the same bytes measured in the same run (a full
// memcmp, a copy into a new buffer, the program's CRC32 and zlib's).
//
// The source is a ROM-like image: random bytes with stretches of FF padding
// and a repeated script block. The target moves one 1 MiB block 30 MiB
// further on and changes 1,000 scattered places of 1 to 8 bytes. Figures
// are the best of several runs.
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

namespace {

using namespace quibex;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t mib = std::size_t{1} << 20;
constexpr int runs = 3;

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

double best(const std::function<void()>& run) {
    double fastest = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        run();
        fastest = std::min(fastest, secondsSince(start));
    }
    return fastest;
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

void references(const char* what, const Bytes& a) {
    Bytes same = a;
    volatile int sink = 0;
    const double tCmp = best([&] { sink = sink + std::memcmp(a.data(), same.data(), a.size()); });
    same.clear();
    same.shrink_to_fit();
    const double tCopy = best([&] {
        Bytes copy(a);
        sink = sink + copy[copy.size() / 2];
    });
    const double tCrc = best([&] { sink = sink + static_cast<int>(crc32Of(a) & 1); });
    const double tZlib =
        best([&] { sink = sink + static_cast<int>(crc32_z(0, a.data(), a.size()) & 1); });
    std::printf("  reference on %s: memcmp %.1f ms, copy to a new buffer %.1f ms (%.0f MB/s), "
                "CRC32 %.1f ms (%.0f MB/s; zlib's %.1f ms, %.0f MB/s)\n",
                what, tCmp * 1e3, tCopy * 1e3, mbPerSecond(a.size(), tCopy), tCrc * 1e3,
                mbPerSecond(a.size(), tCrc), tZlib * 1e3, mbPerSecond(a.size(), tZlib));
}

bool create64MiB() {
    std::printf("BPS of two 64 MiB images, 1,000 changes and a moved 1 MiB block\n");
    const Bytes source = romImage(64 * mib, 1);
    const Bytes target = edited(source, 10 * mib, 40 * mib, mib, 1000, 2);
    references("64 MiB", source);

    const double before = statusMiB("VmRSS:");
    resetPeak();
    Bytes patch;
    const double tCreate = best([&] { patch = createBps(source, target); });
    const double peak = statusMiB("VmHWM:");
    const bool right = applyPatch(patch, source) == target;
    const bool fast = tCreate <= 2.0, small = patch.size() < 3 * mib / 2;
    std::printf("  patch crea: %.0f ms (target <= 2000 ms) %s\n", tCreate * 1e3,
                fast ? "ok" : "MISSED");
    std::printf("  patch: %zu bytes (target < 1.5 MiB) %s; applied it gives the target: %s\n",
                patch.size(), small ? "ok" : "MISSED", right ? "yes" : "NO");
    std::printf("  RSS: %.0f MiB with both images, peak while creating %.0f MiB (+%.0f MiB)\n",
                before, peak, peak - before);

    // For scale: two unrelated images, nothing to find.
    const Bytes other = romImage(16 * mib, 3), unrelated = romImage(16 * mib, 4);
    const double tUnrelated = best([&] { patch = createBps(other, unrelated); });
    std::printf("  (two unrelated 16 MiB images: %.0f ms, patch %zu bytes)\n", tUnrelated * 1e3,
                patch.size());
    return fast && small && right;
}

bool apply256MiB() {
    std::printf("BPS applied to a 256 MiB image, 1,000 changes and a moved 1 MiB block\n");
    const Bytes source = romImage(256 * mib, 5);
    const Bytes target = edited(source, 100 * mib, 200 * mib, mib, 1000, 6);
    references("256 MiB", source);
    const auto start = Clock::now();
    const Bytes patch = createBps(source, target);
    std::printf("  patch crea: %.0f ms, patch %zu bytes\n", secondsSince(start) * 1e3,
                patch.size());
    bool right = true;
    const double tApply = best([&] { right = right && applyPatch(patch, source) == target; });
    const double rate = mbPerSecond(target.size(), tApply);
    std::printf("  patch applica: %.0f ms, %.0f MB/s (target >= 500 MB/s) %s; right: %s\n",
                tApply * 1e3, rate, rate >= 500 ? "ok" : "MISSED", right ? "yes" : "NO");
    return rate >= 500 && right;
}

bool ips16MiB() {
    std::printf("IPS of a 16 MiB image (the most IPS addresses), 1,000 changes\n");
    const Bytes source = romImage(16 * mib, 7);
    const Bytes target = edited(source, 0, 0, 0, 1000, 8);
    Bytes patch;
    const double tCreate = best([&] { patch = createIps(source, target); });
    bool right = true;
    const double tApply = best([&] { right = right && applyPatch(patch, source) == target; });
    std::printf("  patch crea %.1f ms, patch %zu bytes, patch applica %.1f ms; right: %s\n",
                tCreate * 1e3, patch.size(), tApply * 1e3, right ? "yes" : "NO");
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
    const bool created = create64MiB();
    const bool applied = apply256MiB();
    const bool ips = ips16MiB();
    const bool wide = ips32Against64MiB();
    return created && applied && ips && wide ? 0 : 1;
}
