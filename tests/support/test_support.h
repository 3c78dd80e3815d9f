// test_support.h: helpers shared by the test suites: temporary folders,
// fixture files, scripted editor runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/scripted_backend.h"
#include "shell/program.h"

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

void writeFile(const std::string& path, std::string_view bytes);
void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::string readFile(const std::string& path);
std::vector<std::uint8_t> readBytes(const std::string& path);
// Table file text from lines, each ended with CR LF.
std::string tableText(std::initializer_list<std::string_view> lines);
// A table mapping 41-5A to A-Z and 61-7A to a-z, 20 to a blank.
std::string asciiTableText();

// A backend that forwards to one the test owns, so the test can read its
// screens after the program has destroyed its own.
class ForwardingBackend : public Backend {
  public:
    explicit ForwardingBackend(Backend& target) : target_(target) {}
    void present(const Screen& s) override { target_.present(s); }
    std::optional<InputEvent> nextEvent(std::chrono::milliseconds wait) override {
        return target_.nextEvent(wait);
    }
    bool mouseReset() override { return target_.mouseReset(); }
    void mouseShow(bool visible) override { target_.mouseShow(visible); }

  private:
    Backend& target_;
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

// Lists of key texts, and the keys of a text, one per character.
using Keys = std::vector<std::string>;
Keys operator+(Keys a, const Keys& b);
Keys text(std::string_view s);

} // namespace quibex::test
