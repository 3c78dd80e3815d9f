// search_bench.cpp: how fast a search through the editor goes through a
// large file, beside reading the same file with `cat` to /dev/null, and
// how soon a stop request ends a scan.
//
// Each search is the S command as a user gives it: the dialogue typed in hex
// (with "{" for the 16-bit mode), then Esc and the scan from the page top
// to the end of the file or the hit, on a scripted console. The files are
// 512 MiB in the page cache, of the two kinds the kernel keeps:
//   - random bytes written a page at a time (cached in pages of 4 KiB),
//     in which the pattern's first byte is one byte in four, searched for
//     8 bytes that do not occur (8-bit and 16-bit), and for the bytes that
//     end the file (a hit at the last byte);
//   - the same bytes written in blocks of 1 MiB, and zeros, which the
//     kernel caches in large folios (its copy out of them is faster, so
//     the search's own work weighs more beside it); the zeros searched for
//     00 00 00 01 (8-bit and 16-bit).
// Every figure is the median and spread of several runs taken in turns
// with `cat` of the same file and a plain read loop of the file into one
// buffer (what no search can beat), see turns.h.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/rom_file.h"
#include "console/keys.h"
#include "editor/editor.h"
#include "search/scan.h"
#include "search/search_command.h"
#include "tables/table_loader.h"
#include "turns.h"

namespace {

using namespace quibex;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t fileSize = std::size_t{512} << 20;
constexpr std::size_t worstSize = std::size_t{64} << 20;
constexpr int runs = 11;
const Bytes pattern = {0x41, 0x93, 0x27, 0xC4, 0x5E, 0xB1, 0x38, 0x6D};

std::uint64_t nextRandom(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The bytes written `piece` bytes at a time: the kernel caches a file in
// folios no larger than the writes that made it.
void writeFile(const std::string& name, const Bytes& bytes, std::size_t piece) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (std::size_t at = 0; fd >= 0 && at < bytes.size(); at += piece) {
        const std::size_t n = std::min(piece, bytes.size() - at);
        if (::write(fd, bytes.data() + at, n) != static_cast<ssize_t>(n)) {
            std::fprintf(stderr, "%s could not be written\n", name.c_str());
            std::exit(1);
        }
    }
    if (fd < 0 || ::close(fd) != 0) std::exit(1);
}

// The whole file read into one page-aligned buffer of 128 KiB, as cat reads.
void readLoop(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    constexpr std::size_t size = std::size_t{128} << 10;
    auto* buffer = static_cast<char*>(std::aligned_alloc(4096, size));
    while (::read(fd, buffer, size) > 0) {
    }
    std::free(buffer);
    ::close(fd);
}

// Plays the keys given; after them every poll finds nothing typed.
class BenchBackend final : public Backend {
  public:
    void present(const Screen&) override {}
    std::optional<InputEvent> nextEvent(std::chrono::milliseconds) override {
        if (keys_.empty()) return std::nullopt;
        InputEvent event = keyEvent(keys_.front());
        keys_.pop_front();
        return event;
    }
    bool mouseReset() override { return false; }
    void mouseShow(bool) override {}
    void add(std::string key) { keys_.push_back(std::move(key)); }

  private:
    std::deque<std::string> keys_;
};

struct EditorOn {
    BenchBackend backend;
    Console console{backend};
    Editor editor{console};

    EditorOn(const std::string& rom, const std::string& table) {
        std::ostringstream quiet;
        loadTables(editor.tables, table, "", quiet);
        editor.romFile = RomFile::open(rom);
        editor.state.fileLength = editor.romFile.length();
        editor.state.pageTop = 1;
    }

