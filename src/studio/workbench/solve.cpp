#include "studio/workbench/solve.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numeric>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "capture/withdrawals.hpp"
#include "core/model.hpp"
#include "studio/workbench/reading_doubts.hpp"
#include "text/number.hpp"

namespace movra::studio {

namespace {

constexpr std::size_t VALUE_SPACE = 65536;  // every reading's value lies below this

// The window of one note time: the frames with t + 8000 >= n and t <= n + 2000. The comparison is
// made on exact integers, so a note near the largest time neither wraps nor loses its frames.
std::pair<std::uint64_t, std::uint64_t> window_bounds(std::uint64_t n) {
    return {text::sat_sub(n, NOTE_BEFORE_MS), text::sat_add(n, NOTE_AFTER_MS)};
}

// Note windows shared by every key: notes of one line share a time, so each distinct time is
// cut once. Frame indices are kept in frame order.
struct Windows {
    std::vector<std::uint64_t> times;        // ascending, distinct
    std::vector<std::size_t> offsets;        // times.size() + 1 bounds into `frames`
    std::vector<std::size_t> frames;
    std::vector<std::size_t> by_time;        // every frame in time order; empty when they come so

    std::size_t index_of(std::uint64_t t) const {
        return static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), t) - times.begin());
    }
};

Windows cut_windows(std::span<const SolveFrame> frames, const NotedValues& notes) {
    Windows w;
    for (const auto& [key, list] : notes)
        for (const auto& n : list) w.times.push_back(n.t);
    std::sort(w.times.begin(), w.times.end());
    w.times.erase(std::unique(w.times.begin(), w.times.end()), w.times.end());

    w.by_time = time_order(frames);
    const bool in_order = w.by_time.empty();
    std::vector<std::size_t> identity;
    if (in_order) {
        identity.resize(frames.size());
        std::iota(identity.begin(), identity.end(), std::size_t{0});
    }
    const std::vector<std::size_t>& by_time = in_order ? identity : w.by_time;

    w.offsets.reserve(w.times.size() + 1);
    w.offsets.push_back(0);
    for (const std::uint64_t n : w.times) {
        const auto [lower, upper] = window_bounds(n);
        const auto lo = std::partition_point(by_time.begin(), by_time.end(),
                                             [&](std::size_t i) { return frames[i].t < lower; });
        const auto hi = std::partition_point(lo, by_time.end(), [&](std::size_t i) { return frames[i].t <= upper; });
        const std::size_t from = w.frames.size();
        w.frames.insert(w.frames.end(), lo, hi);
        if (!in_order) std::sort(w.frames.begin() + static_cast<std::ptrdiff_t>(from), w.frames.end());
        w.offsets.push_back(w.frames.size());
    }
    return w;
}

// One note of one key, ready for scoring.
struct KeyNote {
    std::size_t window = 0;
    double value = 0;
    double tolerance = 0;
};

struct KeyWork {
    const std::string* key = nullptr;
    FieldFacts facts;
    std::vector<KeyNote> notes;
    std::vector<Candidate> candidates;
};

// max(abs, |noted| x pct / 100) + 1e-9; a percent term that is not a number leaves abs alone.
double note_tolerance(double noted, double abs, double pct) {
    const double pct_term = std::fabs(noted) * pct / 100;
    return std::fmax(abs, pct_term) + 1e-9;
}

// The distinct values of one reading in ascending order with running counts, for range tests.
class ValueCounts {
public:
    ValueCounts() : bins_(VALUE_SPACE, 0) {}

    void fill(const std::vector<std::int32_t>& values) {
        distinct_.clear();
        below_.clear();
        touched_.clear();
        valued_ = 0;
        for (const std::int32_t v : values) {
            if (v == NO_VALUE) continue;
            ++valued_;
            if (bins_[static_cast<std::size_t>(v)]++ == 0) touched_.push_back(v);
        }
        // Few distinct values are sorted; many are read off the bins in order.
        if (touched_.size() < VALUE_SPACE / 16) {
            std::sort(touched_.begin(), touched_.end());
        } else {
            touched_.clear();
            for (std::size_t v = 0; v < VALUE_SPACE; ++v)
                if (bins_[v] != 0) touched_.push_back(static_cast<std::int32_t>(v));
        }
        std::uint64_t running = 0;
        below_.push_back(0);
        for (const std::int32_t v : touched_) {
            distinct_.push_back(static_cast<double>(v));
            running += bins_[static_cast<std::size_t>(v)];
            below_.push_back(running);
            bins_[static_cast<std::size_t>(v)] = 0;
        }
    }

