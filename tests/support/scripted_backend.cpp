// scripted_backend.cpp: scripted input for tests.
#include "support/scripted_backend.h"

namespace quibex {

void ScriptedBackend::addKeys(std::initializer_list<std::string_view> keys) {
    for (auto k : keys)
        events_.push_back(keyEvent(std::string{k}));
}

void ScriptedBackend::present(const Screen& screen) {
    // Kept even with `keepHistory` off, so lastScreen() works either way.
    last_ = screen;
    if (keepHistory) history_.push_back(screen);
}

std::optional<InputEvent> ScriptedBackend::nextEvent(std::chrono::milliseconds) {
    // The wait is ignored: events come at once, in list order.
    if (next_ >= events_.size()) throw InputExhausted{};
    return events_[next_++];
}

} // namespace quibex
