// Advertisements: the broadcast table that decodes one, and the notify tables that take its
// device as a source to connect to. Only the tables that the match index names are tested, in
// bundle order, so the first table with a passing rule is the same as in a walk over them all.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "text/ascii.hpp"
#include "core/core.hpp"
#include "text/number.hpp"
#include "text/unicode.hpp"

namespace movra::core {

namespace {

// The trimmed name begins with the prefix, ASCII letters compared without case.
bool name_test(const MatchRule& rule, const AdvertKeys& keys) {
    if (!rule.name_prefix) return true;
    if (!keys.name) return false;
    const std::string_view name = *keys.name;
    const std::string_view prefix = *rule.name_prefix;
    return name.size() >= prefix.size() && text::ascii_equal_ignore_case(name.substr(0, prefix.size()), prefix);
}

bool company_test(const MatchRule& rule, const AdvertKeys& keys) {
    return !rule.manufacturer_id || keys.company == rule.manufacturer_id;
}

// `wanted` is the rule's service in normal form (empty when the rule names none).
bool service_test(const MatchRule& rule, const std::string& wanted, const AdvertKeys& keys) {
    if (!rule.service) return true;
    return std::find(keys.services.begin(), keys.services.end(), wanted) != keys.services.end();
}

// A condition's program holds over the payload (not equal to 0; NaN holds), or there is none.
bool passes(const std::optional<Program>& condition, std::span<const std::uint8_t> payload) {
    double v = 0;
    return !condition || (condition->run(payload, EMPTY_CONTEXT, v) && v != 0.0);
}

// The payload a passing broadcast rule hands on, or none when the rule does not pass. `when` is
// the rule's condition, compiled.
std::optional<std::span<const std::uint8_t>> broadcast_rule(const MatchRule& rule, const std::optional<Program>& when,
                                                            const AdvertInput& advert, const AdvertKeys& keys) {
    if (!name_test(rule, keys) || !company_test(rule, keys)) return std::nullopt;
    std::span<const std::uint8_t> payload = advert.mfr;
    if (rule.manufacturer_id) payload = payload.subspan(2);
    if (payload.size() < rule.min_length) return std::nullopt;
    if (!passes(when, payload)) return std::nullopt;
    return payload;
}

// text::trim of a name: an ASCII name (most are) has only ASCII white space to trim, found here
// without walking it by code points.
std::string_view trimmed(std::string_view name) {
    // Any byte with its top bit set, looked for eight at a time.
    std::uint64_t bits = 0;
    std::size_t i = 0;
    for (; i + 8 <= name.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, name.data() + i, 8);
        bits |= word;
    }
    for (; i < name.size(); ++i) bits |= static_cast<unsigned char>(name[i]);
    if (bits & 0x8080808080808080ULL) return text::trim(name);
    const auto white = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!name.empty() && white(name.front())) name.remove_prefix(1);
    while (!name.empty() && white(name.back())) name.remove_suffix(1);
    return name;
}

}  // namespace

void Core::recycle(Events& events, FieldValues& spare_fields) {
    for (auto& event : events) {
        if (auto* values = std::get_if<CoreEvent::Values>(&event.event); values && !values->fields.empty()) {
            spare_fields = std::move(values->fields);
            break;
        }
    }
    events.clear();
}

bool Core::is_used(std::string_view source_id) const {
    for (const auto& id : used_)
        if (id == source_id) return true;
    return false;
}

CoreEvent::Values* Core::reuse_values(Events& events) {
    FieldValues spare;
    recycle(events, spare);
    if (spare.empty()) return nullptr;
    return &std::get<CoreEvent::Values>(events.emplace_back_made([&] {
        return CoreEvent{CoreEvent::Kind(std::in_place_type<CoreEvent::Values>, SharedText(), 0, std::move(spare),
                                         std::vector<std::string>(), false, false, std::nullopt)};
    }).event);
}

