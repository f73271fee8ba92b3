#pragma once
// The radio task on a thread of its own, for the tests that drive it through its command channel.
// The task ends when every sender of the channel is gone; join (or the destructor) waits for that,
// so a test lets its senders go first.

#include <chrono>
#include <thread>

#include "ble/central.hpp"
#include "ble/command.hpp"
#include "ble/radio_host.hpp"
#include "ble/radio_task.hpp"

namespace movra::test {

// Short waits where the task would otherwise pause for seconds. The idle check never ends a wanted
// link, so it only needs to come often enough for a test of it and rarely enough not to crowd a log.
inline constexpr ble::RadioOptions FAST_RADIO{
    .open_retry = std::chrono::milliseconds(10),
    .fail_wait = std::chrono::milliseconds(10),
    .adverts_ended_wait = std::chrono::milliseconds(10),
    .idle = std::chrono::milliseconds(50),
};

class RadioThread {
public:
    RadioThread() = default;
    ~RadioThread() { join(); }
    RadioThread(const RadioThread&) = delete;
    RadioThread& operator=(const RadioThread&) = delete;

    // Runs the task over `central` for `host`; both must outlive it.
    void start(ble::Central& central, ble::RadioHost& host, ble::CommandReceiver commands,
               ble::RadioOptions options = FAST_RADIO) {
        thread_ = std::thread([&central, &host, options, r = std::move(commands)]() mutable {
            ble::radio_task(central, host, std::move(r), options);
        });
    }
    // Waits for the task to end (once every sender is gone); nothing when it never started.
    void join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
};

}  // namespace movra::test
