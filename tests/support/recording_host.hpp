#pragma once
// A RadioHost that writes down every call as one short text, in order, and lets a test wait for
// the texts it expects. The studio's answers it gives (keeps_connection) are set by the test.

#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ble/radio_host.hpp"
#include "support/call_log.hpp"

namespace movra::test {

class RecordingHost : public ble::RadioHost {
public:
    // Texts: "status {text}", "advert {id} {mfr hex}", "connected {id}", "notify {id} {chr} {hex}",
    // "stop {id}", "tx {chr} {hex} {error or ok}", "keeps yes" / "keeps no" (the idle check).
    std::vector<std::string> calls() const;
    // Only the texts that start with `prefix`.
    std::vector<std::string> calls(const std::string& prefix) const;
    std::vector<ble::Advert> adverts() const;
    std::optional<ble::Connection> connection() const;
    void set_keeps_connection(bool keeps);

    // Waits until `call` has been made `count` times in all; false when the deadline passes.
    bool wait_for(const std::string& call, std::size_t count = 1,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // Waits until `done` holds for the calls so far.
    bool wait_until(const std::function<bool(const std::vector<std::string>&)>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    void on_advert(const ble::Advert& advert) override;
    void on_connected(const std::string& device_id, const ble::Connection& connection) override;
    void on_notification(const std::string& device_id, const std::string& chr,
                         std::span<const std::uint8_t> value) override;
    bool keeps_connection() override;
    void set_radio_status(const std::string& status) override;
    void stop_recording(const std::string& device_id) override;
    void log_tx(const std::string& device_id, const std::string& chr, std::span<const std::uint8_t> data,
                const std::optional<std::string>& error) override;

private:
    CallLog log_;
    mutable std::mutex mutex_;
    std::vector<ble::Advert> adverts_;
    std::optional<ble::Connection> connection_;
    bool keeps_ = true;
};

// Texts written in place, to compare with the lists the host and its connection keep.
inline std::vector<std::string> strings(std::initializer_list<const char*> texts) {
    return {texts.begin(), texts.end()};
}

}  // namespace movra::test
