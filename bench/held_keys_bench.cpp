// held_keys_bench.cpp: 1,000 PgDn typed at once into the built editor on a
// pseudo-terminal, as a held key's repeats pile up: the time from the
// first byte of the keys to the last byte of the final page, and how many
// bytes the terminal had to take. Beside it, one PgDn alone, in the same
// editor. The final page carries a text no other page has, so a lost key
// shows as a missing text.
// Usage (from build/): ./held_keys_bench [path/to/quibexr] [rounds]
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "pty_editor.h"

namespace fs = std::filesystem;
using namespace bench;

namespace {

constexpr int heldKeys = 1000;
constexpr std::size_t pageBytes = 288;
constexpr const char* pageDown = "\033[6~";
constexpr const char* pageUp = "\033[5~";
// Row 1 of page 1 + 1000 and of page 2: on page 1 those bytes are 00
// (blanks), so each text reaches the terminal whole when its page is drawn.
constexpr const char* finalText = "HELDKEYSLASTPAGE";
constexpr const char* secondText = "ONEPAGEDOWNMARKS";

void writeGame(const fs::path& dir) {
    std::vector<char> rom(2 << 20);
    std::mt19937 rng(7);
    for (auto& b : rom)
        b = static_cast<char>(rng());
    std::memset(rom.data(), 0, 16);
    std::memcpy(rom.data() + pageBytes, secondText, 16);
    std::memcpy(rom.data() + heldKeys * pageBytes, finalText, 16);
    std::ofstream(dir / "game.gb", std::ios::binary)
        .write(rom.data(), static_cast<std::streamsize>(rom.size()));
    std::ofstream table(dir / "game.tbl", std::ios::binary);
    for (int c = 'A'; c <= 'Z'; ++c)
        table << std::hex << std::uppercase << c << '=' << static_cast<char>(c) << "\r\n";
}

} // namespace

int main(int argc, char** argv) {
    const std::string binary = fs::absolute(argc > 1 ? argv[1] : "quibexr").string();
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    const fs::path dir = fs::temp_directory_path() / ("quibexr-held-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    writeGame(dir);
    std::string burst;
    for (int i = 0; i < heldKeys; ++i)
        burst += pageDown;

    std::vector<double> held, one;
    std::vector<double> heldBytes, oneBytes;
    for (int round = 0; round < rounds; ++round) {
        fs::remove(dir / "TMPROM.$$$");
        PtyEditor editor(dir.string(), binary, {"game.gb", "game.tbl"});
        if (!editor.exchange("", "]-Esci").seen) {
            std::fprintf(stderr, "the first page did not come\n");
            return 1;
        }
        auto start = Clock::now();
        Exchange single = editor.exchange(pageDown, secondText);
        if (!single.seen) {
            std::fprintf(stderr, "one PgDn: page 2 did not come\n");
            return 1;
        }
        one.push_back(millisecondsBetween(start, single.lastByte));
        oneBytes.push_back(static_cast<double>(single.bytes));
        editor.exchange(pageUp, "");

        start = Clock::now();
        Exchange all = editor.exchange(burst, finalText);
        if (!all.seen) {
            std::fprintf(stderr, "%d PgDn: the final page did not come (a key lost?)\n", heldKeys);
            return 1;
        }
        held.push_back(millisecondsBetween(start, all.lastByte));
        heldBytes.push_back(static_cast<double>(all.bytes));
        editor.exchange("q", "");
        editor.wait();
    }
    auto range = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return std::pair{v.front(), v.back()};
    };
    const auto [heldMin, heldMax] = range(held);
    const auto [oneMin, oneMax] = range(one);
    std::printf("%d PgDn typed at once, to the last byte of the final page: median %.1f ms "
                "(%.1f-%.1f over %d runs), %.0f bytes to the terminal; target <= 60 ms, "
                "ratio to the target %.2f\n",
                heldKeys, median(held), heldMin, heldMax, rounds, median(heldBytes),
                median(held) / 60.0);
    std::printf("one PgDn alone (reference, same editor): median %.1f ms (%.1f-%.1f), %.0f "
                "bytes; %d keys cost %.1f x one key\n",
                median(one), oneMin, oneMax, median(oneBytes), heldKeys,
                median(held) / median(one));
    fs::remove_all(dir);
    return 0;
}
