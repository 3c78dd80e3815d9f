// progress.h: the progress line of long batch work. On a terminal, work on
// a file of 64 MiB or more shows one line on standard error, redrawn in
// place at most ten times a second and cleared when the work ends; in every
// other case nothing is written.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace quibex {

inline constexpr std::int64_t progressFileSize = std::int64_t{64} << 20;
inline constexpr std::chrono::milliseconds progressInterval{100};

class Progress {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `fileLength` is the file the work is on; `total` the bytes the work
    // covers (what update() counts towards). Nothing is shown unless
    // `toTerminal` and fileLength >= progressFileSize.
    Progress(std::ostream& err, bool toTerminal, std::int64_t fileLength, std::string label,
             std::int64_t total, Clock clock = std::chrono::steady_clock::now);
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress() { finish(); }

    bool shown() const { return enabled_; }
    // `done` bytes of the total are done. The first call draws the line;
    // later ones redraw it when progressInterval has passed since the last
    // drawing and the figure changed.
    void update(std::int64_t done);
    // Takes the line away for other output; the next update past the
    // interval draws it again.
    void clear();
    // Clears the line for good; later updates show nothing.
    void finish();

  private:
    std::ostream& err_;
    bool enabled_;
    std::string label_;
    std::int64_t total_;
    Clock clock_;
    bool everDrawn_ = false, visible_ = false;
    std::chrono::steady_clock::time_point lastDrawn_{};
    std::string lastText_;
};

} // namespace quibex
