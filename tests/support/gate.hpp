#pragma once
// A point where work on another thread stops until the test opens it: the test waits until the
// work has arrived there, checks what is answered meanwhile, then lets it go on. Nothing is timed:
// the deadlines only turn a hang into a failure.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace movra::test {

class Gate {
public:
    Gate() = default;
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    // Never leaves work waiting behind a test that ended early.
    ~Gate() { open(); }

    // Called by the work: counts its arrival, then waits until the gate is open.
    void arrive_and_wait() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }

    // Waits until `count` pieces of work have arrived; false past the deadline.
    bool wait_arrived(int count, std::chrono::milliseconds deadline = std::chrono::seconds(120)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, deadline, [&] { return arrived_ >= count; });
    }

    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    bool open_ = false;
};

}  // namespace movra::test
