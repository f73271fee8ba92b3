// The values a replay keeps: every event reads back as it was added, its time, staleness, source
// and numbers, whether they fit the narrow lists or make them wide part way through.

#include "registry/value_samples.hpp"

#include "json/write.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace movra::registry {
namespace {

struct Event {
    std::string source;
    std::uint64_t t;
    core::FieldValues fields;
    bool stale = false;
};

constexpr std::uint64_t BIG_T = std::uint64_t{1} << 40;

// Events of varying shapes (no number, one, two, three, a null left out), each shape twice in a
// row (the second taken as the one before), enough of them to pass several of the blocks whose
// number positions are kept.
std::vector<Event> events(bool wide_times, bool wide_numbers) {
    std::vector<Event> out;
    for (int i = 0; i < 40; ++i) {
        const std::uint64_t t = wide_times && i >= 21 ? BIG_T + static_cast<std::uint64_t>(i) : 1000u * (i % 17);
        const double power = wide_numbers && i == 23 ? 0.1 : 100.0 + i;
        switch (i / 2 % 5) {  // each shape twice in a row, then another
            case 0: out.push_back({"a:x", t, {{"power", power}, {"cadence", 80}}}); break;
            case 1: out.push_back({"a:x", t, {{"power", power}}, true}); break;
            case 2: out.push_back({"b:y", t, {{"cadence", -0.0}, {"power", power}, {"speed", 1e40}}}); break;
            case 3: out.push_back({"b:y", t, {}}); break;
            default: out.push_back({"a:x", t, {{"gear", nullptr}, {"power", power}}}); break;
        }
    }
    return out;
}

TEST(ValueSamples, EveryEventReadsBackAsAdded) {
    struct Case {
        const char* name;
        bool wide_times;
        bool wide_numbers;
    };
    const Case cases[] = {
        {"narrow", false, false},
        {"times past 32 bits part way", true, false},
        {"a number that is no float part way", false, true},
        {"both", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Event> added = events(c.wide_times, c.wide_numbers);
        ValueSamples samples;
        samples.reserve(4);  // fewer than come: the lists grow past it
        std::vector<ValuesRecord> expected;
        for (const Event& e : added) {
            samples.add(e.source, e.t, e.fields, e.stale);
            expected.push_back({e.source, e.t, numeric_values(e.fields), e.stale});
        }
        ASSERT_EQ(samples.size(), added.size());
        EXPECT_EQ(samples.records(), expected);
        const std::vector<std::string> keys = {"power", "cadence", "speed", "gear"};
        for (std::size_t i = 0; i < added.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(samples.time(i), added[i].t);
            EXPECT_EQ(samples.stale(i), added[i].stale);
            EXPECT_EQ(samples.source(i), samples.source_id(added[i].source));
            for (const std::string& key : keys) {
                const auto found = expected[i].values.find(key);
                const std::optional<double> want =
                    found == expected[i].values.end() ? std::nullopt : std::optional<double>(found->second);
                const std::uint32_t id = samples.key_id(key);
                if (id == ValueSamples::NONE) {
                    EXPECT_FALSE(want) << key;
                    continue;
                }
                const std::optional<double> got = samples.value(i, id);
                ASSERT_EQ(got.has_value(), want.has_value()) << key;
                // Bit for bit: -0.0 stays negative.
                if (got) {
                    EXPECT_EQ(std::signbit(*got), std::signbit(*want)) << key;
                    EXPECT_EQ(*got, *want) << key;
                }
            }
        }
        EXPECT_EQ(samples.key_id("gear"), ValueSamples::NONE);  // only a null: no number kept

        // A run of samples read in one pass gives what reading each sample gives: from every
        // start, up to every end and every time, the numbers of the key in the samples that are
        // not stale, and where the run stopped.
        for (const std::string& key : {std::string("power"), std::string("cadence"), std::string("speed")}) {
            const std::uint32_t id = samples.key_id(key);
            for (std::size_t from = 0; from <= added.size(); ++from) {
                for (const std::size_t to : {from, from + 1, from + 5, added.size(), added.size() + 3}) {
                    for (const std::uint64_t until : {std::uint64_t{0}, std::uint64_t{9000}, BIG_T + 30, ~std::uint64_t{0}}) {
                        std::vector<double> want;
                        std::size_t i = from;
                        for (; i < std::min(to, added.size()) && added[i].t <= until; ++i)
                            if (auto v = samples.value(i, id); v && !added[i].stale) want.push_back(*v);
                        std::vector<double> got;
                        const std::size_t stopped = samples.values_while(
                            from, to, id, [&](std::uint64_t t) { return t <= until; }, [&](double v) { got.push_back(v); });
                        EXPECT_EQ(got, want) << key << " from " << from << " to " << to << " until " << until;
                        EXPECT_EQ(stopped, i)
                            << key << " from " << from << " to " << to << " until " << until;
                    }
                }
            }
        }
    }
}

TEST(NarrowWhileExact, KeepsEveryValueAcrossTheChangeToWide) {
    {
        NarrowWhileExact<std::uint16_t, std::uint32_t> list;
        const std::vector<std::uint32_t> values = {1, 65535, 0, 65536, 7, std::numeric_limits<std::uint32_t>::max()};
        for (auto v : values) list.push_back(v);
        ASSERT_EQ(list.size(), values.size());
        for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(list[i], values[i]) << i;
    }
    {
        NarrowWhileExact<float, double> list;
        const double max_float = std::numeric_limits<float>::max();
        const std::vector<double> values = {0.5, -3, max_float, 0.1, 2, 1e300, -0.0};
        for (auto v : values) list.push_back(v);
        ASSERT_EQ(list.size(), values.size());
        for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(list[i], values[i]) << i;
        EXPECT_TRUE(std::signbit(list[values.size() - 1]));
    }
    {
        // Past the largest float, never rounded to it or to infinity.
        NarrowWhileExact<float, double> list;
        const double past = static_cast<double>(std::numeric_limits<float>::max()) * 2;
        list.push_back(past);
        list.push_back(std::numeric_limits<double>::infinity());
        EXPECT_EQ(list[0], past);
        EXPECT_EQ(list[1], std::numeric_limits<double>::infinity());
    }
}

TEST(NarrowWhileExact, KeepsEveryValueThroughTwoChangesToWider) {
    NarrowWhileExact<std::uint8_t, std::uint32_t, NarrowWhileExact<std::uint16_t, std::uint32_t>> list;
    const std::vector<std::uint32_t> values = {0, 255, 256, 3, 65535, 65536, 1, std::numeric_limits<std::uint32_t>::max()};
    for (std::size_t n = 0; n < values.size(); ++n) {
        list.push_back(values[n]);
        ASSERT_EQ(list.size(), n + 1);
        for (std::size_t i = 0; i <= n; ++i) EXPECT_EQ(list[i], values[i]) << n << " " << i;
    }
}

TEST(Times, EveryTimeReadsBackWhetherKeptAsStepsOrWide) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> times;
    };
    std::vector<Case> cases;
    const auto steady = [](std::uint64_t from, std::size_t n, std::uint64_t step) {
        std::vector<std::uint64_t> out;
        for (std::size_t i = 0; i < n; ++i) out.push_back(from + i * step);
        return out;
    };
    const auto with = [](std::vector<std::uint64_t> times, std::size_t at, std::uint64_t t) {
        times.insert(times.begin() + static_cast<std::ptrdiff_t>(at), t);
        return times;
    };
    const std::size_t mid = Times::BLOCK + 3;  // within the second block
    const auto base = steady(1000, 3 * Times::BLOCK, 250);
    cases.push_back({"steady steps", base});
    cases.push_back({"a block that goes back in time", steady(90000, 3 * Times::BLOCK, 0) });
    cases.back().times[Times::BLOCK] = 5;  // the first of a block below the blocks before
    cases.push_back({"the longest step from a block's first", with(base, mid, base[Times::BLOCK] + 65535)});
    cases.push_back({"one past it", with(base, mid, base[Times::BLOCK] + 65536)});
    cases.push_back({"before the block's first", with(base, mid, base[Times::BLOCK] - 1)});
    cases.push_back({"past 32 bits", with(base, mid, std::uint64_t{1} << 40)});
    cases.push_back({"past 32 bits from the start", steady(std::uint64_t{1} << 40, 3 * Times::BLOCK, 250)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Times times;
        times.reserve(4);  // fewer than come: the lists grow past it
        for (std::uint64_t t : c.times) times.push_back(t);
        ASSERT_EQ(times.size(), c.times.size());
        for (std::size_t i = 0; i < c.times.size(); ++i) EXPECT_EQ(times[i], c.times[i]) << i;
    }
}

// Past the shapes a byte can number: every event keeps its own source and numbers.
TEST(ValueSamples, ManyShapesReadBack) {
    ValueSamples samples;
    constexpr int SOURCES = 300;
    for (int i = 0; i < 2 * SOURCES; ++i) {
        const std::string source = "s:" + std::to_string(i % SOURCES);
        samples.add(source, static_cast<std::uint64_t>(i), {{"power", 100.0 + i}}, i % 3 == 0);
    }
    const std::uint32_t power = samples.key_id("power");
    ASSERT_EQ(samples.size(), 2u * SOURCES);
    for (int i = 0; i < 2 * SOURCES; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(samples.source(static_cast<std::size_t>(i)), samples.source_id("s:" + std::to_string(i % SOURCES)));
        EXPECT_EQ(samples.stale(static_cast<std::size_t>(i)), i % 3 == 0);
        EXPECT_EQ(samples.value(static_cast<std::size_t>(i), power), 100.0 + i);
    }
}

TEST(ShapeIds, EveryIdReadsBackInBlocksOfOneShapeOrMany) {
    const std::size_t block = ShapeIds::BLOCK;
    const auto runs = [](std::vector<std::pair<std::uint32_t, std::size_t>> of) {
        std::vector<std::uint32_t> ids;
        for (auto [id, n] : of) ids.insert(ids.end(), n, id);
        return ids;
    };
    std::vector<std::uint32_t> many;
    for (std::uint32_t i = 0; i < 300; ++i) many.push_back(i % 2 == 0 ? 0 : i);  // ids past a byte
    const std::vector<std::vector<std::uint32_t>> cases = {
        runs({{3, 3 * block}}),                                  // one shape throughout
        runs({{3, block + 5}, {4, 2 * block}}),                  // a change within a block
        runs({{3, block}, {4, block}, {3, 1}}),                  // changes where blocks begin
        runs({{3, 5}, {4, 1}, {3, 2 * block}, {5, 1}}),          // mixed blocks among whole ones
        many,
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        ShapeIds ids;
        ids.reserve(2);
        for (std::uint32_t id : cases[c]) ids.push_back(id);
        ASSERT_EQ(ids.size(), cases[c].size()) << c;
        for (std::size_t i = 0; i < cases[c].size(); ++i) EXPECT_EQ(ids[i], cases[c][i]) << c << " " << i;
    }
}

// Long runs of one shape, a few events of others among them: each event's numbers are found
// whether its block has one shape or several.
TEST(ValueSamples, NumbersOfLongRunsAndMixedBlocks) {
    ValueSamples samples;
    std::vector<core::FieldValues> added;
    for (int i = 0; i < 100; ++i) {
        core::FieldValues fields;
        if (i == 21 || i == 22 || i == 70)
            fields = {{"cadence", 60.0 + i}};
        else
            fields = {{"cadence", 80.0 + i}, {"power", 200.0 + i}};
        samples.add("a:x", static_cast<std::uint64_t>(250 * i), fields, false);
        added.push_back(std::move(fields));
    }
    const std::uint32_t power = samples.key_id("power");
    const std::uint32_t cadence = samples.key_id("cadence");
    for (std::size_t i = 0; i < added.size(); ++i) {
        SCOPED_TRACE(i);
        const NumericValues want = numeric_values(added[i]);
        const auto p = want.find("power");
        EXPECT_EQ(samples.value(i, power), p == want.end() ? std::nullopt : std::optional<double>(p->second));
        EXPECT_EQ(samples.value(i, cadence), want.find("cadence")->second);
    }
}

// Integer values (as decoding writes them: unsigned, or signed when negative) are kept as small
// whole numbers by their range alone: each side of the 16-bit edges, of either kind, in an event
// of the last one's shape or of a new one, and past the edges part way (the list made wide) or
// past what a double holds exactly, each reads back as its number.
TEST(ValueSamples, IntegersOfEitherKindReadBackAcrossTheSmallEdges) {
    const json::Value small[] = {json::Value(0ULL),     json::Value(32767ULL), json::Value(-32768LL),
                                 json::Value(-1LL),     json::Value(12345ULL), json::Value(7.0)};
    // The first of each kind past the edges, each of them first in its own run.
    const json::Value wide[] = {json::Value(32768ULL), json::Value(-32769LL), json::Value(65535ULL), json::Value(-0.0),
                                json::Value((1ULL << 53) + 1), json::Value(std::numeric_limits<std::int64_t>::min())};
    for (const int widen : {-1, 0, 1, 2, 3}) {
        SCOPED_TRACE(widen < 0 ? std::string("small throughout") : "made wide part way by " + json::to_text(wide[widen]));
        ValueSamples samples;
        std::vector<core::FieldValues> added;
        for (std::size_t i = 0; i < 60; ++i) {
            core::FieldValues fields;
            const json::Value& v = widen >= 0 && i >= 30 ? wide[(static_cast<std::size_t>(widen) + i - 30) % std::size(wide)]
                                                         : small[i % std::size(small)];
            // Runs of one shape, now and then another.
            if (i % 9 == 4)
                fields = {{"power", v}};
            else
                fields = {{"cadence", small[(i + 3) % std::size(small)]}, {"power", v}};
            samples.add("a:x", 250 * i, fields, false);
            added.push_back(std::move(fields));
        }
        for (const char* key : {"power", "cadence"}) {
            const std::uint32_t id = samples.key_id(key);
            for (std::size_t i = 0; i < added.size(); ++i) {
                const auto found = added[i].find(key);
                const std::optional<double> got = samples.value(i, id);
                ASSERT_EQ(got.has_value(), found != added[i].end()) << key << " " << i;
                if (!got) continue;
                const double want = found->second.as_number();
                EXPECT_EQ(*got, want) << key << " " << i;
                EXPECT_EQ(std::signbit(*got), std::signbit(want)) << key << " " << i;
            }
        }
    }
}

// Whether the samples are in time order is known as they are added, through either way an event
// is taken (the shape of the one before, or another): it says what a look at every time says.
TEST(ValueSamples, KnowWhetherTheirTimesAreInOrder) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> times;
        bool two_shapes;  // every other event of another shape
    };
    const Case cases[] = {
        {"none", {}, false},
        {"rising", {0, 250, 500, 750}, false},
        {"equal times", {5, 5, 5}, false},
        {"one back at the end", {0, 250, 500, 499}, false},
        {"one back at the start", {300, 0, 250, 500}, false},
        {"one back, shapes changing", {0, 250, 500, 499, 750}, true},
        {"rising, shapes changing", {0, 250, 500, 750}, true},
        {"back past a block", {BIG_T, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ValueSamples samples;
        for (std::size_t i = 0; i < c.times.size(); ++i) {
            const core::FieldValues fields = c.two_shapes && i % 2 == 1 ? core::FieldValues{{"cadence", 80.0}}
                                                                        : core::FieldValues{{"power", 100.0}};
            samples.add("a:x", c.times[i], fields, false);
        }
        bool in_order = true;
        for (std::size_t i = 1; i < samples.size(); ++i) in_order = in_order && samples.time(i - 1) <= samples.time(i);
        EXPECT_EQ(samples.in_time_order(), in_order);
        EXPECT_EQ(samples.in_time_order(), std::ranges::is_sorted(c.times));
    }
}

TEST(Numbers, KeepEveryNumberFromSmallWholeOnesToDoubles) {
    const std::vector<std::vector<double>> cases = {
        {5, -32768, 32767, 0, 12},                    // whole and small throughout
        {5, 32768, 7},                                // past 16 bits: floats from there
        {5, -0.0, 3},                                 // -0 is no whole number here
        {1, 2.5, 0.1, 4},                             // a half, then no float
        {-32769, 1e300, 6},                           // doubles at once
        {7, std::numeric_limits<double>::infinity()}, // never a whole number
    };
    for (const auto& values : cases) {
        Numbers numbers;
        numbers.reserve(2);
        for (double v : values) numbers.push_back(v);
        ASSERT_EQ(numbers.size(), values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            EXPECT_EQ(numbers[i], values[i]) << i;
            EXPECT_EQ(std::signbit(numbers[i]), std::signbit(values[i])) << i;
        }
    }
}

// Numbers held as integers (as the core gives whole values) read back as the same numbers as
// their doubles would, on either side of 16 bits and after the change to wider lists.
TEST(Numbers, KeepIntegersAsTheirDoublesWouldBeKept) {
    using I = std::int64_t;
    using U = std::uint64_t;
    const std::vector<std::vector<json::Value>> cases = {
        {json::Value(U{5}), json::Value(U{32767}), json::Value(I{-32768}), json::Value(U{0})},
        {json::Value(U{7}), json::Value(U{32768}), json::Value(I{-1}), json::Value(U{3})},
        {json::Value(I{-32769}), json::Value(U{12})},
        {json::Value(U{1}), json::Value(2.5), json::Value(U{65535}), json::Value(I{-40})},
        {json::Value(std::numeric_limits<U>::max()), json::Value(std::numeric_limits<I>::min())},
    };
    for (const auto& values : cases) {
        ValueSamples samples;
        core::FieldValues fields;
        for (std::size_t i = 0; i < values.size(); ++i) {
            fields.clear();
            fields.insert_or_assign("power", values[i]);
            // The first event makes the shape; the later ones take the path of a known shape.
            samples.add(core::SharedText("a:x"), 1000 * i, fields, false);
        }
        const std::uint32_t key = samples.key_id("power");
        ASSERT_EQ(samples.size(), values.size());
        for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(samples.value(i, key), values[i].as_number()) << i;
    }
}

}  // namespace
}  // namespace movra::registry
