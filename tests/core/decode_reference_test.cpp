// Field decoding held against the reference decoder it replaced: random tables (layouts with
// conditional and repeating parts, shared keys, rates, list fields, odd bounds) over random
// payloads give the same values, of the same kinds to the bit, and the same keys out of range,
// also when the list of values a former event held is filled again.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/decode.hpp"
#include "core/program.hpp"
#include "json/write.hpp"
#include "support/core_builders.hpp"
#include "support/reference_decode.hpp"
#include "support/reference_eval.hpp"

namespace movra::core {
namespace {

using namespace movra::test;

// Keys short and long (past the length a text keeps inside itself), some without a definition.
const char* const KEYS[] = {"a", "b", "power", "speeds", "resistance_level", "a_key_well_past_sixteen", "undefined"};

// The grid that packet times and stop times are sometimes chosen on, so that they meet exactly.
constexpr std::uint64_t STEP_MS = 250;

class RandomTables {
public:
    explicit RandomTables(std::uint64_t seed) : rng_(seed) {}

    std::uint64_t below(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_); }
    bool chance(int percent) { return below(100) < static_cast<std::uint64_t>(percent); }

    double number() {
        constexpr double edges[] = {0, -0.0, 1, -1, 0.5, 2, 255, 1e19, -1e19, NaN, Inf, -Inf, 9e15, 1e-300};
        if (chance(30)) return edges[below(std::size(edges))];
        return std::uniform_real_distribution<double>(-3000, 3000)(rng_);
    }

    std::vector<FieldDef> fields() {
        std::vector<FieldDef> out;
        for (std::size_t k = 0; k + 1 < std::size(KEYS); ++k) {
            const auto type = static_cast<FieldType>(below(words<FieldType>().size()));
            double lo = chance(10) ? NaN : -std::abs(number());
            double hi = chance(10) ? NaN : std::abs(number());
            if (chance(10)) std::swap(lo, hi);
            out.push_back(field(KEYS[k], type, static_cast<std::uint8_t>(below(6)), lo, hi));
        }
        return out;
    }

    // The shapes tables mostly write, and now and then something stranger.
    X expr(std::size_t parts, int depth = 3) {
        switch (below(depth > 0 ? 9 : 4)) {
            case 0: return num(number());
            case 1: return rd(static_cast<ByteReader>(below(words<ByteReader>().size())), below(12));
            case 2:
            case 3: return part(below(parts + 1));
            case 4: return expr(parts, depth - 1) * num(chance(50) ? 0.01 : number());
            case 5: {
                // A flag test: clear, set, or equal to a value the mask may or may not let through.
                const double mask = static_cast<double>(1u << below(8));
                const X masked = rd(ByteReader::U16le, 0) & num(mask);
                switch (below(3)) {
                    case 0: return masked == num(0);
                    case 1: return bin(BinaryOp::Ne, masked, num(chance(50) ? 0 : mask));
                    default: return masked == num(chance(50) ? mask : 3);
                }
            }
            case 6: return rd(ByteReader::U8, below(3)) & num(static_cast<double>(1u << below(8)));
            case 7: return cond(expr(parts, depth - 1), expr(parts, depth - 1), expr(parts, depth - 1));
            default: return bin(static_cast<BinaryOp>(below(BINARY_OP_COUNT)), expr(parts, depth - 1), expr(parts, depth - 1));
        }
    }

