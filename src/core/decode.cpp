// Field decoding: part placement, list fields over the repeating part, rates, rounding.

#include "core/decode.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "text/number.hpp"

namespace movra::core {

namespace {

// A list of n default-made entries, on the stack up to N (every layout and most tables a core
// admits), on the heap beyond; only the n entries are made.
template <typename T, std::size_t N>
class SmallList {
public:
    explicit SmallList(std::size_t n) : n_(n) {
        if (n > N) {
            heap_.resize(n);
            data_ = heap_.data();
        } else {
            data_ = reinterpret_cast<T*>(storage_);
            std::uninitialized_value_construct_n(data_, n);
        }
    }
    SmallList(const SmallList&) = delete;
    SmallList& operator=(const SmallList&) = delete;
    ~SmallList() {
        if (n_ <= N) std::destroy_n(data_, n_);
    }
    T& operator[](std::size_t i) { return data_[i]; }
    std::span<const T> view() const { return {data_, n_}; }

private:
    std::size_t n_;
    T* data_;
    alignas(T) unsigned char storage_[N * sizeof(T)];
    std::vector<T> heap_;
};

// What one mapping yielded.
enum class Outcome : std::uint8_t { Nothing, Value, List, OutOfRange };

bool in_range(double r, const FieldDef& def) {
    // A NaN bound never puts a value out of range: both comparisons are false then.
    return !std::isnan(r) && !(r < def.min) && !(r > def.max);
}

// The rate step of one mapping. Returns false when the mapping yields nothing for this payload;
// otherwise `rate` is the rate its value sees.
bool rate_step(const Rate& rate, const MapPrograms& programs, RateState& state, std::span<const std::uint8_t> payload,
               const EvalContext& ctx, std::uint64_t t, std::optional<double>& out) {
    double count = 0;
    if (!programs.rate_count->run(payload, ctx, count)) return false;
    double time = 0;
    if (!programs.rate_time->run(payload, ctx, time)) return false;
    if (!state.prev) {
        state.prev = RateState::Sample{count, time, t};
        state.last_rate.reset();
        return false;
    }
    double dt = std::fmod(time - state.prev->time, rate.time_wrap);
    if (dt < 0) dt += rate.time_wrap;
    dt *= rate.time_unit;
    if (dt > 0) {
        double dc = std::fmod(count - state.prev->count, rate.count_wrap);
        if (dc < 0) dc += rate.count_wrap;
        const double r = dc / dt;
        state.last_rate = r;
        state.prev = RateState::Sample{count, time, t};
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
    const auto n = static_cast<double>(text::saturate<std::int64_t>(y));
    return decimals == 0 ? n : n / scale;  // n / 1 is n: spare the division
}

json::Value field_json_value(double x, FieldType type, std::uint8_t decimals) {
    if (type != FieldType::Int && decimals > 0) {
        if (!std::isfinite(x)) return json::Value(nullptr);
        return json::Value(x);
    }
    return json::Value(static_cast<long long>(text::saturate<std::int64_t>(x)));
}

void set_field_value(json::Value& to, double x, FieldType type, std::uint8_t decimals) {
    if (type != FieldType::Int && decimals > 0 && std::isfinite(x)) {
        if (auto* d = std::get_if<double>(&to.v)) {
            *d = x;
            to.span = {};
            return;
        }
    } else if (type == FieldType::Int || decimals == 0) {
        const auto n = text::saturate<std::int64_t>(x);
        // As json::Value(long long) holds it: a negative number signed, any other unsigned.
        auto* i = n < 0 ? std::get_if<std::int64_t>(&to.v) : nullptr;
        auto* u = n < 0 ? nullptr : std::get_if<std::uint64_t>(&to.v);
        if (i || u) {
            if (i) *i = n;
            else *u = static_cast<std::uint64_t>(n);
            to.span = {};
            return;
        }
    }
    to = field_json_value(x, type, decimals);
}

DecodePlan plan_decoding(std::span<const FieldDef> fields, const Table& table) {
    DecodePlan plan;
    plan.def_index.reserve(table.fields.size());
    for (const auto& m : table.fields) {
        const FieldDef* def = find_field(fields, m.key);
        plan.def_index.push_back(def ? static_cast<std::size_t>(def - fields.data()) : NO_FIELD);
    }
    plan.key_order.resize(table.fields.size());
    for (std::size_t e = 0; e < plan.key_order.size(); ++e) plan.key_order[e] = e;
    std::stable_sort(plan.key_order.begin(), plan.key_order.end(),
                     [&](std::size_t a, std::size_t b) { return table.fields[a].key < table.fields[b].key; });
    plan.key_repeats.resize(plan.key_order.size());
    for (std::size_t i = 0; i + 1 < plan.key_order.size(); ++i)
        plan.key_repeats[i] = table.fields[plan.key_order[i]].key == table.fields[plan.key_order[i + 1]].key;
    if (table.layout) {
        plan.part_when.reserve(table.layout->parts.size());
        for (const auto& part : table.layout->parts)
            plan.part_when.push_back(part.when ? std::optional<Program>(Program(*part.when)) : std::nullopt);
    }
    plan.maps.reserve(table.fields.size());
    for (const auto& m : table.fields) {
        MapPrograms programs{Program(m.value), std::nullopt, std::nullopt, std::nullopt};
        if (m.only_when) programs.only_when.emplace(*m.only_when);
        if (m.rate) {
            programs.rate_count.emplace(m.rate->count);
            programs.rate_time.emplace(m.rate->time);
        }
        plan.maps.push_back(std::move(programs));
    }
    return plan;
}

Decoded decode_fields(std::span<const FieldDef> fields, const Table& table, std::span<const std::uint8_t> payload,
                      std::span<RateState> rates, std::uint64_t t, std::uint32_t wheel_mm) {
    return decode_fields(fields, plan_decoding(fields, table), table, payload, rates, t, wheel_mm);
}

Decoded decode_fields(std::span<const FieldDef> fields, const DecodePlan& plan, const Table& table,
                      std::span<const std::uint8_t> payload, std::span<RateState> rates, std::uint64_t t,
                      std::uint32_t wheel_mm, FieldValues* spare) {
    const std::size_t nmaps = table.fields.size();
    // A plan made for another table would index past this one's mappings.
    const std::size_t nparts = table.layout ? table.layout->parts.size() : 0;
    if (plan.def_index.size() != nmaps || plan.key_order.size() != nmaps || plan.key_repeats.size() != nmaps ||
        plan.maps.size() != nmaps || plan.part_when.size() != nparts)
        return decode_fields(fields, plan_decoding(fields, table), table, payload, rates, t, wheel_mm, spare);
    const auto& def_index = plan.def_index;
    SmallList<Outcome, 32> outcomes(nmaps);
    // A single value is kept as its rounded number until it goes into the map; list values are
    // made only for a table with a repeating part.
    SmallList<double, 32> numbers(nmaps);
    std::vector<json::Value> lists;

    // Parts are placed afresh for each payload, since conditions decide which are present. An
    // absent part takes no room; the payload's length is not looked at, so a part past the end is
    // present and simply reads nothing.
    SmallList<PartSlot, 32> slots(nparts);
    bool repeats = false;
    std::uint64_t elements = 0;
    if (table.layout) {
        std::uint64_t offset = table.layout->start;
        for (std::size_t i = 0; i < nparts; ++i) {
            const LayoutPart& part = table.layout->parts[i];
            const auto& when = plan.part_when[i];
            double v = 0;
            const bool present = !when || (when->run(payload, EMPTY_CONTEXT, v) && v != 0.0);
            slots[i] = PartSlot{part.type, present, present ? offset : 0};
            if (present) offset = text::sat_add(offset, size(part.type));
        }
        // The checks leave the last part as the only one that can repeat.
        if (nparts > 0 && table.layout->parts.back().repeat) {
            repeats = true;
            const PartSlot& last = slots.view().back();
            if (last.present) {
                const std::uint64_t room = payload.size() > last.position ? payload.size() - last.position : 0;
                elements = std::min(MAX_LIST_ELEMENTS, room / size(last.type));
            }
            lists.resize(nmaps);
        }
    }

    const double wheel = static_cast<double>(wheel_mm) / 1000.0;

    // The mappings, in order; mapping e owns rates[e].
    for (std::size_t e = 0; e < nmaps; ++e) {
        outcomes[e] = Outcome::Nothing;
        const FieldMap& m = table.fields[e];
        const MapPrograms& programs = plan.maps[e];
        const FieldDef* def = e < def_index.size() && def_index[e] < fields.size() ? &fields[def_index[e]] : nullptr;

        if (repeats && def && def->type == FieldType::List) {
            // A list field: one element per element of the repeating part. A rate is one number per
            // payload, so list fields have none.
            json::Array list;
            for (std::uint64_t j = 0; j < elements; ++j) {
                const EvalContext ctx{std::nullopt, wheel, std::pair{nparts - 1, j}, slots.view()};
                double v = 0;
                if (programs.only_when && !(programs.only_when->run(payload, ctx, v) && v != 0.0)) continue;
                if (!programs.value.run(payload, ctx, v)) continue;
                const double r = round_decimals(v, def->decimals);
                if (!in_range(r, *def)) continue;
                list.push_back(field_json_value(r, def->type, def->decimals));
            }
            if (!list.empty()) {
                outcomes[e] = Outcome::List;
                lists[e] = json::Value(std::move(list));
            }
            continue;
        }

        // A single value; its rate, if any, moves on with every payload, also one that only_when
        // then rejects.
        EvalContext ctx{std::nullopt, wheel, std::nullopt, slots.view()};
        if (m.rate && e < rates.size()) {
            if (!rate_step(*m.rate, programs, rates[e], payload, ctx, t, ctx.rate)) continue;
        }
        double v = 0;
        if (programs.only_when && !(programs.only_when->run(payload, ctx, v) && v != 0.0)) continue;
        if (!programs.value.run(payload, ctx, v) || !def) continue;
        const double r = round_decimals(v, def->decimals);
        if (!in_range(r, *def)) {
            outcomes[e] = Outcome::OutOfRange;
            continue;
        }
        outcomes[e] = Outcome::Value;
        numbers[e] = r;
    }

    // The results, by key: where mappings share a key, the last one that yielded anything decides.
    Decoded out;
    bool any_out_of_range = false;
    const auto& order = plan.key_order;
    SmallList<std::size_t, 32> chosen(nmaps);  // the mappings whose values go into the map, in key order
    std::size_t nchosen = 0;
    for (std::size_t i = 0; i < nmaps; ++i) {
        const std::size_t e = order[i];
        if (outcomes[e] != Outcome::Nothing && plan.key_repeats[i]) {
            // A later mapping of the same key that yielded something replaces this one.
            bool replaced = false;
            for (std::size_t j = i + 1; j < nmaps && plan.key_repeats[j - 1]; ++j)
                replaced = replaced || outcomes[order[j]] != Outcome::Nothing;
            if (replaced) {
                outcomes[e] = Outcome::Nothing;
                continue;
            }
        }
        if (outcomes[e] == Outcome::Value || outcomes[e] == Outcome::List) chosen[nchosen++] = e;
        any_out_of_range = any_out_of_range || outcomes[e] == Outcome::OutOfRange;
    }
    const auto value = [&](std::size_t e) {
        if (outcomes[e] == Outcome::List) return std::move(lists[e]);
        const FieldDef& def = fields[def_index[e]];
        return field_json_value(numbers[e], def.type, def.decimals);
    };
    // A spare map with exactly these keys (the same fields decoded again) only takes the new
    // values. Without lists they are written while the keys are compared: a map whose keys turn
    // out to differ is rebuilt below all the same, so what was written into it does not matter.
    bool same_keys = spare && spare->size() == nchosen;
    if (same_keys && !repeats) {
        auto it = spare->begin();
        for (std::size_t k = 0; k < nchosen; ++k, ++it) {
            const std::size_t e = chosen[k];
            if (!same_key(it->first, table.fields[e].key)) {
                same_keys = false;
                break;
            }
            const FieldDef& def = fields[def_index[e]];
            set_field_value(it->second, numbers[e], def.type, def.decimals);
        }
    } else if (same_keys) {
        auto it = spare->begin();
        for (std::size_t k = 0; same_keys && k < nchosen; ++k, ++it)
            same_keys = same_key(it->first, table.fields[chosen[k]].key);
        it = spare->begin();
        for (std::size_t k = 0; same_keys && k < nchosen; ++k, ++it) assign_field_value(it->second, value(chosen[k]));
    }
    if (same_keys) {
        out.values.swap(*spare);
    } else {
        for (std::size_t k = 0; k < nchosen; ++k) {
            const std::size_t e = chosen[k];
            const std::string& key = table.fields[e].key;
            if (spare && !spare->empty()) {
                auto entry = spare->extract(spare->begin());
                entry.key() = key;
                entry.mapped() = value(e);
                out.values.insert(out.values.end(), std::move(entry));
            } else {
                out.values.emplace_hint(out.values.end(), key, value(e));
            }
        }
    }
    if (any_out_of_range)
        for (std::size_t e = 0; e < nmaps; ++e)
            if (outcomes[e] == Outcome::OutOfRange) out.out_of_range.push_back(table.fields[e].key);
    return out;
}

}  // namespace movra::core
