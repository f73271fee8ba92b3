// The solver against a plain rendering of its rules (every expression text compiled and
// evaluated frame by frame, every window cut by comparing times) over random streams and notes,
// and on a recorded-like ride where the right expressions must come first.

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "registry/expr_parse.hpp"
#include "studio/workbench/solve.hpp"
#include "text/number.hpp"

namespace movra::studio {
namespace {

using Payloads = std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>>;

struct PlainScale {
    const char* suffix;
    double factor;
};
constexpr PlainScale PLAIN_SCALES[] = {{"", 1.0}, {" / 10", 0.1}, {" / 100", 0.01}, {" / 1000", 0.001}, {" * 10", 10.0}};

// t + 8000 >= n and t <= n + 2000 over whole numbers.
bool inside(std::uint64_t t, std::uint64_t n) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    return (n <= 8000 || t >= n - 8000) && (n > max - 2000 || t <= n + 2000);
}

std::int64_t hundredths(double e) { return text::saturate<std::int64_t>(std::round(e * 100)); }

// Candidates scored alike to the last bit beyond which the solver compares no more for one.
constexpr std::size_t MOST_COMPARED = 32;

// What one byte position does over the frames in time order.
struct PlainByte {
    std::size_t seen = 0;
    std::size_t steps = 0;
    std::size_t up_by_one = 0;
    std::set<int> values;
    bool checksum = false;  // the sum of its packet's other bytes and a constant, or their XOR at the end
};

// Mean squared step between consecutive values over their variance and `still` squared, each worked
// out on its own; none for fewer than 16 values or no spread.
std::optional<double> plain_roughness(const std::vector<double>& v, double still) {
    if (v.size() < 16) return std::nullopt;
    const double n = static_cast<double>(v.size());
    double mean = 0;
    for (const double x : v) mean += x;
    mean /= n;
    double variance = 0;
    for (const double x : v) variance += x * x;
    variance = variance / n - mean * mean;
    if (!(variance > 0)) return std::nullopt;
    double steps = 0;
    for (std::size_t k = 1; k < v.size(); ++k) steps += (v[k] - v[k - 1]) * (v[k] - v[k - 1]);
    return steps / (n - 1) / (variance + still * still);
}

// The doubts of a reading's bytes as they are told: a byte of it that is one more than in the packet
// before in nine steps of ten; in a two-byte reading, one byte that never changes while the other
// does (unless the never-changing one is the high part and holds zero); minutes and seconds whose
// seconds byte goes above 59 while the minutes byte changes. Its values in time order, for how
// roughly it moves.
struct PlainDoubts {
    bool checksum = false;
    bool counter = false;
    bool constant = false;
    bool seconds = false;
    std::vector<double> in_time;
};

PlainDoubts plain_doubts(const BaseReading& reading, const std::vector<PlainByte>& bytes,
                         std::vector<double> values_in_time_order) {
    PlainDoubts out;
    const auto counter = [&](std::uint32_t at) {
        return at < bytes.size() && bytes[at].seen >= 16 && bytes[at].up_by_one * 10 >= bytes[at].steps * 9;
    };
    const auto constant = [&](std::uint32_t at) {
        return at < bytes.size() && bytes[at].seen >= 16 && bytes[at].values.size() == 1;
    };
    out.counter = counter(reading.first) || counter(reading.second);
    out.checksum = (reading.first < bytes.size() && bytes[reading.first].checksum) ||
                   (reading.second < bytes.size() && bytes[reading.second].checksum);
    if (reading.form != ReadingForm::U8) {
        const bool le = reading.form == ReadingForm::U16le || reading.form == ReadingForm::U16leMasked;
        const std::uint32_t high = le ? reading.second : reading.first;
        const std::uint32_t low = le ? reading.first : reading.second;
        const int mask = reading.form == ReadingForm::U16leMasked ? 0x7f : 0xff;
        if (constant(low) && !constant(high)) out.constant = true;
        if (constant(high) && !constant(low) && (*bytes[high].values.begin() & mask) != 0) out.constant = true;
    }
    out.seconds = reading.form == ReadingForm::MinutesSeconds && reading.second < bytes.size() &&
                  !bytes[reading.second].values.empty() && *bytes[reading.second].values.rbegin() > 59 &&
                  reading.first < bytes.size() && bytes[reading.first].values.size() > 1;
    out.in_time = std::move(values_in_time_order);
    return out;
}

// The rules as they are told, one step after another, without any shortcut. Each answered
// candidate's `same_as` is every other candidate whose scaled values equal its own on every frame;
// `crowded` gets the answered candidates that more than MOST_COMPARED others score exactly alike.
SolveReply plain_solve(const Payloads& frames, const NotedValues& notes, const std::map<std::string, FieldFacts>& facts,
                       std::set<std::pair<std::string, std::size_t>>* crowded = nullptr) {
    SolveReply reply;
    reply.stream = "s";
    reply.packets = frames.size();
    std::size_t longest = 0;
    for (const auto& f : frames) longest = std::max(longest, f.second.size());
    std::vector<std::size_t> by_time(frames.size());
    std::iota(by_time.begin(), by_time.end(), std::size_t{0});
    std::stable_sort(by_time.begin(), by_time.end(), [&](std::size_t a, std::size_t b) { return frames[a].first < frames[b].first; });
    std::vector<PlainByte> bytes(std::min<std::size_t>(longest, 64));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The byte's values in time order, frames too short for it passed over.
        std::vector<int> held;
        for (const std::size_t k : by_time)
            if (frames[k].second.size() > i) held.push_back(frames[k].second[i]);
        bytes[i].seen = held.size();
        bytes[i].values.insert(held.begin(), held.end());
        for (std::size_t k = 1; k < held.size(); ++k) {
            ++bytes[i].steps;
            bytes[i].up_by_one += (held[k] + 256 - held[k - 1]) % 256 == 1 ? 1 : 0;
        }
        std::set<int> offsets;  // the byte less the sum of the others, on each packet that holds it
        std::set<int> xors;     // every packet's XOR
        std::set<std::size_t> lengths;
        for (const auto& [t, p] : frames) {
            int others = 0;
            int all = 0;
            for (std::size_t q = 0; q < p.size(); ++q) {
                all ^= p[q];
                if (q != i) others += p[q];
            }
            if (p.size() > i) offsets.insert(((p[i] - others) % 256 + 256) % 256);
            xors.insert(all);
            lengths.insert(p.size());
        }
        const bool xor_at_end = frames.size() >= 16 && xors.size() == 1 && lengths.size() == 1 && *lengths.begin() == i + 1;
        bytes[i].checksum = held.size() >= 16 && bytes[i].values.size() > 1 && (offsets.size() == 1 || xor_at_end);
    }
    // A checksum follows at least two other bytes that change.
    if (std::ranges::count_if(bytes, [](const PlainByte& b) { return b.values.size() > 1; }) < 3)
        for (PlainByte& b : bytes) b.checksum = false;
    const std::vector<std::uint8_t> all_ones(64, 0xff);
    for (const auto& [key, list] : notes) {
        KeyAnswer& answer = reply.fields[key];
        const FieldFacts f = facts.contains(key) ? facts.at(key) : FieldFacts{};
        answer.known_field = f.known;
        answer.notes = list.size();
        if (frames.empty()) continue;
        const double abs = f.abs == 0 && f.pct == 0 ? 0.5 : f.abs;
        const double pct = f.abs == 0 && f.pct == 0 ? 2 : f.pct;
        std::vector<Candidate> all;
        std::vector<std::vector<std::optional<double>>> scaled;  // by Candidate::reading here
        std::vector<PlainDoubts> judged;                         // the same
        std::vector<double> reach;                               // the same
        std::vector<double> factor;                              // the same
        std::vector<BaseReading> read;                           // the same
        double mean_tolerance = 0;  // the mean of the notes' tolerances
        for (const NotedValue& note : list) {
            const double pct_term = std::fabs(note.value) * pct / 100;
            mean_tolerance += (std::isnan(pct_term) ? abs : std::max(abs, pct_term)) + 1e-9;
        }
        mean_tolerance /= static_cast<double>(list.size());
        for (const BaseReading& reading : base_readings(longest)) {
            const auto expr = registry::compile_expr(reading.text, {});
            if (!expr) continue;
            std::vector<std::optional<double>> values;
            for (const auto& fr : frames) values.push_back(expr->eval(fr.second, core::EMPTY_CONTEXT));
            std::set<std::uint64_t> distinct;
            std::optional<bool> above;
            for (const auto& v : values) {
                if (!v) continue;
                distinct.insert(std::bit_cast<std::uint64_t>(*v));
                if (!above && *v > 255) above = true;
            }
            if (distinct.empty()) continue;
            std::uint8_t preference = 0;
            switch (reading.form) {
                case ReadingForm::U8: preference = 1; break;
                case ReadingForm::U16le: preference = above ? 0 : 2; break;
                case ReadingForm::U16be: preference = 3; break;
                case ReadingForm::U16leMasked: preference = 4; break;
                case ReadingForm::MinutesSeconds: preference = 5; break;
            }
            for (const auto& scale : PLAIN_SCALES) {
                std::uint64_t counted = 0, fits = 0;
                double sum = 0;
                for (const NotedValue& note : list) {
                    std::optional<double> best;
                    for (std::size_t k = 0; k < frames.size(); ++k) {
                        if (!inside(frames[k].first, note.t) || !values[k]) continue;
                        const double v = *values[k] * scale.factor;
                        if (!best || std::fabs(v - note.value) < std::fabs(*best - note.value)) best = v;
                    }
                    if (!best) continue;
                    const double error = std::fabs(*best - note.value);
                    const double pct_term = std::fabs(note.value) * pct / 100;
                    const double tolerance = (std::isnan(pct_term) ? abs : std::max(abs, pct_term)) + 1e-9;
                    ++counted;
                    fits += error <= tolerance ? 1 : 0;
                    sum += error;
                }
                if (counted == 0 || fits == 0) continue;
                bool in_range = true;
                if (f.known) {
                    std::uint64_t n = 0, r = 0;
                    for (const auto& v : values) {
                        if (!v) continue;
                        ++n;
                        const double s = *v * scale.factor;
                        r += f.min <= s && s <= f.max ? 1 : 0;
                    }
                    in_range = 100 * r >= 98 * std::max<std::uint64_t>(n, 1);
                }
                std::string text = reading.text;
                if (*scale.suffix != 0)
                    text = reading.text.find(' ') != std::string::npos ? "(" + reading.text + ")" + scale.suffix
                                                                       : reading.text + scale.suffix;
                all.push_back(Candidate{text, fits, list.size(), sum / static_cast<double>(counted),
                                        distinct.size() >= 2, in_range, preference});
                all.back().reading = static_cast<std::uint32_t>(scaled.size());
                auto& these = scaled.emplace_back();
                for (const auto& v : values) these.push_back(v ? std::optional(*v * scale.factor) : std::nullopt);
                std::vector<double> in_time;
                for (const std::size_t k : by_time)
                    if (values[k]) in_time.push_back(*values[k]);
                judged.push_back(plain_doubts(reading, bytes, in_time));
                reach.push_back(*registry::compile_expr(text, {})->eval(all_ones, core::EMPTY_CONTEXT));
                factor.push_back(scale.factor);
                read.push_back(reading);
            }
        }
        // Roughness is judged at the candidate's scale, a spread within the tolerance counting as
        // the tolerance; against the smoothest varying candidate not doubted for its bytes. A byte is
        // not said to jump when it is the low byte of a smooth two-byte candidate that fits as many
        // notes as any, not doubted for its bytes, and the field reaches beyond what the byte shows.
        const auto for_bytes = [&](const Candidate& c) {
            const PlainDoubts& d = judged[c.reading];
            return (d.counter && !f.counts) || d.constant || d.checksum || d.seconds;
        };
        const auto rough = [&](const Candidate& c) {
            return plain_roughness(judged[c.reading].in_time, mean_tolerance / factor[c.reading]);
        };
        std::optional<double> smoothest;
        std::uint64_t most = 0;
        for (const Candidate& c : all) {
            most = std::max(most, c.fits);
            if (const auto r = rough(c); c.varies && !for_bytes(c) && r && (!smoothest || *r < *smoothest)) smoothest = r;
        }
        const auto rough_jumps = [&](const Candidate& c) {
            const auto r = rough(c);
            return r && *r >= 1 && (!smoothest || *r >= 3 * *smoothest);
        };
        std::set<std::uint32_t> wrapping;
        for (const Candidate& c : all) {
            const BaseReading& r = read[c.reading];
            if (r.form == ReadingForm::U8 || r.form == ReadingForm::MinutesSeconds || c.fits != most || for_bytes(c) ||
                rough_jumps(c))
                continue;
            wrapping.insert(r.form == ReadingForm::U16be ? r.second : r.first);
        }
        for (Candidate& c : all) {
            const BaseReading& r = read[c.reading];
            const bool wraps = r.form == ReadingForm::U8 && f.known && 255 * factor[c.reading] < f.max &&
                               wrapping.contains(r.first);
            c.doubted = for_bytes(c) || (rough_jumps(c) && !wraps);
        }
        std::stable_sort(all.begin(), all.end(), [](const Candidate& a, const Candidate& b) {
            const auto ka = std::tuple(-static_cast<double>(a.fits), a.doubted, !a.varies, !a.in_range,
                                       hundredths(a.mean_error), a.preference, a.expr.size());
            const auto kb = std::tuple(-static_cast<double>(b.fits), b.doubted, !b.varies, !b.in_range,
                                       hundredths(b.mean_error), b.preference, b.expr.size());
            return ka < kb;
        });
        const std::size_t answered = std::min<std::size_t>(all.size(), 5);
        // The one to use: the best unless doubted, or among up to 32 after it that fit exactly as well
        // and are not doubted, the first that reaches the field's largest value; always answered.
        if (!all.empty() && !all[0].doubted && f.known && reach[all[0].reading] < f.max) {
            for (std::size_t k = 1; k < all.size() && k <= 32; ++k) {
                const Candidate& c = all[k];
                if (c.fits != all[0].fits || c.doubted || c.varies != all[0].varies || c.in_range != all[0].in_range ||
                    hundredths(c.mean_error) != hundredths(all[0].mean_error))
                    break;
                if (reach[c.reading] >= f.max) {
                    if (k >= answered) std::rotate(all.begin() + 4, all.begin() + static_cast<std::ptrdiff_t>(k),
                                                   all.begin() + static_cast<std::ptrdiff_t>(k) + 1);
                    break;
                }
            }
        }
        for (std::size_t i = 0; i < answered; ++i) {
            std::size_t alike_scores = 0;
            for (std::size_t k = 0; k < all.size(); ++k) {
                if (k == i) continue;
                if (all[k].fits == all[i].fits &&
                    std::bit_cast<std::uint64_t>(all[k].mean_error) == std::bit_cast<std::uint64_t>(all[i].mean_error))
                    ++alike_scores;
                if (scaled[all[k].reading] == scaled[all[i].reading]) all[i].same_as.push_back(all[k].expr);
            }
            if (crowded && alike_scores > MOST_COMPARED) crowded->emplace(key, i);
        }
        all.resize(answered);
        answer.candidates = std::move(all);
    }
    return reply;
}

