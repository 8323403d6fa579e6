#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace ovrin::test {

// Polls until the condition holds or the deadline passes; true when it held. Tests wait for a state this way, with
// a deadline a loaded machine does not outrun, never for a fixed time.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace ovrin::test
