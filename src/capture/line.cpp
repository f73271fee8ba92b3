/*
 * Renders capture lines as JSON, either as compact text or as values sorted by key, through one
 * builder that only the order argument tells apart. line_object covers all four kinds of line and
 * calls gatt_value for a header's table, which gatt_to_value also exposes alone. line_write_json
 * builds the whole line in a local buffer before one call hands it to the file. make_header stamps
 * a new header with this program's constants and the current time.
 */
#include "capture/line.hpp"

#include "json/write.hpp"
#include "os/fd.hpp"
#include "text/time.hpp"

namespace movra::capture {

namespace {

using json::Object;
using json::Value;

// Text and value forms share one builder: Kept order gives the text's member order, Sorted the
// value's. Maps iterate in key order, so both forms list their members by key; their entries are
// unique and already in order, so they are appended without looking for an earlier key.
Value gatt_value(const std::vector<GattService>& gatt, Object::Order order) {
    // Services and characteristics stay in vector order in both forms; only the members inside
    // each object follow `order`.
    json::Array services;
    services.reserve(gatt.size());
    for (const GattService& s : gatt) {
        json::Array characteristics;
        for (const GattCharacteristic& c : s.characteristics) {
            // Properties are copied as strings in their stored order.
            json::Array properties(c.properties.begin(), c.properties.end());
            Object o(order);
            o.set("uuid", c.uuid).set("properties", std::move(properties));
            characteristics.emplace_back(std::move(o));
        }
        Object o(order);
        o.set("uuid", s.uuid).set("characteristics", std::move(characteristics));
        services.emplace_back(std::move(o));
    }
    return Value(std::move(services));
}

// Members are set type first, then as each struct declares them, so the text form reads in that
// order. Optional members appear only when present, and empty containers are skipped entirely.
Value line_object(const Line& line, Object::Order order) {
    Object o(order);
    std::visit(
        [&](const auto& l) {
            using T = std::decay_t<decltype(l)>;
            if constexpr (std::is_same_v<T, Header>) {
                o.set("type", "header");
                o.set("format", l.format).set("version", l.version).set("tool", l.tool).set("host", l.host);
                o.set("started", l.started);
                Object device(order);
                if (l.device.name) device.set("name", *l.device.name);
                if (l.device.company_id) device.set("company_id", *l.device.company_id);
                if (!l.device.services.empty())
                    device.set("services", json::Array(l.device.services.begin(), l.device.services.end()));
                o.set("device", std::move(device));
                // An empty table is left out rather than written as [].
                if (!l.gatt.empty()) o.set("gatt", gatt_value(l.gatt, order));
            } else if constexpr (std::is_same_v<T, Packet>) {
                o.set("type", "packet");
                // The kind goes out as text, e.g. PacketKind::Notify as "notify".
                o.set("t", l.t).set("kind", packet_kind_text(l.kind));
                if (l.name) o.set("name", *l.name);
                if (l.rssi) o.set("rssi", *l.rssi);
                if (l.mfr) o.set("mfr", *l.mfr);
                if (!l.service_data.empty()) {
                    Object data(order);
                    for (const auto& [uuid, hex] : l.service_data) data.push({uuid, hex});
                    o.set("service_data", std::move(data));
                }
                if (l.chr) o.set("chr", *l.chr);
                if (l.data) o.set("data", *l.data);
            } else if constexpr (std::is_same_v<T, Note>) {
                o.set("type", "note");
                o.set("t", l.t).set("text", l.text);
                if (!l.values.empty()) {
                    Object values(order);
                    for (const auto& [key, number] : l.values) values.push({key, number});
                    o.set("values", std::move(values));
                }
                if (l.typed) o.set("typed", *l.typed);
                if (l.withdraws) o.set("withdraws", *l.withdraws);
                if (l.restores) o.set("restores", *l.restores);
            } else {
                // Confirm is the only alternative of Line left here. Its ok member is written even
                // when false, and console only when it holds a value.
                o.set("type", "confirm");
                o.set("t", l.t).set("source_id", l.source_id).set("field", l.field).set("shown", l.shown);
                if (l.console) o.set("console", *l.console);
                o.set("ok", l.ok);
            }
        },
        line);
    return Value(std::move(o));
}

}  // namespace

// Started is the current UTC time as text; the GATT table starts empty.
Header make_header(DeviceInfo device) {
    return Header{std::string(FORMAT), FORMAT_VERSION, std::string(TOOL), std::string(HOST),
                  text::utc_now_text(), std::move(device), {}};
}

PacketView packet_view(const Packet& packet) {
    // An absent string stays absent rather than becoming an empty view, so "name":"" and no name
    // at all remain different.
    const auto view = [](const std::optional<std::string>& text) -> std::optional<std::string_view> {
        if (!text) return std::nullopt;
        return std::string_view(*text);
    };
    return PacketView{packet.t, packet.kind, view(packet.name), packet.rssi, view(packet.mfr), view(packet.chr),
                      view(packet.data)};
}

void line_to_json_vec(std::string& buffer, const Line& line) {
    // Text always uses insertion order, which puts "type" first on every line.
    json::write(buffer, line_object(line, Object::Order::Insertion));
    buffer.push_back('\n');
}

std::expected<void, os::IoError> line_write_json(int fd, const Line& line) {
    std::string text;
    line_to_json_vec(text, line);
    // A line that failed half-way is kept out of the session, so it must not stay in the file either:
    // its piece would join the next line and leave the whole capture unreadable.
    auto written = os::write_or_take_back(fd, text);
    // Only the I/O error is passed on to the caller.
    if (!written) return std::unexpected(written.error().error);
    return {};
}

// The same members as the text form, but keyed in sorted order.
json::Value line_to_value(const Line& line) { return line_object(line, Object::Order::Sorted); }

json::Value gatt_to_value(const std::vector<GattService>& gatt) { return gatt_value(gatt, Object::Order::Sorted); }

}  // namespace movra::capture
