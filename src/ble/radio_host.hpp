#pragma once
// What the radio task needs of the studio. The studio implements it; tests use a recording fake.
// Calls that concern a connection name the device the task served, so the studio can ignore a
// connection that is no longer the one its open source asked for.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "ble/layer.hpp"

namespace movra::ble {

class RadioHost {
public:
    virtual ~RadioHost() = default;
    virtual void on_advert(const Advert& advert) = 0;
    virtual void on_connected(const std::string& device_id, const Connection& connection) = 0;
    virtual void on_notification(const std::string& device_id, const std::string& chr,
                                 std::span<const std::uint8_t> value) = 0;
    virtual bool keeps_connection() = 0;
    virtual void set_radio_status(const std::string& status) = 0;
    // The radio's own stop after a failed or lost connection to `device_id`; its answer is unused.
    virtual void stop_recording(const std::string& device_id) = 0;
    // A write to `device_id`'s characteristic and its outcome; `device_id` is empty for a write
    // that found no device connected.
    virtual void log_tx(const std::string& device_id, const std::string& chr, std::span<const std::uint8_t> data,
                        const std::optional<std::string>& error) = 0;
};

// A host that forwards every call to another it holds weakly: once that host is gone, calls are
// dropped and the connection is not kept. The radio task runs on a host like this, so that it never
// keeps the studio alive: the studio owns the sender of the task's commands, and the task can only
// end once the studio is gone and that channel closes.
class WeakRadioHost final : public RadioHost {
public:
    explicit WeakRadioHost(std::weak_ptr<RadioHost> host) : host_(std::move(host)) {}

    void on_advert(const Advert& advert) override;
    void on_connected(const std::string& device_id, const Connection& connection) override;
    void on_notification(const std::string& device_id, const std::string& chr,
                         std::span<const std::uint8_t> value) override;
    bool keeps_connection() override;
    void set_radio_status(const std::string& status) override;
    void stop_recording(const std::string& device_id) override;
    void log_tx(const std::string& device_id, const std::string& chr, std::span<const std::uint8_t> data,
                const std::optional<std::string>& error) override;

private:
    std::weak_ptr<RadioHost> host_;
};

}  // namespace movra::ble
