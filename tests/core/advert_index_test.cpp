// Advertisements through the indexed core against a walk over every table and rule in bundle
// order, kept here as the reference: over a bundle of varied match rules and random
// advertisements, both must give the same events, call by call.

#include <algorithm>
#include <map>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/core_builders.hpp"
#include "text/number.hpp"
#include "text/unicode.hpp"

namespace movra::core {
namespace {

using namespace movra::test;

// What the reference keeps of a source: enough for the events of advertisements alone.
struct RefSource {
    // One rate state per table field, sized when the source is made and handed to decode_fields on
    // every later advertisement of the same source, so per-field state carries over between calls.
    std::vector<RateState> rates;
    // True for sources made by the notify step, false for those made by broadcast decoding.
    bool notify = false;
};

// The walk: every broadcast table and its rules in order until one passes, then every notify
// table in order. Names are trimmed and UUIDs normalized afresh for every rule.
class WalkingCore {
public:
    // Holds references only, so the bundle and the core must outlive the walk; the core is used
    // only to build appearance events, so their texts match the indexed core's exactly.
    WalkingCore(const Bundle& bundle, const Core& appearances) : bundle_(bundle), appearances_(appearances) {}

    // Broadcast runs before notify and both append to one list, so a broadcast appearance and
    // values always come before any notify appearance of the same advertisement.
    Events on_advertisement(const AdvertInput& a) {
        Events events;
        broadcast(a, events);
        notify(a, events);
        return events;
    }

private:
    // No prefix passes any advertisement, while a prefix with no name fails. The name is trimmed,
    // then its first bytes are compared with only ASCII letters folded. For example, prefix "hr"
    // on "  hr-9 " trims to "hr-9" and passes; an empty prefix passes any name that is present,
    // even " ".
    static bool name_test(const MatchRule& rule, const AdvertInput& a) {
        if (!rule.name_prefix) return true;
        if (!a.name) return false;
        const std::string_view name = text::trim(*a.name);
        const std::string& prefix = *rule.name_prefix;
        if (name.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
            if (fold(name[i]) != fold(prefix[i])) return false;
        }
        return true;
    }
    // The company is the first two manufacturer bytes read little-endian: bytes 10 00 give 0x0010.
    // Fewer than two bytes fail whenever the rule names a company.
    static bool company_test(const MatchRule& rule, const AdvertInput& a) {
        return !rule.manufacturer_id || (a.mfr.size() >= 2 && (a.mfr[0] | a.mfr[1] << 8) == *rule.manufacturer_id);
    }

    // The first rule that passes in any broadcast table ends the step after decode, even if decode
    // then yields nothing (a failed only_when or an instance without a value); later broadcast
    // tables are not tried.
    void broadcast(const AdvertInput& a, Events& events) {
        for (std::size_t index = 0; index < bundle_.tables.size(); ++index) {
            const Table& table = bundle_.tables[index];
            if (table.reader != Reader::Broadcast) continue;
            for (const auto& rule : table.match) {
                if (!name_test(rule, a) || !company_test(rule, a)) continue;
                std::span<const std::uint8_t> payload = a.mfr;
                // The company bytes are dropped only when the rule names a company. Without one,
                // min_length and conditions see the whole manufacturer data, company bytes
                // included.
                if (rule.manufacturer_id) payload = payload.subspan(2);
                if (payload.size() < rule.min_length) continue;
                if (rule.when && !holds(rule.when->eval(payload, EMPTY_CONTEXT))) continue;
                decode(index, payload, a, events);
                return;
            }
        }
    }

    void decode(std::size_t index, std::span<const std::uint8_t> payload, const AdvertInput& a, Events& events) {
        const Table& table = bundle_.tables[index];
        // A failed table condition drops the advertisement: no source, no event.
        if (table.only_when && !holds(table.only_when->eval(payload, EMPTY_CONTEXT))) return;
        std::optional<std::int64_t> instance;
        std::string id;
        if (table.instance) {
            const auto v = table.instance->value.eval(payload, EMPTY_CONTEXT);
            // An instance expression that yields no value also drops the advertisement.
            if (!v) return;
            instance = instance_number(*v);
            // With an instance, the id ignores the device, so different devices sending the same
            // instance number feed one source.
            id = fmt::format("{}:{}", table.id, *instance);
        } else {
            id = fmt::format("{}:{}", table.id, a.device_id);
        }
        auto it = sources_.find(id);
        if (it == sources_.end()) {
            // At the limit a new source is refused without an event, but known sources keep
            // decoding.
            if (sources_.size() >= MAX_SOURCES) return;
            events.push_back(appearances_.source_appeared(table, id, instance));
            it = sources_.emplace(id, RefSource{std::vector<RateState>(table.fields.size()), false}).first;
        }
        Decoded d = decode_fields(bundle_.fields, table, payload, it->second.rates, a.t, 2105);
        events.push_back(CoreEvent{CoreEvent::Values{id, a.t, std::move(d.values), std::move(d.out_of_range), false, false, a.rssi}});
    }