void expect_same(const SolveReply& got, const SolveReply& want, int round,
                 const std::set<std::pair<std::string, std::size_t>>& crowded = {}) {
    ASSERT_EQ(got.packets, want.packets) << round;
    ASSERT_EQ(got.fields.size(), want.fields.size()) << round;
    for (const auto& [key, w] : want.fields) {
        const KeyAnswer& g = got.fields.at(key);
        EXPECT_EQ(g.known_field, w.known_field) << round << " " << key;
        EXPECT_EQ(g.notes, w.notes) << round << " " << key;
        ASSERT_EQ(g.candidates.size(), w.candidates.size()) << round << " " << key;
        for (std::size_t k = 0; k < w.candidates.size(); ++k) {
            const Candidate& a = g.candidates[k];
            const Candidate& b = w.candidates[k];
            EXPECT_EQ(a.expr, b.expr) << round << " " << key << " #" << k;
            EXPECT_EQ(a.fits, b.fits) << round << " " << key << " " << a.expr;
            EXPECT_EQ(a.notes, b.notes) << round << " " << key << " " << a.expr;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(a.mean_error), std::bit_cast<std::uint64_t>(b.mean_error))
                << round << " " << key << " " << a.expr << ": " << a.mean_error << " vs " << b.mean_error;
            EXPECT_EQ(a.varies, b.varies) << round << " " << key << " " << a.expr;
            EXPECT_EQ(a.in_range, b.in_range) << round << " " << key << " " << a.expr;
            EXPECT_EQ(a.preference, b.preference) << round << " " << key << " " << a.expr;
            EXPECT_EQ(a.doubted, b.doubted) << round << " " << key << " " << a.expr;
            EXPECT_EQ(a.doubts.empty(), !a.doubted) << round << " " << key << " " << a.expr;
            if (!crowded.contains({key, k})) {
                EXPECT_EQ(a.same_as, b.same_as) << round << " " << key << " " << a.expr;
            } else {
                // Among many that score alike, what it names still reads alike.
                for (const std::string& e : a.same_as)
                    EXPECT_NE(std::ranges::find(b.same_as, e), b.same_as.end()) << round << " " << key << " " << e;
            }
        }
    }
}

