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

void Core::on_notify(std::string_view device_id, std::string_view characteristic,
                     std::span<const std::uint8_t> payload, std::uint64_t t, Events& events) {
    // Both start empty, and the empty text normalizes to itself.
    if (!same_key(characteristic, notified_characteristic_)) {
        notified_characteristic_ = characteristic;
        notified_normalized_ = normalize_uuid(characteristic);
    }
    const std::string& wanted = notified_normalized_;
    // An owner that keeps its list mostly holds the one values event of the last notification: it
    // is filled again where it stands. Otherwise the room of its first values event is taken over.
    CoreEvent::Values* kept = events.size() == 1 ? std::get_if<CoreEvent::Values>(&events.front().event) : nullptr;
    FieldValues spare;
    if (!kept) recycle(events, spare);
    for (auto& [key, source] : sources_) {
        if (!source.link || !same_key(source.link->device_id, device_id)) continue;
        const Table& table = bundle().tables[source.table];
        const TablePlan& plan = bundle_->plan(source.table);
        if (!table.notify || !same_key(plan.notify_characteristic, wanted)) continue;
        if (payload.size() < table.notify->min_length) continue;
        // A notification of the right characteristic proves the connection, whatever its content.
        source.link->connected = true;
        double condition = 0;
        if (plan.only_when && !(plan.only_when->run(payload, EMPTY_CONTEXT, condition) && condition != 0.0)) continue;

        Decoded decoded = decode_fields(bundle().fields, plan.decode, table, payload, source.rates, t,
                                        options_.wheel_mm, kept ? &kept->fields : &spare);
        source.last_seen = t;
        source.stale = false;
        merge_decoded(source, decoded, t);
        if (kept) {
            // Member by member: the id mostly is the same text already, and the values list is the
            // kept one's own room given back, so nothing is made or freed.
            kept->source_id = source.id;
            kept->t = t;
            kept->fields.swap(decoded.values);
            kept->out_of_range = std::move(decoded.out_of_range);
            kept->stale = false;
            kept->repeat = false;
            kept->rssi.reset();
            kept = nullptr;
            continue;
        }
        // Made where it stands in the list, not made and then moved there.
        events.emplace_back_made([&] {
            return CoreEvent{CoreEvent::Kind(std::in_place_type<CoreEvent::Values>, source.id, t,
                                             std::move(decoded.values), std::move(decoded.out_of_range), false, false,
                                             std::nullopt)};
        });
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
