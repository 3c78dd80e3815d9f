// search_bench.cpp: how fast a search through the editor goes through a
// large file, beside reading the same file with `cat` to /dev/null, and
// how soon a stop request ends a scan.
//
// Each search is the S command as a user gives it: the dialogue typed in hex
// (with "{" for the 16-bit mode), then Esc and the scan from the page top
// to the end of the file or the hit, on a scripted console. The files are
// 512 MiB in the page cache:
//   - random bytes in which the pattern's first byte is one byte in four,
//     searched for 8 bytes that do not occur (8-bit and 16-bit), and for
//     the bytes that end the file (a hit at the last byte);
//   - zeros, searched for 00 00 00 01 (8-bit and 16-bit).
// Every figure is the best of several runs, each beside `cat` of the same
// file timed in the same run, and a plain read loop of the file into one
// buffer (what no search can beat).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/rom_file.h"
#include "console/keys.h"
#include "editor/editor.h"
#include "search/scan.h"
#include "search/search_command.h"
#include "tables/table_loader.h"

extern char** environ;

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

// Runs `cat file` with its output to /dev/null and waits for it.
void runCat(const std::string& file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string args[] = {"cat", file};
    char* argv[] = {args[0].data(), args[1].data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ) != 0) {
        std::fprintf(stderr, "cat could not be started\n");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "cat failed\n");
        std::exit(1);
    }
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

struct Figure {
    const char* name;
    double search, cat, read;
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
        writeFile(randomName, bytes);
        tail8.assign(bytes.end() - 8, bytes.end());
        for (std::size_t k = 0; k < 8; ++k)
            tail16.push_back(bytes[fileSize - 15 + 2 * k]);
        std::fill(bytes.begin(), bytes.end(), 0);
        writeFile(zerosName, bytes);
        // Files in which every second position passes the two-byte filter.
        for (int stride : {1, 2}) {
            Bytes worst(worstSize);
            for (std::size_t i = 0; i < worstSize; ++i)
                worst[i] = (i / stride) % 2 == 0 ? 0x41 : 0x42;
            writeFile(worstName(stride), worst);
        }
        std::string table;
        const char* hex = "0123456789ABCDEF";
        for (int b = 0x20; b < 0x7F; ++b)
            table += std::string{hex[b >> 4], hex[b & 15], '=', static_cast<char>(b), '\r', '\n'};
        std::ofstream(tableName, std::ios::binary) << table;
    }

    EditorOn onRandom(randomName, tableName);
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
        {"zeros, 00 00 00 01, 8-bit", onZeros, zerosName, zeroPattern, false, 1},
        {"zeros, 00 00 00 01, 16-bit", onZeros, zerosName, zeroPattern, true, 1},
    };

    std::printf("Search through the editor (S, hex, Esc), %zu MiB in the page cache, best of %d\n",
                fileSize >> 20, runs);
    std::printf("random bytes: the first pattern byte is one byte in four\n");
    std::printf("%-30s %10s %10s %8s %12s %8s\n", "search", "search ms", "cat ms", "ratio",
                "read loop ms", "ratio");
    runCat(randomName); // the page cache is warm from here on
    runCat(zerosName);
    double worstRatio = 0;
    for (const Search& s : searches) {
        const FilePosition got = s.on.search(s.bytes, s.sixteenBit);
        if (got != s.hit) {
            std::printf("%s: the page top is %lld, not %lld: no figures\n", s.name,
                        static_cast<long long>(got), static_cast<long long>(s.hit));
            std::filesystem::remove_all(dir);
            return 1;
        }
        // Each search beside cat and the read loop, taken in turns.
        double tSearch = 1e9, tCat = 1e9, tRead = 1e9;
        for (int i = 0; i < runs; ++i) {
            auto start = Clock::now();
            s.on.search(s.bytes, s.sixteenBit);
            tSearch = std::min(tSearch, secondsSince(start));
            start = Clock::now();
            runCat(s.file);
            tCat = std::min(tCat, secondsSince(start));
            start = Clock::now();
            readLoop(s.file);
            tRead = std::min(tRead, secondsSince(start));
        }
        std::printf("%-30s %10.1f %10.1f %7.2fx %12.1f %7.2fx\n", s.name, tSearch * 1e3, tCat * 1e3,
                    tSearch / tCat, tRead * 1e3, tSearch / tRead);
        worstRatio = std::max(worstRatio, tSearch / tCat);
    }
    std::printf("slowest search / cat: %.2fx (target <= 1.3x)  %s\n", worstRatio,
                worstRatio <= 1.3 ? "ok" : "MISSED");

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

    // How soon the scan turns to a stop request that has come; the editor's
    // stop request itself is a poll of the terminal (bench/search_escape.py
    // times it end to end).
    RomFile random = RomFile::open(randomName);
    double latest = 0;
    for (auto after : {std::chrono::milliseconds{5}, std::chrono::milliseconds{25}}) {
        const double l8 = stopLatency(random, pattern, 1, after);
        const double l16 = stopLatency(random, pattern, 2, after);
        const double lw = stopLatency(worst2, worstPattern, 2, after);
        std::printf("stop asked after %2lld ms: ended %.2f ms later (8-bit), %.2f ms (16-bit), "
                    "%.2f ms (worst case)\n",
                    static_cast<long long>(after.count()), l8, l16, lw);
        latest = std::max({latest, l8, l16, lw});
    }
    std::printf("slowest stop: %.2f ms (target <= 5 ms)  %s\n", latest,
                latest <= 5 ? "ok" : "MISSED");

    std::filesystem::remove_all(dir);
    return 0;
}
