// Field decoding: part placement, list fields over the repeating part, rates, rounding.

#include "core/decode.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <tuple>
#include <type_traits>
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
    // The same, the entries on the stack left as they are, for a filler that writes every one
    // before it reads any: only for plain values, which need no making or undoing.
    struct Unfilled {};
    SmallList(std::size_t n, Unfilled) : n_(n) {
        static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
        if (n > N) {
            heap_.resize(n);
            data_ = heap_.data();
        } else {
            data_ = reinterpret_cast<T*>(storage_);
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
[[gnu::always_inline]] inline void add_field_value(FieldValues::container_type& entries, const FieldKey& key,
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

// Writes entry `at` (the next after those filled) as `key` = field_json_value(x, type,
// decimals): over the entry that stands there (one of the first `standing`), else as a new one.
// The count is the caller's: the list's own size is a division by the entry's size.
[[gnu::always_inline]] inline void put_field_value(FieldValues::container_type& entries, std::size_t at,
                                                   std::size_t standing, const FieldKey& key, double x,
                                                   FieldType type, std::uint8_t decimals) {
    if (at >= standing) {
        add_field_value(entries, key, x, type, decimals);
        return;
    }
    auto& [entry_key, entry_value] = entries[at];
    if (!entry_key.same(key)) entry_key = key;
    set_field_value(entry_value, x, type, decimals);
}

// Writes entry `at` (the next after those filled) as `key` = the integer n: over the entry that
// stands there, else as a new one. As json::Value(long long) holds it: a negative number signed,
// any other unsigned.
[[gnu::always_inline]] inline void put_integer(FieldValues::container_type& entries, std::size_t at,
                                               std::size_t standing, const FieldKey& key, std::int64_t n) {
    if (at >= standing) {
        if (n < 0)
            entries.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                                 std::forward_as_tuple(static_cast<long long>(n)));
        else
            entries.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                                 std::forward_as_tuple(static_cast<unsigned long long>(n)));
        return;
    }
    auto& [entry_key, entry_value] = entries[at];
    if (!entry_key.same(key)) entry_key = key;
    auto* i = n < 0 ? std::get_if<std::int64_t>(&entry_value.v) : nullptr;
    auto* u = n < 0 ? nullptr : std::get_if<std::uint64_t>(&entry_value.v);
    if (i) *i = n;
    else if (u) *u = static_cast<std::uint64_t>(n);
    else if (n < 0) entry_value = json::Value(static_cast<long long>(n));
    else entry_value = json::Value(static_cast<unsigned long long>(n));
    entry_value.span = {};
}

// The same for a float number.
[[gnu::always_inline]] inline void put_float(FieldValues::container_type& entries, std::size_t at,
                                             std::size_t standing, const FieldKey& key, double x) {
    if (at >= standing) {
        entries.emplace_back(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple(x));
        return;
    }
    auto& [entry_key, entry_value] = entries[at];
    if (!entry_key.same(key)) entry_key = key;
    if (auto* d = std::get_if<double>(&entry_value.v)) *d = x;
    else entry_value = json::Value(x);
    entry_value.span = {};
}

// The value a flag test reads, kept for the next test that reads the same: whether the payload
// holds it, and the integer.
struct FlagRead {
    bool holds = false;
    std::int64_t x = 0;
};

// Whether a layout part of a one-pass table is present in this payload.
[[gnu::always_inline]] inline bool part_present(const DirectPart& part, const std::optional<Program>& when,
                                                std::span<const std::uint8_t> payload, FlagRead& read) {
    switch (part.when) {
        case DirectPart::When::Always: return true;
        case DirectPart::When::Flag: {
            // As Program::holds works a flag test out.
            if (!part.same_read) {
                read.holds = payload.size() >= part.end;
                if (read.holds) read.x = ops::read_known(part.reader, payload.data() + part.at);
            }
            if (!read.holds) return false;
            const std::int64_t bits = read.x & part.mask;
            // An integer is 0 exactly where it is 0.0 as a double.
            if (part.compare == Program::FlagCompare::NonZero) return bits != 0;
            return (part.compare == Program::FlagCompare::Equal) == (static_cast<double>(bits) == part.constant);
        }
        case DirectPart::When::Program: return when->holds(payload);
    }
    return false;
}

}  // namespace