    // The search command (what S starts) with the bytes typed in hex, then
    // Esc: the search from the page top. The page top after it (the hit, or
    // where it was).
    FilePosition search(const Bytes& bytes, bool sixteenBit) {
        editor.state.pageTop = 1;
        if (sixteenBit != editor.state.sixteenBitSearch) backend.add("{");
        backend.add(std::string{keys::altH});
        const char* hex = "0123456789ABCDEF";
        for (const std::uint8_t b : bytes) {
            backend.add(std::string(1, hex[b >> 4]));
            backend.add(std::string(1, hex[b & 15]));
        }
        backend.add(std::string{keys::escape});
        searchCommand(editor);
        if (editor.state.searchBytes != bytes) {
            std::fprintf(stderr, "the dialogue gave other bytes than those typed\n");
            std::exit(1);
        }
        return editor.state.pageTop;
    }
};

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
    const std::string randomName = (dir / "random.bin").string();
    const std::string foliosName = (dir / "random_1mib_writes.bin").string();
    const std::string zerosName = (dir / "zeros.bin").string();
    const std::string tableName = (dir / "ascii.tbl").string();
    auto worstName = [&](int stride) {
        return (dir / ("worst" + std::to_string(stride) + ".bin")).string();
    };

    Bytes tail8, tail16; // the bytes that end the random file, as each mode compares them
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
        constexpr std::size_t page = 4096, mebibyte = std::size_t{1} << 20;
        writeFile(randomName, bytes, page);
        writeFile(foliosName, bytes, mebibyte);
        tail8.assign(bytes.end() - 8, bytes.end());
        for (std::size_t k = 0; k < 8; ++k)
            tail16.push_back(bytes[fileSize - 15 + 2 * k]);
        std::fill(bytes.begin(), bytes.end(), 0);
        writeFile(zerosName, bytes, mebibyte);
        // Files in which every second position passes the two-byte filter.
        for (int stride : {1, 2}) {
            Bytes worst(worstSize);
            for (std::size_t i = 0; i < worstSize; ++i)
                worst[i] = (i / stride) % 2 == 0 ? 0x41 : 0x42;
            writeFile(worstName(stride), worst, mebibyte);
        }
        std::string table;
        const char* hex = "0123456789ABCDEF";
        for (int b = 0x20; b < 0x7F; ++b)
            table += std::string{hex[b >> 4], hex[b & 15], '=', static_cast<char>(b), '\r', '\n'};
        std::ofstream(tableName, std::ios::binary) << table;
    }

    EditorOn onRandom(randomName, tableName);
    EditorOn onFolios(foliosName, tableName);
    EditorOn onZeros(zerosName, tableName);
    const auto length = static_cast<FilePosition>(fileSize);
    const Bytes zeroPattern = {0x00, 0x00, 0x00, 0x01};
    struct Search {
        const char* name;
        EditorOn& on;
        const std::string& file;
        Bytes bytes;
        bool sixteenBit;
        FilePosition hit; // 1 when nothing is found (the page stays)
    };
    const Search searches[] = {
        {"8-bit, no hit", onRandom, randomName, pattern, false, 1},
        {"16-bit, no hit", onRandom, randomName, pattern, true, 1},
        {"8-bit, hit at the last byte", onRandom, randomName, tail8, false, length - 7},
        {"16-bit, hit at the last byte", onRandom, randomName, tail16, true, length - 14},
        {"1 MiB writes, 8-bit, no hit", onFolios, foliosName, pattern, false, 1},
        {"1 MiB writes, 16-bit, no hit", onFolios, foliosName, pattern, true, 1},
        {"zeros, 00 00 00 01, 8-bit", onZeros, zerosName, zeroPattern, false, 1},
        {"zeros, 00 00 00 01, 16-bit", onZeros, zerosName, zeroPattern, true, 1},
    };

    std::printf("Search through the editor (S, hex, Esc), %zu MiB in the page cache; median "
                "(fastest-slowest) of %d runs in turns with cat and a read loop\n",
                fileSize >> 20, runs);
    std::printf("random bytes: the first pattern byte is one byte in four; written a page at a "
                "time, or in 1 MiB blocks (large folios); zeros in 1 MiB blocks\n");
    for (const std::string* file : {&randomName, &foliosName, &zerosName})
        bench::runCat(*file); // the page cache is warm from here on
    double worstRatio = 0;
    for (const Search& s : searches) {
        const FilePosition got = s.on.search(s.bytes, s.sixteenBit);
        if (got != s.hit) {
            std::printf("%s: the page top is %lld, not %lld: no figures\n", s.name,
                        static_cast<long long>(got), static_cast<long long>(s.hit));
            std::filesystem::remove_all(dir);
            return 1;
        }
        const auto f = bench::inTurns(runs, {{[&] { s.on.search(s.bytes, s.sixteenBit); }},
                                             {[&] { bench::runCat(s.file); }},
                                             {[&] { readLoop(s.file); }}});
        const double ratio = bench::ratio(f[0], f[1]);
        std::printf("%-30s search %s, cat %s: %.2fx cat; read loop %s: %.2fx\n", s.name,
                    f[0].ms().c_str(), f[1].ms().c_str(), ratio, f[2].ms().c_str(),
                    bench::ratio(f[0], f[2]));
        worstRatio = std::max(worstRatio, ratio);
    }
    std::printf("slowest median search / median cat: %.2fx (target <= 1.1x)  %s\n", worstRatio,
                bench::verdict(worstRatio <= 1.1));

    // The worst case: the file repeats 41 42 (41 41 42 42 for 16-bit) and the
    // pattern is 41 42 fifteen times over with its 15th byte 42 in place of
    // 41, so every byte of it is as common as any other and half the
    // positions are candidates that fail only after 14 equal bytes.
    RomFile worst1 = RomFile::open(worstName(1));
    RomFile worst2 = RomFile::open(worstName(2));
    const Bytes worstPattern = [] {
        Bytes b;
        for (int i = 0; i < 15; ++i)
            b.insert(b.end(), {0x41, 0x42});
        b[14] = 0x42;
        return b;
    }();
    const double worstMb = static_cast<double>(worstSize);
    const auto w = bench::inTurns(runs, {{[&] { scan(worst1, worstPattern, 1); }},
                                         {[&] { scan(worst2, worstPattern, 2); }},
                                         {[&] { bench::runCat(worstName(1)); }}});
    std::printf("worst case, half the positions candidates (%zu MiB): 8-bit %s, 16-bit %s; "
                "cat %s\n",
                worstSize >> 20, w[0].rate(worstMb).c_str(), w[1].rate(worstMb).c_str(),
                w[2].rate(worstMb).c_str());

    // How soon the scan turns to a stop request that has come; the editor's
    // stop request itself is a poll of the terminal (bench/search_escape.py
    // times it end to end).
    RomFile random = RomFile::open(randomName);
    double latest = 0;
    for (auto after : {std::chrono::milliseconds{5}, std::chrono::milliseconds{25}}) {
        bench::Figures l8, l16, lw;
        for (int i = 0; i < runs; ++i) {
            l8.seconds.push_back(stopLatency(random, pattern, 1, after) / 1e3);
            l16.seconds.push_back(stopLatency(random, pattern, 2, after) / 1e3);
            lw.seconds.push_back(stopLatency(worst2, worstPattern, 2, after) / 1e3);
        }
        std::printf("stop asked after %2lld ms: ended %s later (8-bit), %s (16-bit), %s (worst "
                    "case)\n",
                    static_cast<long long>(after.count()), l8.ms().c_str(), l16.ms().c_str(),
                    lw.ms().c_str());
        latest = std::max({latest, l8.median(), l16.median(), lw.median()});
    }
    std::printf("slowest median stop: %.2f ms (target <= 5 ms)  %s\n", latest * 1e3,
                bench::verdict(latest <= 0.005));

    std::filesystem::remove_all(dir);
    return 0;
}
