// The reference decoding: plain and direct, one mapping after the other, with no plan made ahead.

#include "support/reference_decode.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "support/reference_eval.hpp"
#include "text/number.hpp"

namespace movra::test {

namespace {

using namespace movra::core;

bool holds_over(const Expr& condition, std::span<const std::uint8_t> payload, const EvalContext& ctx) {
    const auto v = reference_eval(condition, payload, ctx);
    return v && *v != 0.0;
}

bool in_range(double r, const FieldDef& def) { return !std::isnan(r) && !(r < def.min) && !(r > def.max); }

// The rows of a rate's memory, as the rule tabulates them: what state it is in and what came.
enum class RateRow {
    First,     // no sample yet
    Advanced,  // the time moved on: a new rate
    Held,      // the time stood still (dt 0, negative or NaN) for less than the stop time
    Stopped,   // ... for the stop time or longer
};

// Whether the mapping yields anything this payload; `out` is then the rate its value sees.
bool rate_step(const Rate& rate, RateState& state, std::span<const std::uint8_t> payload, const EvalContext& ctx,
               std::uint64_t t, std::optional<double>& out, RateRowsMet& met) {
    const auto count = reference_eval(rate.count, payload, ctx);
    const auto time = reference_eval(rate.time, payload, ctx);
    // Without both, the memory is left as it was and the field yields nothing.
    if (!count || !time) return false;

    RateRow row = RateRow::First;
    double dt = 0;
    if (state.prev) {
        dt = std::fmod(*time - state.prev->time, rate.time_wrap);  // the sign of the dividend
        if (dt < 0) dt = dt + rate.time_wrap;
        dt = dt * rate.time_unit;
        // The packet time since the stored sample, never below 0.
        const std::uint64_t elapsed = t < state.prev->t ? 0 : t - state.prev->t;
        if (dt > 0)
            row = RateRow::Advanced;
        else
            row = elapsed >= rate.stop_ms ? RateRow::Stopped : RateRow::Held;
    }

    switch (row) {
        case RateRow::First:
            ++met.first;
            state.prev = RateState::Sample{*count, *time, t};
            state.last_rate = std::nullopt;
            return false;
        case RateRow::Advanced: {
            ++met.advanced;
            double dc = std::fmod(*count - state.prev->count, rate.count_wrap);
            if (dc < 0) dc = dc + rate.count_wrap;
            state.last_rate = dc / dt;
            state.prev = RateState::Sample{*count, *time, t};
            out = state.last_rate;
            return true;
        }
        case RateRow::Held:
            ++met.held;
            // The sample stays; the last rate is seen, and nothing while there is none.
            out = state.last_rate;
            return state.last_rate.has_value();
        case RateRow::Stopped:
            ++met.stopped;
            // The sample stays; the rate is 0 from now until the time moves on.
            state.last_rate = 0.0;
            out = 0.0;
            return true;
    }
    return false;
}

enum class Outcome { Nothing, Value, OutOfRange };

}  // namespace

ReferenceDecoded reference_decode(std::span<const FieldDef> fields, const Table& table,
                                  std::span<const std::uint8_t> payload, std::span<RateState> rates, std::uint64_t t,
                                  std::uint32_t wheel_mm, RateRowsMet* met) {
    RateRowsMet ignored;
    std::vector<PartSlot> slots;
    bool repeats = false;
    std::uint64_t elements = 0;
    if (table.layout) {
        std::uint64_t offset = table.layout->start;
        for (const auto& part : table.layout->parts) {
            const bool present = !part.when || holds_over(*part.when, payload, EMPTY_CONTEXT);
            slots.push_back(PartSlot{part.type, present, present ? offset : 0});
            if (present) offset = text::sat_add(offset, size(part.type));
        }
        if (!slots.empty() && table.layout->parts.back().repeat) {
            repeats = true;
            const PartSlot& last = slots.back();
            if (last.present) {
                const std::uint64_t room = payload.size() > last.position ? payload.size() - last.position : 0;
                elements = std::min(MAX_LIST_ELEMENTS, room / size(last.type));
            }
        }
    }
    const double wheel = static_cast<double>(wheel_mm) / 1000.0;

    // Each mapping's outcome and value, in mapping order.
    std::vector<Outcome> outcomes(table.fields.size(), Outcome::Nothing);
    std::vector<json::Value> values(table.fields.size());
    for (std::size_t e = 0; e < table.fields.size(); ++e) {
        const FieldMap& m = table.fields[e];
        const FieldDef* def = find_field(fields, m.key);
        if (repeats && def && def->type == FieldType::List) {
            json::Array list;
            for (std::uint64_t j = 0; j < elements; ++j) {
                const EvalContext ctx{std::nullopt, wheel, std::pair{slots.size() - 1, j}, slots};
                if (m.only_when && !holds_over(*m.only_when, payload, ctx)) continue;
                const auto v = reference_eval(m.value, payload, ctx);
                if (!v) continue;
                const double r = round_decimals(*v, def->decimals);
                if (!in_range(r, *def)) continue;
                list.push_back(field_json_value(r, def->type, def->decimals));
            }
            if (!list.empty()) {
                outcomes[e] = Outcome::Value;
                values[e] = json::Value(std::move(list));
            }
            continue;
        }
        EvalContext ctx{std::nullopt, wheel, std::nullopt, slots};
        if (m.rate && e < rates.size() &&
            !rate_step(*m.rate, rates[e], payload, ctx, t, ctx.rate, met ? *met : ignored))
            continue;
        if (m.only_when && !holds_over(*m.only_when, payload, ctx)) continue;
        const auto v = reference_eval(m.value, payload, ctx);
        if (!v || !def) continue;
        const double r = round_decimals(*v, def->decimals);
        if (!in_range(r, *def)) {
            outcomes[e] = Outcome::OutOfRange;
            continue;
        }
        outcomes[e] = Outcome::Value;
        values[e] = field_json_value(r, def->type, def->decimals);
    }

    // Of the mappings of one key, the last that yielded anything decides.
    ReferenceDecoded out;
    for (std::size_t e = 0; e < table.fields.size(); ++e) {
        if (outcomes[e] == Outcome::Nothing) continue;
        bool later = false;
        for (std::size_t f = e + 1; f < table.fields.size(); ++f)
            later = later || (table.fields[f].key == table.fields[e].key && outcomes[f] != Outcome::Nothing);
        if (later) continue;
        if (outcomes[e] == Outcome::OutOfRange)
            out.out_of_range.push_back(table.fields[e].key);
        else
            out.values.insert_or_assign(table.fields[e].key, std::move(values[e]));
    }
    return out;
}

}  // namespace movra::test
