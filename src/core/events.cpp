// Core events: their JSON objects (tagged by "type", members sorted by key, optional members and
// most empty lists left out rather than written as null, false or []), and the radio requests
// made from a table.

#include "core/events.hpp"

#include <cmath>

#include "core/uuid.hpp"

namespace movra::core {

namespace {

// Non-finite bounds such as NaN or infinity become JSON null, since a JSON number cannot hold
// them.
json::Value float_or_null(double x) { return std::isfinite(x) ? json::Value(x) : json::Value(nullptr); }

json::Value field_object(const FieldDef& f) {
    json::Object o;
    o.set("key", f.key);
    o.set("id", f.id);
    o.set("name", f.name);
    o.set("unit", f.unit);
    o.set("type", word(f.type));
    o.set("decimals", static_cast<unsigned>(f.decimals));
    o.set("min", float_or_null(f.min));
    o.set("max", float_or_null(f.max));
    o.set("kind", word(f.kind));
    o.set("tier", word(f.tier));
    return o;
}

json::Value subscription_object(const Subscription& s) {
    json::Object o;
    o.set("service", s.service);
    o.set("characteristic", s.characteristic);
    return o;
}

// Starts every event object with its "type" tag and source id, and the callers add the rest.
json::Object tagged(std::string_view type, const SharedText& source_id) {
    json::Object o;
    o.set("type", type);
    o.set("source_id", source_id.str());
    return o;
}

// There is one overload per alternative of Kind, and std::visit needs every alternative covered,
// so a new event kind does not compile until it has one here.
struct ToValue {
    json::Value operator()(const CoreEvent::SourceAppeared& e) const {
        json::Object o = tagged("source_appeared", e.source_id);
        o.set("table", e.table);
        o.set("table_version", e.table_version);
        o.set("name", e.name);
        // Optional members are written only when present, and connectable only when true, so a
        // false flag leaves no member behind.
        if (e.instance_label) o.set("instance_label", *e.instance_label);
        if (e.instance) o.set("instance", static_cast<long long>(*e.instance));
        json::Array fields;
        fields.reserve(e.fields.size());
        for (const auto& f : e.fields) fields.push_back(field_object(f));
        o.set("fields", std::move(fields));
        if (e.connectable) o.set("connectable", true);
        return o;
    }
    json::Value operator()(const CoreEvent::Connect& e) const {
        json::Object o = tagged("connect", e.source_id);
        o.set("device_id", e.device_id);
        // subscribe is always written, even when empty, unlike start, which is left out when there
        // are no start frames.
        json::Array subscribe;
        for (const auto& s : e.subscribe) subscribe.push_back(subscription_object(s));
        o.set("subscribe", std::move(subscribe));
        if (!e.start.empty()) {
            json::Array start;
            for (const auto& w : e.start) start.push_back(w.to_value());
            o.set("start", std::move(start));
        }
        return o;
    }
    json::Value operator()(const CoreEvent::Write& e) const {
        json::Object o = tagged("write", e.source_id);
        o.set("device_id", e.device_id);
        o.set("write", e.write.to_value());
        return o;
    }
    json::Value operator()(const CoreEvent::Disconnect& e) const {
        json::Object o = tagged("disconnect", e.source_id);
        o.set("device_id", e.device_id);
        return o;
    }
    json::Value operator()(const CoreEvent::Values& e) const {
        json::Object o = tagged("values", e.source_id);
        o.set("t", e.t);
        json::Object fields;
        // The keys are distinct: each is appended without a search.
        for (const auto& [key, value] : e.fields) fields.push(json::Member{key, value});
        o.set("fields", std::move(fields));
        if (!e.out_of_range.empty()) {
            // The out-of-range keys become a JSON array of strings, written only when at least one
            // value was out of range.
            json::Array keys(e.out_of_range.begin(), e.out_of_range.end());
            o.set("out_of_range", std::move(keys));
        }
        if (e.stale) o.set("stale", true);
        if (e.repeat) o.set("repeat", true);
        // rssi is widened from int16_t to int for the JSON number.
        if (e.rssi) o.set("rssi", static_cast<int>(*e.rssi));
        return o;
    }
    json::Value operator()(const CoreEvent::SourceStale& e) const { return tagged("source_stale", e.source_id); }
    json::Value operator()(const CoreEvent::SourceInUse& e) const {
        json::Object o = tagged("source_in_use", e.source_id);
        // The JSON member is named "auto" and appears only when the flag is true.
        if (e.auto_) o.set("auto", true);
        return o;
    }
    json::Value operator()(const CoreEvent::SourceLost& e) const { return tagged("source_lost", e.source_id); }
};

}  // namespace

json::Value FrameWrite::to_value() const {
    json::Object o;
    o.set("service", service);
    o.set("characteristic", characteristic);
    o.set("data", data);
    o.set("with_response", with_response);
    return o;
}

// Dispatches on the held alternative to the matching ToValue overload.
json::Value CoreEvent::to_value() const { return std::visit(ToValue{}, event); }

std::string_view CoreEvent::type() const {
    // The names follow the order of the alternatives in Kind, and index() picks one: a Values
    // event has index 4 and gives "values". Reordering Kind means reordering this list too.
    constexpr std::string_view types[] = {"source_appeared", "connect",      "write",         "disconnect",
                                          "values",          "source_stale", "source_in_use", "source_lost"};
    return types[event.index()];
}

const SharedText& CoreEvent::source_id() const {
    // Every alternative has a source_id member, so one generic lambda serves them all. It returns
    // a reference into the held event, which stays valid only while the event lives and keeps its
    // alternative.
    return std::visit([](const auto& e) -> const SharedText& { return e.source_id; }, event);
}

std::vector<FrameWrite> start_writes(const Table& table) {
    std::vector<FrameWrite> out;
    // A table with no start write, or one with no frames, gives an empty list, and the Connect
    // event then leaves out its start member.
    if (!table.start) return out;
    const Write& w = *table.start;
    if (w.frames.empty()) return out;
    // The UUIDs are formatted once, outside the loop, and then copied into each frame's write.
    const std::string service = dashed_uuid(w.service);
    const std::string characteristic = dashed_uuid(w.characteristic);
    out.reserve(w.frames.size());
    // Each frame becomes one FrameWrite in frame order, with its bytes as hex text and the shared
    // with_response flag.
    for (const auto& frame : w.frames) out.push_back(FrameWrite{service, characteristic, hex_text(frame), w.with_response});
    return out;
}

std::vector<Subscription> notify_subscriptions(const std::optional<Notify>& notify) {
    // Without a notify target there is nothing to subscribe to, and with one there is exactly one
    // subscription.
    if (!notify) return {};
    return {Subscription{dashed_uuid(notify->service), dashed_uuid(notify->characteristic)}};
}

}  // namespace movra::core
