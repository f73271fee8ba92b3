// Field decoding: part placement, list fields over the repeating part, rates, rounding.

#include "core/decode.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <tuple>
#include <utility>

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

// Appends the entry `key` = field_json_value(x, type, decimals), its value made in place: a
// fresh list is filled without making each value and then moving it in.
[[gnu::always_inline]] inline void add_field_value(FieldValues::container_type& entries, const std::string& key,
                                                   double x, FieldType type, std::uint8_t decimals) {
    const auto put = [&](auto number) {
        entries.emplace_back(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple(number));
    };
    if (type != FieldType::Int && decimals > 0) {
        if (!std::isfinite(x)) put(nullptr);
        else put(x);
        return;
    }
    // As json::Value(long long) holds it: a negative number signed, any other unsigned.
    const auto n = text::saturate<std::int64_t>(x);
    if (n < 0) put(static_cast<long long>(n));
    else put(static_cast<unsigned long long>(n));
}

// What one mapping yielded.
enum class Outcome : std::uint8_t { Nothing, Value, List, OutOfRange };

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

void set_field_value_anew(json::Value& to, double x, FieldType type, std::uint8_t decimals) {
    to = field_json_value(x, type, decimals);
}

DecodePlan plan_decoding(std::span<const FieldDef> fields, const Table& table) {
    DecodePlan plan;
    plan.def_index.reserve(table.fields.size());
    plan.shapes.reserve(table.fields.size());
    for (const auto& m : table.fields) {
        const FieldDef* def = find_field(fields, m.key);
        plan.def_index.push_back(def ? static_cast<std::size_t>(def - fields.data()) : NO_FIELD);
        MapShape shape;
        if (def) shape = MapShape{def->min, def->max, def->type, def->decimals, true, false};
        shape.rate = m.rate.has_value();
        plan.shapes.push_back(shape);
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
    if (plan.def_index.size() != nmaps || plan.shapes.size() != nmaps || plan.key_order.size() != nmaps ||
        plan.key_repeats.size() != nmaps || plan.maps.size() != nmaps || plan.part_when.size() != nparts)
        return decode_fields(fields, plan_decoding(fields, table), table, payload, rates, t, wheel_mm, spare);
    SmallList<Outcome, 32> outcomes(nmaps);
    // A single value is kept as its rounded number until it goes into the list of values; list
    // values are made only for a table with a repeating part.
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
    const EvalContext plain{std::nullopt, wheel, std::nullopt, slots.view()};

    // The mappings, in order; mapping e owns rates[e].
    for (std::size_t e = 0; e < nmaps; ++e) {
        outcomes[e] = Outcome::Nothing;
        const MapShape& shape = plan.shapes[e];
        const MapPrograms& programs = plan.maps[e];

        if (repeats && shape.defined && shape.type == FieldType::List) {
            // A list field: one element per element of the repeating part. A rate is one number per
            // payload, so list fields have none.
            json::Array list;
            for (std::uint64_t j = 0; j < elements; ++j) {
                const EvalContext ctx{std::nullopt, wheel, std::pair{nparts - 1, j}, slots.view()};
                double v = 0;
                if (programs.only_when && !(programs.only_when->run(payload, ctx, v) && v != 0.0)) continue;
                if (!programs.value.run(payload, ctx, v)) continue;
                const double r = round_decimals(v, shape.decimals);
                if (std::isnan(r) || r < shape.min || r > shape.max) continue;
                list.push_back(field_json_value(r, shape.type, shape.decimals));
            }
            if (!list.empty()) {
                outcomes[e] = Outcome::List;
                lists[e] = json::Value(std::move(list));
            }
            continue;
        }

        // A single value; its rate, if any, moves on with every payload, also one that only_when
        // then rejects.
        double v = 0;
        if (shape.rate && e < rates.size()) {
            EvalContext ctx = plain;
            if (!rate_step(*table.fields[e].rate, programs, rates[e], payload, ctx, t, ctx.rate)) continue;
            if (programs.only_when && !(programs.only_when->run(payload, ctx, v) && v != 0.0)) continue;
            if (!programs.value.run(payload, ctx, v) || !shape.defined) continue;
        } else {
            if (programs.only_when && !(programs.only_when->run(payload, plain, v) && v != 0.0)) continue;
            if (!programs.value.run(payload, plain, v) || !shape.defined) continue;
        }
        const double r = round_decimals(v, shape.decimals);
        // A NaN bound never puts a value out of range: both comparisons are false then.
        if (std::isnan(r) || r < shape.min || r > shape.max) {
            outcomes[e] = Outcome::OutOfRange;
            continue;
        }
        outcomes[e] = Outcome::Value;
        numbers[e] = r;
    }

    // The results, by key: where mappings share a key, the last one that yielded anything decides.
    // They are written over the entries of the spare list, in key order: the same fields decoded
    // again find their keys already in place and only take the new numbers.
    Decoded out;
    if (spare) out.values.swap(*spare);
    auto& entries = out.values.entries();
    // Room for every mapping at once: a fresh list is not grown step by step.
    if (entries.capacity() < nmaps) entries.reserve(nmaps);
    std::size_t filled = 0;
    bool any_out_of_range = false;
    const auto& order = plan.key_order;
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
        if (outcomes[e] == Outcome::OutOfRange) any_out_of_range = true;
        if (outcomes[e] != Outcome::Value && outcomes[e] != Outcome::List) continue;
        const std::string& key = table.fields[e].key;
        if (filled == entries.size()) {
            // A new entry is made with its value.
            const MapShape& shape = plan.shapes[e];
            if (outcomes[e] == Outcome::List) entries.emplace_back(key, std::move(lists[e]));
            else add_field_value(entries, key, numbers[e], shape.type, shape.decimals);
            ++filled;
            continue;
        }
        auto& [entry_key, entry_value] = entries[filled++];
        if (!same_key(entry_key, key)) entry_key.assign(key);
        if (outcomes[e] == Outcome::List) {
            entry_value = std::move(lists[e]);
        } else {
            const MapShape& shape = plan.shapes[e];
            set_field_value(entry_value, numbers[e], shape.type, shape.decimals);
        }
    }
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(filled), entries.end());
    if (any_out_of_range)
        for (std::size_t e = 0; e < nmaps; ++e)
            if (outcomes[e] == Outcome::OutOfRange) out.out_of_range.push_back(table.fields[e].key);
    return out;
}

}  // namespace movra::core
