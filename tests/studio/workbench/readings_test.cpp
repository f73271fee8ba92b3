// The one list of readings: what the page is offered for a run of bytes or bits, each expression as
// the table language reads it, and the solver's candidates drawn from the same list.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registry/expr_parse.hpp"
#include "studio/workbench/readings.hpp"
#include "studio/workbench/solve.hpp"

namespace movra::studio {
namespace {

// A payload whose bytes make every reading differ from its neighbours': signed and unsigned, both
// byte orders.
const std::vector<std::uint8_t> PAYLOAD = {0x12, 0xf4, 0x85, 0x3c, 0xa9, 0x07, 0xee, 0x61};

double eval(const std::string& text) {
    const auto expr = registry::compile_expr(text, {});
    EXPECT_TRUE(expr.has_value()) << text;
    if (!expr) return -1e300;
    const auto value = expr->eval(PAYLOAD, core::EMPTY_CONTEXT);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? *value : -1e300;
}

// What each reading reads, decoded here from the bytes by hand.
double by_hand(const std::string& name, std::uint32_t at) {
    const auto b = [&](std::uint32_t k) { return static_cast<std::uint32_t>(PAYLOAD[at + k]); };
    const auto sign = [](std::uint32_t v, int bits) { return v >= (1U << (bits - 1)) ? double(v) - double(1U << bits) : double(v); };
    if (name == "u8") return b(0);
    if (name == "i8") return sign(b(0), 8);
    if (name == "u16le") return b(0) | b(1) << 8;
    if (name == "u16be") return b(0) << 8 | b(1);
    if (name == "i16le") return sign(b(0) | b(1) << 8, 16);
    if (name == "i16be") return sign(b(0) << 8 | b(1), 16);
    if (name == "u16le & 0x7fff") return (b(0) | b(1) << 8) & 0x7fff;
    if (name == "min:sec") return b(0) * 60 + b(1);
    if (name == "sec:min") return b(1) * 60 + b(0);
    if (name == "u24le") return b(0) | b(1) << 8 | b(2) << 16;
    if (name == "u32le") return double(b(0) | b(1) << 8 | b(2) << 16) + double(b(3)) * 16777216.0;
    ADD_FAILURE() << "no hand reading of " << name;
    return 0;
}

TEST(Readings, EveryWidthFromOneToFourBytesIsOfferedAndEachReadsAsItsNameSays) {
    std::set<std::string> names;
    for (std::uint32_t bytes = 1; bytes <= READING_MOST_BYTES; ++bytes) {
        for (const std::uint32_t at : {0U, 3U}) {
            const auto found = byte_readings(at, bytes);
            ASSERT_FALSE(found.empty()) << bytes;
            for (const NamedReading& r : found) {
                names.insert(r.name);
                EXPECT_EQ(eval(r.expr), by_hand(r.name, at)) << r.expr;
            }
        }
    }
    EXPECT_EQ(names, (std::set<std::string>{"u8", "i8", "u16le", "u16be", "i16le", "i16be", "u16le & 0x7fff", "min:sec",
                                            "sec:min", "u24le", "u32le"}));
    EXPECT_TRUE(byte_readings(0, 0).empty());
    EXPECT_TRUE(byte_readings(0, READING_MOST_BYTES + 1).empty());
}

TEST(Readings, AScaleAppliesToTheWholeReading) {
    for (const ReadingKind& kind : READINGS) {
        const std::string base = reading_text(kind, 2);
        for (const ReadingScale& scale : READING_SCALES) {
            EXPECT_DOUBLE_EQ(eval(scaled_expr(base, scale.suffix)), eval(base) * scale.factor) << base << scale.suffix;
        }
    }
}

TEST(Readings, EveryRunOfBitsReadsThoseBitsUnsignedAndSigned) {
    const std::uint32_t at = 2;  // 0x85: the top bit set, so the signed readings differ
    for (std::uint32_t lo = 0; lo <= 7; ++lo) {
        for (std::uint32_t hi = lo; hi <= 7; ++hi) {
            const std::uint32_t width = hi - lo + 1;
            const std::uint32_t bits = (PAYLOAD[at] >> lo) & ((1U << width) - 1);
            const auto found = bit_readings(at, lo, hi);
            ASSERT_EQ(found.size(), width == 1 ? 1U : 2U) << lo << ".." << hi;
            EXPECT_EQ(eval(found[0].expr), bits) << found[0].expr;
            if (width > 1) {
                const double want = bits >= (1U << (width - 1)) ? double(bits) - double(1U << width) : double(bits);
                EXPECT_EQ(eval(found[1].expr), want) << found[1].expr;
            }
        }
    }
    EXPECT_TRUE(bit_readings(0, 3, 2).empty());
    EXPECT_TRUE(bit_readings(0, 0, 8).empty());
}

// The solver tries exactly the offered readings marked for it, in their order, at each position.
TEST(Readings, TheSolversCandidatesAreTheOfferedOnesItIsMarkedFor) {
    const std::size_t longest = 6;
    std::vector<std::string> offered;
    for (std::uint32_t at = 0; at < longest; ++at) {
        for (const ReadingKind& kind : READINGS) {
            if (at + kind.bytes > longest) continue;
            for (const NamedReading& r : byte_readings(at, kind.bytes)) {
                if (r.name == kind.name && r.solver) offered.push_back(r.expr);
            }
        }
    }
    std::vector<std::string> tried;
    for (const BaseReading& r : base_readings(longest)) tried.push_back(r.text);
    EXPECT_EQ(tried, offered);
}

}  // namespace
}  // namespace movra::studio
