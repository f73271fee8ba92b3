#include "studio/workbench/kinds.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <utility>

#include <fmt/format.h>

namespace movra::studio {

namespace {

// A byte with more values than this is a measured one, not a kind's mark.
constexpr std::size_t MOST_VALUES = 64;
// The kinds other than the largest come in runs of at most this many packets on average, in at
// least this many runs: interleaved, as a schedule sends them.
constexpr double LONGEST_MEAN_RUN = 8;
constexpr std::uint64_t LEAST_RUNS = 3;
// Changes of a byte needed to split by it, and packets compared to judge a byte on.
constexpr std::uint64_t LEAST_STEPS = 4;
constexpr std::uint64_t LEAST_PAIRS = 4;
// A byte says the kinds differ when its change rate, or its mean jump (as a share of the largest,
// 128), is at least this much higher against another kind's packet than against its own kind's...
constexpr double LEAST_JUMP = 0.2;
// ...by at least this many standard errors,
constexpr double SURE = 4;
// and the stream's bytes together say so this strongly.
constexpr double LEAST_SCORE = 0.5;
// The frames the bytes are judged on: all of a short stream, else blocks spread over it.
constexpr std::size_t JUDGED_FRAMES = 4096;
constexpr std::size_t JUDGED_BLOCKS = 8;
// At a change of kind, a byte and its neighbour read as one 16-bit number that moves less than this
// are a number's high byte passing a boundary, not a kind.
constexpr int SMOOTH_STEP = 128;
// A counter steps forward by at most this much between packets.
constexpr std::uint32_t COUNTER_STEP = 16;

// The frames in the order of their times (a recording's come in order; a file's may not).
std::vector<std::span<const std::uint8_t>> in_time_order(std::span<const SolveFrame> frames) {
    std::vector<std::size_t> order(frames.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto earlier = [&](std::size_t a, std::size_t b) { return frames[a].t < frames[b].t; };
    if (!std::is_sorted(order.begin(), order.end(), earlier)) std::stable_sort(order.begin(), order.end(), earlier);
    std::vector<std::span<const std::uint8_t>> out;
    out.reserve(frames.size());
    for (const std::size_t k : order) out.push_back(frames[k].payload);
    return out;
}

// One way of telling kinds apart, and each frame's kind under it: `labels` index `values`.
struct Split {
    KindSelector selector;
    std::vector<std::uint32_t> values;  // ascending, distinct
    std::vector<std::uint8_t> labels;   // per frame in time order
    double score = 0;
};

std::uint32_t value_of(const KindSelector& s, std::span<const std::uint8_t> p) {
    switch (s.read) {
        case KindSelector::Read::U8: return p[s.at];
        case KindSelector::Read::U16le: return p[s.at] | (static_cast<std::uint32_t>(p[s.at + 1]) << 8);
        case KindSelector::Read::Length: return static_cast<std::uint32_t>(p.size());
    }
    return 0;
}

// The split by `selector` of frames that all hold what it reads; none when it takes one value or
// more than MOST_VALUES.
std::optional<Split> split_by(const KindSelector& selector, std::span<const std::span<const std::uint8_t>> frames) {
    Split split{selector, {}, {}, 0};
    std::vector<std::uint32_t> raw;
    raw.reserve(frames.size());
    for (const auto& p : frames) raw.push_back(value_of(selector, p));
    split.values = raw;
    std::ranges::sort(split.values);
    split.values.erase(std::unique(split.values.begin(), split.values.end()), split.values.end());
    if (split.values.size() < 2 || split.values.size() > MOST_VALUES) return std::nullopt;
    split.labels.reserve(raw.size());
    for (const std::uint32_t v : raw)
        split.labels.push_back(static_cast<std::uint8_t>(std::ranges::lower_bound(split.values, v) - split.values.begin()));
    return split;
}

// Whether the kinds other than the largest come in short runs between the others' packets.
bool interleaved(const Split& split) {
    std::vector<std::uint64_t> count(split.values.size(), 0);
    std::vector<std::uint64_t> runs(split.values.size(), 0);
    for (std::size_t k = 0; k < split.labels.size(); ++k) {
        ++count[split.labels[k]];
        if (k == 0 || split.labels[k] != split.labels[k - 1]) ++runs[split.labels[k]];
    }
    const auto largest = static_cast<std::size_t>(std::ranges::max_element(count) - count.begin());
    std::uint64_t minority = 0;
    std::uint64_t minority_runs = 0;
    for (std::size_t v = 0; v < count.size(); ++v) {
        if (v == largest) continue;
        minority += count[v];
        minority_runs += runs[v];
    }
    return minority_runs >= LEAST_RUNS &&
           static_cast<double>(minority) <= LONGEST_MEAN_RUN * static_cast<double>(minority_runs);
}

// Whether the selector reads a number rather than a mark: where the kind changes, it steps forward
// by a little at least nine times in ten (a counter, a clock's byte), or it is the high part of a
// number that, read with its low neighbour, moves by less than SMOOTH_STEP at least half the time
// (a value passing 256).
bool a_number(const Split& split, std::span<const std::span<const std::uint8_t>> frames, std::size_t shortest) {
    const std::uint32_t at = split.selector.at;
    const bool wide = split.selector.read == KindSelector::Read::U16le;
    const std::uint32_t high = wide ? at + 1 : at;
    const std::uint32_t modulo = wide ? 65536 : 256;
    // (a 16-bit selector is judged whole: itself the number)
    const auto read_le = [&](std::span<const std::uint8_t> p) {
        return wide ? static_cast<int>(value_of(split.selector, p)) : (p[high] << 8) | p[at - 1];
    };
    const auto read_be = [&](std::span<const std::uint8_t> p) { return (p[high] << 8) | p[high + 1]; };
    const bool le = wide || at >= 1;
    const bool be = !wide && high + 1 < shortest;
    std::uint64_t changes = 0;
    std::uint64_t forward = 0;
    std::uint64_t smooth_le = 0;
    std::uint64_t smooth_be = 0;
    for (std::size_t k = 1; k < frames.size(); ++k) {
        if (split.labels[k] == split.labels[k - 1]) continue;
        ++changes;
        const std::uint32_t step = (value_of(split.selector, frames[k]) + modulo -
                                    value_of(split.selector, frames[k - 1])) % modulo;
        if (step <= COUNTER_STEP) ++forward;
        if (le && std::abs(read_le(frames[k]) - read_le(frames[k - 1])) < SMOOTH_STEP) ++smooth_le;
        if (be && std::abs(read_be(frames[k]) - read_be(frames[k - 1])) < SMOOTH_STEP) ++smooth_be;
    }
    return 10 * forward >= 9 * changes || 2 * std::max(smooth_le, smooth_be) >= changes;
}

// How far apart two readings of a byte lie: whether they differ, and by how much as a share of the
// most they can (a low byte that wraps moves little).
struct Distance {
    double changed = 0;
    double jump = 0;
};

template <int Bits>
Distance distance(int a, int b) {
    constexpr int span = 1 << Bits;
    int d = std::abs(a - b);
    d = std::min(d, span - d);
    return {d != 0 ? 1.0 : 0.0, d / (span / 2.0)};
}

// Running sums of a paired difference: how much farther a reading of a packet lies from the packet
// before it, of another kind, than from the last packet of its own kind.
struct Pairs {
    std::uint64_t n = 0;
    double changed = 0;
    double changed_sq = 0;
    double jump = 0;
    double jump_sq = 0;

    void add(Distance other_kind, Distance own_kind) {
        const double c = other_kind.changed - own_kind.changed;
        const double m = other_kind.jump - own_kind.jump;
        ++n;
        changed += c;
        changed_sq += c * c;
        jump += m;
        jump_sq += m * m;
    }
};

// The mean of a paired difference when it is surely large; 0 otherwise.
double surely_large(double sum, double sum_sq, std::uint64_t n) {
    if (n < LEAST_PAIRS) return 0;
    const double count = static_cast<double>(n);
    const double mean = sum / count;
    const double variance = std::max(0.0, sum_sq / count - mean * mean);
    // few pairs of a byte that never varies prove little: the error is never taken below this
    const double error = std::max(0.25 / std::sqrt(count), std::sqrt(variance / count));
    return mean >= LEAST_JUMP && mean >= SURE * error ? mean : 0;
}

double surely_large(const Pairs& p) {
    return std::max(surely_large(p.changed, p.changed_sq, p.n), surely_large(p.jump, p.jump_sq, p.n));
}

// One byte's comparisons, read three ways: alone, and as the high byte of a 16-bit number with the
// byte before it (little-endian) or after it (big-endian). A byte that differs between kinds only
// as the high byte of a number that moves a little (a value passing 256 as the selector changes
// with it) is no sign of another layout: it counts as the least of the three.
struct BytePairs {
    Pairs alone;
    Pairs with_before;
    Pairs with_after;

    void add(std::span<const std::uint8_t> now, std::span<const std::uint8_t> other,
             std::span<const std::uint8_t> mine, std::size_t q, std::size_t common) {
        alone.add(distance<8>(now[q], other[q]), distance<8>(now[q], mine[q]));
        const auto word = [](std::span<const std::uint8_t> p, std::size_t high, std::size_t low) {
            return (p[high] << 8) | p[low];
        };
        if (q >= 1)
            with_before.add(distance<16>(word(now, q, q - 1), word(other, q, q - 1)),
                            distance<16>(word(now, q, q - 1), word(mine, q, q - 1)));
        if (q + 1 < common)
            with_after.add(distance<16>(word(now, q, q + 1), word(other, q, q + 1)),
                           distance<16>(word(now, q, q + 1), word(mine, q, q + 1)));
    }

    double evidence() const {
        double least = surely_large(alone);
        if (with_before.n > 0) least = std::min(least, surely_large(with_before));
        if (with_after.n > 0) least = std::min(least, surely_large(with_after));
        return least;
    }
};

// The blocks of frames the bytes are judged on: [from, to) each.
std::vector<std::pair<std::size_t, std::size_t>> judged_blocks(std::size_t frames) {
    if (frames <= JUDGED_FRAMES) return {{0, frames}};
    const std::size_t block = JUDGED_FRAMES / JUDGED_BLOCKS;
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t i = 0; i < JUDGED_BLOCKS; ++i) {
        const std::size_t from = i * (frames - block) / (JUDGED_BLOCKS - 1);
        out.emplace_back(from, from + block);
    }
    return out;
}

// How strongly the other bytes say the split's kinds are laid out differently. At each packet whose
// kind differs from the packet before it, each byte is compared with that packet and with the last
// packet of its own kind: of another layout, it lies far from the first and near the second. The
// comparison is made on the same packet, so a byte that moves with the selector (a measured value
// that changes as the effort does) weighs nothing. Summed over the bytes that surely say so.
// `within`, when given, is a coarser split that this one refines: only packets of one of its kinds
// are compared, so that what is judged is whether the finer kinds differ among themselves.
double evidence(const Split& split, std::span<const std::span<const std::uint8_t>> frames, std::size_t width,
                const Split* within = nullptr) {
    std::vector<BytePairs> pairs(width);
    const auto own = [&](std::size_t q) {
        const std::uint32_t at = split.selector.at;
        switch (split.selector.read) {
            case KindSelector::Read::U8: return q == at;
            case KindSelector::Read::U16le: return q == at || q == at + 1;
            case KindSelector::Read::Length: return false;
        }
        return false;
    };
    constexpr std::size_t NONE = static_cast<std::size_t>(-1);
    std::vector<std::size_t> last_own(split.values.size(), NONE);
    std::vector<std::size_t> last_group(within ? within->values.size() : 1, NONE);
    for (const auto& [from, to] : judged_blocks(frames.size())) {
        std::ranges::fill(last_own, NONE);
        std::ranges::fill(last_group, NONE);
        for (std::size_t k = from; k < to; ++k) {
            const std::uint8_t label = split.labels[k];
            const std::uint8_t group = within ? within->labels[k] : 0;
            const std::size_t before = last_group[group];
            const std::size_t same = last_own[label];
            if (before != NONE && same != NONE && split.labels[before] != label) {
                const auto now = frames[k];
                const auto other = frames[before];
                const auto mine = frames[same];
                const std::size_t common = std::min({now.size(), other.size(), mine.size(), width});
                for (std::size_t q = 0; q < common; ++q)
                    if (!own(q)) pairs[q].add(now, other, mine, q, common);
            }
            last_own[label] = k;
            last_group[group] = k;
        }
    }
    double score = 0;
    for (std::size_t q = 0; q < width; ++q) score += pairs[q].evidence();
    return score;
}

// Whether two splits put the frames into the same groups.
bool same_groups(const Split& a, const Split& b) {
    constexpr std::uint8_t UNSEEN = 0xff;
    std::array<std::uint8_t, MOST_VALUES> to_b;
    std::array<std::uint8_t, MOST_VALUES> to_a;
    to_b.fill(UNSEEN);
    to_a.fill(UNSEEN);
    for (std::size_t k = 0; k < a.labels.size(); ++k) {
        const std::uint8_t x = a.labels[k];
        const std::uint8_t y = b.labels[k];
        if (to_b[x] == UNSEEN && to_a[y] == UNSEEN) {
            to_b[x] = y;
            to_a[y] = x;
        } else if (to_b[x] != y || to_a[y] != x) {
            return false;
        }
    }
    return true;
}

// Whether `fine` cuts the kinds of `coarse` into more: each of its kinds lies within one of those.
bool finer(const Split& fine, const Split& coarse) {
    if (fine.values.size() <= coarse.values.size()) return false;
    constexpr std::uint8_t UNSEEN = 0xff;
    std::array<std::uint8_t, MOST_VALUES> within;
    within.fill(UNSEEN);
    for (std::size_t k = 0; k < fine.labels.size(); ++k) {
        std::uint8_t& group = within[fine.labels[k]];
        if (group == UNSEEN) group = coarse.labels[k];
        else if (group != coarse.labels[k]) return false;
    }
    return true;
}

std::optional<std::string> condition(const KindSelector& s, std::uint32_t value) {
    switch (s.read) {
        case KindSelector::Read::U8: return fmt::format("u8[{}] == 0x{:02x}", s.at, value);
        case KindSelector::Read::U16le: return fmt::format("u16le[{}] == 0x{:04x}", s.at, value);
        case KindSelector::Read::Length: return fmt::format("u8[{}] >= 0", value - 1);
    }
    return std::nullopt;
}

// The split's kinds, most packets first (then by value), the first MAX_KINDS told and the rest
// counted; of lengths, only the longest has a condition, and only when nothing counted is as long.
StreamKinds kinds_of(const Split& split) {
    StreamKinds out;
    out.selector = split.selector;
    out.packets = split.labels.size();
    std::vector<std::uint64_t> count(split.values.size(), 0);
    for (const std::uint8_t label : split.labels) ++count[label];
    std::vector<std::size_t> order(split.values.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return count[a] > count[b]; });
    for (const std::size_t label : order) {
        if (out.kinds.size() == MAX_KINDS) {
            out.others += count[label];
            continue;
        }
        const std::uint32_t value = split.values[label];
        const bool length = split.selector.read == KindSelector::Read::Length;
        const bool longest = value == split.values.back();
        out.kinds.push_back(Kind{value, !length || longest ? condition(split.selector, value) : std::nullopt,
                                 count[label]});
    }
    return out;
}

StreamKinds one_kind(std::uint64_t packets) {
    StreamKinds out;
    out.packets = packets;
    out.kinds.push_back(Kind{std::nullopt, std::nullopt, packets});
    return out;
}

}  // namespace

