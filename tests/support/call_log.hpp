#pragma once
// A list of calls, each one short text, that a test can wait on while another thread adds to it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace movra::test {

class CallLog {
public:
    void add(std::string call);
    std::vector<std::string> calls() const;
    // Waits until `call` has been logged `count` times; false when the deadline passes first.
    bool wait_for(const std::string& call, std::size_t count = 1,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
    // Waits until `done` holds for the calls so far.
    bool wait_until(const std::function<bool(const std::vector<std::string>&)>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cond_;
    std::vector<std::string> calls_;
};

}  // namespace movra::test
