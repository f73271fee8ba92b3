// Field decoding: part placement, list fields over the repeating part, rates, rounding.

#include "core/decode.hpp"

#include <array>
#include <cmath>

#include "text/number.hpp"

namespace movra::core {

namespace {

constexpr std::size_t INLINE_PARTS = 32;

// Slots live on the stack for every layout a built core admits; a larger one (only possible
// for a table that never passed the core's checks) falls back to the heap.
class Slots {
public:
    explicit Slots(std::size_t n) : n_(n) {
        if (n > INLINE_PARTS) heap_.resize(n);
    }
    PartSlot& operator[](std::size_t i) { return data()[i]; }
    std::span<const PartSlot> view() const { return {n_ > INLINE_PARTS ? heap_.data() : inline_.data(), n_}; }

private:
    PartSlot* data() { return n_ > INLINE_PARTS ? heap_.data() : inline_.data(); }
    std::size_t n_;
    std::array<PartSlot, INLINE_PARTS> inline_{};
    std::vector<PartSlot> heap_;
};

// A value for a key: a later mapping of the same key replaces what an earlier one gave.
void put_value(Decoded& d, const std::string& key, json::Value v) {
    d.values.insert_or_assign(key, std::move(v));
    if (!d.out_of_range.empty()) std::erase(d.out_of_range, key);
}

void put_out_of_range(Decoded& d, const std::string& key) {
    if (!d.values.empty()) d.values.erase(key);
    for (const auto& k : d.out_of_range)
        if (k == key) return;
    d.out_of_range.push_back(key);
}

bool in_range(double r, const FieldDef& def) {
    // A NaN bound never puts a value out of range: both comparisons are false then.
    return !std::isnan(r) && !(r < def.min) && !(r > def.max);
}

// The rate step of one mapping. Returns false when the mapping yields nothing for this payload;
// otherwise `rate` is the rate its value sees.
bool rate_step(const Rate& rate, RateState& state, std::span<const std::uint8_t> payload, const EvalContext& ctx,
               std::uint64_t t, std::optional<double>& out) {
    const auto count = rate.count.eval(payload, ctx);
    if (!count) return false;
    const auto time = rate.time.eval(payload, ctx);
    if (!time) return false;
    if (!state.prev) {
        state.prev = RateState::Sample{*count, *time, t};
        state.last_rate.reset();
        return false;
    }
    double dt = std::fmod(*time - state.prev->time, rate.time_wrap);
    if (dt < 0) dt += rate.time_wrap;
    dt *= rate.time_unit;
    if (dt > 0) {
        double dc = std::fmod(*count - state.prev->count, rate.count_wrap);
        if (dc < 0) dc += rate.count_wrap;
        const double r = dc / dt;
        state.last_rate = r;
        state.prev = RateState::Sample{*count, *time, t};
        out = r;
        return true;
    }
    // The time did not advance: the last rate holds until the stop time, then the rate is 0.
    const std::uint64_t elapsed = text::sat_sub(t, state.prev->t);
    if (elapsed < rate.stop_ms) {
        if (!state.last_rate) return false;
        out = state.last_rate;
        return true;
    }
    state.last_rate = 0.0;
    out = 0.0;
    return true;
}

}  // namespace

double round_decimals(double x, std::uint8_t decimals) {
    constexpr double scales[] = {1, 10, 100, 1000, 10000};
    const double scale = scales[decimals < 4 ? decimals : 4];
    double y = x * scale;
    if (!(std::fabs(y) < 9e15)) return std::nan("");
    y = y >= 0 ? y + 0.5 : y - 0.5;
    return static_cast<double>(text::saturate<std::int64_t>(y)) / scale;
}

json::Value field_json_value(double x, FieldType type, std::uint8_t decimals) {
    if (type != FieldType::Int && decimals > 0) {
        if (!std::isfinite(x)) return json::Value(nullptr);
        return json::Value(x);
    }
    return json::Value(static_cast<long long>(text::saturate<std::int64_t>(x)));
}

std::vector<std::size_t> field_indexes(std::span<const FieldDef> fields, const Table& table) {
    std::vector<std::size_t> out;
    out.reserve(table.fields.size());
    for (const auto& m : table.fields) {
        const FieldDef* def = find_field(fields, m.key);
        out.push_back(def ? static_cast<std::size_t>(def - fields.data()) : NO_FIELD);
    }
    return out;
}

Decoded decode_fields(std::span<const FieldDef> fields, const Table& table, std::span<const std::uint8_t> payload,
                      std::span<RateState> rates, std::uint64_t t, std::uint32_t wheel_mm) {
    const auto defs = field_indexes(fields, table);
    return decode_fields(fields, defs, table, payload, rates, t, wheel_mm);
}

Decoded decode_fields(std::span<const FieldDef> fields, std::span<const std::size_t> def_index, const Table& table,
                      std::span<const std::uint8_t> payload, std::span<RateState> rates, std::uint64_t t,
                      std::uint32_t wheel_mm) {
    Decoded out;

    // 1. Part placement. An absent part takes no room; the payload's length is not looked at.
    const std::size_t nparts = table.layout ? table.layout->parts.size() : 0;
    Slots slots(nparts);
    bool repeats = false;
    std::uint64_t elements = 0;
    if (table.layout) {
        std::uint64_t offset = table.layout->start;
        for (std::size_t i = 0; i < nparts; ++i) {
            const LayoutPart& part = table.layout->parts[i];
            const bool present = !part.when || holds(part.when->eval(payload, EMPTY_CONTEXT));
            slots[i] = PartSlot{part.type, present, present ? offset : 0};
            if (present) offset = text::sat_add(offset, size(part.type));
        }
        // 2. Only the last part's repeat counts.
        if (nparts > 0 && table.layout->parts.back().repeat) {
            repeats = true;
            const PartSlot& last = slots.view().back();
            if (last.present) {
                const std::uint64_t room = payload.size() > last.position ? payload.size() - last.position : 0;
                elements = std::min(MAX_LIST_ELEMENTS, room / size(last.type));
            }
        }
    }

    const double wheel = static_cast<double>(wheel_mm) / 1000.0;

    // 3. The mappings, in order; mapping e owns rates[e].
    for (std::size_t e = 0; e < table.fields.size(); ++e) {
        const FieldMap& m = table.fields[e];
        const FieldDef* def = e < def_index.size() && def_index[e] < fields.size() ? &fields[def_index[e]] : nullptr;

        if (repeats && def && def->type == FieldType::List) {
            // 4. A list field: one element per element of the repeating part; no rate.
            json::Array list;
            for (std::uint64_t j = 0; j < elements; ++j) {
                const EvalContext ctx{std::nullopt, wheel, std::pair{nparts - 1, j}, slots.view()};
                if (m.only_when && !holds(m.only_when->eval(payload, ctx))) continue;
                const auto v = m.value.eval(payload, ctx);
                if (!v) continue;
                const double r = round_decimals(*v, def->decimals);
                if (!in_range(r, *def)) continue;
                list.push_back(field_json_value(r, def->type, def->decimals));
            }
            if (!list.empty()) put_value(out, m.key, json::Value(std::move(list)));
            continue;
        }

        // 5. A single value.
        EvalContext ctx{std::nullopt, wheel, std::nullopt, slots.view()};
        if (m.rate && e < rates.size()) {
            if (!rate_step(*m.rate, rates[e], payload, ctx, t, ctx.rate)) continue;
        }
        if (m.only_when && !holds(m.only_when->eval(payload, ctx))) continue;
        const auto v = m.value.eval(payload, ctx);
        if (!v || !def) continue;
        const double r = round_decimals(*v, def->decimals);
        if (!in_range(r, *def)) {
            put_out_of_range(out, m.key);
            continue;
        }
        put_value(out, m.key, field_json_value(r, def->type, def->decimals));
    }
    return out;
}

}  // namespace movra::core