    // Whether at least 98 % of the valued frames, scaled, lie within [min, max]. Scaling by a
    // positive factor keeps the order of values, so the frames in range are one run of `distinct_`.
    bool in_range(double factor, double min, double max) const {
        const auto lo = std::partition_point(distinct_.begin(), distinct_.end(),
                                             [&](double d) { return !(min <= d * factor); });
        const auto hi = std::partition_point(distinct_.begin(), distinct_.end(),
                                             [&](double d) { return d * factor <= max; });
        const std::uint64_t r = hi > lo ? below_[static_cast<std::size_t>(hi - distinct_.begin())] -
                                              below_[static_cast<std::size_t>(lo - distinct_.begin())]
                                        : 0;
        return 100 * r >= 98 * std::max<std::uint64_t>(valued_, 1);
    }

private:
    std::vector<std::uint32_t> bins_;
    std::vector<std::int32_t> touched_;
    std::vector<double> distinct_;
    std::vector<std::uint64_t> below_;  // below_[k]: frames whose value is below distinct_[k]
    std::uint64_t valued_ = 0;
};

std::uint8_t preference_of(ReadingForm form, bool above_255) {
    switch (form) {
        case ReadingForm::U8: return 1;
        case ReadingForm::U16le: return above_255 ? 0 : 2;
        case ReadingForm::U16be: return 3;
        case ReadingForm::U16leMasked: return 4;
        case ReadingForm::MinutesSeconds: return 5;
    }
    return 5;
}

std::int64_t rounded_error(double mean_error) {
    return text::saturate<std::int64_t>(std::round(mean_error * 100));
}

// More fits, undoubted, varying, in range, smaller rounded error, preferred form, shorter text.
bool ranks_before(const Candidate& a, const Candidate& b) {
    if (a.fits != b.fits) return a.fits > b.fits;
    if (a.doubted != b.doubted) return b.doubted;
    if (a.varies != b.varies) return a.varies;
    if (a.in_range != b.in_range) return a.in_range;
    const auto ea = rounded_error(a.mean_error);
    const auto eb = rounded_error(b.mean_error);
    if (ea != eb) return ea < eb;
    if (a.preference != b.preference) return a.preference < b.preference;
    return a.expr.size() < b.expr.size();
}

// The least error of `n` (at least one) values, scaled, against `noted`. The smallest of a set of
// numbers is the same in any order: four are kept at once, so that each comparison need not wait
// for the one before.
double closest(const double* values, std::size_t n, double factor, double noted) {
    const auto error = [&](std::size_t k) { return std::fabs(values[k] * factor - noted); };
    const auto least = [](double a, double b) { return b < a ? b : a; };
    double best[4] = {error(0), error(0), error(0), error(0)};
    std::size_t k = 1;
    for (; k + 4 <= n; k += 4)
        for (std::size_t lane = 0; lane < 4; ++lane) best[lane] = least(best[lane], error(k + lane));
    for (; k < n; ++k) best[0] = least(best[0], error(k));
    return least(least(best[0], best[1]), least(best[2], best[3]));
}

// Scores one reading at every scale for one key and adds the scales that fit at least one note.
void score_key(KeyWork& work, const BaseReading& reading, std::uint32_t reading_index, bool varies,
               std::uint8_t preference, const std::vector<double>& window_values,
               const std::vector<std::size_t>& window_offsets, ValueCounts& counts, bool& counts_filled,
               const std::vector<std::int32_t>& values) {
    for (std::uint8_t scale_index = 0; scale_index < std::size(READING_SCALES); ++scale_index) {
        const ReadingScale& scale = READING_SCALES[scale_index];
        std::uint64_t counted = 0;
        std::uint64_t fits = 0;
        double sum = 0;
        for (const KeyNote& note : work.notes) {
            const std::size_t from = window_offsets[note.window];
            const std::size_t to = window_offsets[note.window + 1];
            if (from == to) continue;
            const double best_error = closest(window_values.data() + from, to - from, scale.factor, note.value);
            ++counted;
            if (best_error <= note.tolerance) ++fits;
            sum += best_error;
        }
        if (counted == 0 || fits == 0) continue;

        bool in_range = true;
        if (work.facts.known) {
            if (!counts_filled) {
                counts.fill(values);
                counts_filled = true;
            }
            in_range = counts.in_range(scale.factor, work.facts.min, work.facts.max);
        }
        Candidate candidate{scaled_expr(reading.text, scale.suffix), fits, work.notes.size(),
                            sum / static_cast<double>(counted), varies, in_range, preference};
        candidate.reading = reading_index;
        candidate.scale = scale_index;
        work.candidates.push_back(std::move(candidate));
    }
}

}  // namespace

NotedValues noted_values(std::span<const capture::Line> lines) {
    NotedValues out;
    const capture::Withdrawals withdrawals(lines);
    for (const auto& line : lines) {
        const auto* note = std::get_if<capture::Note>(&line);
        if (note == nullptr || withdrawals.skips(*note)) continue;
        for (const auto& [key, value] : note->values) out[key].push_back(NotedValue{note->t, value});
    }
    return out;
}