    Table table() {
        Table t = broadcast("t", company(1), {});
        std::size_t parts = 0;
        if (chance(80)) {
            std::vector<LayoutPart> list;
            parts = below(7);
            for (std::size_t i = 0; i < parts; ++i) {
                LayoutPart p;
                p.name = fmt::format("p{}", i);
                p.type = static_cast<PartType>(below(words<PartType>().size()));
                if (chance(40)) p.when = expr(i, 1).e;
                list.push_back(std::move(p));
            }
            if (!list.empty() && chance(30)) list.back().repeat = true;
            Layout l;
            l.start = chance(5) ? std::numeric_limits<std::uint64_t>::max() - below(2) : below(3);
            l.parts = std::move(list);
            t.layout = std::move(l);
        }
        const std::size_t maps = below(9);
        for (std::size_t m = 0; m < maps; ++m) {
            FieldMap fm = chance(25) ? map_when(KEYS[below(std::size(KEYS))], expr(parts), expr(parts, 1))
                                     : map(KEYS[below(std::size(KEYS))], expr(parts));
            if (chance(15)) {
                Rate r{rd(ByteReader::U16le, below(4)).e, rd(ByteReader::U16le, below(4)).e};
                r.count_wrap = chance(50) ? 65536 : number();
                r.time_wrap = chance(50) ? 65536 : number();
                r.time_unit = chance(50) ? 1.0 / 1024 : number();
                // on the packet times' grid half the time, so that a rate stops exactly at its stop time too
                r.stop_ms = chance(50) ? STEP_MS * below(12) : below(4000);
                fm.rate = std::move(r);
                if (chance(50)) fm.value = (rate() * wheel()).e;
            }
            t.fields.push_back(std::move(fm));
        }
        return t;
    }