void Core::merge_rest(Source& source, const FieldValues& fresh_values, std::size_t i,
                      std::span<const std::string> out_of_range) {
    auto& held = source.values.entries();
    const auto& fresh = fresh_values.entries();
    std::size_t at = i;
    for (; i < fresh.size(); ++i) {
        const auto& [key, value] = fresh[i];
        if (value.is_array()) continue;
        int c = 1;
        // Mostly the source already holds exactly these keys: equality is tested first.
        while (at < held.size() && (c = held[at].first.same(key) ? 0 : held[at].first.str().compare(key.str())) < 0) ++at;
        if (at < held.size() && c == 0)
            assign_field_value(held[at].second, value);
        else
            source.values.insert_at(held.begin() + static_cast<std::ptrdiff_t>(at), key, value);
        ++at;
    }
    for (const auto& key : out_of_range) source.values.erase(key);
}

Events Core::on_advertisement(const AdvertInput& advert) {
    Events events;
    on_advertisement(advert, events);
    return events;
}

void Core::on_advertisement(const AdvertInput& advert, Events& events) {
    FieldValues spare_fields;
    recycle(events, spare_fields);

    AdvertKeys keys;
    if (advert.mfr.size() >= 2) keys.company = static_cast<std::uint16_t>(advert.mfr[0] | advert.mfr[1] << 8);
    // Trimmed once here, not once per rule with a name prefix.
    if (advert.name) keys.name = trimmed(*advert.name);
    if (bundle_->notify_index().tests_services()) {
        // Owners pass the same services again and again (all those heard from a device so far):
        // they are put in normal form only when they change.
        if (!std::ranges::equal(advert.services, services_heard_)) {
            services_heard_ = advert.services;
            advert_services_.clear();
            for (const auto& s : advert.services) advert_services_.push_back(normalize_uuid(s));
        }
        keys.services = advert_services_;
    }

    broadcast_step(advert, keys, events, spare_fields);
    notify_step(advert, keys, events);
}

void Core::broadcast_step(const AdvertInput& advert, const AdvertKeys& keys, Events& events, FieldValues& spare_fields) {
    const Bundle& bundle = bundle_->bundle();
    // The first broadcast table with a passing rule reads the advertisement; no later one does.
    bundle_->broadcast_index().candidates(keys, candidates_);
    std::size_t index = 0;
    std::optional<std::span<const std::uint8_t>> payload;
    for (const std::uint32_t candidate : candidates_) {
        const auto& rules = bundle.tables[candidate].match;
        const auto& whens = bundle_->plan(candidate).rule_when;
        for (std::size_t r = 0; r < rules.size(); ++r)
            if ((payload = broadcast_rule(rules[r], whens[r], advert, keys))) break;
        if (payload) {
            index = candidate;
            break;
        }
    }
    if (!payload) return;
    const Table& table = bundle.tables[index];
    const TablePlan& plan = bundle_->plan(index);

    if (!passes(plan.only_when, *payload)) return;

    std::optional<std::int64_t> instance;
    if (plan.instance) {
        double v = 0;
        if (!plan.instance->run(*payload, EMPTY_CONTEXT, v)) return;
        instance = instance_number(v);
    }

    // A device mostly advertises again and again: the same table and device (or instance) name
    // the same source as last time, found without making its id and looking that up.
    LastBroadcast& last = last_broadcast_;
    Source* found = nullptr;
    if (last.source && last.table == index && last.instance == instance &&
        (instance || same_key(last.device_id, advert.device_id)))
        found = last.source;
    if (!found) {
        if (instance) {
            const fmt::format_int digits(*instance);
            source_id_of(table.id, std::string_view(digits.data(), digits.size()), advert_id_);
        } else {
            source_id_of(table.id, advert.device_id, advert_id_);
        }
        found = find_or_make_source(index, advert, keys, instance, std::nullopt, events);
        if (!found) return;
        last.source = found;
        last.table = index;
        last.instance = instance;
        last.device_id = advert.device_id;
    }
    Source& source = *found;
    source.last_seen = advert.t;
    source.stale = false;

    if (!source.in_use && is_used(source.id)) {
        source.in_use = true;
        events.push_back(CoreEvent{CoreEvent::SourceInUse{source.id, true}});
    }

    // Made where it stands in the list, with the room of the spare fields, and decoded straight into.
    auto& values = std::get<CoreEvent::Values>(events.emplace_back_made([&] {
                                                   return CoreEvent{CoreEvent::Kind(
                                                       std::in_place_type<CoreEvent::Values>, source.id, advert.t,
                                                       std::move(spare_fields), std::vector<std::string>(), false,
                                                       false, advert.rssi)};
                                               }).event);
    decode_planned(plan.decode, table, *payload, source.rates, advert.t, options_.wheel_mm, values.fields,
                   values.out_of_range);
    merge_decoded(source, values.fields, values.out_of_range, advert.t);
    if (advert.rssi) source.rssi = advert.rssi;
}