// Random streams built to make matches, ties and edges likely: few distinct bytes, times out of
// order and near both ends of the clock, short and over-long payloads, ranges and tolerances of
// every kind, huge and negative notes.
TEST(SolveReference, SameAnswerAsThePlainRulesOverRandomStreams) {
    std::mt19937_64 rng(20261212);
    const auto pick = [&](std::uint64_t n) { return rng() % n; };
    constexpr std::uint64_t MAX_T = std::numeric_limits<std::uint64_t>::max();
    for (int round = 0; round < 150; ++round) {
        const std::uint64_t base = pick(8) == 0 ? MAX_T - 40000 : 0;
        const bool shuffled = pick(4) == 0;
        const std::size_t max_len = pick(6) == 0 ? 70 : 1 + pick(5);
        const std::uint8_t alphabet[] = {0, 1, 2, 10, 15, 100, 150, 200, 255, 0x80, 0x7f};

        Payloads frames(pick(40));
        std::uint64_t t = base + pick(3000);
        for (auto& [ft, p] : frames) {
            t = std::min(MAX_T - pick(2), t + pick(3) * 250 + pick(2000) * (pick(5) == 0));
            ft = shuffled ? base + pick(40000) : t;
            p.resize(pick(max_len + 1));
            for (auto& b : p) b = pick(3) == 0 ? static_cast<std::uint8_t>(rng()) : alphabet[pick(std::size(alphabet))];
        }

        NotedValues notes;
        std::map<std::string, FieldFacts> facts;
        const char* keys[] = {"power", "hr", "x"};
        for (std::uint64_t k = 0, nkeys = 1 + pick(3); k < nkeys; ++k) {
            auto& list = notes[keys[k]];
            for (std::uint64_t n = 0, count = 1 + pick(5); n < count; ++n) {
                const std::uint64_t nt = pick(10) == 0 ? MAX_T - pick(3) : base + pick(45000);
                double value = 0;
                switch (pick(6)) {
                    case 0: value = static_cast<double>(pick(300)); break;
                    case 1: value = static_cast<double>(alphabet[pick(std::size(alphabet))]) * PLAIN_SCALES[pick(5)].factor; break;
                    case 2: value = static_cast<double>(pick(3000)) / 100 + 0.005; break;
                    case 3: value = pick(2) ? 1e308 : -1.5e308; break;
                    case 4: value = -static_cast<double>(pick(50)); break;
                    default: value = static_cast<double>(alphabet[pick(std::size(alphabet))]) + 0.125 * static_cast<double>(pick(9)); break;
                }
                list.push_back({nt, value});
            }
            if (pick(3) == 0) continue;
            FieldFacts f;
            f.known = pick(3) != 0;
            const double tolerances[] = {0, 0, 1, 0.5, 5, std::numeric_limits<double>::infinity()};
            f.abs = tolerances[pick(std::size(tolerances))];
            f.pct = tolerances[pick(std::size(tolerances))];
            f.min = static_cast<double>(pick(3)) * 50 - 10;
            f.max = pick(5) == 0 ? f.min - 1 : f.min + static_cast<double>(pick(400));
            facts[keys[k]] = f;
        }

        std::vector<SolveFrame> views;
        for (const auto& [ft, p] : frames) views.push_back(SolveFrame{ft, p});
        std::set<std::pair<std::string, std::size_t>> crowded;
        const SolveReply plain = plain_solve(frames, notes, facts, &crowded);
        expect_same(solve("s", views, notes, facts), plain, round, crowded);
        if (testing::Test::HasFailure()) break;
    }
}