FieldFacts field_facts(const registry::Registry* registry, std::string_view key) {
    FieldFacts facts;
    if (registry == nullptr) return facts;
    const registry::Tolerance tolerance = registry->tolerance(key);
    facts.abs = tolerance.abs;
    facts.pct = tolerance.pct;
    if (const core::FieldDef* def = core::find_field(registry->bundle.fields, key)) {
        facts.known = true;
        facts.min = def->min;
        facts.max = def->max;
        facts.unit = def->unit;
        facts.counts = def->kind == core::SampleKind::Cumulative;
    }
    return facts;
}

std::vector<BaseReading> base_readings(std::size_t longest) {
    const auto length = static_cast<std::uint32_t>(std::min(longest, SOLVE_MAX_BYTES));
    std::vector<BaseReading> out;
    for (std::uint32_t i = 0; i < length; ++i) {
        for (const ReadingKind& kind : READINGS) {
            if (!kind.form || i + kind.bytes > length) continue;
            const std::uint32_t last = i + kind.bytes - 1;
            out.push_back({reading_text(kind, i), *kind.form, kind.swapped ? last : i, kind.swapped ? i : last});
        }
    }
    return out;
}

void read_frames(const BaseReading& reading, std::span<const SolveFrame> frames, std::vector<std::int32_t>& out) {
    out.resize(frames.size());
    const std::size_t a = reading.first;
    const std::size_t b = reading.second;
    const std::size_t need = std::max(a, b) + 1;
    // One loop per form, so that the form is not decided again for every frame.
    const auto each = [&](auto value) {
        for (std::size_t k = 0; k < frames.size(); ++k) {
            const auto& p = frames[k].payload;
            out[k] = p.size() >= need ? static_cast<std::int32_t>(value(p.data())) : NO_VALUE;
        }
    };
    switch (reading.form) {
        case ReadingForm::U8: each([&](const std::uint8_t* p) { return p[a]; }); break;
        case ReadingForm::U16le: each([&](const std::uint8_t* p) { return p[a] | (p[b] << 8); }); break;
        case ReadingForm::U16be: each([&](const std::uint8_t* p) { return (p[a] << 8) | p[b]; }); break;
        case ReadingForm::U16leMasked: each([&](const std::uint8_t* p) { return (p[a] | (p[b] << 8)) & 0x7fff; }); break;
        case ReadingForm::MinutesSeconds: each([&](const std::uint8_t* p) { return p[a] * 60 + p[b]; }); break;
    }
}

namespace {

// How many different values `list` gives; values are told apart as numbers (0 and -0 are one).
std::uint64_t distinct_values(const std::vector<NotedValue>& list) {
    std::vector<double> values;
    for (const NotedValue& n : list) values.push_back(n.value);
    std::sort(values.begin(), values.end());
    return static_cast<std::uint64_t>(std::unique(values.begin(), values.end()) - values.begin());
}

// The largest value a reading of `form` can give.
double form_most(ReadingForm form) {
    switch (form) {
        case ReadingForm::U8: return 255;
        case ReadingForm::U16le:
        case ReadingForm::U16be: return 65535;
        case ReadingForm::U16leMasked: return 32767;
        case ReadingForm::MinutesSeconds: return 255 * 60 + 255;
    }
    return 0;
}

// The most a candidate can show, as its expression computes it: a scale below 1 divides.
double candidate_reach(const Candidate& c, std::span<const BaseReading> readings) {
    const double most = form_most(readings[c.reading].form);
    const double factor = READING_SCALES[c.scale].factor;
    return factor < 1 ? most / std::round(1 / factor) : most * factor;
}

// At most this many candidates are read again to be compared with one: more that read alike are
// left unsaid, so that a stream of constant bytes costs no more than a few readings.
constexpr std::size_t MOST_COMPARED = 32;
// Frames are compared this many at a time, so that two readings that differ early stop early.
constexpr std::size_t COMPARED_AT_ONCE = 2048;

// Which candidates give the same value on every frame. Candidates that do score alike to the last
// bit, so only those are read again and compared.
class SameValues {
public:
    SameValues(std::span<const BaseReading> readings, std::span<const SolveFrame> frames)
        : readings_(readings), frames_(frames) {}