    std::vector<std::uint8_t> payload() {
        std::vector<std::uint8_t> p(below(24));
        for (auto& b : p) b = static_cast<std::uint8_t>(chance(20) ? (chance(50) ? 0xFF : 0x00) : below(256));
        return p;
    }

private:
    std::mt19937_64 rng_;
};

// The values as text, every number with its kind and its bits, so that 0 and 0.0, or 0.0 and -0.0,
// differ.
std::string exact(const json::Value& v) {
    if (const auto* d = std::get_if<double>(&v.v)) return fmt::format("f{:016x}", std::bit_cast<std::uint64_t>(*d));
    if (const auto* u = std::get_if<std::uint64_t>(&v.v)) return fmt::format("u{}", *u);
    if (const auto* i = std::get_if<std::int64_t>(&v.v)) return fmt::format("i{}", *i);
    if (v.is_array()) {
        std::string out = "[";
        for (const auto& e : v.as_array()) out += exact(e) + ",";
        return out + "]";
    }
    return json::to_text(v);
}

template <typename Values>
std::string exact(const Values& values) {
    std::string out;
    for (const auto& [key, value] : values) out += fmt::format("{}={};", key, exact(value));
    return out;
}

TEST(DecodeFields, AgreesWithTheReferenceOnRandomTablesAndPayloads) {
    RandomTables random(20261213);
    FieldValues spare;  // carried from table to table, as an owner's kept event list carries it
    int direct = 0;
    RateRowsMet met;
    for (int table_no = 0; table_no < 1500; ++table_no) {
        const std::vector<FieldDef> fields = random.fields();
        const Table table = random.table();
        const DecodePlan plan = plan_decoding(fields, table);
        direct += plan.is_direct && !plan.direct.empty();
        std::vector<RateState> rates(table.fields.size());
        std::vector<RateState> reference_rates(table.fields.size());
        std::uint64_t t = random.below(1000);
        for (int payload_no = 0; payload_no < 12; ++payload_no) {
            const auto payload = random.payload();
            // time moving on, standing still, on the grid of stop times, or now and then going back
            if (random.chance(10)) t -= std::min(t, random.below(1000));
            else t += random.below(3) * (random.chance(50) ? STEP_MS * random.below(8) : random.below(2000));
            const std::uint32_t wheel = static_cast<std::uint32_t>(random.below(3000));
            const ReferenceDecoded want = reference_decode(fields, table, payload, reference_rates, t, wheel, &met);
            Decoded got = decode_fields(fields, plan, table, payload, rates, t, wheel, &spare);
            ASSERT_EQ(exact(got.values), exact(want.values)) << "table " << table_no << " payload " << payload_no;
            ASSERT_EQ(got.out_of_range, want.out_of_range) << "table " << table_no << " payload " << payload_no;
            spare = std::move(got.values);
        }
    }
    // Both ways of decoding were held to the reference, and so was every row of a rate's memory.
    EXPECT_GT(direct, 100);
    EXPECT_LT(direct, 1400);
    EXPECT_GT(met.first, 100u);
    EXPECT_GT(met.advanced, 100u);
    EXPECT_GT(met.held, 100u);
    EXPECT_GT(met.stopped, 100u);
}

// A layout whose parts are flag tests of several words (one word tested again after others, the
// same place read another way, a word past short payloads) decodes in one pass as the reference
// decodes it, for payloads of every length around the words.
TEST(DecodeFields, FlagTestsOfSeveralWordsAgreeWithTheReference) {
    const X u16le0 = rd(ByteReader::U16le, 0);
    const X u8_1 = rd(ByteReader::U8, 1);
    const X u16le1 = rd(ByteReader::U16le, 1);
    const X u16be0 = rd(ByteReader::U16be, 0);
    const X u8_5 = rd(ByteReader::U8, 5);
    const X conditions[] = {
        u16le0 & num(1),        (u8_1 & num(2)) == num(0), u16le0 & num(4),  (u16le1 & num(8)) != num(0),
        u8_1 & num(16),         u16be0 & num(256),         u16le0 & num(256), (u8_5 & num(1)) == num(1),
        (u8_5 & num(2)) != num(2),
    };
    std::vector<LayoutPart> parts;
    std::vector<FieldDef> fields;
    Table table = broadcast("t", company(1), {});
    for (std::size_t i = 0; i < std::size(conditions); ++i) {
        parts.push_back(lpart(fmt::format("p{}", i), PartType::U8, conditions[i]));
        fields.push_back(field(fmt::format("f{}", i)));
        table.fields.push_back(map(fmt::format("f{}", i), part(i)));
    }
    table.layout = layout(0, std::move(parts));
    const DecodePlan plan = plan_decoding(fields, table);
    ASSERT_TRUE(plan.is_direct);
    for (const DirectPart& part : plan.direct_parts) ASSERT_EQ(part.when, DirectPart::When::Flag);

    RandomTables random(4512);
    for (int n = 0; n < 4000; ++n) {
        std::vector<std::uint8_t> payload(random.below(9));
        for (auto& b : payload) b = static_cast<std::uint8_t>(random.below(256));
        std::vector<RateState> rates(table.fields.size());
        std::vector<RateState> reference_rates(table.fields.size());
        const ReferenceDecoded want = reference_decode(fields, table, payload, reference_rates, 0, 0);
        const Decoded got = decode_fields(fields, plan, table, payload, rates, 0, 0);
        ASSERT_EQ(exact(got.values), exact(want.values)) << "payload " << n;
        ASSERT_EQ(got.out_of_range, want.out_of_range) << "payload " << n;
    }
}

// Flag tests (`u16le[0] & 4`, `(u8[1] & 2) == 0`) run by a shorter way than other programs: they
// give what the tree gives for every reader, mask and compared constant, edges included.
TEST(Program, FlagTestsAgreeWithTheTreeEvaluator) {
    const double constants[] = {0, -0.0, 1, 2, 4, 128, 255, 0x8000, -1, -128, 0.5, 1e19, -1e19, NaN, Inf, -Inf};
    std::mt19937_64 rng(7);
    for (std::size_t r = 0; r < words<ByteReader>().size(); ++r) {
        for (double mask : constants) {
            for (int compare = 0; compare < 3; ++compare) {
                for (double against : constants) {
                    X test = rd(static_cast<ByteReader>(r), 1) & num(mask);
                    if (compare == 1) test = test == num(against);
                    if (compare == 2) test = test != num(against);
                    const Program program(test.e);
                    for (int p = 0; p < 6; ++p) {
                        std::vector<std::uint8_t> payload(rng() % 7);
                        for (auto& b : payload) b = static_cast<std::uint8_t>(p % 2 ? 0xFF : rng());
                        const auto want = reference_eval(test.e, payload, EMPTY_CONTEXT);
                        const auto got = program.eval(payload, EMPTY_CONTEXT);
                        ASSERT_EQ(program.holds(payload), want.has_value() && *want != 0.0);
                        ASSERT_EQ(got.has_value(), want.has_value());
                        if (got) {
                            ASSERT_EQ(std::bit_cast<std::uint64_t>(*got), std::bit_cast<std::uint64_t>(*want));
                        }
                    }
                }
            }
        }
    }
}

// Values read from bytes or parts and scaled are bounded on the integer they round to, and one
// read times 1 to no decimals without rounding at all: around every bound (fractions that do and
// do not land on a step of the decimals, signed zeros, NaN, infinities, far past the integers),
// for readers signed and not, scales of either sign, and every count of decimals, the one-pass
// way gives the reference's values and out-of-range keys.
TEST(DecodeFields, ReadValuesAgreeWithTheReferenceAroundEveryBound) {
    const double bounds[] = {0,     -0.0,   0.5,    -0.5,  1.005, -2.675, 12.345, -12.345,
                             9.995, 0.1 + 0.2, std::nextafter(100.0, 0.0), -1, 65535, -32768,
                             4294967295.0, 3e15, NaN, Inf, -Inf, 1e19, -1e19};
    const double scales[] = {1, 0.01, 0.5, -0.01, 0.007};
    // The sources: bytes, signed and not, and a layout part (at 2, after one at 0).
    const X sources[] = {rd(ByteReader::I16le, 0), rd(ByteReader::U32le, 0), part(1)};
    // Decimals and types: written as integers, truncated (int with decimals), or as floats.
    const std::pair<std::uint8_t, FieldType> kinds[] = {{0, FieldType::Int},     {1, FieldType::Int},
                                                        {1, FieldType::Decimal}, {2, FieldType::Decimal},
                                                        {5, FieldType::Int},     {5, FieldType::Decimal}};
    std::size_t whole = 0;
    for (const double bound : bounds) {
        for (const bool is_low : {true, false}) {
            std::vector<FieldDef> fields;
            Table table = broadcast("t", company(1), {});
            table.layout = layout(0, {lpart("p0", PartType::I16le), lpart("p1", PartType::U16le)});
            for (std::size_t s = 0; s < std::size(sources); ++s) {
                for (const double scale : scales) {
                    for (const auto& [decimals, type] : kinds) {
                        const std::string key = fmt::format("k{}", fields.size());
                        fields.push_back(field(key, type, decimals, is_low ? bound : -1e300, is_low ? 1e300 : bound));
                        table.fields.push_back(map(key, scale == 1 ? sources[s] : sources[s] * num(scale)));
                    }
                }
            }
            const DecodePlan plan = plan_decoding(fields, table);
            ASSERT_TRUE(plan.is_direct);
            for (const DirectMap& m : plan.direct) whole += m.whole;
            // Values around the bound over each scale, and the edges of each reader.
            std::vector<std::int64_t> values = {0, 1, -1, 127, -128, 255, 32767, -32768, 65535};
            for (const double scale : scales) {
                const double at = bound / scale;
                if (!(std::abs(at) < 40000)) continue;
                for (int k = -3; k <= 3; ++k) values.push_back(static_cast<std::int64_t>(std::round(at)) + k);
            }
            for (const std::int64_t v : values) {
                // A 16-bit value, then the same again: the u32 and part 1 read it too.
                const auto u = static_cast<std::uint16_t>(v);
                const std::vector<std::uint8_t> payload = {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
                                                           static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8)};
                std::vector<RateState> rates(table.fields.size());
                std::vector<RateState> reference_rates(table.fields.size());
                const ReferenceDecoded want = reference_decode(fields, table, payload, reference_rates, 0, 0);
                const Decoded got = decode_fields(fields, plan, table, payload, rates, 0, 0);
                ASSERT_EQ(exact(got.values), exact(want.values)) << "bound " << bound << " value " << v;
                ASSERT_EQ(got.out_of_range, want.out_of_range) << "bound " << bound << " value " << v;
            }
        }
    }
    // Reads times 1 to no decimals went the way without rounding.
    EXPECT_GT(whole, 0u);
}

// Keys are compared in overlapping loads: every length up to past two loads, equal texts and texts
// that differ in any one byte (also in a byte that two loads share).
TEST(SameKey, AgreesWithTextEqualityAtEveryLengthAndPlace) {
    for (std::size_t n = 0; n <= 20; ++n) {
        std::string a(n, 'k');
        for (std::size_t i = 0; i < n; ++i) a[i] = static_cast<char>('a' + i);
        EXPECT_TRUE(same_key(a, std::string(a))) << n;
        EXPECT_FALSE(same_key(a, a + "x")) << n;
        for (std::size_t i = 0; i < n; ++i) {
            std::string b = a;
            b[i] = static_cast<char>(b[i] ^ 0x20);
            EXPECT_FALSE(same_key(a, b)) << n << " at " << i;
        }
    }
}

}  // namespace
}  // namespace movra::core