namespace detail {

// Decoding by a direct plan: the parts placed, then each mapping of a defined field in key order,
// its value written as soon as it is known. The same values and out-of-range keys (in mapping
// order) as the general way below, which such a table would take to the same end.
// Not inlined into its callers: there it runs slower, with the general way's room around it.
[[gnu::noinline]] void decode_direct(const DecodePlan& plan, const Table& table, std::span<const std::uint8_t> payload,
                                     std::uint32_t wheel_mm, FieldValues& values,
                                     std::vector<std::string>& out_of_range) {
    const std::size_t nparts = plan.direct_parts.size();
    using Slots = SmallList<PartSlot, 32>;
    Slots slots(nparts, Slots::Unfilled{});  // each written below before any is read
    std::uint64_t offset = table.layout ? table.layout->start : 0;
    FlagRead read;
    for (std::size_t i = 0; i < nparts; ++i) {
        const DirectPart& part = plan.direct_parts[i];
        const bool present = part_present(part, plan.part_when[i], payload, read);
        slots[i] = PartSlot{part.type, present, present ? offset : 0};
        if (present) offset = text::sat_add(offset, part.size);
    }

    auto& entries = values.entries();
    const std::size_t nmaps = plan.direct.size();
    if (entries.capacity() < nmaps) entries.reserve(nmaps);
    const std::size_t standing = entries.size();
    std::size_t filled = 0;
    out_of_range.clear();
    // The mappings whose value came out of range, listed in mapping order at the end (rare).
    std::vector<std::uint32_t> out_maps;
    for (const DirectMap& m : plan.direct) {
        double v = 0;
        std::int64_t n = 0;  // the rounded number times places
        if (m.from != DirectMap::From::Program) {
            std::int64_t x = 0;
            if (m.from == DirectMap::From::Part) {
                // As the program reads it: no part repeats here, so the slot's position is the part's.
                const PartSlot& slot = slots[m.part];
                if (!slot.present || !ops::read_int(m.reader, payload, slot.position, x)) continue;
            } else {
                if (payload.size() < m.end) continue;
                x = ops::read_known(m.reader, payload.data() + m.at);
            }
            if (m.whole)
                n = x;
            else
                v = static_cast<double>(x) * m.scale;
        } else {
            // Made here, where it is needed: most tables read their values straight.
            const EvalContext context{std::nullopt, static_cast<double>(wheel_mm) / 1000.0, std::nullopt,
                                      slots.view()};
            // Its own number, so that v is never written through a pointer and stays in a register.
            double w = 0;
            if (!m.value.run(payload, context, w)) continue;
            v = w;
        }
        if (!m.whole) {
            // Rounded as round_decimals_to does it, with its scale worked out beforehand.
            double y = v * m.places;
            if (!(std::fabs(y) < 9e15)) {
                out_maps.push_back(m.mapping);
                continue;
            }
            y = y >= 0 ? y + 0.5 : y - 0.5;
            // |y| < 9e15 + 1: truncating it cannot overflow, and the integer is exact as a double.
            n = static_cast<std::int64_t>(y);
        }
        // Bounded on n, as the rounded number n / places is: the division is only written.
        if (n < m.low || n > m.high) {
            out_maps.push_back(m.mapping);
            continue;
        }
        // As field_json_value writes the rounded number: finite and well inside the integers here.
        // One place that writes each kind, so that each is made inline.
        if (m.write == DirectMap::Write::Float)
            put_float(entries, filled, standing, m.key, static_cast<double>(n) / m.places);
        else
            put_integer(entries, filled, standing, m.key,
                        m.write == DirectMap::Write::Integer ? n
                                                             : static_cast<std::int64_t>(static_cast<double>(n) / m.places));
        ++filled;
    }
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(filled), entries.end());
    if (!out_maps.empty()) {
        std::sort(out_maps.begin(), out_maps.end());
        for (const std::uint32_t e : out_maps) out_of_range.push_back(table.fields[e].key);
    }
}

}  // namespace detail