    // For each of the first `answered` candidates of `ranked`, the others that read as it does, in
    // rank order. Reading alike is shared: a candidate found alike to an earlier one is alike to
    // the same others, and is not compared again.
    std::vector<std::vector<std::size_t>> of(const std::vector<Candidate>& ranked, std::size_t answered) {
        std::vector<std::vector<std::size_t>> out(answered);
        std::vector<bool> done(answered, false);
        for (std::size_t at = 0; at < answered; ++at) {
            if (done[at]) continue;
            std::vector<std::size_t> group{at};
            const Candidate& a = ranked[at];
            std::size_t compared = 0;
            for (std::size_t k = 0; k < ranked.size() && compared < MOST_COMPARED; ++k) {
                const Candidate& b = ranked[k];
                if (k == at || b.fits != a.fits ||
                    std::bit_cast<std::uint64_t>(b.mean_error) != std::bit_cast<std::uint64_t>(a.mean_error))
                    continue;
                ++compared;
                if (same(a, b)) group.push_back(k);
            }
            std::sort(group.begin(), group.end());
            for (const std::size_t member : group) {
                if (member >= answered) continue;
                done[member] = true;
                for (const std::size_t other : group)
                    if (other != member) out[member].push_back(other);
            }
        }
        return out;
    }

private:
    // The same scaled value, or none, on every frame; scaled as the scoring scales them. Keys that
    // fit the same readings ask again: each pair is compared once.
    bool same(const Candidate& a, const Candidate& b) {
        const Made x{a.reading, a.scale};
        const Made y{b.reading, b.scale};
        const auto [it, fresh] = known_.try_emplace(x < y ? std::pair{x, y} : std::pair{y, x}, false);
        if (fresh) it->second = compare(a, b);
        return it->second;
    }

    bool compare(const Candidate& a, const Candidate& b) {
        const double fa = READING_SCALES[a.scale].factor;
        const double fb = READING_SCALES[b.scale].factor;
        for (std::size_t from = 0; from < frames_.size(); from += COMPARED_AT_ONCE) {
            const auto part = frames_.subspan(from, std::min(COMPARED_AT_ONCE, frames_.size() - from));
            read_frames(readings_[a.reading], part, first_);
            read_frames(readings_[b.reading], part, second_);
            for (std::size_t k = 0; k < part.size(); ++k) {
                const std::int32_t x = first_[k];
                const std::int32_t y = second_[k];
                if ((x == NO_VALUE) != (y == NO_VALUE)) return false;
                if (x != NO_VALUE && static_cast<double>(x) * fa != static_cast<double>(y) * fb) return false;
            }
        }
        return true;
    }

    std::span<const BaseReading> readings_;
    std::span<const SolveFrame> frames_;
    std::vector<std::int32_t> first_;
    std::vector<std::int32_t> second_;
    using Made = std::pair<std::uint32_t, std::uint8_t>;  // a candidate's reading and scale
    std::map<std::pair<Made, Made>, bool> known_;
};

// The best candidate is undecided when it reads the same as an undoubted one that can show more, and
// the field may go above what the best can show (any key that is no field may).
std::optional<Undecided> undecided(const std::string& key, const FieldFacts& facts,
                                   const std::vector<Candidate>& ranked, const std::vector<std::size_t>& alike,
                                   std::span<const BaseReading> readings) {
    // A doubted reading is no contender, however far it reaches.
    std::vector<std::size_t> contenders;
    for (const std::size_t k : alike)
        if (!ranked[k].doubted) contenders.push_back(k);
    const double best = candidate_reach(ranked.front(), readings);
    const bool further =
        std::ranges::any_of(contenders, [&](std::size_t k) { return candidate_reach(ranked[k], readings) > best; });
    if (!further || (facts.known && best >= facts.max)) return std::nullopt;
    Undecided out;
    out.readings.push_back(ranked.front().expr);
    for (const std::size_t k : contenders) out.readings.push_back(ranked[k].expr);
    out.above = best;
    out.unit = facts.known ? facts.unit : std::string();
    out.tell_apart =
        fmt::format("note {} above {}{}{}", key, text::float_plain(best), out.unit.empty() ? "" : " ", out.unit);
    // The best itself cannot show the field's range: the best of the others that can.
    if (facts.known)
        for (const std::size_t k : contenders)
            if (!out.primary && candidate_reach(ranked[k], readings) >= facts.max) out.primary = ranked[k].expr;
    return out;
}

constexpr std::size_t NONE = static_cast<std::size_t>(-1);

// Doubts on one key's candidates: `sums` holds the sums of the values of every base reading that
// fits some note.
struct Judge {
    const StreamBytes& bytes;
    const std::vector<SeriesSums>& sums;
    std::span<const BaseReading> readings;
    const FieldFacts& facts;
    const FieldMotion& motion;

