#include "studio/workbench/kinds.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <numeric>
#include <string_view>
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
constexpr std::size_t JUDGED_FRAMES = 2048;
constexpr std::size_t JUDGED_BLOCKS = 8;
// At a change of kind, a byte and its neighbour read as one 16-bit number that moves less than this
// are a number's high byte passing a boundary, not a kind.
constexpr int SMOOTH_STEP = 128;
// A value jumps between kinds when its mean step across a change of kind is this many times its mean
// step within a kind.
constexpr double JUMPS_ACROSS = 3;
// Steps of each sort needed to judge it so.
constexpr std::uint64_t LEAST_JUDGED_STEPS = 16;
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

// The frames the kinds are judged on, in the order of their times: all of a short stream, else
// blocks of consecutive frames spread over it, so that the judgement costs the same however long
// the stream. A step from one frame to the next is taken only within a block.
struct Sample {
    std::vector<std::span<const std::uint8_t>> frames;
    std::vector<std::uint8_t> starts;  // 1 where a block begins

    bool follows(std::size_t k) const { return starts[k] == 0; }
};

Sample sample_of(std::span<const std::span<const std::uint8_t>> ordered) {
    Sample out;
    const auto take = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k) {
            out.frames.push_back(ordered[k]);
            out.starts.push_back(k == from ? 1 : 0);
        }
    };
    if (ordered.size() <= JUDGED_FRAMES) {
        take(0, ordered.size());
        return out;
    }
    const std::size_t block = JUDGED_FRAMES / JUDGED_BLOCKS;
    for (std::size_t i = 0; i < JUDGED_BLOCKS; ++i) {
        const std::size_t from = i * (ordered.size() - block) / (JUDGED_BLOCKS - 1);
        take(from, from + block);
    }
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

// The split by `selector` of the sample's frames, which all hold what it reads; none when it takes
// one value or more than MOST_VALUES.
std::optional<Split> split_by(const KindSelector& selector, const Sample& sample) {
    Split split{selector, {}, {}, 0};
    split.labels.reserve(sample.frames.size());
    std::vector<std::uint32_t> seen;  // in the order first seen
    std::size_t last = 0;
    for (const auto& p : sample.frames) {
        const std::uint32_t v = value_of(selector, p);
        if (seen.empty() || seen[last] != v) {
            last = static_cast<std::size_t>(std::ranges::find(seen, v) - seen.begin());
            if (last == seen.size()) {
                if (seen.size() == MOST_VALUES) return std::nullopt;
                seen.push_back(v);
            }
        }
        split.labels.push_back(static_cast<std::uint8_t>(last));
    }
    if (seen.size() < 2) return std::nullopt;
    // labels in the order of the values
    split.values = seen;
    std::ranges::sort(split.values);
    std::array<std::uint8_t, MOST_VALUES> ranked{};
    for (std::size_t k = 0; k < seen.size(); ++k)
        ranked[k] = static_cast<std::uint8_t>(std::ranges::lower_bound(split.values, seen[k]) - split.values.begin());
    for (std::uint8_t& label : split.labels) label = ranked[label];
    return split;
}

