// Live decoding during a recording: which decoded source the pages show, its current values, and
// the start of decoding for a freshly connected device.

#include "registry/capture_check.hpp"
#include "studio/state/streams.hpp"
#include "studio/state/studio.hpp"
#include "text/number.hpp"

namespace movra::studio {

namespace {

// The id under which the live core knows the connected device, whatever its address.
constexpr std::string_view LIVE_DEVICE = "live";

// Tables for a standard Bluetooth profile; any other table is preferred as the live source.
bool is_standard(std::string_view source_id) { return source_id.starts_with("std-"); }

json::Value fields_object(const core::FieldValues& fields) {
    json::Object o;
    for (const auto& [key, value] : fields) o.set(key, value);
    return o;
}

// Keeps what `key` shows from `t` on: a change only, the oldest dropped once a later one stood
// for the whole of the last MARK_MOST_BACK_MS.
void keep_shown(OpenSource& s, const std::string& key, std::uint64_t t, std::optional<double> value) {
    std::deque<ShownValue>& shown = s.live_shown[key];
    if (!shown.empty() && shown.back().value == value) return;
    shown.push_back({t, value});
    while (shown.size() > 1 && text::sat_add(shown[1].t, MARK_MOST_BACK_MS) <= t) shown.pop_front();
}

void merge_numbers(OpenSource& s, const core::FieldValues& fields, std::uint64_t t) {
    for (const auto& [key, value] : fields) {
        if (auto entry = registry::numeric_value_entry(key, value)) {
            keep_shown(s, entry->first, t, entry->second);
            s.live_values.insert_or_assign(std::move(entry->first), entry->second);
        }
    }
}

// Another source is shown live: what the one before showed is no value of this one.
void show_source(OpenSource& s, std::string source_id) {
    s.live_source_id = std::move(source_id);
    s.live_shown.clear();
}

json::Value source_event(const json::Value& source) { return json::object({{"type", "source"}, {"source", source}}); }

}  // namespace

std::optional<double> OpenSource::shown_at(const std::string& field, std::uint64_t t) const {
    const auto found = live_shown.find(field);
    if (found == live_shown.end()) return std::nullopt;
    for (auto it = found->second.rbegin(); it != found->second.rend(); ++it)
        if (it->t <= t) return it->value;
    return std::nullopt;
}

ble::WriteCommand write_command_from_event(const core::FrameWrite& frame) {
    ble::WriteCommand command;
    command.chr = frame.characteristic;
    command.with_response = frame.with_response;
    for (std::size_t i = 0; 2 * i + 1 < frame.data.size(); ++i)
        if (auto byte = hex_byte_at(frame.data, i)) command.data.push_back(*byte);
    return command;
}

void Session::start_live_decoding(std::vector<json::Value>& out) {
    if (!source) return;
    OpenSource& s = *source;
    core::AdvertInput advert;
    advert.device_id = LIVE_DEVICE;
    if (const capture::Header* header = s.header()) {
        advert.services = header->device.services;
        for (const capture::GattService& service : header->gatt) advert.services.push_back(service.uuid);
        advert.name = header->device.name;
    }
    advert.t = elapsed_ms();
    if (!s.live_engine) return;
    const core::Events events = s.live_engine->on_advertisement(advert);
    std::vector<ble::RadioCommand> commands;
    for (const core::CoreEvent& event : events) {
        const auto* appeared = event.get_if<core::CoreEvent::SourceAppeared>();
        if (!appeared || !appeared->connectable) continue;
        // A source the core does not know is passed over; the others still go in use.
        auto used = s.live_engine->use_source(appeared->source_id, advert.t);
        if (!used) continue;
        // The radio has subscribed to everything that notifies: only the start writes matter.
        for (const core::CoreEvent& answer : *used)
            if (const auto* connect = answer.get_if<core::CoreEvent::Connect>())
                for (const core::FrameWrite& frame : connect->start) commands.emplace_back(write_command_from_event(frame));
    }
    s.live_engine->on_connected(LIVE_DEVICE, advert.t);
    for (auto& command : commands) s.pending.push_back(std::move(command));
    apply_engine_events(events, out);
}

void Session::step_live_engine(std::vector<json::Value>& out) {
    if (!source || !source->recording || !source->live_engine) return;
    const core::Events events = source->live_engine->tick(elapsed_ms());
    // A write event is the only way a poll frame leaves the core; the 200 ms tick sends it.
    for (const core::CoreEvent& event : events)
        if (const auto* write = event.get_if<core::CoreEvent::Write>())
            source->pending.emplace_back(write_command_from_event(write->write));
    apply_engine_events(events, out);
}

void Session::apply_engine_events(std::span<const core::CoreEvent> events, std::vector<json::Value>& out) {
    if (!source) return;
    OpenSource& s = *source;
    for (const core::CoreEvent& event : events) {
        if (const auto* appeared = event.get_if<core::CoreEvent::SourceAppeared>()) {
            json::Value value = event.to_value();
            s.appearances.insert_or_assign(appeared->source_id.str(), value);
            const bool take = !s.live_source_id || (is_standard(*s.live_source_id) && !is_standard(appeared->source_id));
            if (!take) continue;
            show_source(s, appeared->source_id.str());
            s.live_source = value;
            out.push_back(source_event(value));
        } else if (const auto* values = event.get_if<core::CoreEvent::Values>()) {
            if (s.live_source_id == values->source_id) {
                merge_numbers(s, values->fields, values->t);
                for (const std::string& key : values->out_of_range) {
                    s.live_values.erase(key);
                    keep_shown(s, key, values->t, std::nullopt);
                }
                out.push_back(json::object({{"type", "values"},
                                            {"t", values->t},
                                            {"fields", fields_object(values->fields)},
                                            {"out_of_range", json::texts(values->out_of_range)},
                                            {"stale", values->stale}}));
                continue;
            }
            // Adoption: the live source said nothing yet, another reported source does.
            if (!s.live_values.empty() || values->fields.empty()) continue;
            auto appearance = s.appearances.find(values->source_id.str());
            if (appearance == s.appearances.end()) continue;
            show_source(s, values->source_id.str());
            s.live_source = appearance->second;
            out.push_back(source_event(appearance->second));
            merge_numbers(s, values->fields, values->t);
            out.push_back(json::object({{"type", "values"},
                                        {"t", 0},
                                        {"fields", fields_object(values->fields)},
                                        {"out_of_range", json::Array{}},
                                        {"stale", false}}));
        }
    }
}

}  // namespace movra::studio