    bool jumps(const Candidate& c) const {
        return jumps_about(readings[c.reading], READING_SCALES[c.scale].factor, sums[c.reading], facts, motion);
    }
    bool doubted(const Candidate& c) const { return bytes.doubted(readings[c.reading], facts.counts) || jumps(c); }
    std::vector<Doubt> doubts(const Candidate& c) const {
        return bytes.doubts(readings[c.reading], facts.counts, jumps(c));
    }
    double reach(const Candidate& c) const { return candidate_reach(c, readings); }
};

// What the ranking points to, before the answer is cut to its first five.
struct Choice {
    std::size_t index = NONE;        // the reading to use
    std::size_t passed_over = NONE;  // the best doubted one that fits as many notes
};

// At most this many candidates that fit as well as the best are looked through for one that
// reaches the field's range.
constexpr std::size_t MOST_LOOKED_THROUGH = 32;

// The best candidate, unless it is doubted; among those that fit exactly as well (notes, error and
// all) and are not doubted, the first that can show the field's whole range. Of two readings
// that fit alike, the one that cannot reach the range is wrong once the value goes higher.
Choice choose(const std::vector<Candidate>& ranked, const Judge& judge) {
    Choice out;
    if (ranked.empty()) return out;
    const Candidate& best = ranked.front();
    for (std::size_t k = 0; k < ranked.size() && ranked[k].fits == best.fits; ++k)
        if (ranked[k].doubted) {
            out.passed_over = k;
            break;
        }
    if (best.doubted) return out;
    out.index = 0;
    if (!judge.facts.known || judge.reach(best) >= judge.facts.max) return out;
    for (std::size_t k = 1; k < ranked.size() && k <= MOST_LOOKED_THROUGH; ++k) {
        const Candidate& c = ranked[k];
        if (c.fits != best.fits || c.doubted || c.varies != best.varies || c.in_range != best.in_range ||
            rounded_error(c.mean_error) != rounded_error(best.mean_error))
            break;
        if (judge.reach(c) >= judge.facts.max) {
            out.index = k;
            break;
        }
    }
    return out;
}

std::string notes_text(std::uint64_t n) { return fmt::format("{} {}", n, n == 1 ? "note" : "notes"); }

std::string with_unit(double value, const std::string& unit) {
    return unit.empty() ? text::float_plain(value) : fmt::format("{} {}", text::float_plain(value), unit);
}

// Fills `answer`'s recommendation, or the reason there is none, from the answered candidates:
// `chosen` is the place of the one to use among them, `passed_over` what is said of a doubted one
// that fits as many notes.
void recommend(KeyAnswer& answer, const std::string& key, const std::vector<Candidate>& answered, std::size_t chosen,
               const std::string& passed_over, const Judge& judge) {
    if (answered.empty()) {
        answer.recommended_reason = "No reading of the packets gives these values.";
        return;
    }
    const Candidate& best = answered.front();
    if (answer.distinct < 2) {
        answer.recommended_reason = fmt::format(
            "The notes give one value of {}, and many bytes can hold it by chance: note {} at {} or more different "
            "values.",
            key, key, TELL_APART);
        return;
    }
    if (chosen == NONE) {
        answer.recommended_reason =
            fmt::format("{} fits {} of {}, but {}; no reading that fits as many behaves as a measured value does.",
                        best.expr, best.fits, notes_text(best.notes), doubt_words(best.doubts));
        for (const Candidate& c : answered)
            if (!c.doubted) {
                answer.recommended_reason += fmt::format(" {} fits {} of {}.", c.expr, c.fits, notes_text(c.notes));
                break;
            }
        return;
    }
    const Candidate& pick = answered[chosen];
    if (chosen == 0 && answer.undecided) {
        // Readings of different widths read alike and none of them reaches the field's range.
        std::string readings;
        for (std::size_t k = 0; k < answer.undecided->readings.size(); ++k)
            readings += (k == 0 ? "" : k + 1 == answer.undecided->readings.size() ? " and " : ", ") +
                        answer.undecided->readings[k];
        answer.recommended_reason = fmt::format("{} read the same on every packet so far: {} to tell them apart.",
                                                readings, answer.undecided->tell_apart);
        return;
    }
    std::string words;
    if (chosen == 0) {
        words = fmt::format("It fits {} of {}{}", pick.fits, notes_text(pick.notes),
                            pick.varies ? " and changes over the whole recording as a measured value does" : "");
        words += passed_over.empty() ? "." : "; " + passed_over + ".";
    } else {
        words = fmt::format("It fits {} of {} as {} does, and can show all of {}'s range, up to {}; {} cannot show "
                            "more than {}.",
                            pick.fits, notes_text(pick.notes), best.expr, key,
                            with_unit(judge.facts.max, judge.facts.unit), best.expr,
                            with_unit(judge.reach(best), judge.facts.unit));
    }
    if (answer.distinct < TELL_APART)
        words += fmt::format(" The notes give only {} different values of {}: note it at another value to be sure.",
                             answer.distinct, key);
    answer.recommended = Recommendation{pick.expr, std::move(words)};
}

}  // namespace

