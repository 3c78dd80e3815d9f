// test_stop.cpp: the stop points for the tests of the built program.
#include "base/test_stop.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace quibex {
namespace {

// The point the environment names, read once; -1 for none.
int chosenPoint() {
    static const int chosen = [] {
        const char* name = std::getenv("QUIBEXR_TEST_FERMATA");
        if (name == nullptr) return -1;
        if (std::strcmp(name, "lettura") == 0) return static_cast<int>(TestStop::afterRead);
        if (std::strcmp(name, "sostituzione") == 0)
            return static_cast<int>(TestStop::beforeReplace);
        if (std::strcmp(name, "tabella") == 0) return static_cast<int>(TestStop::tableRead);
        return -1;
    }();
    return chosen;
}

std::atomic<bool> stopped{false};

} // namespace

void testStop(TestStop point) {
    if (chosenPoint() != static_cast<int>(point) || stopped.exchange(true)) return;
    std::raise(SIGSTOP);
}

} // namespace quibex
