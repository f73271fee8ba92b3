#include "support/recording_host.hpp"

#include <algorithm>

#include "text/hex.hpp"

namespace movra::test {

void RecordingHost::add(std::string call) {
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    cond_.notify_all();
}

std::vector<std::string> RecordingHost::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> RecordingHost::calls(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& call : calls()) {
        if (call.starts_with(prefix)) out.push_back(call);
    }
    return out;
}

std::vector<ble::Advert> RecordingHost::adverts() const {
    std::lock_guard lock(mutex_);
    return adverts_;
}

std::optional<ble::Connection> RecordingHost::connection() const {
    std::lock_guard lock(mutex_);
    return connection_;
}

void RecordingHost::set_keeps_connection(bool keeps) {
    std::lock_guard lock(mutex_);
    keeps_ = keeps;
}

bool RecordingHost::wait_for(const std::string& call, std::size_t count, std::chrono::milliseconds timeout) const {
    return wait_until(
        [&](const std::vector<std::string>& calls) {
            return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call)) >= count;
        },
        timeout);
}

bool RecordingHost::wait_until(const std::function<bool(const std::vector<std::string>&)>& done,
                               std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return cond_.wait_for(lock, timeout, [&] { return done(calls_); });
}

void RecordingHost::on_advert(const ble::Advert& advert) {
    {
        std::lock_guard lock(mutex_);
        adverts_.push_back(advert);
    }
    add("advert " + advert.id + " " + text::hex_encode(advert.mfr));
}

void RecordingHost::on_connected(const std::string& device_id, const ble::Connection& connection) {
    {
        std::lock_guard lock(mutex_);
        connection_ = connection;
    }
    add("connected " + device_id);
}

void RecordingHost::on_notification(const std::string& device_id, const std::string& chr,
                                    std::span<const std::uint8_t> value) {
    add("notify " + device_id + " " + chr + " " + text::hex_encode(value));
}

bool RecordingHost::keeps_connection() {
    bool keeps;
    {
        std::lock_guard lock(mutex_);
        keeps = keeps_;
    }
    add(keeps ? "keeps yes" : "keeps no");
    return keeps;
}

void RecordingHost::set_radio_status(const std::string& status) { add("status " + status); }

void RecordingHost::stop_recording(const std::string& device_id) { add("stop " + device_id); }

void RecordingHost::log_tx(const std::string& chr, std::span<const std::uint8_t> data,
                           const std::optional<std::string>& error) {
    add("tx " + chr + " " + text::hex_encode(data) + " " + error.value_or("ok"));
}

}  // namespace movra::test