SolveReply solve_as_one(std::string stream, std::span<const SolveFrame> frames, const NotedValues& notes,
                        const std::map<std::string, FieldFacts>& facts) {
    SolveReply reply;
    reply.stream = std::move(stream);
    reply.packets = frames.size();

    std::size_t longest = 0;
    std::size_t shortest = frames.empty() ? 0 : frames.front().payload.size();
    for (const auto& f : frames) {
        longest = std::max(longest, f.payload.size());
        shortest = std::min(shortest, f.payload.size());
    }
    const std::vector<BaseReading> readings = frames.empty() ? std::vector<BaseReading>{} : base_readings(longest);
    const Windows windows = cut_windows(frames, notes);
    // How each byte and each reading that fits some note behave over the stream.
    StreamBytes bytes(std::min(longest, SOLVE_MAX_BYTES));
    const PacketTotals totals(frames);
    std::vector<SeriesSums> sums(readings.size());

    std::vector<KeyWork> work;
    for (const auto& [key, list] : notes) {
        KeyWork w;
        w.key = &key;
        if (const auto it = facts.find(key); it != facts.end()) w.facts = it->second;
        double abs = w.facts.abs;
        double pct = w.facts.pct;
        if (abs == 0 && pct == 0) {
            abs = 0.5;
            pct = 2;
        }
        for (const NotedValue& n : list)
            w.notes.push_back(KeyNote{windows.index_of(n.t), n.value, note_tolerance(n.value, abs, pct)});
        work.push_back(std::move(w));
    }

    // The readings' values do not depend on the key: each reading is read once for all keys.
    std::vector<std::int32_t> values;
    std::vector<double> window_values;
    std::vector<std::size_t> window_offsets(windows.times.size() + 1, 0);
    ValueCounts counts;
    for (const BaseReading& reading : readings) {
        read_frames(reading, frames, values);
        const auto first = std::find_if(values.begin(), values.end(), [](std::int32_t v) { return v != NO_VALUE; });
        if (first == values.end()) continue;
        bool varies = false;
        bool above_255 = false;
        for (const std::int32_t v : values) {
            varies = varies || (v != NO_VALUE && v != *first);
            above_255 = above_255 || v > 255;
        }
        const std::uint8_t preference = preference_of(reading.form, above_255);
        const auto index = static_cast<std::uint32_t>(&reading - readings.data());
        const bool whole = std::max(reading.first, reading.second) < shortest;
        if (reading.form == ReadingForm::U8)
            bytes.add(reading.first, series_sums(values, windows.by_time, true, whole),
                      totals.checksum(reading.first, values));

        window_values.clear();
        for (std::size_t w = 0; w < windows.times.size(); ++w) {
            for (std::size_t k = windows.offsets[w]; k < windows.offsets[w + 1]; ++k) {
                const std::int32_t v = values[windows.frames[k]];
                if (v != NO_VALUE) window_values.push_back(static_cast<double>(v));
            }
            window_offsets[w + 1] = window_values.size();
        }

        bool counts_filled = false;
        std::size_t made = 0;
        for (KeyWork& w : work) {
            const std::size_t before = w.candidates.size();
            score_key(w, reading, index, varies, preference, window_values, window_offsets, counts, counts_filled,
                      values);
            made += w.candidates.size() - before;
        }
        // How it moves over the stream is worked out only for a reading that fits some note.
        if (made > 0) sums[index] = series_sums(values, windows.by_time, false, whole);
    }

    SameValues same(readings, frames);
    for (KeyWork& w : work) {
        KeyAnswer answer{.known_field = w.facts.known,
                         .notes = w.notes.size(),
                         .distinct = distinct_values(notes.at(*w.key))};
        double tolerance = 0;
        for (const KeyNote& n : w.notes) tolerance += n.tolerance;
        tolerance /= static_cast<double>(std::max<std::size_t>(w.notes.size(), 1));
        answer.motion = field_motion(w.candidates, sums, readings, bytes, w.facts, tolerance);
        const Judge judge{bytes, sums, readings, w.facts, answer.motion};
        for (Candidate& c : w.candidates) c.doubted = judge.doubted(c);
        std::stable_sort(w.candidates.begin(), w.candidates.end(), ranks_before);
        const std::size_t answered = std::min(w.candidates.size(), MAX_CANDIDATES);
        const Choice choice = choose(w.candidates, judge);
        std::string passed_over;
        if (choice.index != NONE && choice.passed_over != NONE) {
            const Candidate& doubted = w.candidates[choice.passed_over];
            passed_over = fmt::format("{} fits as many, but {}", doubted.expr, doubt_words(judge.doubts(doubted)));
        }
        // The recommended reading is always answered: one ranked further down takes the last place.
        std::size_t chosen = choice.index;
        if (chosen != NONE && chosen >= answered) {
            std::rotate(w.candidates.begin() + static_cast<std::ptrdiff_t>(answered - 1),
                        w.candidates.begin() + static_cast<std::ptrdiff_t>(chosen),
                        w.candidates.begin() + static_cast<std::ptrdiff_t>(chosen + 1));
            chosen = answered - 1;
        }
        // What the notes cannot tell: among all candidates, not only the answered ones.
        const std::vector<std::vector<std::size_t>> alike = same.of(w.candidates, answered);
        if (answered > 0) answer.undecided = undecided(*w.key, w.facts, w.candidates, alike.front(), readings);
        std::vector<std::vector<std::string>> same_as(answered);
        for (std::size_t at = 0; at < answered; ++at)
            for (const std::size_t k : alike[at]) same_as[at].push_back(w.candidates[k].expr);
        w.candidates.resize(answered);
        for (std::size_t at = 0; at < answered; ++at) {
            Candidate& c = w.candidates[at];
            c.same_as = std::move(same_as[at]);
            if (c.doubted) c.doubts = judge.doubts(c);
        }
        recommend(answer, *w.key, w.candidates, chosen, passed_over, judge);
        answer.candidates = std::move(w.candidates);
        reply.fields.emplace(*w.key, std::move(answer));
    }
    return reply;
}

