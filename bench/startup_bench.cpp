// startup_bench.cpp: start-up with a 10,000,000-byte ROM (tables loaded,
// backup copy made, first page drawn) beside `cp` of the same file,
// measured alternately in one run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "support/scripted_backend.h"
#include "shell/program.h"

using namespace quibex;
namespace fs = std::filesystem;

namespace {

class Forward : public Backend {
  public:
    explicit Forward(Backend& t) : t_(t) {}
    void present(const Screen& s) override { t_.present(s); }
    std::optional<InputEvent> nextEvent(std::chrono::milliseconds w) override {
        return t_.nextEvent(w);
    }
    bool mouseReset() override { return false; }
    void mouseShow(bool) override {}

  private:
    Backend& t_;
};

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main() {
    const fs::path dir =
        fs::temp_directory_path() / ("quibexr-startup-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::current_path(dir);
    {
        std::mt19937 rng(1);
        std::vector<char> bytes(10'000'000);
        for (auto& b : bytes)
            b = static_cast<char>(rng());
        std::ofstream("game.gb", std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        std::ofstream t("game.tbl", std::ios::binary);
        for (int c = 'A'; c <= 'Z'; ++c)
            t << std::hex << std::uppercase << c << '=' << static_cast<char>(c) << "\r\n";
    }
    std::vector<double> editor, copy;
    for (int round = 0; round < 11; ++round) {
        auto start = std::chrono::steady_clock::now();
        if (std::system("cp game.gb copy.gb") != 0) return 1;
        copy.push_back(seconds(std::chrono::steady_clock::now() - start));
        fs::remove("copy.gb");

        ScriptedBackend backend;
        std::istringstream in;
        std::ostringstream out, err;
        start = std::chrono::steady_clock::now();
        try {
            runProgram({"game.gb", "game.tbl"}, ProgramIo{in, out, err, false},
                       [&] { return std::make_unique<Forward>(backend); });
        } catch (const InputExhausted&) {
            // the first page is on the screen: start-up is complete
        }
        editor.push_back(seconds(std::chrono::steady_clock::now() - start));
        fs::remove("TMPROM.$$$");
    }
    const double e = median(editor), c = median(copy);
    std::printf(
        "start-up with a 10,000,000-byte ROM: median %.2f ms; cp of the same file: median %.2f ms; "
        "ratio %.2f (target <= 1.5)\n",
        e * 1000, c * 1000, e / c);
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(dir);
    return 0;
}