    // Unlike broadcast, every notify table is checked, and each that reads the advertisement may
    // make its own source.
    void notify(const AdvertInput& a, Events& events) {
        for (std::size_t index = 0; index < bundle_.tables.size(); ++index) {
            const Table& table = bundle_.tables[index];
            if (table.reader != Reader::Notify) continue;
            // A table reads the advertisement if any rule passes the name and company tests and,
            // when the rule names a service, some advertised service normalizes to the same UUID
            // (for example "180D" and its long form).
            const bool reads = std::ranges::any_of(table.match, [&](const MatchRule& rule) {
                if (!name_test(rule, a) || !company_test(rule, a)) return false;
                if (!rule.service) return true;
                return std::ranges::any_of(a.services,
                                           [&](const std::string& s) { return normalize_uuid(s) == normalize_uuid(*rule.service); });
            });
            if (!reads) continue;
            const std::string id = fmt::format("{}:{}", table.id, a.device_id);
            // An already-known notify source gives no event here.
            if (sources_.contains(id)) continue;
            // Reaching the limit ends the whole notify step, not just this table.
            if (sources_.size() >= MAX_SOURCES) return;
            CoreEvent appeared = appearances_.source_appeared(table, id, std::nullopt);
            auto& e = std::get<CoreEvent::SourceAppeared>(appeared.event);
            e.connectable = true;
            if (a.name) {
                const std::string_view device_name = text::trim(*a.name);
                // The trimmed device name is appended only when it is not empty and not already
                // inside the table's name: " Trainer " trims to "Trainer", which "Acme Trainer"
                // contains, so the name stays as it is.
                if (!device_name.empty() && e.name.find(device_name) == std::string::npos)
                    e.name = fmt::format("{} · {}", e.name, device_name);
            }
            events.push_back(std::move(appeared));
            sources_.emplace(id, RefSource{std::vector<RateState>(table.fields.size()), true});
        }
    }

