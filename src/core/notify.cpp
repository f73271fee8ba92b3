// Notifications of connected devices, choosing a source, and connection notices.

#include <fmt/format.h>

#include "core/core.hpp"

namespace movra::core {

Events Core::on_notify(std::string_view device_id, std::string_view characteristic,
                       std::span<const std::uint8_t> payload, std::uint64_t t) {
    Events events;
    on_notify(device_id, characteristic, payload, t, events);
    return events;
}

void Core::route_notifications(std::string_view device_id, std::string_view characteristic) {
    NotifyRoutes& r = notify_routes_;
    // Marked as found only once all are: a throw part way leaves none to be used.
    r.sources = NotifyRoutes::NONE;
    r.device_id = device_id;
    r.characteristic = characteristic;
    r.routes.clear();
    const std::string wanted = normalize_uuid(characteristic);
    for (auto& [key, source] : sources_) {
        if (!source.link || source.link->device_id != device_id) continue;
        const Table& table = bundle().tables[source.table];
        const TablePlan& plan = bundle_->plan(source.table);
        if (!table.notify || plan.notify_characteristic != wanted) continue;
        r.routes.push_back(NotifyRoute{&source, &table, &plan, table.notify->min_length});
    }
    r.sources = sources_.size();
}

void Core::on_notify(std::string_view device_id, std::string_view characteristic,
                     std::span<const std::uint8_t> payload, std::uint64_t t, Events& events) {
    const NotifyRoutes& r = notify_routes_;
    if (r.sources != sources_.size() || !same_key(r.characteristic, characteristic) ||
        !same_key(r.device_id, device_id))
        route_notifications(device_id, characteristic);
    // An owner that keeps its list mostly holds the one values event of the last notification: it
    // is filled again where it stands. Otherwise the room of its first values event is taken over.
    CoreEvent::Values* kept = events.size() == 1 ? std::get_if<CoreEvent::Values>(&events.front().event) : nullptr;
    if (!kept) kept = reuse_values(events);
    for (const NotifyRoute& route : r.routes) {
        Source& source = *route.source;
        const Table& table = *route.table;
        const TablePlan& plan = *route.plan;
        if (payload.size() < route.min_length) continue;
        // A notification of the right characteristic proves the connection, whatever its content.
        source.link->connected = true;
        double condition = 0;
        if (plan.only_when && !(plan.only_when->run(payload, EMPTY_CONTEXT, condition) && condition != 0.0)) continue;

        // Decoded straight into the event's lists: those of the kept one (member by member: the id
        // mostly is the same text already, and the lists' room is used again), else a new one's,
        // made where it stands in the list (member by member too: not zeroed whole first).
        CoreEvent::Values* into = kept;
        kept = nullptr;
        if (into) {
            if (!into->source_id.same(source.id)) into->source_id = source.id;
            into->t = t;
            into->stale = false;
            into->repeat = false;
            into->rssi.reset();
        } else {
            into = &std::get<CoreEvent::Values>(events.emplace_back_made([&] {
                return CoreEvent{CoreEvent::Kind(std::in_place_type<CoreEvent::Values>, source.id, t, FieldValues(),
                                                 std::vector<std::string>(), false, false, std::nullopt)};
            }).event);
        }
        decode_planned(plan.decode, table, payload, source.rates, t, options_.wheel_mm, into->fields,
                       into->out_of_range);
        source.last_seen = t;
        source.stale = false;
        merge_decoded(source, into->fields, into->out_of_range, t);
    }
    // The event kept in the list stood for none of this notification's.
    if (kept) events.clear();
}

std::expected<Events, std::string> Core::use_source(std::string_view source_id, std::uint64_t t) {
    auto it = sources_.find(std::string(source_id));
    if (it == sources_.end()) return std::unexpected(fmt::format("no source '{}' has been heard", source_id));
    if (!is_used(source_id)) used_.emplace_back(source_id);

    Events events;
    Source& source = it->second;
    if (source.in_use) return events;
    source.in_use = true;
    events.push_back(CoreEvent{CoreEvent::SourceInUse{source.id, false}});

    if (source.link && !source.link->connected) {
        const Table& table = bundle().tables[source.table];
        source.link->connect_requested_at = t;
        events.push_back(CoreEvent{CoreEvent::Connect{source.id, source.link->device_id,
                                                      notify_subscriptions(table.notify), start_writes(table)}});
    }
    if (!source.stale && !source.values.empty()) {
        source.last_values_at = t;
        events.push_back(CoreEvent{CoreEvent::Values{source.id, t, source.values, {}, false, true, source.rssi}});
    }
    return events;
}

void Core::on_connected(std::string_view device_id, std::uint64_t t) {
    for (auto& [key, source] : sources_) {
        if (!source.link || source.link->device_id != device_id) continue;
        if (!source.link->connected) {
            source.link->poll_index = 0;
            source.link->next_poll_at = t;
        }
        source.link->connected = true;
    }
}

}  // namespace movra::core