// Whether the kinds other than the largest come in short runs between the others' packets.
bool interleaved(const Split& split, const Sample& sample) {
    std::vector<std::uint64_t> count(split.values.size(), 0);
    std::vector<std::uint64_t> runs(split.values.size(), 0);
    for (std::size_t k = 0; k < split.labels.size(); ++k) {
        ++count[split.labels[k]];
        if (!sample.follows(k) || split.labels[k] != split.labels[k - 1]) ++runs[split.labels[k]];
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
bool a_number(const Split& split, const Sample& sample, std::size_t shortest) {
    const auto& frames = sample.frames;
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
    for (std::size_t k = 0; k < frames.size(); ++k) {
        if (!sample.follows(k) || split.labels[k] == split.labels[k - 1]) continue;
        ++changes;
        const std::uint32_t step =
            (value_of(split.selector, frames[k]) + modulo - value_of(split.selector, frames[k - 1])) % modulo;
        if (step <= COUNTER_STEP) ++forward;
        if (le && std::abs(read_le(frames[k]) - read_le(frames[k - 1])) < SMOOTH_STEP) ++smooth_le;
        if (be && std::abs(read_be(frames[k]) - read_be(frames[k - 1])) < SMOOTH_STEP) ++smooth_be;
    }
    return 10 * forward >= 9 * changes || 2 * std::max(smooth_le, smooth_be) >= changes;
}

// How far apart two readings of Bits bits lie, round the circle (a low byte that wraps moves little).
template <int Bits>
int circular(int a, int b) {
    constexpr int span = 1 << Bits;
    const int d = std::abs(a - b);
    return std::min(d, span - d);
}

// Running sums of a paired difference between one reading of a packet and the packet before it, of
// another kind, and the same reading of it and the last packet of its own kind: whether each
// differs, and by how much (in steps of the reading).
struct Pairs {
    std::int64_t n = 0;
    std::int64_t changed = 0;
    std::int64_t changed_sq = 0;
    std::int64_t jump = 0;
    std::int64_t jump_sq = 0;

    void add(int other_kind, int own_kind) {
        const int c = (other_kind != 0 ? 1 : 0) - (own_kind != 0 ? 1 : 0);
        const std::int64_t m = other_kind - own_kind;
        ++n;
        changed += c;
        changed_sq += c * c;
        jump += m;
        jump_sq += m * m;
    }
};

// The mean of a paired difference, times `scale`, when it is surely large; 0 otherwise.
double surely_large(std::int64_t sum, std::int64_t sum_sq, std::int64_t n, double scale) {
    if (n < static_cast<std::int64_t>(LEAST_PAIRS)) return 0;
    const double count = static_cast<double>(n);
    const double mean = static_cast<double>(sum) / count * scale;
    const double variance = std::max(0.0, static_cast<double>(sum_sq) / count * scale * scale - mean * mean);
    // few pairs of a byte that never varies prove little: the error is never taken below this
    const double error = std::max(0.25 / std::sqrt(count), std::sqrt(variance / count));
    return mean >= LEAST_JUMP && mean >= SURE * error ? mean : 0;
}

// How surely a reading differs between kinds: its change rate or its jump as a share of the most
// it can (half its span), the larger.
template <int Bits>
double surely_large(const Pairs& p) {
    return std::max(surely_large(p.changed, p.changed_sq, p.n, 1.0),
                    surely_large(p.jump, p.jump_sq, p.n, 1.0 / (1 << (Bits - 1))));
}

// How strongly the other bytes say the split's kinds are laid out differently. At each packet whose
// kind differs from the packet before it, each byte is compared with that packet and with the last
// packet of its own kind: of another layout, it lies far from the first and near the second. The
// comparison is made on the same packet, so a byte that moves with the selector (a measured value
// that changes as the effort does) weighs nothing. A byte that says so is read twice more, as the
// high byte of a 16-bit number with the byte before it (little-endian) and after it (big-endian):
// one that differs between kinds only as the high byte of a number that moves a little (a value
// passing 256 as the selector changes with it) is no sign of another layout, and counts as the
// least of the three. Summed over the bytes that surely say so.
// `within`, when given, is a coarser split that this one refines: only packets of one of its kinds
// are compared, so that what is judged is whether the finer kinds differ among themselves.
double evidence(const Split& split, const Sample& sample, std::size_t width, const Split* within = nullptr) {
    const auto& frames = sample.frames;
    // the packets compared: (a packet, the one before it of another kind, the last of its own kind)
    struct Compared {
        std::size_t now, other, mine, common;
    };
    std::vector<Compared> compared;
    constexpr std::size_t NONE = static_cast<std::size_t>(-1);
    std::vector<std::size_t> last_own(split.values.size(), NONE);
    std::vector<std::size_t> last_group(within ? within->values.size() : 1, NONE);
    for (std::size_t k = 0; k < frames.size(); ++k) {
        if (!sample.follows(k)) {
            std::ranges::fill(last_own, NONE);
            std::ranges::fill(last_group, NONE);
        }
        const std::uint8_t label = split.labels[k];
        const std::uint8_t group = within ? within->labels[k] : 0;
        const std::size_t before = last_group[group];
        const std::size_t same = last_own[label];
        if (before != NONE && same != NONE && split.labels[before] != label)
            compared.push_back(
                {k, before, same, std::min({frames[k].size(), frames[before].size(), frames[same].size(), width})});
        last_own[label] = k;
        last_group[group] = k;
    }

    const auto own = [&](std::size_t q) {
        const std::uint32_t at = split.selector.at;
        switch (split.selector.read) {
            case KindSelector::Read::U8: return q == at;
            case KindSelector::Read::U16le: return q == at || q == at + 1;
            case KindSelector::Read::Length: return false;
        }
        return false;
    };
    std::vector<Pairs> alone(width);
    for (const Compared& c : compared) {
        const auto now = frames[c.now];
        const auto other = frames[c.other];
        const auto mine = frames[c.mine];
        for (std::size_t q = 0; q < c.common; ++q)
            alone[q].add(circular<8>(now[q], other[q]), circular<8>(now[q], mine[q]));
    }
    double score = 0;
    for (std::size_t q = 0; q < width; ++q) {
        if (own(q)) continue;
        double least = surely_large<8>(alone[q]);
        if (least == 0) continue;
        const auto word = [](std::span<const std::uint8_t> p, std::size_t high, std::size_t low) {
            return (p[high] << 8) | p[low];
        };
        Pairs with_before;
        Pairs with_after;
        for (const Compared& c : compared) {
            if (q >= c.common) continue;
            const auto now = frames[c.now];
            const auto other = frames[c.other];
            const auto mine = frames[c.mine];
            if (q >= 1)
                with_before.add(circular<16>(word(now, q, q - 1), word(other, q, q - 1)),
                                circular<16>(word(now, q, q - 1), word(mine, q, q - 1)));
            if (q + 1 < c.common)
                with_after.add(circular<16>(word(now, q, q + 1), word(other, q, q + 1)),
                               circular<16>(word(now, q, q + 1), word(mine, q, q + 1)));
        }
        if (with_before.n > 0) least = std::min(least, surely_large<16>(with_before));
        if (with_after.n > 0) least = std::min(least, surely_large<16>(with_after));
        score += least;
    }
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
        if (group == UNSEEN)
            group = coarse.labels[k];
        else if (group != coarse.labels[k])
            return false;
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
StreamKinds kinds_of(const KindSelector& selector, std::span<const std::span<const std::uint8_t>> ordered) {
    // every frame counted, each value it takes (a value the sample did not meet too)
    std::map<std::uint32_t, std::uint64_t> counted;
    if (selector.read == KindSelector::Read::Length) {
        for (const auto& p : ordered) ++counted[value_of(selector, p)];
    } else {
        std::vector<std::uint64_t> table(selector.read == KindSelector::Read::U8 ? 256 : 65536, 0);
        for (const auto& p : ordered) ++table[value_of(selector, p)];
        for (std::uint32_t v = 0; v < table.size(); ++v)
            if (table[v] != 0) counted.emplace(v, table[v]);
    }
    std::vector<std::pair<std::uint32_t, std::uint64_t>> by_count(counted.begin(), counted.end());
    std::ranges::stable_sort(by_count, std::greater<>{}, &std::pair<std::uint32_t, std::uint64_t>::second);
    StreamKinds out;
    out.selector = selector;
    out.packets = ordered.size();
    const bool length = selector.read == KindSelector::Read::Length;
    const std::uint32_t longest = counted.rbegin()->first;
    for (const auto& [value, count] : by_count) {
        if (out.kinds.size() == MAX_KINDS) {
            out.others += count;
            continue;
        }
        out.kinds.push_back(
            Kind{value, !length || value == longest ? condition(selector, value) : std::nullopt, count});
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
    const Sample sample = sample_of(ordered);

    // The bytes every frame has that take a few values and change now and then: the only ones worth
    // splitting by. One pass over the sample for all of them.
    std::vector<std::array<std::uint64_t, 4>> seen(shortest, std::array<std::uint64_t, 4>{});
    std::vector<std::uint64_t> changes(shortest, 0);
    for (std::size_t k = 0; k < sample.frames.size(); ++k) {
        const std::uint8_t* p = sample.frames[k].data();
        const std::uint8_t* before = sample.follows(k) ? sample.frames[k - 1].data() : p;
        for (std::size_t q = 0; q < shortest; ++q) {
            seen[q][p[q] >> 6] |= std::uint64_t{1} << (p[q] & 63);
            changes[q] += before[q] != p[q] ? 1 : 0;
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
        std::optional<Split> split = split_by(selector, sample);
        if (!split || !interleaved(*split, sample)) continue;
        if (selector.read != KindSelector::Read::Length && a_number(*split, sample, shortest)) continue;
        split->score = evidence(*split, sample, width);
        if (split->score >= LEAST_SCORE) taken.push_back(std::move(*split));
    }

    // Of two splits one of which cuts the other's kinds finer, the finer is kept when its finer kinds
    // differ among themselves (the coarser then puts two layouts in one kind), else the coarser (a
    // kind of one layout cut in two by a bit of a measured value says nothing more).
    std::vector<bool> dropped(taken.size(), false);
    for (std::size_t f = 0; f < taken.size(); ++f)
        for (std::size_t c = 0; c < taken.size(); ++c)
            if (c != f && finer(taken[f], taken[c]))
                dropped[evidence(taken[f], sample, width, &taken[c]) >= LEAST_SCORE ? c : f] = true;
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
    return kinds_of(chosen->selector, ordered);
}

std::string kinds_words(const StreamKinds& kinds) {
    if (!kinds.selector) return {};
    static constexpr std::array<std::string_view, 10> NUMBERS = {"no",   "one", "two",   "three", "four",
                                                                 "five", "six", "seven", "eight", "nine"};
    const std::size_t n = kinds.kinds.size() + (kinds.others > 0 ? 1 : 0);
    const std::string many = n < NUMBERS.size() ? std::string(NUMBERS[n]) : fmt::format("{}", n);
    const std::string more = kinds.others > 0 ? "at least " : "";
    switch (kinds.selector->read) {
        case KindSelector::Read::U8:
            return fmt::format("byte {} says these are {}{} kinds of message", kinds.selector->at, more, many);
        case KindSelector::Read::U16le:
            return fmt::format("bytes {} and {} say these are {}{} kinds of message", kinds.selector->at,
                               kinds.selector->at + 1, more, many);
        case KindSelector::Read::Length: break;
    }
    return fmt::format("the packets' lengths say these are {}{} kinds of message", more, many);
}

bool jumps_between_kinds(const StreamKinds& kinds, std::span<const SolveFrame> frames,
                         std::span<const std::optional<double>> values) {
    if (!kinds.selector || frames.size() != values.size()) return false;
    std::vector<std::size_t> order(frames.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto earlier = [&](std::size_t a, std::size_t b) { return frames[a].t < frames[b].t; };
    if (!std::is_sorted(order.begin(), order.end(), earlier)) std::stable_sort(order.begin(), order.end(), earlier);
    // For each kind (the others as one more), the mean step from its last packet to its next, and
    // the mean step where the stream passes into it from another kind or out of it to another.
    struct Steps {
        double same = 0;
        double across = 0;
        std::uint64_t same_n = 0;
        std::uint64_t across_n = 0;
        std::optional<double> last;
    };
    std::vector<Steps> steps(kinds.kinds.size() + 1);
    std::optional<std::size_t> kind_before;
    std::optional<double> before;
    for (const std::size_t k : order) {
        const std::size_t kind = kinds.kind_of(frames[k].payload).value_or(kinds.kinds.size());
        const std::optional<double>& v = values[k];
        if (v && std::isfinite(*v)) {
            Steps& mine = steps[kind];
            if (mine.last) {
                mine.same += std::fabs(*v - *mine.last);
                ++mine.same_n;
            }
            if (before && kind_before != kind) {
                const double step = std::fabs(*v - *before);
                for (Steps* s : {&mine, &steps[*kind_before]}) {
                    s->across += step;
                    ++s->across_n;
                }
            }
            mine.last = *v;
            before = *v;
        } else {
            before.reset();
        }
        kind_before = kind;
    }
    // A kind in which the value moves as a measured value does, and which it leaves and enters with
    // far larger steps: beside it, the value reads something else.
    return std::ranges::any_of(steps, [](const Steps& s) {
        if (s.same_n < LEAST_JUDGED_STEPS || s.across_n < LEAST_JUDGED_STEPS) return false;
        const double same = s.same / static_cast<double>(s.same_n);
        const double across = s.across / static_cast<double>(s.across_n);
        return across > 0 && across > JUMPS_ACROSS * same;
    });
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
