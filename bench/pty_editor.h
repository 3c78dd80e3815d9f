// pty_editor.h: the built editor on a pseudo-terminal of 80 x 25, for the
// benchmarks that time what a user sees: the bench plays the terminal, so
// it sees every byte the editor writes, and when.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// What one exchange with the editor brought.
struct Exchange {
    bool seen = false;          // the awaited text came
    Clock::time_point seenAt;   // when the read that completed it returned
    Clock::time_point lastByte; // when the last byte came, before the quiet
    std::size_t bytes = 0;      // terminal output received
};

class PtyEditor {
  public:
    // Starts `binary` with `args` in `directory`, TERM=xterm-256color.
    PtyEditor(const std::string& directory, const std::string& binary,
              const std::vector<std::string>& args) {
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        started_ = Clock::now();
        pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ < 0) throw std::runtime_error("forkpty failed");
        if (pid_ == 0) {
            if (::chdir(directory.c_str()) != 0) ::_exit(126);
            ::setenv("TERM", "xterm-256color", 1);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(binary.c_str()));
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(binary.c_str(), argv.data());
            ::_exit(127);
        }
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~PtyEditor() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (master_ >= 0) ::close(master_);
    }
    PtyEditor(const PtyEditor&) = delete;
    PtyEditor& operator=(const PtyEditor&) = delete;

    pid_t pid() const { return pid_; }
    Clock::time_point started() const { return started_; }

    // Sends `input` (as fast as the terminal takes it, reading the output
    // meanwhile so that neither side can block the other), waits until
    // `awaited` has come in the output of this exchange (none: nothing is
    // awaited), then until the editor has written nothing for `quiet`.
    // Gives up after `limit`.
    Exchange exchange(std::string input, const std::string& awaited,
                      std::chrono::milliseconds quiet = std::chrono::milliseconds(150),
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        Exchange out;
        out.seen = awaited.empty();
        std::string received;
        const auto giveUp = Clock::now() + limit;
        out.lastByte = Clock::now();
        for (;;) {
            const auto now = Clock::now();
            if (now > giveUp) return out;
            int timeout = 0;
            if (input.empty()) {
                if (out.seen && now - out.lastByte >= quiet) return out;
                timeout =
                    out.seen
                        ? static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               quiet - (now - out.lastByte))
                                               .count()) +
                              1
                        : 50;
            } else {
                timeout = 50;
            }
            pollfd p{master_, static_cast<short>(POLLIN | (input.empty() ? 0 : POLLOUT)), 0};
            const int ready = ::poll(&p, 1, timeout);
            if (ready < 0 && errno != EINTR) return out;
            if (ready <= 0) continue;
            if ((p.revents & POLLOUT) != 0 && !input.empty()) {
                const ssize_t n = ::write(master_, input.data(), input.size());
                if (n > 0) input.erase(0, static_cast<std::size_t>(n));
            }
            if ((p.revents & (POLLIN | POLLHUP)) != 0) {
                char buffer[65536];
                const ssize_t n = ::read(master_, buffer, sizeof buffer);
                if (n <= 0) {
                    if (n < 0 && errno == EAGAIN) continue;
                    return out; // the editor is gone
                }
                const auto at = Clock::now();
                out.lastByte = at;
                out.bytes += static_cast<std::size_t>(n);
                if (!out.seen) {
                    // Only the tail that could still complete the text is kept.
                    received.append(buffer, static_cast<std::size_t>(n));
                    if (received.find(awaited) != std::string::npos) {
                        out.seen = true;
                        out.seenAt = at;
                    } else if (received.size() > awaited.size()) {
                        received.erase(0, received.size() - awaited.size());
                    }
                }
            }
        }
    }

    // Waits for the editor to end; its exit status, or -1.
    int wait() {
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    int master_ = -1;
    pid_t pid_ = -1;
    Clock::time_point started_;
};

// A value of /proc/<pid>/<file> after `name` ("wchar:" in io, "VmHWM:" in
// status); -1 when it cannot be read.
inline long long procField(pid_t pid, const std::string& file, const std::string& name) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + file;
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return -1;
    char line[256];
    long long value = -1;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::string(line).rfind(name, 0) == 0) {
            value = std::atoll(line + name.size());
            break;
        }
    }
    std::fclose(f);
    return value;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace bench
