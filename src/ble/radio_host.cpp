/*
 * Each WeakRadioHost method locks the weak pointer for one call and forwards it if the studio's
 * host still exists. The shared_ptr taken by lock() keeps that host alive until the forwarded call
 * returns.
 */
#include "ble/radio_host.hpp"

namespace movra::ble {

void WeakRadioHost::on_advert(const Advert& advert) {
    if (auto h = host_.lock()) h->on_advert(advert);
}

void WeakRadioHost::on_connected(const std::string& device_id, const Connection& connection) {
    if (auto h = host_.lock()) h->on_connected(device_id, connection);
}

void WeakRadioHost::on_notification(const std::string& device_id, const std::string& chr,
                                    std::span<const std::uint8_t> value) {
    if (auto h = host_.lock()) h->on_notification(device_id, chr, value);
}

bool WeakRadioHost::keeps_connection() {
    auto h = host_.lock();
    // With no host left the answer is false, so the radio task lets an idle connection go.
    return h && h->keeps_connection();
}

void WeakRadioHost::set_radio_status(const std::string& status) {
    if (auto h = host_.lock()) h->set_radio_status(status);
}

void WeakRadioHost::stop_recording(const std::string& device_id) {
    if (auto h = host_.lock()) h->stop_recording(device_id);
}

void WeakRadioHost::log_tx(const std::string& device_id, const std::string& chr, std::span<const std::uint8_t> data,
                           const std::optional<std::string>& error) {
    if (auto h = host_.lock()) h->log_tx(device_id, chr, data, error);
}

}  // namespace movra::ble
