/*
 * Implements RecordingHost: every RadioHost callback appends one short text to a CallLog. Adverts,
 * the latest connection and the keeps flag are also kept under a mutex so that tests can query
 * them directly. Waiting for texts is delegated to the CallLog.
 */
#include "support/recording_host.hpp"

#include "text/hex.hpp"

namespace movra::test {

std::vector<std::string> RecordingHost::calls() const { return log_.calls(); }

// Filters a snapshot of the log; for example, prefix "tx " keeps only the write records, in order.
std::vector<std::string> RecordingHost::calls(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& call : calls()) {
        if (call.starts_with(prefix)) out.push_back(call);
    }
    return out;
}

// Returns a copy taken under the lock, so the caller can use it while callbacks go on.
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
    return log_.wait_for(call, count, timeout);
}

bool RecordingHost::wait_until(const std::function<bool(const std::vector<std::string>&)>& done,
                               std::chrono::milliseconds timeout) const {
    return log_.wait_until(done, timeout);
}

void RecordingHost::on_advert(const ble::Advert& advert) {
    {
        std::lock_guard lock(mutex_);
        // The advert is stored before its text is logged, so a test woken by the text finds it in
        // adverts().
        adverts_.push_back(advert);
    }
    log_.add("advert " + advert.id + " " + text::hex_encode(advert.mfr));
}

void RecordingHost::on_connected(const std::string& device_id, const ble::Connection& connection) {
    {
        std::lock_guard lock(mutex_);
        // Only the latest connection is kept; each new one replaces it.
        connection_ = connection;
    }
    log_.add("connected " + device_id);
}

void RecordingHost::on_notification(const std::string& device_id, const std::string& chr,
                                    std::span<const std::uint8_t> value) {
    log_.add("notify " + device_id + " " + chr + " " + text::hex_encode(value));
}

// The flag is read under the lock, and the log is written after the lock is released. Every idle
// check is recorded as "keeps yes" or "keeps no", so tests can count the checks.
bool RecordingHost::keeps_connection() {
    bool keeps;
    {
        std::lock_guard lock(mutex_);
        keeps = keeps_;
    }
    log_.add(keeps ? "keeps yes" : "keeps no");
    return keeps;
}

void RecordingHost::set_radio_status(const std::string& status) { log_.add("status " + status); }

void RecordingHost::stop_recording(const std::string& device_id) { log_.add("stop " + device_id); }

void RecordingHost::log_tx(const std::string&, const std::string& chr, std::span<const std::uint8_t> data,
                           const std::optional<std::string>& error) {
    // The device id is not recorded; an absent error is written as "ok".
    log_.add("tx " + chr + " " + text::hex_encode(data) + " " + error.value_or("ok"));
}

}  // namespace movra::test