namespace {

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

namespace {

// A value's bound as one on the rounded integer n that it is written from (n / places, or n
// itself for places 1): n / places is below `bound` exactly where n < the low one, above it where
// n > the high one, for every n a value is rounded to (|n| < 9e15 + 1). A division is correctly
// rounded, so n / places never falls as n grows: the integers below a bound are all those below
// one integer, found from the bound times places and then stepped to exactly. A NaN bound never
// puts a value out of range.
std::int64_t integer_bound(double bound, double places, bool low) {
    constexpr std::int64_t far = 10'000'000'000'000'000;  // past every n
    const auto below = [&](std::int64_t n) { return static_cast<double>(n) / places < bound; };
    const auto above = [&](std::int64_t n) { return static_cast<double>(n) / places > bound; };
    if (std::isnan(bound)) return low ? -far : far;
    const double c = bound * places;
    // A bound past every n: none is below (every one above) a low one, every one below a high one.
    if (!(c > -1e16)) return -far;
    if (!(c < 1e16)) return far;
    if (low) {
        // The least n that is not below.
        auto n = static_cast<std::int64_t>(std::ceil(c));
        while (below(n)) ++n;
        while (!below(n - 1)) --n;
        return n;
    }
    // The greatest n that is not above.
    auto n = static_cast<std::int64_t>(std::floor(c));
    while (above(n)) --n;
    while (!above(n + 1)) ++n;
    return n;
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
    plan.keys.reserve(table.fields.size());
    for (const auto& m : table.fields) plan.keys.push_back(FieldKey::kept(m.key));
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
    plan.is_direct = !(table.layout && !table.layout->parts.empty() && table.layout->parts.back().repeat) &&
                     std::find(plan.key_repeats.begin(), plan.key_repeats.end(), 1) == plan.key_repeats.end() &&
                     std::none_of(table.fields.begin(), table.fields.end(),
                                  [](const FieldMap& m) { return m.rate || m.only_when; });
    if (plan.is_direct) {
        static constexpr double places[] = {1, 10, 100, 1000, 10000};
        const std::size_t nparts = table.layout ? table.layout->parts.size() : 0;
        for (const std::size_t e : plan.key_order) {
            const MapShape& shape = plan.shapes[e];
            if (!shape.defined) continue;
            DirectMap m{plan.maps[e].value, shape.min, shape.max};
            std::uint64_t part = 0;
            // A part of a type that is read as bytes are (all but the signed 24-bit and the skips).
            const auto part_reader = [&](PartType type, ByteReader& reader) {
                switch (type) {
                    case PartType::U8: reader = ByteReader::U8; return true;
                    case PartType::I8: reader = ByteReader::I8; return true;
                    case PartType::U16le: reader = ByteReader::U16le; return true;
                    case PartType::I16le: reader = ByteReader::I16le; return true;
                    case PartType::U24le: reader = ByteReader::U24le; return true;
                    case PartType::U32le: reader = ByteReader::U32le; return true;
                    default: return false;
                }
            };
            if (m.value.scaled_part(part, m.scale) && part < nparts &&
                part_reader(table.layout->parts[part].type, m.reader)) {
                m.from = DirectMap::From::Part;
                m.part = static_cast<std::uint32_t>(part);
            } else if (m.value.scaled_read(m.reader, m.at, m.scale)) {
                m.from = DirectMap::From::Bytes;
                m.end = text::sat_add(m.at, width(m.reader));
            } else {
                m.from = DirectMap::From::Program;
                m.scale = 1;
            }
            m.places = places[shape.decimals < 4 ? shape.decimals : 4];
            m.write = shape.decimals == 0            ? DirectMap::Write::Integer
                      : shape.type == FieldType::Int ? DirectMap::Write::Truncated
                                                     : DirectMap::Write::Float;
            m.whole = m.from != DirectMap::From::Program && m.scale == 1 && shape.decimals == 0;
            m.low = integer_bound(m.min, m.places, true);
            m.high = integer_bound(m.max, m.places, false);
            m.mapping = static_cast<std::uint32_t>(e);
            m.key = plan.keys[e];
            plan.direct.push_back(std::move(m));
        }
        std::optional<DirectPart> last_flag;  // the last part with a flag test
        for (std::size_t i = 0; i < nparts; ++i) {
            DirectPart part;
            part.type = table.layout->parts[i].type;
            part.size = static_cast<std::uint8_t>(size(part.type));
            if (const auto& when = plan.part_when[i])
                part.when = when->flag_test(part.reader, part.at, part.mask, part.compare, part.constant)
                                ? DirectPart::When::Flag
                                : DirectPart::When::Program;
            part.end = text::sat_add(part.at, width(part.reader));
            if (part.when == DirectPart::When::Flag) {
                part.same_read = last_flag && last_flag->reader == part.reader && last_flag->at == part.at;
                last_flag = part;
            }
            plan.direct_parts.push_back(part);
        }
    }
    return plan;
}

Decoded decode_fields(std::span<const FieldDef> fields, const Table& table, std::span<const std::uint8_t> payload,
                      std::span<RateState> rates, std::uint64_t t, std::uint32_t wheel_mm) {
    return decode_fields(fields, plan_decoding(fields, table), table, payload, rates, t, wheel_mm);
}

namespace detail {

// Decoding by any plan that fits the table: what decode_fields does past its checks. Apart from
// them, so that the one-pass way pays nothing for this one's room on the stack.
[[gnu::noinline]] void decode_general(const DecodePlan& plan, const Table& table,
                                      std::span<const std::uint8_t> payload, std::span<RateState> rates,
                                      std::uint64_t t, std::uint32_t wheel_mm, FieldValues& values,
                                      std::vector<std::string>& out_of_range) {
    const std::size_t nmaps = table.fields.size();
    const std::size_t nparts = table.layout ? table.layout->parts.size() : 0;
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
            const bool present = !when || when->holds(payload);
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
        }
    }

