#include "studio/state/devices.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "text/unicode.hpp"

namespace movra::studio {
namespace {

std::string_view text_or_empty(const json::Value& entry, std::string_view key) {
    const json::Value* member = entry.as_object().find(key);
    if (member == nullptr) return {};
    if (const auto* s = std::get_if<std::string>(&member->v)) return *s;
    return {};
}

bool is_null(const json::Value& entry, std::string_view key) {
    const json::Value* member = entry.as_object().find(key);
    return member == nullptr || std::holds_alternative<std::nullptr_t>(member->v);
}

// The rate of `n` adverts heard from `first` to `last`: they span n - 1 intervals (n over the time
// since the first makes a device look faster than it is, and the count of whole seconds slower,
// by where in its second it is asked), so a device heard once a second reads 60 from its second
// advert on, its next one a little early or late. A silence longer than two intervals (one advert
// missed is no news) is counted from there on. Nothing when the adverts span less than half a
// second: they are too close to time.
std::optional<double> timed_rate(std::uint64_t n, Instant first, Instant last, Instant now) {
    using seconds = std::chrono::duration<double>;
    const double span_s = last > first ? seconds(last - first).count() : 0.0;
    if (n < 2 || span_s < 0.5) return std::nullopt;
    const double age_s = now > first ? seconds(now - first).count() : 0.0;
    const double intervals = static_cast<double>(n - 1);
    return round_half_away(intervals * 60.0 / std::max(span_s, age_s - 2.0 * span_s / intervals));
}

// The rate of the last minute, once the device has been heard for one: its adverts timed, else
// counted. Before that, the rate of what was heard so far, timed, else its count over the age
// raised to a second.
double adverts_per_minute(const DeviceSeen& seen, Instant now, double age_s) {
    if (age_s >= 60.0) {
        const std::uint64_t count = seen.recent.last_minute(now);
        const std::optional<Instant> first = seen.recent.first_in_last_minute(now);
        if (!first) return 0.0;
        return timed_rate(count, *first, seen.last_seen, now).value_or(static_cast<double>(count));
    }
    return timed_rate(seen.adverts, seen.first_seen, seen.last_seen, now)
        .value_or(round_half_away(static_cast<double>(seen.adverts) * 60.0 / std::max(age_s, 1.0)));
}

}  // namespace

double round_half_away(double x) { return std::round(x); }

bool device_order(const json::Value& a, const json::Value& b) {
    const bool a_known = !is_null(a, "known");
    const bool b_known = !is_null(b, "known");
    if (a_known != b_known) return a_known;
    const bool a_named = !is_null(a, "name");
    const bool b_named = !is_null(b, "name");
    if (a_named != b_named) return a_named;
    // std::string compares as unsigned bytes, shorter first on a common prefix.
    const std::string a_name = text::to_lower(text_or_empty(a, "name"));
    const std::string b_name = text::to_lower(text_or_empty(b, "name"));
    if (a_name != b_name) return a_name < b_name;
    return text_or_empty(a, "device_id") < text_or_empty(b, "device_id");
}

json::Value devices_json(const std::map<std::string, DeviceSeen>& devices, Instant now) {
    using std::chrono::duration;
    using std::chrono::duration_cast;
    using std::chrono::seconds;
    json::Array entries;
    for (const auto& [id, seen] : devices) {
        const auto silence = seen.last_seen > now ? Instant::duration::zero() : now - seen.last_seen;
        const auto silent_s = duration_cast<seconds>(silence).count();
        if (silent_s > 59) continue;
        const double age =
            seen.first_seen > now ? 0.0 : duration<double>(now - seen.first_seen).count();
        const double per_min = adverts_per_minute(seen, now, age);
        const double gap_s = round_half_away(static_cast<double>(seen.longest_gap_ms) / 100.0) / 10.0;
        json::Object entry;
        entry.set("adverts", json::Value(seen.adverts));
        // Only a device whose adverts carry data is said to send any: a company id alone (a device
        // that waits for a connection) is no data.
        entry.set("companies", seen.has_data ? json::texts(seen.companies.items()) : json::Value(json::Array{}));
        entry.set("device_id", json::Value(id));
        entry.set("has_data", json::Value(seen.has_data));
        entry.set("known", json::text_or_null(seen.known));
        entry.set("longest_gap_s", json::Value(gap_s));
        entry.set("name", json::text_or_null(seen.name));
        entry.set("per_min", json::Value(per_min));
        entry.set("rssi", seen.rssi ? json::Value(static_cast<int>(*seen.rssi)) : json::Value(nullptr));
        entry.set("services", json::texts(seen.services.items()));
        entry.set("silent_s", json::Value(static_cast<std::uint64_t>(silent_s)));
        entries.emplace_back(std::move(entry));
    }
    std::stable_sort(entries.begin(), entries.end(), device_order);
    return entries;
}

json::Value Studio::devices_json() {
    // A table added or removed by hand is seen here, and the next advert of each device labels it
    // from the registry as it is now.
    (void)registry();
    follow_registry_changes();
    std::lock_guard lock(mutex_);
    return studio::devices_json(session_.devices, session_.now());
}

}  // namespace movra::studio
