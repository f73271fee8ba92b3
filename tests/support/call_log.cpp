/*
 * Keeps a mutex-guarded list of call texts. add appends and wakes every waiter. The waits check a
 * condition over the whole list under the lock until it holds or the timeout passes.
 */
#include "support/call_log.hpp"

#include <algorithm>

namespace movra::test {

void CallLog::add(std::string call) {
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    // Notifies after the lock is released, so woken waiters need not block on it again at once.
    cond_.notify_all();
}

std::vector<std::string> CallLog::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

bool CallLog::wait_for(const std::string& call, std::size_t count, std::chrono::milliseconds timeout) const {
    return wait_until(
        [&](const std::vector<std::string>& calls) {
            return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call)) >= count;
        },
        timeout);
}

bool CallLog::wait_until(const std::function<bool(const std::vector<std::string>&)>& done,
                         std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // `done` runs with the mutex held, so it must not call back into this log, which would
    // deadlock on the non-recursive mutex.
    return cond_.wait_for(lock, timeout, [&] { return done(calls_); });
}

}  // namespace movra::test