    const double wheel = static_cast<double>(wheel_mm) / 1000.0;
    const EvalContext plain{std::nullopt, wheel, std::nullopt, slots.view()};

    SmallList<Outcome, 32> outcomes(nmaps);
    // A single value is kept as its rounded number until it goes into the list of values; list
    // values are made only for a table with a repeating part.
    SmallList<double, 32> numbers(nmaps);
    std::vector<json::Value> lists;
    if (repeats) lists.resize(nmaps);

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
                double r = 0;
                if (!round_decimals_to(v, shape.decimals, r) || r < shape.min || r > shape.max) continue;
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
        double r = 0;
        // A NaN bound never puts a value out of range: both comparisons are false then.
        if (!round_decimals_to(v, shape.decimals, r) || r < shape.min || r > shape.max) {
            outcomes[e] = Outcome::OutOfRange;
            continue;
        }
        outcomes[e] = Outcome::Value;
        numbers[e] = r;
    }

    // The results, by key: where mappings share a key, the last one that yielded anything decides.
    // They are written over the entries of the spare list, in key order: the same fields decoded
    // again find their keys already in place and only take the new numbers.
    auto& entries = values.entries();
    out_of_range.clear();
    // Room for every mapping at once: a fresh list is not grown step by step.
    if (entries.capacity() < nmaps) entries.reserve(nmaps);
    const std::size_t standing = entries.size();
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
        const FieldKey& key = plan.keys[e];
        if (outcomes[e] == Outcome::List) {
            if (filled >= standing) {
                entries.emplace_back(key, std::move(lists[e]));
            } else {
                auto& [entry_key, entry_value] = entries[filled];
                if (!entry_key.same(key)) entry_key = key;
                entry_value = std::move(lists[e]);
            }
            ++filled;
            continue;
        }
        const MapShape& shape = plan.shapes[e];
        put_field_value(entries, filled++, standing, key, numbers[e], shape.type, shape.decimals);
    }
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(filled), entries.end());
    if (any_out_of_range)
        for (std::size_t e = 0; e < nmaps; ++e)
            if (outcomes[e] == Outcome::OutOfRange) out_of_range.push_back(table.fields[e].key);
}

}  // namespace detail

Decoded decode_fields(std::span<const FieldDef> fields, const DecodePlan& plan, const Table& table,
                      std::span<const std::uint8_t> payload, std::span<RateState> rates, std::uint64_t t,
                      std::uint32_t wheel_mm, FieldValues* spare) {
    Decoded out;
    if (spare) out.values.swap(*spare);
    const std::size_t nmaps = table.fields.size();
    // A plan made for another table would index past this one's mappings. A one-pass plan reads
    // only its own lists, the parts' conditions and the keys of the table's mappings (by their
    // places, each less than the count of its key order): those are checked first and alone.
    const std::size_t nparts = table.layout ? table.layout->parts.size() : 0;
    if (plan.is_direct && plan.direct_parts.size() == nparts && plan.part_when.size() == nparts &&
        plan.key_order.size() == nmaps)
        detail::decode_direct(plan, table, payload, wheel_mm, out.values, out.out_of_range);
    else if (plan.def_index.size() == nmaps && plan.shapes.size() == nmaps &&
             plan.key_order.size() == nmaps && plan.key_repeats.size() == nmaps && plan.maps.size() == nmaps &&
             plan.keys.size() == nmaps && plan.part_when.size() == nparts)
        detail::decode_general(plan, table, payload, rates, t, wheel_mm, out.values, out.out_of_range);
    else
        decode_planned(plan_decoding(fields, table), table, payload, rates, t, wheel_mm, out.values,
                       out.out_of_range);
    return out;
}

}  // namespace movra::core
