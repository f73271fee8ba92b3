// Building a core: the rules every table of a bundle must meet before the core takes it over.

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "core/core.hpp"

namespace movra::core {

namespace {

// An expression passes only when both its depth and its node count are within the core's limits.
bool within_limits(const Expr& e) {
    const ExprSize s = e.size();
    return s.depth <= MAX_EXPR_DEPTH && s.nodes <= MAX_EXPR_NODES;
}

// An expression is fixed-only when it reads no layout part and no rate, so it can be evaluated
// before any part has been placed.
bool fixed_only(const Expr& e) {
    const ExprReads r = e.reads();
    return !r.max_part && !r.rate;
}

// Names only parts below `nparts`, and `rate` only when allowed.
bool names_what_it_may(const Expr& e, std::size_t nparts, bool rate_allowed) {
    // max_part is the highest part index read: with three parts, an expression that reads part 3
    // fails.
    const ExprReads r = e.reads();
    if (r.max_part && *r.max_part >= nparts) return false;
    return rate_allowed || !r.rate;
}

// The group is compared as text, so only the exact word "poll" gets the minimum interval check.
// The checks run in a fixed order: reader, control point, frames, interval.
std::optional<std::string> check_write(const Table& t, const Write& w, std::string_view group) {
    if (t.reader != "notify") return fmt::format("table {}: {} goes with reader: notify", t.id, group);
    const std::string ch = normalize_uuid(w.characteristic);
    for (auto cp : CONTROL_POINTS)
        if (normalize_uuid(cp) == ch)
            return fmt::format("table {}: {} writes to a control point ({}): that is control, which MOVRA does not do",
                               t.id, group, ch);
    // An empty frame list fails at once. One empty or oversized frame among many makes the whole
    // group fail.
    bool frames_ok = !w.frames.empty() && w.frames.size() <= MAX_FRAMES;
    for (const auto& f : w.frames) frames_ok = frames_ok && !f.empty() && f.size() <= MAX_FRAME_BYTES;
    if (!frames_ok) return fmt::format("table {}: {}: 1 to {} frames of 1 to {} bytes", t.id, group, MAX_FRAMES, MAX_FRAME_BYTES);
    if (group == "poll" && w.every_ms < MIN_POLL_MS)
        return fmt::format("table {}: poll every_ms must be at least {}", t.id, MIN_POLL_MS);
    return std::nullopt;
}

// The checks run in the numbered order below, and only the first broken rule is reported, so a
// table that breaks several rules always gets the same message.
std::optional<std::string> check_table(const Table& t, std::span<const FieldDef> fields) {
    // The reader is text here, so any word other than the two known ones is refused by the next
    // check.
    const bool notify = t.reader == "notify";
    // 1-2. The reader, and the characteristic a notify table reads.
    if (!notify && t.reader != "broadcast") return fmt::format("table {}: reader '{}' is not in this core", t.id, t.reader);
    if (notify && !t.notify) return fmt::format("table {}: a notify table says which characteristic it reads", t.id);

    // 3-4. Match rules.
    if (t.match.empty()) return fmt::format("table {}: no match rule", t.id);
    for (const auto& rule : t.match) {
        // A broadcast rule needs a company id or a name prefix; for a notify table an advertised
        // service alone is also enough.
        if (!notify && !rule.manufacturer_id && !rule.name_prefix)
            return fmt::format("table {}: a match rule without a company id must name the device", t.id);
        if (notify && !rule.manufacturer_id && !rule.name_prefix && !rule.service)
            return fmt::format("table {}: a match rule needs a name, a company id or an advertised service", t.id);
    }

    // 5. Expression size (layout conditions and rates are held to it by their own checks).
    bool sized = (!t.only_when || within_limits(*t.only_when)) && (!t.instance || within_limits(t.instance->value));
    for (const auto& rule : t.match) sized = sized && (!rule.when || within_limits(*rule.when));
    for (const auto& m : t.fields) sized = sized && within_limits(m.value) && (!m.only_when || within_limits(*m.only_when));
    if (!sized) return fmt::format("table {}: an expression is too large", t.id);

    // 6. Every mapping names a field definition.
    for (const auto& m : t.fields)
        if (!find_field(fields, m.key)) return fmt::format("table {}: unknown field '{}'", t.id, m.key);

    // 7. Layout size.
    const std::size_t nparts = t.layout ? t.layout->parts.size() : 0;
    // A table without a layout counts as having zero parts, so any expression that reads a part
    // fails check 13.
    if (nparts > MAX_LAYOUT_PARTS) return fmt::format("table {}: a layout has at most {} parts", t.id, MAX_LAYOUT_PARTS);

    // 8. Write groups.
    if (t.start)
        if (auto problem = check_write(t, *t.start, "start")) return problem;
    if (t.poll)
        if (auto problem = check_write(t, *t.poll, "poll")) return problem;

    // 9. Only the last part repeats.
    std::optional<std::size_t> repeating;
    if (t.layout) {
        // Only the first part with repeat is found. For example, in a three-part layout where part
        // 1 repeats, 1 is not 2, so the table is refused even if part 2 repeats as well.
        for (std::size_t i = 0; i < nparts; ++i)
            if (t.layout->parts[i].repeat) {
                repeating = i;
                break;
            }
        if (repeating && *repeating != nparts - 1)
            return fmt::format("table {}: only the last layout part may repeat", t.id);
    }
    // Because the repeating part is the last one, an expression reads it exactly when its highest
    // part is that index. Without a repeating part the answer is always false.
    const auto reads_repeating = [&](const Expr& e) { return repeating && e.reads().max_part == repeating; };

    // 10. A mapping with a rate does not read the repeating part through its value.
    if (repeating)
        for (const auto& m : t.fields)
            if (m.rate && reads_repeating(m.value))
                return fmt::format("table {}: field {}: a rate cannot read a repeating part", t.id, m.key);

    // 11. Layout conditions.
    if (t.layout)
        for (const auto& part : t.layout->parts)
            if (part.when && !(within_limits(*part.when) && fixed_only(*part.when)))
                return fmt::format("table {}: layout part {}: present_when reads fixed positions only", t.id, part.name);

    // 12. Conditions on the whole payload.
    bool fixed = (!t.only_when || fixed_only(*t.only_when)) && (!t.instance || fixed_only(t.instance->value));
    // Match conditions are evaluated on the payload before decoding, so they may not read placed
    // parts or rates.
    for (const auto& rule : t.match) fixed = fixed && (!rule.when || fixed_only(*rule.when));
    if (!fixed) return fmt::format("table {}: match rules, only_when and instance read fixed positions only", t.id);

    // 13. What each mapping names.
    for (const auto& m : t.fields) {
        // A mapping with a rate may read the rate in its value and in only_when. Without one,
        // reading the rate is an error.
        const bool has_rate = m.rate.has_value();
        if (!names_what_it_may(m.value, nparts, has_rate) || (m.only_when && !names_what_it_may(*m.only_when, nparts, has_rate)))
            return fmt::format("table {}: field {} reads a part that does not exist, or a rate it does not have", t.id, m.key);
        if (m.rate) {
            const Rate& r = *m.rate;
            // The counter and time expressions may not read the rate themselves. Each wrap must be
            // above zero because the rate step takes the change in counter and time modulo it.
            const bool ok = within_limits(r.count) && within_limits(r.time) && names_what_it_may(r.count, nparts, false) &&
                            names_what_it_may(r.time, nparts, false) && r.count_wrap > 0 && r.time_wrap > 0 &&
                            r.time_unit > 0 && r.stop_ms <= MAX_STOP_MS;
            if (!ok)
                return fmt::format(
                    "table {}: field {}: the rate's counter, time, wraps (above 0) or stop time (at most 60 s) are not right",
                    t.id, m.key);
        }
    }

    // 14. Exactly the list fields read the repeating part.
    for (const auto& m : t.fields) {
        // Check 6 has already made sure that each key has a definition, so def is found here.
        const FieldDef* def = find_field(fields, m.key);
        const bool list = def && def->type == FieldType::List;
        // The rule applies both ways: a list field that does not read the repeating part fails,
        // and so does a single field that does.
        if (reads_repeating(m.value) != list)
            return fmt::format("table {}: field {}: a list field reads the repeating part, and only a list field does", t.id,
                               m.key);
    }
    return std::nullopt;
}

}  // namespace

// The version is checked before any table, and the tables are checked in bundle order; the first
// problem found is the one returned.
std::expected<Core, std::string> Core::create(Bundle bundle, CoreOptions options) {
    if (bundle.version != CORE_BUNDLE_VERSION)
        return std::unexpected(fmt::format("bundle version {} is not supported (this core reads {})", bundle.version,
                                           CORE_BUNDLE_VERSION));
    for (const auto& table : bundle.tables)
        if (auto problem = check_table(table, bundle.fields)) return std::unexpected(std::move(*problem));
    return Core(std::move(bundle), std::move(options));
}

// Each table gets one entry in each list, in table order. A table without a notify target gets an
// empty characteristic, and every table gets its own decode plan.
Core::Core(Bundle bundle, CoreOptions options) : bundle_(std::move(bundle)), options_(std::move(options)) {
    notify_characteristic_.reserve(bundle_.tables.size());
    plans_.reserve(bundle_.tables.size());
    for (const auto& t : bundle_.tables) {
        notify_characteristic_.push_back(t.notify ? normalize_uuid(t.notify->characteristic) : std::string());
        plans_.push_back(plan_decoding(bundle_.fields, t));
    }
}

// This gives the same event as the checked-bundle core: never connectable, and it changes no
// state.
CoreEvent Core::source_appeared(const Table& table, std::string source_id, std::optional<std::int64_t> instance) const {
    CoreEvent::SourceAppeared e;
    e.source_id = std::move(source_id);
    e.table = table.id;
    e.table_version = table.version;
    if (table.instance) e.instance_label = table.instance->label;
    e.instance = instance;
    e.name = table.instance && instance ? fmt::format("{} · {} {}", table.name, table.instance->label, *instance) : table.name;
    for (const auto& m : table.fields)
        if (const FieldDef* def = find_field(bundle_.fields, m.key)) e.fields.push_back(*def);
    e.connectable = false;
    return CoreEvent{std::move(e)};
}

}  // namespace movra::core
