// scripted_backend.h: a backend that plays a list of events given by a test
// and keeps every screen it was asked to present. When the list runs out it
// throws InputExhausted, so a test run can never hang waiting for input.
#pragma once

#include <stdexcept>
#include <vector>

#include "console/backend.h"

namespace quibex {

struct InputExhausted : InputEnded {
    InputExhausted() : InputEnded("scripted input exhausted") {}
};

class ScriptedBackend : public Backend {
  public:
    explicit ScriptedBackend(std::vector<InputEvent> events = {}, bool mouse = false)
        : events_(std::move(events)), mouse_(mouse) {}

    void add(InputEvent event) { events_.push_back(std::move(event)); }
    void addKeys(std::initializer_list<std::string_view> keys);

    void present(const Screen& screen) override;
    std::optional<InputEvent> nextEvent(std::chrono::milliseconds wait) override;
    bool mouseReset() override { return mouse_; }
    void mouseShow(bool) override {}

    // The screen as last presented (before the next event was taken).
    const Screen& lastScreen() const { return last_; }
    // Every presented screen, in order, when `keepHistory` is on.
    const std::vector<Screen>& history() const { return history_; }
    bool keepHistory = false;
    std::size_t eventsLeft() const { return events_.size() - next_; }

  private:
    std::vector<InputEvent> events_;
    std::size_t next_ = 0;
    bool mouse_;
    Screen last_;
    std::vector<Screen> history_;
};

} // namespace quibex
