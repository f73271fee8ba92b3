// The rules every table of a bundle must meet before a core takes it over, checked in a fixed
// order so that the first rule broken is always the same one message; and what the core works out
// once from a bundle that passed.

#include "core/checked_bundle.hpp"

#include <fmt/format.h>

#include "core/limits.hpp"
#include "core/uuid.hpp"

namespace movra::core {

namespace {

bool within_limits(const Expr& e) {
    const ExprSize s = e.size();
    return s.depth <= MAX_EXPR_DEPTH && s.nodes <= MAX_EXPR_NODES;
}

bool fixed_only(const Expr& e) {
    const ExprReads r = e.reads();
    return !r.max_part && !r.rate;
}

// Names only parts below `nparts`, and `rate` only when allowed.
bool names_what_it_may(const Expr& e, std::size_t nparts, bool rate_allowed) {
    const ExprReads r = e.reads();
    if (r.max_part && *r.max_part >= nparts) return false;
    return rate_allowed || !r.rate;
}

std::optional<std::string> check_write(const Table& t, const Write& w, WriteGroup group) {
    if (t.reader != Reader::Notify) return fmt::format("table {}: {} goes with reader: notify", t.id, word(group));
    const std::string ch = normalize_uuid(w.characteristic);
    for (auto cp : CONTROL_POINTS)
        if (normalize_uuid(cp) == ch)
            return fmt::format("table {}: {} writes to a control point ({}): that is control, which MOVRA does not do",
                               t.id, word(group), ch);
    bool frames_ok = !w.frames.empty() && w.frames.size() <= MAX_FRAMES;
    for (const auto& f : w.frames) frames_ok = frames_ok && !f.empty() && f.size() <= MAX_FRAME_BYTES;
    if (!frames_ok)
        return fmt::format("table {}: {}: 1 to {} frames of 1 to {} bytes", t.id, word(group), MAX_FRAMES, MAX_FRAME_BYTES);
    if (group == WriteGroup::Poll && w.every_ms < MIN_POLL_MS)
        return fmt::format("table {}: poll every_ms must be at least {}", t.id, MIN_POLL_MS);
    return std::nullopt;
}

std::optional<std::string> check_table(const Table& t, std::span<const FieldDef> fields) {
    const bool notify = t.reader == Reader::Notify;
    // The reader is an enumeration, so it is always one this core reads; a notify table must
    // still say which characteristic it reads.
    if (notify && !t.notify) return fmt::format("table {}: a notify table says which characteristic it reads", t.id);

    // Every source is made by a match rule, so a table needs one that can pass.
    if (t.match.empty()) return fmt::format("table {}: no match rule", t.id);
    for (const auto& rule : t.match) {
        if (!notify && !rule.manufacturer_id && !rule.name_prefix)
            return fmt::format("table {}: a match rule without a company id must name the device", t.id);
        if (notify && !rule.manufacturer_id && !rule.name_prefix && !rule.service)
            return fmt::format("table {}: a match rule needs a name, a company id or an advertised service", t.id);
    }

    // Expression size bounds each decoding; layout conditions and rates are held to it by their
    // own checks, under their own messages.
    bool sized = (!t.only_when || within_limits(*t.only_when)) && (!t.instance || within_limits(t.instance->value));
    for (const auto& rule : t.match) sized = sized && (!rule.when || within_limits(*rule.when));
    for (const auto& m : t.fields) sized = sized && within_limits(m.value) && (!m.only_when || within_limits(*m.only_when));
    if (!sized) return fmt::format("table {}: an expression is too large", t.id);

    for (const auto& m : t.fields)
        if (!find_field(fields, m.key)) return fmt::format("table {}: unknown field '{}'", t.id, m.key);

    const std::size_t nparts = t.layout ? t.layout->parts.size() : 0;
    if (nparts > MAX_LAYOUT_PARTS) return fmt::format("table {}: a layout has at most {} parts", t.id, MAX_LAYOUT_PARTS);

    if (t.start)
        if (auto problem = check_write(t, *t.start, WriteGroup::Start)) return problem;
    if (t.poll)
        if (auto problem = check_write(t, *t.poll, WriteGroup::Poll)) return problem;

    // Decoding places the repeating part last: elements run to the end of the payload.
    std::optional<std::size_t> repeating;
    if (t.layout) {
        for (std::size_t i = 0; i < nparts; ++i)
            if (t.layout->parts[i].repeat) {
                repeating = i;
                break;
            }
        if (repeating && *repeating != nparts - 1)
            return fmt::format("table {}: only the last layout part may repeat", t.id);
    }
    const auto reads_repeating = [&](const Expr& e) { return repeating && e.reads().max_part == repeating; };

    // A rate is one number per payload; a repeating part gives many.
    if (repeating)
        for (const auto& m : t.fields)
            if (m.rate && reads_repeating(m.value))
                return fmt::format("table {}: field {}: a rate cannot read a repeating part", t.id, m.key);

    // Conditions that place parts, or decide whether a payload is read at all, are evaluated
    // before any part has a place.
    if (t.layout)
        for (const auto& part : t.layout->parts)
            if (part.when && !(within_limits(*part.when) && fixed_only(*part.when)))
                return fmt::format("table {}: layout part {}: present_when reads fixed positions only", t.id, part.name);

    bool fixed = (!t.only_when || fixed_only(*t.only_when)) && (!t.instance || fixed_only(t.instance->value));
    for (const auto& rule : t.match) fixed = fixed && (!rule.when || fixed_only(*rule.when));
    if (!fixed) return fmt::format("table {}: match rules, only_when and instance read fixed positions only", t.id);

    for (const auto& m : t.fields) {
        const bool has_rate = m.rate.has_value();
        if (!names_what_it_may(m.value, nparts, has_rate) || (m.only_when && !names_what_it_may(*m.only_when, nparts, has_rate)))
            return fmt::format("table {}: field {} reads a part that does not exist, or a rate it does not have", t.id, m.key);
        if (m.rate) {
            const Rate& r = *m.rate;
            const bool ok = within_limits(r.count) && within_limits(r.time) && names_what_it_may(r.count, nparts, false) &&
                            names_what_it_may(r.time, nparts, false) && r.count_wrap > 0 && r.time_wrap > 0 &&
                            r.time_unit > 0 && r.stop_ms <= MAX_STOP_MS;
            if (!ok)
                return fmt::format(
                    "table {}: field {}: the rate's counter, time, wraps (above 0) or stop time (at most 60 s) are not right",
                    t.id, m.key);
        }
    }

    // A list field is decoded once per element of the repeating part, so exactly the list fields
    // may read it.
    for (const auto& m : t.fields) {
        const FieldDef* def = find_field(fields, m.key);
        const bool list = def && def->type == FieldType::List;
        if (reads_repeating(m.value) != list)
            return fmt::format("table {}: field {}: a list field reads the repeating part, and only a list field does", t.id,
                               m.key);
    }
    return std::nullopt;
}

TablePlan plan_table(std::span<const FieldDef> fields, const Table& t) {
    TablePlan plan;
    plan.decode = plan_decoding(fields, t);
    if (t.notify) {
        plan.notify_service = normalize_uuid(t.notify->service);
        plan.notify_characteristic = normalize_uuid(t.notify->characteristic);
    }
    plan.rule_services.reserve(t.match.size());
    for (const auto& rule : t.match) plan.rule_services.push_back(rule.service ? normalize_uuid(*rule.service) : std::string());
    plan.rule_when.reserve(t.match.size());
    for (const auto& rule : t.match)
        plan.rule_when.push_back(rule.when ? std::optional<Program>(Program(*rule.when)) : std::nullopt);
    if (t.only_when) plan.only_when.emplace(*t.only_when);
    if (t.instance) plan.instance.emplace(t.instance->value);
    return plan;
}

}  // namespace

std::expected<void, std::string> check_bundle(const Bundle& bundle) {
    if (bundle.version != CORE_BUNDLE_VERSION)
        return std::unexpected(fmt::format("bundle version {} is not supported (this core reads {})", bundle.version,
                                           CORE_BUNDLE_VERSION));
    for (const auto& table : bundle.tables)
        if (auto problem = check_table(table, bundle.fields)) return std::unexpected(std::move(*problem));
    return {};
}

std::expected<std::shared_ptr<const CheckedBundle>, std::string> CheckedBundle::create(Bundle bundle) {
    if (auto checked = check_bundle(bundle); !checked) return std::unexpected(std::move(checked.error()));
    return std::shared_ptr<const CheckedBundle>(new CheckedBundle(std::move(bundle)));
}

CheckedBundle::CheckedBundle(Bundle bundle)
    : bundle_(std::move(bundle)),
      broadcast_index_(bundle_.tables, Reader::Broadcast),
      notify_index_(bundle_.tables, Reader::Notify) {
    plans_.reserve(bundle_.tables.size());
    for (const auto& t : bundle_.tables) plans_.push_back(plan_table(bundle_.fields, t));
}

}  // namespace movra::core
