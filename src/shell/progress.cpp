// progress.cpp: drawing and clearing the progress line.
#include "shell/progress.h"

#include <algorithm>

namespace quibex {

// A `total` below 1 is raised to 1, because update() divides by it.
Progress::Progress(std::ostream& err, bool toTerminal, std::int64_t fileLength, std::string label,
                   std::int64_t total, Clock clock)
    : err_(err), enabled_(toTerminal && fileLength >= progressFileSize), label_(std::move(label)),
      total_(std::max<std::int64_t>(total, 1)), clock_(std::move(clock)) {}

void Progress::update(std::int64_t done) {
    if (!enabled_) return;
    const auto now = clock_();
    if (everDrawn_ && now - lastDrawn_ < progressInterval) return;
    // The clamp keeps the figure within 0 and 100 and the division rounds down: 199 of 200 gives
    // 99%.
    const std::int64_t percent = std::clamp<std::int64_t>(done, 0, total_) * 100 / total_;
    std::string text = label_ + " " + std::to_string(percent) + "%";
    // Returning here leaves lastDrawn_ alone, so the next change of figure need not wait a new
    // interval. After clear(), visible_ is false and even the same text is drawn again.
    if (visible_ && text == lastText_) return;
    // The new text covers the old one; blanks cover what is left of it.
    const std::size_t cover =
        visible_ && lastText_.size() > text.size() ? lastText_.size() - text.size() : 0;
    err_ << '\r' << text << std::string(cover, ' ') << std::flush;
    everDrawn_ = visible_ = true;
    lastDrawn_ = now;
    lastText_ = std::move(text);
}

void Progress::clear() {
    if (!visible_) return;
    // The second return leaves the cursor at the line's start, ready for other output.
    err_ << '\r' << std::string(lastText_.size(), ' ') << '\r' << std::flush;
    visible_ = false;
}

void Progress::finish() {
    clear();
    enabled_ = false;
}

} // namespace quibex