// Long streams of two-byte frames whose readings take thousands of distinct values, against
// ranges of every kind.
TEST(SolveReference, SameAnswerOverStreamsOfManyDistinctValues) {
    std::mt19937_64 rng(99);
    for (int round = 0; round < 4; ++round) {
        Payloads frames(6000);
        for (std::size_t k = 0; k < frames.size(); ++k)
            frames[k] = {k * 250, {static_cast<std::uint8_t>(rng()),
                                   static_cast<std::uint8_t>(round < 2 ? rng() % (round + 1) * 60 : rng())}};
        NotedValues notes;
        std::map<std::string, FieldFacts> facts;
        for (int key = 0; key < 6; ++key) {
            const std::string name = "k" + std::to_string(key);
            for (int n = 0; n < 5; ++n) {
                const std::size_t k = rng() % frames.size();
                const auto& p = frames[k].second;
                notes[name].push_back({k * 250 + 700, static_cast<double>(p[0] | (p[1] << 8)) * PLAIN_SCALES[key % 5].factor});
            }
            const double lo = static_cast<double>(rng() % 1000);
            facts[name] = FieldFacts{true, 0, 0, lo, lo + static_cast<double>(rng() % 70000) * (key == 5 ? -1 : 1)};
        }
        std::vector<SolveFrame> views;
        for (const auto& [ft, p] : frames) views.push_back(SolveFrame{ft, p});
        expect_same(solve("s", views, notes, facts), plain_solve(frames, notes, facts), round);
    }
}

