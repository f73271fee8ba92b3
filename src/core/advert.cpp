// Advertisements: the broadcast table that decodes one, and the notify tables that take its
// device as a source to connect to.

#include <algorithm>

#include <fmt/format.h>

#include "core/core.hpp"
#include "text/number.hpp"
#include "text/unicode.hpp"

namespace movra::core {

namespace {

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The trimmed name begins with the prefix, ASCII letters compared without case.
bool name_test(const MatchRule& rule, const AdvertInput& advert) {
    if (!rule.name_prefix) return true;
    if (!advert.name) return false;
    const std::string_view name = text::trim(*advert.name);
    const std::string_view prefix = *rule.name_prefix;
    if (name.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (fold(name[i]) != fold(prefix[i])) return false;
    return true;
}

bool company_test(const MatchRule& rule, std::span<const std::uint8_t> mfr) {
    if (!rule.manufacturer_id) return true;
    if (mfr.size() < 2) return false;
    return static_cast<std::uint16_t>(mfr[0] | mfr[1] << 8) == *rule.manufacturer_id;
}

bool service_test(const MatchRule& rule, const AdvertInput& advert) {
    if (!rule.service) return true;
    const std::string wanted = normalize_uuid(*rule.service);
    for (const auto& s : advert.services)
        if (normalize_uuid(s) == wanted) return true;
    return false;
}

// The payload a passing broadcast rule hands on, or none when the rule does not pass.
std::optional<std::span<const std::uint8_t>> broadcast_rule(const MatchRule& rule, const AdvertInput& advert) {
    if (!name_test(rule, advert) || !company_test(rule, advert.mfr)) return std::nullopt;
    std::span<const std::uint8_t> payload = advert.mfr;
    if (rule.manufacturer_id) payload = payload.subspan(2);
    if (payload.size() < rule.min_length) return std::nullopt;
    if (rule.when && !holds(rule.when->eval(payload, EMPTY_CONTEXT))) return std::nullopt;
    return payload;
}

bool notify_rule(const MatchRule& rule, const AdvertInput& advert) {
    return name_test(rule, advert) && company_test(rule, advert.mfr) && service_test(rule, advert);
}

}  // namespace

bool Core::is_used(std::string_view source_id) const {
    for (const auto& id : used_)
        if (id == source_id) return true;
    return false;
}

void Core::merge_decoded(Source& source, const Decoded& decoded, std::uint64_t t) {
    // Both maps are in key order: walk them together instead of searching for each key.
    auto at = source.values.begin();
    for (const auto& [key, value] : decoded.values) {
        if (value.is_array()) continue;
        int c = 1;
        while (at != source.values.end() && (c = at->first.compare(key)) < 0) ++at;
        if (at != source.values.end() && c == 0)
            at->second = value;
        else
            at = source.values.emplace_hint(at, key, value);
        ++at;
    }
    for (const auto& key : decoded.out_of_range) source.values.erase(key);
    source.last_values_at = t;
}

Events Core::on_advertisement(const AdvertInput& advert) {
    Events events;
    broadcast_step(advert, events);
    notify_step(advert, events);
    return events;
}

void Core::broadcast_step(const AdvertInput& advert, Events& events) {
    // The first broadcast table with a passing rule reads the advertisement; no later one does.
    std::size_t index = 0;
    std::optional<std::span<const std::uint8_t>> payload;
    for (; index < bundle_.tables.size() && !payload; ++index) {
        const Table& t = bundle_.tables[index];
        if (t.reader != "broadcast") continue;
        for (const auto& rule : t.match)
            if ((payload = broadcast_rule(rule, advert))) break;
    }
    if (!payload) return;
    --index;
    const Table& table = bundle_.tables[index];

    if (table.only_when && !holds(table.only_when->eval(*payload, EMPTY_CONTEXT))) return;

    std::optional<std::int64_t> instance;
    std::string id;
    if (table.instance) {
        const auto v = table.instance->value.eval(*payload, EMPTY_CONTEXT);
        if (!v) return;
        instance = instance_number(*v);
        id = source_id_of(table.id, fmt::format("{}", *instance));
    } else {
        id = source_id_of(table.id, advert.device_id);
    }

    auto it = sources_.find(id);
    if (it != sources_.end()) {
        it->second.last_seen = advert.t;
        it->second.stale = false;
    } else {
        if (sources_.size() >= MAX_SOURCES) return;
        events.push_back(source_appeared(table, id, instance));
        Source s;
        s.rates.resize(table.fields.size());
        s.table = index;
        s.last_seen = advert.t;
        s.last_values_at = advert.t;
        s.rssi = advert.rssi;
        it = sources_.emplace(id, std::move(s)).first;
    }
    Source& source = it->second;

    if (!source.in_use && is_used(id)) {
        source.in_use = true;
        events.push_back(CoreEvent{CoreEvent::SourceInUse{id, true}});
    }

    Decoded decoded = decode_fields(bundle_.fields, plans_[index], table, *payload, source.rates, advert.t,
                                    options_.wheel_mm);
    merge_decoded(source, decoded, advert.t);
    if (advert.rssi) source.rssi = advert.rssi;
    events.push_back(CoreEvent{CoreEvent::Values{std::move(id), advert.t, std::move(decoded.values),
                                                 std::move(decoded.out_of_range), false, false, advert.rssi}});
}

void Core::notify_step(const AdvertInput& advert, Events& events) {
    std::optional<std::vector<std::string>> passed_over;
    if (options_.services) {
        passed_over.emplace();
        for (const auto& s : *options_.services) passed_over->push_back(normalize_uuid(s));
    }

    for (std::size_t index = 0; index < bundle_.tables.size(); ++index) {
        const Table& table = bundle_.tables[index];
        if (table.reader != "notify") continue;
        bool reads = false;
        for (const auto& rule : table.match)
            if ((reads = notify_rule(rule, advert))) break;
        if (!reads) continue;

        if (passed_over && table.notify) {
            const std::string service = normalize_uuid(table.notify->service);
            if (std::find(passed_over->begin(), passed_over->end(), service) != passed_over->end()) continue;
        }

        std::string id = source_id_of(table.id, advert.device_id);
        auto it = sources_.find(id);
        if (it == sources_.end()) {
            if (sources_.size() >= MAX_SOURCES) return;
            CoreEvent appeared = source_appeared(table, id, std::nullopt);
            auto& e = std::get<CoreEvent::SourceAppeared>(appeared.event);
            e.connectable = true;
            if (advert.name) {
                const std::string_view device_name = text::trim(*advert.name);
                if (!device_name.empty() && e.name.find(device_name) == std::string::npos)
                    e.name = fmt::format("{} · {}", e.name, device_name);
            }
            events.push_back(std::move(appeared));
            Source s;
            s.link = NotifyLink{std::nullopt, advert.device_id, 0, 0, false};
            s.rates.resize(table.fields.size());
            s.table = index;
            s.last_seen = advert.t;
            s.last_values_at = advert.t;
            s.rssi = advert.rssi;
            s.stale = true;
            it = sources_.emplace(id, std::move(s)).first;
        }
        Source& source = it->second;

        if (advert.rssi) source.rssi = advert.rssi;

        if (!source.in_use && is_used(id)) {
            source.in_use = true;
            source.last_seen = advert.t;
            events.push_back(CoreEvent{CoreEvent::SourceInUse{id, true}});
        }

        if (source.link && source.in_use && !source.link->connected) {
            const auto& at = source.link->connect_requested_at;
            if (!at || text::sat_sub(advert.t, *at) >= CONNECT_RETRY_MS) {
                source.link->connect_requested_at = advert.t;
                events.push_back(CoreEvent{CoreEvent::Connect{std::move(id), source.link->device_id,
                                                              notify_subscriptions(table.notify), start_writes(table)}});
            }
        }
    }
}

}  // namespace movra::core