void Core::notify_step(const AdvertInput& advert, const AdvertKeys& keys, Events& events) {
    const Bundle& bundle = bundle_->bundle();
    bundle_->notify_index().candidates(keys, candidates_);
    for (const std::uint32_t index : candidates_) {
        const Table& table = bundle.tables[index];
        const TablePlan& plan = bundle_->plan(index);
        bool reads = false;
        for (std::size_t r = 0; r < table.match.size() && !reads; ++r) {
            const MatchRule& rule = table.match[r];
            reads = name_test(rule, keys) && company_test(rule, keys) && service_test(rule, plan.rule_services[r], keys);
        }
        if (!reads) continue;

        if (passed_over_ && table.notify &&
            std::find(passed_over_->begin(), passed_over_->end(), plan.notify_service) != passed_over_->end())
            continue;

        source_id_of(table.id, advert.device_id, advert_id_);
        Source* found = find_or_make_source(index, advert, keys, std::nullopt,
                                            NotifyLink{std::nullopt, advert.device_id, 0, 0, false}, events);
        if (!found) return;
        Source& source = *found;

        if (advert.rssi) source.rssi = advert.rssi;

        if (!source.in_use && is_used(source.id)) {
            source.in_use = true;
            source.last_seen = advert.t;
            events.push_back(CoreEvent{CoreEvent::SourceInUse{source.id, true}});
        }

        if (source.link && source.in_use && !source.link->connected) {
            const auto& at = source.link->connect_requested_at;
            if (!at || text::sat_sub(advert.t, *at) >= CONNECT_RETRY_MS) {
                source.link->connect_requested_at = advert.t;
                events.push_back(CoreEvent{CoreEvent::Connect{source.id, source.link->device_id,
                                                              notify_subscriptions(table.notify), start_writes(table)}});
            }
        }
    }
}

Source* Core::find_or_make_source(std::size_t index, const AdvertInput& advert, const AdvertKeys& keys,
                                  std::optional<std::int64_t> instance, std::optional<NotifyLink> link,
                                  Events& events) {
    if (auto it = sources_.find(advert_id_); it != sources_.end()) return &it->second;
    if (sources_.size() >= MAX_SOURCES) return nullptr;
    const Table& table = bundle_->bundle().tables[index];
    Source s;
    s.id = SharedText(advert_id_);
    CoreEvent appeared = source_appeared(table, s.id, instance);
    if (link) {
        auto& e = std::get<CoreEvent::SourceAppeared>(appeared.event);
        e.connectable = true;
        if (keys.name) {
            const std::string_view device_name = *keys.name;
            if (!device_name.empty() && e.name.find(device_name) == std::string::npos)
                e.name = fmt::format("{} · {}", e.name, device_name);
        }
        // A notify source says nothing until its connection does.
        s.stale = true;
    }
    events.push_back(std::move(appeared));
    s.link = std::move(link);
    s.rates.resize(table.fields.size());
    s.table = index;
    s.last_seen = advert.t;
    s.last_values_at = advert.t;
    s.rssi = advert.rssi;
    return &sources_.emplace(advert_id_, std::move(s)).first->second;
}

}  // namespace movra::core
