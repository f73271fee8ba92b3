// The radio task's side of the studio: the table of devices in range and their labels, the
// recording of the chosen device's adverts and notifications, and the hand-over of a connection.
// Each call takes the studio lock once and publishes after releasing it.

#include <algorithm>

#include <fmt/format.h>

#include "studio/state/studio.hpp"
#include "text/hex.hpp"
#include "text/number.hpp"
#include "text/utf8.hpp"

namespace movra::studio {

namespace {

// Texts from the radio reach JSON texts; bytes that are not UTF-8 become U+FFFD there.
std::string valid_text(std::string_view bytes) {
    if (text::valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<std::uint8_t>(bytes[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                                                   : lead >= 0xF0 && lead < 0xF5       ? 4
                                                                                       : 0;
        if (length > 0 && i + length <= bytes.size() && text::valid_utf8(bytes.substr(i, length))) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            text::append_utf8(out, U'\uFFFD');
            ++i;
        }
    }
    return out;
}

std::optional<std::string> valid_optional(const std::optional<std::string>& bytes) {
    if (!bytes) return std::nullopt;
    return valid_text(*bytes);
}

// A notification or a connection of the device the open source asked to connect to; anything
// else is left over from an earlier choice.
bool serves_source(const Session& session, const std::string& device_id) {
    return session.source && session.source->connect && session.source->device_id == device_id;
}

// A packet line of a characteristic: a read, a notification or a write.
capture::Packet chr_packet(std::uint64_t t, capture::PacketKind kind, const std::string& chr, std::string data) {
    capture::Packet packet;
    packet.t = t;
    packet.kind = kind;
    packet.chr = chr;
    packet.data = std::move(data);
    return packet;
}

// Records a packet whose parts are within what a line may hold; one past them (more than any radio
// sends) is left out, so that the recording stays one its reader reads.
bool record_packet(Session& session, capture::Packet packet, std::vector<json::Value>& out) {
    if (!capture::within_bounds(packet)) return false;
    return session.record_line(std::move(packet), out).has_value();
}

json::Value rssi_or_null(const std::optional<std::int16_t>& rssi) {
    return rssi ? json::Value(static_cast<int>(*rssi)) : json::Value(nullptr);
}

}  // namespace

void Studio::on_advert(const ble::Advert& heard) {
    // Adverts come by the hundred a second: copied only when a text needs mending or cutting.
    std::optional<ble::Advert> mended;
    bool valid = !heard.name || (heard.name->size() <= capture::NAME_MOST_BYTES && text::valid_utf8(*heard.name));
    for (const auto& service : heard.services) valid = valid && text::valid_utf8(service);
    if (!valid) {
        mended = heard;
        if (heard.name) mended->name = std::string(capture::cut_utf8(valid_text(*heard.name), capture::NAME_MOST_BYTES));
        for (auto& service : mended->services) service = valid_text(service);
    }
    const ble::Advert& advert = mended ? *mended : heard;
    prepare_labelling();
    const Instant now = clocks_.monotonic();
    const std::uint64_t label_t = whole_ms(started_, now);
    act([&](Session& session, Outbox& out) {
        auto [entry, born] = session.devices.try_emplace(advert.id);
        DeviceSeen& device = entry->second;
        if (born) device.first_seen = device.last_seen = now;
        // The parts of one advertisement (its service data after its manufacturer data) are heard once.
        if (!advert.continues || born) {
            if (device.adverts > 0) {
                const Instant listened_from = std::max(device.last_seen, session.scanning_since);
                device.longest_gap_ms = std::max(device.longest_gap_ms, whole_ms(listened_from, now));
            }
            device.adverts = text::sat_add(device.adverts, 1);
            device.recent.heard(now);
            device.last_seen = now;
        }
        if (advert.name) device.name = advert.name;
        if (advert.rssi) device.rssi = advert.rssi;
        if (advert.mfr.size() >= 2) device.companies.add(fmt::format("{:02x}{:02x}", advert.mfr[1], advert.mfr[0]));
        if (advert.mfr.size() > 4) device.has_data = true;
        for (const auto& service : advert.services) device.services.add(service);
        for (const auto& [uuid, data] : advert.service_data) device.services.add(valid_text(uuid));

        if (!device.known && session.labelling_engine) {
            core::AdvertInput input{advert.id, advert.mfr, device.services.items(), advert.name, label_t, advert.rssi};
            for (const core::CoreEvent& event : session.labelling_engine->on_advertisement(input))
                if (const auto* appeared = event.get_if<core::CoreEvent::SourceAppeared>()) device.known = appeared->name;
        }

        if (!session.source) return;
        OpenSource& source = *session.source;
        if (!source.recording || source.connect || source.device_id != advert.id) return;
        if (advert.mfr.empty() && advert.service_data.empty()) return;
        const std::uint64_t t = session.elapsed_ms();
        capture::Packet packet;
        packet.t = t;
        packet.kind = capture::PacketKind::Adv;
        packet.name = advert.name;
        packet.rssi = advert.rssi;
        if (!advert.mfr.empty()) packet.mfr = text::hex_encode(advert.mfr);
        for (const auto& [uuid, hex] : service_data_hex(advert.service_data)) packet.service_data.emplace(valid_text(uuid), hex);
        // A packet the recording could not keep is not shown as one: the pause says why.
        if (record_packet(session, std::move(packet), out.events) && !advert.mfr.empty()) {
            const capture::Header* header = source.header();
            const std::size_t cut = header && header->device.company_id ? std::min<std::size_t>(2, advert.mfr.size()) : 0;
            const auto payload = std::span(advert.mfr).subspan(cut);
            out.events.push_back(json::object({{"type", "packet"},
                                               {"t", t},
                                               {"stream", "adv"},
                                               {"hex", text::hex_encode(payload)},
                                               {"rssi", rssi_or_null(advert.rssi)}}));
            if (demo_)
                if (auto shown = demo_->display_event(source.name, "adv", payload, t, source.display_shown))
                    out.events.push_back(std::move(*shown));
        }
        if (source.live_engine) {
            core::AdvertInput input{advert.id, advert.mfr, advert.services, advert.name, t, advert.rssi};
            session.apply_engine_events(source.live_engine->on_advertisement(input), out.events);
        }
    });
}

void Studio::on_connected(const std::string& device_id, const ble::Connection& connection) {
    std::vector<capture::GattService> services = capture::bounded_gatt(connection.services);
    act([&](Session& session, Outbox& out) {
        json::Array subscribed;
        for (const auto& uuid : connection.subscribed) subscribed.emplace_back(valid_text(uuid));
        out.events.push_back(json::object(
            {{"type", "connected"}, {"gatt", capture::gatt_to_value(services)}, {"subscribed", std::move(subscribed)}}));
        if (!serves_source(session, device_id)) return;
        OpenSource& source = *session.source;
        if (capture::Header* header = source.edit_header()) header->gatt = services;
        // Only a file this recording writes is rewritten; a capture opened from a file never is.
        if (source.recording_file) {
            if (auto fresh = RecordingFile::replace(source.recording_file->path(), source.lines))
                source.recording_file = std::move(*fresh);
        }
        const std::uint64_t t = session.elapsed_ms();
        for (const auto& [uuid, bytes] : connection.reads)
            (void)record_packet(session, chr_packet(t, capture::PacketKind::Read, valid_text(uuid), text::hex_encode(bytes)),
                                out.events);
        session.start_live_decoding(out.events);
    });
}

void Studio::on_notification(const std::string& device_id, const std::string& chr, std::span<const std::uint8_t> value) {
    const std::string uuid = valid_text(chr);
    act([&](Session& session, Outbox& out) {
        if (!serves_source(session, device_id) || !session.source->recording) return;
        OpenSource& source = *session.source;
        const std::uint64_t t = session.elapsed_ms();
        const std::string hex = text::hex_encode(value);
        // A packet the recording could not keep is not shown as one: the pause says why.
        if (record_packet(session, chr_packet(t, capture::PacketKind::Notify, uuid, hex), out.events)) {
            out.events.push_back(json::object({{"type", "packet"}, {"t", t}, {"stream", uuid}, {"hex", hex}}));
            if (demo_)
                if (auto shown = demo_->display_event(source.name, uuid, value, t, source.display_shown))
                    out.events.push_back(std::move(*shown));
        }
        if (source.live_engine)
            session.apply_engine_events(source.live_engine->on_notify("live", uuid, value, t), out.events);
    });
}

bool Studio::keeps_connection() {
    return act([](Session& session, Outbox&) {
        return session.source && session.source->recording && session.source->connect;
    });
}

void Studio::set_radio_status(const std::string& status) {
    std::string text = valid_text(status);
    const Instant now = clocks_.monotonic();
    act([&](Session& session, Outbox& out) {
        if (text == "scanning" && session.radio != "scanning") session.scanning_since = now;
        session.radio = text;
        out.events.push_back(json::object({{"type", "radio"}, {"status", text}}));
    });
}

void Studio::stop_recording(const std::string& device_id) {
    act([&](Session& session, Outbox& out) {
        if (serves_source(session, device_id)) (void)session.stop_recording(out.events);
    });
}

void Studio::log_tx(const std::string& device_id, const std::string& chr, std::span<const std::uint8_t> data,
                    const std::optional<std::string>& error) {
    const std::string uuid = valid_text(chr);
    const std::optional<std::string> failure = valid_optional(error);
    act([&](Session& session, Outbox& out) {
        if (!session.source) return;
        // A write to a device that is no longer the source (it changed while the write was in
        // flight) belongs to no recording here.
        if (!device_id.empty() && session.source->device_id != device_id) return;
        const std::uint64_t t = session.elapsed_ms();
        const std::string hex = text::hex_encode(data);
        // A write that failed did not reach the device: it is told of but not recorded.
        if (!failure) (void)record_packet(session, chr_packet(t, capture::PacketKind::Write, uuid, hex), out.events);
        out.events.push_back(json::object({{"type", "tx"},
                                           {"t", t},
                                           {"chr", uuid},
                                           {"hex", hex},
                                           {"error", json::text_or_null(failure)}}));
    });
}

}  // namespace movra::studio