namespace {

// The recommended candidate of an answer.
const Candidate* recommended_of(const KeyAnswer& answer) {
    if (!answer.recommended) return nullptr;
    for (const Candidate& c : answer.candidates)
        if (c.expr == answer.recommended->expr) return &c;
    return nullptr;
}

// Of two kinds' recommendations for one key, whether `a` fits its notes better than `b`: more
// notes, then a smaller error; a tie keeps the kind with more packets, which comes first.
bool fits_better(const Candidate& a, const Candidate& b) {
    if (a.fits != b.fits) return a.fits > b.fits;
    return rounded_error(a.mean_error) < rounded_error(b.mean_error);
}

// The keys of `reply` (the stream solved as one) whose reading, the recommended one or else the
// best, jumps where the kind of message changes: it reads one kind's field and another kind's
// bytes.
NotedValues split_keys(const SolveReply& reply, std::span<const SolveFrame> frames, const NotedValues& notes,
                       const StreamKinds& kinds) {
    NotedValues out;
    std::size_t longest = 0;
    for (const SolveFrame& f : frames) longest = std::max(longest, f.payload.size());
    const std::vector<BaseReading> readings = base_readings(longest);
    std::vector<std::int32_t> read;
    std::vector<std::optional<double>> values;
    for (const auto& [key, answer] : reply.fields) {
        const Candidate* c = recommended_of(answer);
        if (!c && !answer.candidates.empty()) c = &answer.candidates.front();
        if (!c || c->reading >= readings.size()) continue;
        read_frames(readings[c->reading], frames, read);
        values.assign(read.size(), std::nullopt);
        for (std::size_t k = 0; k < read.size(); ++k)
            if (read[k] != NO_VALUE) values[k] = read[k];
        if (jumps_between_kinds(kinds, frames, values)) out.emplace(key, notes.at(key));
    }
    return out;
}

}  // namespace

SolveReply solve(std::string stream, std::span<const SolveFrame> frames, const NotedValues& notes,
                 const std::map<std::string, FieldFacts>& facts) {
    StreamKinds kinds = find_kinds(frames);
    SolveReply reply = solve_as_one(stream, frames, notes, facts);
    const NotedValues split = kinds.selector ? split_keys(reply, frames, notes, kinds) : NotedValues{};
    if (!split.empty()) {
        // Each kind that a condition singles out, solved on its own packets for the keys whose
        // reading of the whole stream mixes kinds.
        std::vector<std::vector<SolveFrame>> of_kind(kinds.kinds.size());
        for (const SolveFrame& f : frames)
            if (const auto k = kinds.kind_of(f.payload); k && kinds.kinds[*k].when) of_kind[*k].push_back(f);
        // A kind of fewer packets than show how a byte behaves is not solved alone: its readings
        // could not be doubted.
        std::vector<std::optional<SolveReply>> by_kind(kinds.kinds.size());
        for (std::size_t k = 0; k < kinds.kinds.size(); ++k)
            if (of_kind[k].size() >= LEAST_JUDGED) by_kind[k] = solve_as_one(stream, of_kind[k], split, facts);
        const std::string said = kinds_words(kinds);
        for (const auto& [key, list] : split) {
            std::optional<std::size_t> best;
            const Candidate* best_pick = nullptr;
            for (std::size_t k = 0; k < by_kind.size(); ++k) {
                if (!by_kind[k]) continue;
                const Candidate* pick = recommended_of(by_kind[k]->fields.at(key));
                if (pick && (!best_pick || fits_better(*pick, *best_pick))) {
                    best = k;
                    best_pick = pick;
                }
            }
            // No kind recommends a reading (the notes cannot tell yet): the kind whose best candidate
            // fits best answers, so that what is listed first reads one kind, not two.
            if (!best)
                for (std::size_t k = 0; k < by_kind.size(); ++k) {
                    if (!by_kind[k] || by_kind[k]->fields.at(key).candidates.empty()) continue;
                    const Candidate* first = &by_kind[k]->fields.at(key).candidates.front();
                    if (!best_pick || fits_better(*first, *best_pick)) {
                        best = k;
                        best_pick = first;
                    }
                }
            if (!best) continue;
            KeyAnswer answer = std::move(by_kind[*best]->fields.at(key));
            const Kind& kind = kinds.kinds[*best];
            answer.kind = best;
            answer.only_when = kind.when;
            if (answer.recommended) {
                answer.recommended->only_when = kind.when;
                answer.recommended->words += fmt::format(" It reads only the packets where {} ({} of {}): {}.",
                                                         *kind.when, kind.count, kinds.packets, said);
            }
            reply.as_one.insert_or_assign(key, std::exchange(reply.fields.at(key), std::move(answer)));
        }
    }
    reply.kinds = std::move(kinds);
    return reply;
}

