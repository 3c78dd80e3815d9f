// startup_bench.cpp: start-up with a 10,000,000-byte ROM in backup mode
// (tables loaded, working copy TMPROM.$$$ made, first page drawn) beside
// `cp` of the same file, measured alternately in one run.
//
// - The built binary on a pseudo-terminal: from the start of the process to
//   the last piece of the first page on the terminal, beside `cp` started
//   the same way (no shell) until it ends.
// - In this process, through runProgram: the first page presented, and the
//   moment the working copy is complete and checked (the editor then waits
//   for its first key).
// Usage (from build/): ./startup_bench [path/to/quibexr] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "pty_editor.h"
#include "shell/program.h"
#include "support/scripted_backend.h"

using namespace quibex;
namespace fs = std::filesystem;
using bench::Clock;
using bench::millisecondsBetween;

namespace {

struct Timings {
    Clock::time_point start;
    double firstPage = -1, firstWait = -1;
};

// Times the first full page and the first wait for a key.
class TimingBackend : public Backend {
  public:
    explicit TimingBackend(Timings& t) : t_(t) {}
    void present(const Screen& s) override {
        if (t_.firstPage < 0 && rowText(s, 24).find("]-Esci") != std::string::npos)
            t_.firstPage = millisecondsBetween(t_.start, Clock::now());
    }
    std::optional<InputEvent> nextEvent(std::chrono::milliseconds) override {
        t_.firstWait = millisecondsBetween(t_.start, Clock::now());
        throw InputExhausted{};
    }
    bool mouseReset() override { return false; }
    void mouseShow(bool) override {}

  private:
    Timings& t_;
};

// Runs a program (standard output to /dev/null) and times it to its end.
double spawnAndWait(const std::string& program, std::vector<std::string> args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int failed =
        ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return millisecondsBetween(start, Clock::now());
}

struct Figures {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    double median() const { return bench::median(values); }
    double low() const { return *std::min_element(values.begin(), values.end()); }
    double high() const { return *std::max_element(values.begin(), values.end()); }
};

} // namespace

int main(int argc, char** argv) {
    const std::string binary = fs::absolute(argc > 1 ? argv[1] : "quibexr").string();
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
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
    Figures copy, page, inPage, inCopied, bare;
    for (int round = 0; round < rounds; ++round) {
        copy.add(spawnAndWait("cp", {"game.gb", "copy.gb"}));
        fs::remove("copy.gb");
        bare.add(spawnAndWait(binary, {"--version"}));

        {
            bench::PtyEditor editor(dir.string(), binary, {"game.gb", "game.tbl"});
            const bench::Exchange first = editor.exchange("", "]-Esci");
            if (!first.seen) {
                std::fprintf(stderr, "the first page did not come\n");
                return 1;
            }
            page.add(millisecondsBetween(editor.started(), first.seenAt));
            editor.exchange("q", "");
            editor.wait();
        }
        if (fs::file_size("game.gb") != 10'000'000) return 1;

        std::istringstream in;
        std::ostringstream out, err;
        Timings timing{Clock::now()};
        try {
            runProgram({"game.gb", "game.tbl"}, ProgramIo{in, out, err, false},
                       [&] { return std::make_unique<TimingBackend>(timing); });
        } catch (const InputExhausted&) {
            // the editor waited for its first key
        }
        if (timing.firstPage < 0 || fs::file_size("TMPROM.$$$") != 10'000'000) {
            std::fprintf(stderr, "in process: no first page, or no complete working copy\n");
            return 1;
        }
        inPage.add(timing.firstPage);
        inCopied.add(timing.firstWait);
        fs::remove("TMPROM.$$$");
    }
    auto show = [](const char* what, const Figures& f) {
        std::printf("  %-58s median %6.2f ms (%.2f-%.2f)\n", what, f.median(), f.low(), f.high());
    };
    std::printf("start-up with a 10,000,000-byte ROM in backup mode, %d rounds:\n", rounds);
    show("cp of the file (reference)", copy);
    show("built editor, process start to the first full page", page);
    show("built editor printing its version (start and end alone)", bare);
    show("in process: first full page presented", inPage);
    show("in process: working copy complete and checked", inCopied);
    std::printf("ratio first page / cp: %.2f (target <= 1.1)\n", page.median() / copy.median());
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(dir);
    return 0;
}