    const Bundle& bundle_;
    const Core& appearances_;
    std::map<std::string, RefSource> sources_;
};

MatchRule rule(std::optional<std::uint16_t> company, std::optional<std::string> name, std::optional<std::string> svc = {},
               std::uint64_t min_length = 0, std::optional<X> when = std::nullopt) {
    MatchRule r;
    r.manufacturer_id = company;
    r.name_prefix = std::move(name);
    r.service = std::move(svc);
    r.min_length = min_length;
    // Only the expression of the optional condition is stored in the rule.
    if (when) r.when = when->e;
    return r;
}

// Tables that overlap on purpose: shared companies with conditions that pick between them, case
// and white space in names, an empty prefix, several rules to a table, instances, and notify
// tables found by services written in every form.
Bundle varied() {
    // Tables are built in this order, and that order is the bundle order the walk follows.
    std::vector<Table> tables;
    // The returned pointer is used only straight away, as in ->only_when below, because the next
    // push_back may move the vector's elements.
    const auto bt = [&](std::string id, std::vector<MatchRule> rules) {
        // The table is built from the first rule, then given every rule; rules are copied in so
        // that front() stays valid during the call.
        Table t = broadcast(std::move(id), rules.front(), {map("a", u8(0)), map("b", u16le(1) * 0.5)});
        t.match = std::move(rules);
        tables.push_back(std::move(t));
        return &tables.back();
    };
    const auto nt = [&](std::string id, std::vector<MatchRule> rules, std::string svc = "180d") {
        Table t = notify(std::move(id), std::move(svc), "2a37", {map("a", u8(0))});
        t.match = std::move(rules);
        tables.push_back(std::move(t));
    };
    // b-odd and b-even share company 0x10, so an odd first payload byte goes to b-odd and an even
    // one to b-even. b-late is left to payloads too short for either.
    bt("b-odd", {rule(0x10, {}, {}, 1, u8(0) & 1)});
    bt("b-even", {rule(0x10, {}, {}, 1)});
    // Fewer than 3 payload bytes after company 0x11 fall through to b-any.
    bt("b-short", {rule(0x11, {}, {}, 3)});
    bt("b-any", {rule(0x11, {})});
    bt("b-name", {rule({}, "HR ")});
    bt("b-name-case", {rule({}, "hr")});
    // A first byte of 7 fails only_when and drops the advertisement without trying the later
    // tables.
    bt("b-empty", {rule({}, "")})->only_when = u8(0) != 7;
    bt("b-both", {rule(0x12, "Kit")});
    bt("b-rules", {rule(0x13, {}, {}, 0, u8(0) == 9), rule({}, "Pod"), rule(0x14, {})});
    bt("b-utf8", {rule({}, "\xc3\x89lan")});
    // The first payload byte is the instance, so ids here are "b-inst:<byte>" whichever device
    // sends them.
    bt("b-inst", {rule(0x15, {}, {}, 1)})->instance = Instance{"unit", X(u8(0)).e};
    bt("b-late", {rule(0x10, {})});
    // The same services written in long, short, upper and lower case, to exercise UUID
    // normalizing.
    nt("n-hr", {rule({}, {}, "0000180D-0000-1000-8000-00805F9B34FB")});
    nt("n-hr-name", {rule({}, "HR", "180d")});
    nt("n-company", {rule(0x12, {})});
    nt("n-name", {rule({}, "pod")}, "1826");
    nt("n-long", {rule({}, {}, "6e400001-b5a3-f393-e0a9-e50e24dcca9e"), rule({}, "Kit")});
    nt("n-empty", {rule({}, "", "1816")});
    return bundle({field("a"), field("b", FieldType::Decimal, 1, 0, 100)}, std::move(tables));
}

TEST(AdvertIndex, GivesTheEventsOfAWalkOverEveryTable) {
    const Bundle b = varied();
    Core indexed = make_core(b);
    // A second core fed through the overload that fills a list the caller keeps, checked against
    // the same walk.
    Core kept_list = make_core(b);
    WalkingCore walk(b, indexed);

    const std::vector<std::optional<std::string>> names = {
        std::nullopt, "", " ", "HR 1", "  hr-9 ", "hR", "Hr", "Kit 2", "KIT", "kitten", "Pod", " pod x", "\xc3\x89lan",
        "\xc3\xa9lan", "\xe2\x80\x83HR\xe2\x80\x83", "Phone", "p"};
    const std::vector<std::string> services = {"180d", "180D", "0000180d-0000-1000-8000-00805f9b34fb", "1826", "1816",
                                               "6E400001B5A3F393E0A9E50E24DCCA9E", "fe95"};
    const std::vector<std::uint16_t> companies = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x4c, 0x1000};

    // A fixed seed keeps every run on the same advertisements.
    std::mt19937 random(20261212);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    Events events;
    for (std::uint64_t t = 0; t < 20000; ++t) {
        AdvertInput a;
        a.device_id = fmt::format("dev-{}", pick(90));  // more devices than a core keeps sources
        // About four in five advertisements get a company and up to four bytes; of the rest, about
        // half get a single byte and half nothing.
        if (pick(5) != 0) {
            const std::uint16_t c = companies[pick(companies.size())];
            a.mfr = {static_cast<std::uint8_t>(c & 0xff), static_cast<std::uint8_t>(c >> 8)};
            // Bytes below 12 make conditions such as == 9, != 7 and odd or even come up often.
            for (std::size_t n = pick(5); n > 0; --n) a.mfr.push_back(static_cast<std::uint8_t>(pick(12)));
        } else if (pick(2) == 0) {
            a.mfr = {static_cast<std::uint8_t>(pick(256))};
        }
        a.name = names[pick(names.size())];
        for (std::size_t n = pick(3); n > 0; --n) a.services.push_back(services[pick(services.size())]);
        a.t = t;
        // About half carry a signal strength from -40 to -89.
        if (pick(2) == 0) a.rssi = static_cast<std::int16_t>(-40 - static_cast<int>(pick(50)));

        const auto expected = texts(walk.on_advertisement(a));
        ASSERT_EQ(texts(indexed.on_advertisement(a)), expected) << "advertisement " << t;
        // The same list is reused on every call and must come out holding only this call's events.
        kept_list.on_advertisement(a, events);
        ASSERT_EQ(texts(events), expected) << "advertisement " << t << " into a kept list";
    }
    EXPECT_EQ(indexed.sources().size(), MAX_SOURCES) << "the source limit was reached on the way";
}

}  // namespace
}  // namespace movra::core