std::expected<SolveReply, std::string> solve_lines(std::string stream, std::span<const SolveFrame> frames,
                                                   std::span<const capture::Line> lines,
                                                   const registry::Registry* registry) {
    const NotedValues notes = noted_values(lines);
    if (notes.empty()) return std::unexpected(std::string(NO_NOTES_MESSAGE));
    std::map<std::string, FieldFacts> facts;
    for (const auto& [key, list] : notes) facts.emplace(key, field_facts(registry, key));
    return solve(std::move(stream), frames, notes, facts);
}

namespace {

json::Value doubts_json(const std::vector<Doubt>& doubts) {
    json::Array out;
    for (const Doubt& d : doubts)
        out.push_back(json::object({{"byte", d.byte}, {"kind", doubt_kind_text(d.kind)}, {"words", d.words}}));
    return out;
}

json::Value undecided_json(const std::optional<Undecided>& undecided) {
    if (!undecided) return json::Value(nullptr);
    return json::object({
        {"above", undecided->above},
        {"primary", undecided->primary ? json::Value(*undecided->primary) : json::Value(nullptr)},
        {"readings", json::texts(undecided->readings)},
        {"tell_apart", undecided->tell_apart},
        {"unit", undecided->unit},
    });
}

}  // namespace

json::Value solve_reply_json(const SolveReply& reply) {
    json::Object fields;
    for (const auto& [key, answer] : reply.fields) {
        json::Array candidates;
        for (const Candidate& c : answer.candidates) {
            candidates.push_back(json::object({
                {"expr", c.expr},
                {"fits", c.fits},
                {"mean_error", std::isfinite(c.mean_error) ? json::Value(c.mean_error) : json::Value(nullptr)},
                {"doubts", doubts_json(c.doubts)},
                {"notes", c.notes},
                {"only_when", json::text_or_null(answer.only_when)},
                {"same_as", json::texts(c.same_as)},
                {"varies", c.varies},
            }));
        }
        json::Value recommended(nullptr);
        if (answer.recommended)
            recommended = json::object({{"expr", answer.recommended->expr},
                                        {"only_when", json::text_or_null(answer.recommended->only_when)},
                                        {"words", answer.recommended->words}});
        // Keys come unique from the map: appended without looking for an earlier one.
        fields.push(json::Member{key, json::object({
                                          {"candidates", std::move(candidates)},
                                          {"distinct", answer.distinct},
                                          {"known_field", answer.known_field},
                                          {"notes", answer.notes},
                                          {"only_when", json::text_or_null(answer.only_when)},
                                          {"recommended", std::move(recommended)},
                                          {"recommended_reason", answer.recommended
                                                                     ? json::Value(nullptr)
                                                                     : json::Value(answer.recommended_reason)},
                                          {"undecided", undecided_json(answer.undecided)},
                                      })});
    }
    return json::object({{"fields", std::move(fields)},
                         {"kinds", stream_kinds_json(reply.kinds)},
                         {"packets", reply.packets},
                         {"stream", reply.stream}});
}

std::string_view doubt_kind_text(DoubtKind kind) {
    switch (kind) {
        case DoubtKind::Jumps: return "jumps";
        case DoubtKind::Counter: return "counter";
        case DoubtKind::ConstantByte: return "constant_byte";
    }
    return "jumps";
}

}  // namespace movra::studio