std::optional<std::size_t> StreamKinds::kind_of(std::span<const std::uint8_t> payload) const {
    if (!selector) return kinds.empty() ? std::nullopt : std::optional<std::size_t>(0);
    const std::size_t need = selector->read == KindSelector::Read::U8      ? selector->at + 1
                             : selector->read == KindSelector::Read::U16le ? selector->at + 2
                                                                           : 0;
    if (payload.size() < need) return std::nullopt;
    const std::uint32_t value = value_of(*selector, payload);
    for (std::size_t k = 0; k < kinds.size(); ++k)
        if (kinds[k].value == value) return k;
    return std::nullopt;
}

StreamKinds find_kinds(std::span<const SolveFrame> frames) {
    if (frames.empty()) return one_kind(0);
    const std::vector<std::span<const std::uint8_t>> ordered = in_time_order(frames);
    std::size_t shortest = SOLVE_MAX_BYTES;
    std::size_t width = 0;
    for (const auto& p : ordered) {
        shortest = std::min(shortest, p.size());
        width = std::max(width, std::min(p.size(), SOLVE_MAX_BYTES));
    }

    // The bytes every frame has that take a few values and change now and then: the only ones worth
    // splitting by. One pass over the frames for all of them.
    std::vector<std::array<std::uint64_t, 4>> seen(shortest, std::array<std::uint64_t, 4>{});
    std::vector<std::uint64_t> changes(shortest, 0);
    for (std::size_t k = 0; k < ordered.size(); ++k) {
        const std::uint8_t* p = ordered[k].data();
        for (std::size_t q = 0; q < shortest; ++q) {
            seen[q][p[q] >> 6] |= std::uint64_t{1} << (p[q] & 63);
            if (k > 0 && ordered[k - 1][q] != p[q]) ++changes[q];
        }
    }
    std::vector<bool> few(shortest, false);
    for (std::size_t q = 0; q < shortest; ++q) {
        std::size_t values = 0;
        for (const std::uint64_t word : seen[q]) values += static_cast<std::size_t>(std::popcount(word));
        few[q] = values >= 2 && values <= MOST_VALUES && changes[q] >= LEAST_STEPS;
    }
    std::vector<KindSelector> tried;
    for (std::uint32_t q = 0; q < shortest; ++q) {
        if (!few[q]) continue;
        tried.push_back({KindSelector::Read::U8, q});
        if (q + 1 < shortest && few[q + 1]) tried.push_back({KindSelector::Read::U16le, q});
    }
    tried.push_back({KindSelector::Read::Length, 0});

    std::vector<Split> taken;
    for (const KindSelector& selector : tried) {
        std::optional<Split> split = split_by(selector, ordered);
        if (!split || !interleaved(*split)) continue;
        if (selector.read != KindSelector::Read::Length && a_number(*split, ordered, shortest)) continue;
        split->score = evidence(*split, ordered, width);
        if (split->score >= LEAST_SCORE) taken.push_back(std::move(*split));
    }

    // Of two splits one of which cuts the other's kinds finer, the finer is kept when its finer kinds
    // differ among themselves (the coarser then puts two layouts in one kind), else the coarser (a
    // kind of one layout cut in two by a bit of a measured value says nothing more).
    std::vector<bool> dropped(taken.size(), false);
    for (std::size_t f = 0; f < taken.size(); ++f)
        for (std::size_t c = 0; c < taken.size(); ++c)
            if (c != f && finer(taken[f], taken[c]))
                dropped[evidence(taken[f], ordered, width, &taken[c]) >= LEAST_SCORE ? c : f] = true;
    std::vector<const Split*> kept;
    for (std::size_t k = 0; k < taken.size(); ++k)
        if (!dropped[k]) kept.push_back(&taken[k]);
    if (kept.empty()) return one_kind(ordered.size());

    // The strongest split; of the splits into the same groups, the one read earliest in the packet (a
    // message's kind comes before its data), a byte over a 16-bit field, any byte over the length.
    const Split& best = **std::ranges::max_element(kept, {}, [](const Split* s) { return s->score; });
    const Split* chosen = &best;
    const auto earlier = [](const KindSelector& a, const KindSelector& b) {
        if ((a.read == KindSelector::Read::Length) != (b.read == KindSelector::Read::Length))
            return b.read == KindSelector::Read::Length;
        if (a.at != b.at) return a.at < b.at;
        return a.read == KindSelector::Read::U8 && b.read != KindSelector::Read::U8;
    };
    for (const Split* other : kept)
        if (earlier(other->selector, chosen->selector) && same_groups(*other, best)) chosen = other;
    return kinds_of(*chosen);
}

json::Value stream_kinds_json(const StreamKinds& kinds) {
    json::Array list;
    for (const Kind& kind : kinds.kinds)
        list.push_back(json::object({{"count", kind.count},
                                     {"value", kind.value ? json::Value(*kind.value) : json::Value(nullptr)},
                                     {"when", kind.when ? json::Value(*kind.when) : json::Value(nullptr)}}));
    json::Value selector(nullptr);
    if (kinds.selector) {
        const char* read = kinds.selector->read == KindSelector::Read::U8      ? "u8"
                           : kinds.selector->read == KindSelector::Read::U16le ? "u16le"
                                                                               : "length";
        selector = json::object({{"at", kinds.selector->at}, {"read", read}});
    }
    return json::object({{"kinds", std::move(list)},
                         {"others", kinds.others},
                         {"packets", kinds.packets},
                         {"selector", std::move(selector)}});
}

}  // namespace movra::studio
