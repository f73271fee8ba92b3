#pragma once
// Waiting in tests for a state another thread brings about: the condition is checked again and
// again until it holds or the deadline passes, never for a fixed time.

#include <chrono>
#include <thread>

namespace movra::test {

// The deadline only bounds a failure: long enough for one busy core running many tests at once.
template <typename Condition>
bool wait_until(Condition condition, std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace movra::test
