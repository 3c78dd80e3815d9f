// turns.h: timing for the benchmarks that run in this process. Each figure
// is the median and the spread (the fastest and the slowest) of at least
// seven runs, and the things compared (the program's work and its anchor:
// `cat` or `cp` of the same file, a plain read or copy of the same bytes)
// run in turns, one after the other in every round, so that a machine that
// slows down or speeds up meanwhile weighs on all of them alike.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace bench {

// The fewest runs a figure may rest on.
inline constexpr int fewestTurns = 7;

// The times of one thing, in seconds.
struct Figures {
    std::vector<double> seconds;

    double median() const {
        if (seconds.empty()) return 0;
        std::vector<double> v = seconds;
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    double low() const {
        return seconds.empty() ? 0 : *std::min_element(seconds.begin(), seconds.end());
    }
    double high() const {
        return seconds.empty() ? 0 : *std::max_element(seconds.begin(), seconds.end());
    }
    // "12.3 ms (11.9-14.0)": the median and the spread, in milliseconds.
    std::string ms() const {
        char text[96];
        std::snprintf(text, sizeof text, "%.2f ms (%.2f-%.2f)", median() * 1e3, low() * 1e3,
                      high() * 1e3);
        return text;
    }
    // The same as a rate of `bytes` (10^6 bytes a second) at the median.
    std::string rate(double bytes) const {
        char text[48];
        std::snprintf(text, sizeof text, "%.0f MB/s", bytes / median() / 1e6);
        return ms() + " " + text;
    }
};

// The median of this beside the median of the anchor.
inline double ratio(const Figures& figure, const Figures& anchor) {
    return figure.median() / anchor.median();
}

// "ok" or "MISSED", for a figure and its target.
inline const char* verdict(bool met) {
    return met ? "ok" : "MISSED";
}

// One thing to time: `run` is timed; `before`, when given, runs untimed
// just before it in every turn (a file to remove, say).
struct Timed {
    std::function<void()> run;
    std::function<void()> before = {};
};

// Runs every one of `timed` once per round, in order, for `rounds` rounds
// (at least seven); their figures in the same order.
inline std::vector<Figures> inTurns(int rounds, const std::vector<Timed>& timed) {
    using Clock = std::chrono::steady_clock;
    rounds = std::max(rounds, fewestTurns);
    std::vector<Figures> figures(timed.size());
    for (int round = 0; round < rounds; ++round)
        for (std::size_t i = 0; i < timed.size(); ++i) {
            if (timed[i].before) timed[i].before();
            const auto start = Clock::now();
            timed[i].run();
            figures[i].seconds.push_back(
                std::chrono::duration<double>(Clock::now() - start).count());
        }
    return figures;
}

// Runs a program (its standard output to /dev/null) and waits for it to
// end; ends the benchmark when it cannot start or fails.
inline void runCommand(const std::vector<std::string>& words) {
    std::vector<std::string> copies = words;
    std::vector<char*> argv;
    for (auto& w : copies)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        std::fprintf(stderr, "%s could not be started\n", argv[0]);
        std::exit(1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", words[0].c_str());
        std::exit(1);
    }
}

// `cat file > /dev/null`: the anchor of anything that reads a whole file.
inline void runCat(const std::string& file) {
    runCommand({"cat", file});
}

} // namespace bench
