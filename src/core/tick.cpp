// The time step: staleness, polling, and where the options ask for it, lost sources and
// repeated values.

#include <algorithm>

#include "core/core.hpp"
#include "text/number.hpp"

namespace movra::core {

// Each source is checked in turn for going stale, for a due poll frame, and then for either loss
// or a repeat of its values.
Events Core::tick(std::uint64_t now) {
    Events events;
    for (auto& [id, source] : sources_) {
        const Table& table = bundle().tables[source.table];
        // Saturating, so a `now` before last_seen counts as 0 ms unseen rather than wrapping.
        const std::uint64_t unseen = text::sat_sub(now, source.last_seen);

        // The wait is the larger of the table's value and the options' floor: 3000 and 5000 give
        // 5000. Setting stale makes this fire once.
        if (!source.stale && unseen >= std::max(table.stale_after_ms, options_.stale_floor_ms)) {
            source.stale = true;
            // Instantaneous readings no longer hold: they drop to zero. Other kinds keep their value.
            FieldValues zeros;
            const auto& defs = bundle_->plan(source.table).decode.def_index;
            for (std::size_t e = 0; e < table.fields.size(); ++e) {
                if (defs[e] == NO_FIELD) continue;
                const FieldDef& def = bundle().fields[defs[e]];
                if (def.kind != SampleKind::Instantaneous || def.type == FieldType::List) continue;
                zeros.insert_or_assign(table.fields[e].key, field_json_value(0, def.type, def.decimals));
            }
            // Merged into the kept values, so the source no longer holds the old instantaneous
            // readings.
            for (const auto& [key, value] : zeros) source.values.insert_or_assign(key, value);
            source.last_values_at = now;
            // This event carries only the zeroed fields.
            events.push_back(CoreEvent{CoreEvent::Values{source.id, now, std::move(zeros), {}, true, false, std::nullopt}});
            events.push_back(CoreEvent{CoreEvent::SourceStale{source.id}});
        }

        // A source out of use can still go stale above, but it is not polled, lost or repeated.
        if (!source.in_use) continue;

        if (table.poll && source.link && source.link->connected && !table.poll->frames.empty() &&
            now >= source.link->next_poll_at) {
            const Write& poll = *table.poll;
            const std::uint64_t n = poll.frames.size();
            NotifyLink& link = *source.link;
            // Frames are sent in turn: with 3 frames the index runs 0, 1, 2, 0.
            const auto& frame = poll.frames[link.poll_index % n];
            events.push_back(CoreEvent{CoreEvent::Write{
                source.id, link.device_id,
                FrameWrite{dashed_uuid(poll.service), dashed_uuid(poll.characteristic), hex_text(frame), poll.with_response}}});
            link.poll_index = (link.poll_index + 1) % n;
            // The next frame is due after this step, not after the time the last one fell due.
            link.next_poll_at = text::sat_add(now, poll.every_ms);
        }

        if (source.stale) {
            // Only a stale source can be lost, measured from last_seen; a lost_ms of 0 never loses
            // one, and clearing in_use keeps the event from firing again.
            if (options_.lost_ms != 0 && unseen >= options_.lost_ms) {
                source.in_use = false;
                events.push_back(CoreEvent{CoreEvent::SourceLost{source.id}});
            }
        } else if (options_.repeat_ms != 0 && text::sat_sub(now, source.last_values_at) >= options_.repeat_ms &&
                   !source.values.empty()) {
            // With repeat_ms 1000 and values last sent at 4000, a tick at 5000 sends them again
            // and resets the time.
            source.last_values_at = now;
            events.push_back(CoreEvent{CoreEvent::Values{source.id, now, source.values, {}, false, true, source.rssi}});
        }
    }
    return events;
}

}  // namespace movra::core