// Twenty minutes on an indoor bike, notified four times a second: speed in hundredths of km/h
// (u16le at 2), cadence in half rpm, power (u16le at 6), heart rate (u8 at 8), elapsed seconds,
// distance and energy counters. The rider types what the console shows, rounded as it shows it,
// about a second after reading it.
TEST(SolveScenario, ARideRanksTheRightReadingsFirst) {
    std::mt19937 rng(7);
    Payloads frames;
    std::vector<double> power_at, speed_at, hr_at;
    double distance = 0, energy = 0, hr = 95;
    for (std::uint64_t k = 0; k < 20 * 60 * 4; ++k) {
        const double s = static_cast<double>(k) / 4;
        double power = 170 + 70 * std::sin(2 * std::numbers::pi * s / 240) + static_cast<double>(rng() % 11) - 5;
        if (s > 600 && s < 660) power += 160;  // a sprint
        const double speed = 18 + power / 20 + 0.01 * static_cast<double>(rng() % 7);
        hr += (100 + power / 4 - hr) / 60;
        distance += speed / 3.6 / 4;
        energy += power / 4 / 4184;
        const auto w16 = [](std::vector<std::uint8_t>& p, double v) {
            const auto u = static_cast<std::uint16_t>(v);
            p.push_back(static_cast<std::uint8_t>(u & 0xff));
            p.push_back(static_cast<std::uint8_t>(u >> 8));
        };
        std::vector<std::uint8_t> p = {0x44, 0x02};
        w16(p, std::round(speed * 100));
        w16(p, 2 * (88 + static_cast<double>(rng() % 5)));
        w16(p, std::round(power));
        p.push_back(static_cast<std::uint8_t>(std::round(hr)));
        w16(p, s);
        w16(p, distance);
        w16(p, energy * 1000);
        w16(p, power * 0.86);  // energy per hour
        p.push_back(static_cast<std::uint8_t>(power * 0.86 / 60));
        p.push_back(0x14);
        p.push_back(0);
        frames.emplace_back(k * 250, std::move(p));
        power_at.push_back(std::round(power));
        speed_at.push_back(std::round(speed * 100) / 100);
        hr_at.push_back(std::round(hr));
    }

    NotedValues notes;
    for (std::size_t n = 0; n < 12; ++n) {
        const std::size_t k = 200 + n * 390 + rng() % 40;  // the frame the console showed
        const std::uint64_t typed = frames[k].first + 900 + rng() % 300;
        notes["power"].push_back({typed, power_at[k]});
        notes["speed"].push_back({typed + 2000, std::round(speed_at[k] * 10) / 10});
        notes["heart_rate"].push_back({typed + 4000, hr_at[k]});
    }
    const std::map<std::string, FieldFacts> facts = {
        {"power", {true, 0, 0, 0, 4000}},
        {"speed", {true, 0.2, 0, 0, 150}},
        {"heart_rate", {true, 0, 0, 25, 250}},
    };

    std::vector<SolveFrame> views;
    for (const auto& [ft, p] : frames) views.push_back(SolveFrame{ft, p});
    const SolveReply reply = solve("2ad2", views, notes, facts);
    const std::map<std::string, std::string> want = {
        {"heart_rate", "u8[8]"}, {"power", "u16le[6]"}, {"speed", "u16le[2] / 100"}};
    for (const auto& [key, expr] : want) {
        const auto& cands = reply.fields.at(key).candidates;
        ASSERT_FALSE(cands.empty()) << key;
        EXPECT_EQ(cands[0].expr, expr) << key;
        EXPECT_EQ(cands[0].fits, 12u) << key;
        EXPECT_TRUE(cands[0].varies && cands[0].in_range) << key;
    }
}

}  // namespace
}  // namespace movra::studio
