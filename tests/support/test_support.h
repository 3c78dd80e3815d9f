// test_support.h: helpers shared by the test suites: temporary folders,
// fixture files, scripted editor runs.
#pragma once

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <sys/resource.h>

#include "shell/program.h"
#include "support/scripted_backend.h"

namespace quibex::test {

// A fresh folder that is removed with the object; the process works in it
// while it exists (the working copy lives in the current directory).
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(std::string_view name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
};

// The rounds of a random test: `usual`, or more when QUIBEX_ROUNDS asks
// for a longer run.
int rounds(int usual);

void writeFile(const std::string& path, std::string_view bytes);
void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::string readFile(const std::string& path);
std::vector<std::uint8_t> readBytes(const std::string& path);
// Table file text from lines, each ended with CR LF.
std::string tableText(std::initializer_list<std::string_view> lines);
// A table mapping 41-5A to A-Z and 61-7A to a-z, 20 to a blank.
std::string asciiTableText();

// Files may not grow past `bytes` while the object lives: a full disk.
// SIGXFSZ is ignored meanwhile, so a write past the limit fails with EFBIG.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        struct rlimit small = old_;
        small.rlim_cur = bytes;
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    struct rlimit old_ {};
    void (*previous_)(int) = nullptr;
};

// A backend that forwards to one the test owns, so the test can read its
// screens after the program has destroyed its own.
class ForwardingBackend : public Backend {
  public:
    explicit ForwardingBackend(Backend& target) : target_(target) {}
    void present(const Screen& s) override { target_.present(s); }
    std::optional<InputEvent> nextEvent(std::chrono::milliseconds wait) override {
        return target_.nextEvent(wait);
    }
    bool inputWaiting() override { return target_.inputWaiting(); }
    bool mouseReset() override { return target_.mouseReset(); }
    void mouseShow(bool visible) override { target_.mouseShow(visible); }

  private:
    Backend& target_;
};

// Forwards to a backend the test owns and, once the editor has started (at
// its first wait for input), lets no file grow past `bytes` until lifted.
class LimitedDiskBackend : public ForwardingBackend {
  public:
    LimitedDiskBackend(Backend& target, rlim_t bytes) : ForwardingBackend(target), bytes_(bytes) {}
    std::optional<InputEvent> nextEvent(std::chrono::milliseconds wait) override {
        if (!limit_ && !lifted_) limit_ = std::make_unique<FileSizeLimit>(bytes_);
        return ForwardingBackend::nextEvent(wait);
    }
    void lift() {
        limit_.reset();
        lifted_ = true;
    }

  private:
    rlim_t bytes_;
    std::unique_ptr<FileSizeLimit> limit_;
    bool lifted_ = false;
};

// The result of one scripted program run.
struct RunResult {
    int status = -1;        // exit status; -1 when the scripted input ran out
    bool exhausted = false; // the run ended because the events ran out
    std::string out, err;
};

// Runs the program with `args`, line-mode answers from `input`, and the
// scripted backend for the full screen.
RunResult runScripted(const std::vector<std::string>& args, Backend& backend,
                      const std::string& input = "");

// `size` bytes counting up from 00 (wrapping after FF).
std::vector<std::uint8_t> countingRom(std::size_t size);

// A table with every kind of text the page shows, and a ROM of 400 bytes
// that shows them: text with tiles, a pair, codes, an unmapped byte, then a
// count.
std::string richTable();
std::vector<std::uint8_t> richRom();

// Lists of key texts, and the keys of a text, one per character.
using Keys = std::vector<std::string>;
Keys operator+(Keys a, const Keys& b);
Keys text(std::string_view s);

} // namespace quibex::test
