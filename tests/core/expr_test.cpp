// Expression evaluation down to every operator's edge, the part readers, and the measures of a tree.

#include <bit>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "support/core_builders.hpp"

namespace movra::core {
namespace {

using namespace movra::test;

// Compares values bit for bit, so that -0 and +0 differ; any NaN equals any NaN.
::testing::AssertionResult same(const std::optional<double>& got, const std::optional<double>& want) {
    // has_value is compared first, so the dereferences run only when both hold a value. A mismatch
    // in presence fails without reading either side.
    const bool ok = got.has_value() == want.has_value() &&
                    (!got || (std::isnan(*got) && std::isnan(*want)) ||
                     std::bit_cast<std::uint64_t>(*got) == std::bit_cast<std::uint64_t>(*want));
    if (ok) return ::testing::AssertionSuccess();
    // Prints an absent value as "none" in the failure message.
    auto show = [](const std::optional<double>& v) { return v ? ::testing::PrintToString(*v) : std::string("none"); };
    return ::testing::AssertionFailure() << "got " << show(got) << ", want " << show(want);
}

// The payload is hex text that is turned into bytes for each case.
struct EvalCase {
    const char* what;
    X expr;
    const char* payload;
    std::optional<double> want;
};

// Readers give none when any byte they need lies past the payload, even at offsets near the 64-bit
// maximum. Division by 0 or -0 gives none, but a NaN divisor gives NaN. Bitwise operands truncate
// toward zero, saturate at the i64 bound and treat NaN as 0. Shift counts truncate and must fall
// in 0..32. Comparisons and logic give 1 or +0, and NaN counts as true in && and ||. For example,
// u16le "1234" is 0x3412 = 13330, and i16be "feff" is 0xfeff = -257.
TEST(ExprEval, ReadersOperatorsAndTheirEdges) {
    const std::optional<double> none;
    const EvalCase cases[] = {
        {"u8 over empty payload", u8(0), "", none},
        {"u16le ending at the last byte", u16le(3), "0102030405", 0x0504},
        {"u16le one past the end", u16le(3), "01020304", none},
        {"u8 at the largest position does not wrap", u8(std::numeric_limits<std::uint64_t>::max()), "01", none},
        {"u32le near the largest position", u32le(std::numeric_limits<std::uint64_t>::max() - 1), "01020304", none},
        {"u16le", u16le(0), "1234", 13330},
        {"u16be", u16be(0), "1234", 4660},
        {"i16le", i16le(0), "feff", -2},
        {"i16be", i16be(0), "feff", -257},
        {"u24le", u24le(0), "000001", 65536},
        {"u32le", u32le(0), "ffffffff", 4294967295.0},
        {"i8", i8(0), "80", -128},
        {"u8", u8(1), "00ff", 255},
        {"add", num(1) + 2, "", 3},
        {"sub", num(2) - 5, "", -3},
        {"mul", num(3) * 4, "", 12},
        {"div", num(7) / 2, "", 3.5},
        {"div by 0", num(5) / 0, "", none},
        {"0 / 0", num(0) / 0, "", none},
        {"div by -0", num(5) / -num(0), "", none},
        {"div by NaN", num(5) / NaN, "", NaN},
        {"inf - inf", num(Inf) - Inf, "", NaN},
        {"and truncates", num(7.9) & 3, "", 3},
        {"and of negative", num(-1) & 255, "", 255},
        {"or truncates toward zero", num(-7.9) | 0, "", -7},
        {"and saturates at the i64 bound", num(1e19) & 1e19, "", 9223372036854775808.0},
        {"xor", num(5) ^ 3, "", 6},
        {"NaN in & counts as 0", num(NaN) & 5, "", 0},
        {"shl by 32", num(1) << 32, "", 4294967296.0},
        {"shl by 33", num(1) << 33, "", none},
        {"shl by -1", num(1) << -1, "", none},
        {"shl by 0.5", num(1) << 0.5, "", 1},
        {"shl by -0.9 truncates to 0", num(1) << -0.9, "", 1},
        {"shl by 32.9 truncates to 32", num(1) << 32.9, "", 4294967296.0},
        {"shl by NaN counts as 0", num(1) << NaN, "", 1},
        {"shl by infinity", num(1) << Inf, "", none},
        {"shr keeps the sign", num(-8) >> 1, "", -4},
        {"shr by 32", num(-1) >> 32, "", -1},
        {"shr by 33", num(1) >> 33, "", none},
        {"shl loses bits above 63", num(4611686018427387904.0) << 1, "", -9223372036854775808.0},
        {"shl past 64 bits", num(4611686018427387904.0) << 2, "", 0},
        {"eq", num(2) == 2, "", 1},
        {"eq of 0 and -0", num(0) == -num(0), "", 1},
        {"NaN == NaN", num(NaN) == NaN, "", 0},
        {"NaN != NaN", num(NaN) != NaN, "", 1},
        {"ne", num(1) != 1, "", 0},
        {"lt", num(1) < 2, "", 1},
        {"le", num(2) <= 2, "", 1},
        {"gt gives +0", num(1) > 2, "", 0},
        {"ge", num(2) >= 3, "", 0},
        {"NaN < 1", num(NaN) < 1, "", 0},
        {"NaN >= NaN", num(NaN) >= NaN, "", 0},
        {"NaN && 1", num(NaN) && 1, "", 1},
        {"2 && -0", num(2) && -num(0), "", 0},
        {"0 || 2", num(0) || 2, "", 1},
        {"0 || 0 gives +0", num(0) || 0, "", 0},
        {"&& does not short-circuit", num(0) && u8(9), "01020304", none},
        {"|| does not short-circuit", num(1) || u8(9), "01020304", none},
        {"none on the left stops", u8(9) + 1, "01020304", none},
        {"cond evaluates only the chosen branch", cond(1, 5, u8(9)), "01020304", 5},
        {"cond without a condition value", cond(u8(9), 1, 2), "01020304", none},
        {"cond of NaN takes the first branch", cond(NaN, 1, 2), "", 1},
        {"cond of -0 takes the second branch", cond(-num(0), 1, 2), "", 2},
        {"cond passes on none from its branch", cond(0, 1, u8(9)), "", none},
        {"not of NaN", !num(NaN), "", 0},
        {"not of -0", !(-num(0)), "", 1},
        {"not of 3", !num(3), "", 0},
        {"not of none", !u8(0), "", none},
        {"neg of 0 is -0", -num(0), "", -0.0},
        {"neg of NaN stays NaN", -num(NaN), "", NaN},
        {"neg of none", -u8(0), "", none},
        {"rate under the empty context", rate(), "", none},
        {"wheel under the empty context", wheel(), "", none},
        {"part under the empty context", part(0), "00", none},
    };
    // bytes parses the hex text, and an empty text gives an empty payload.
    for (const auto& c : cases) {
        const auto payload = bytes(c.payload);
        EXPECT_TRUE(same(c.expr.e.eval(payload, EMPTY_CONTEXT), c.want)) << c.what;
    }
}

// The context holds the rate, the wheel value, a repeat pair of (part index, element) and the part
// slots. Each slot holds its type, whether the part is present, and its offset.
TEST(ExprEval, RateWheelAndPartsComeFromTheContext) {
    const auto payload = bytes("00 00 0102 0304 0506 0708 090a");
    const PartSlot slots[] = {
        {PartType::U8, true, 0},
        {PartType::U16le, true, 2},
        {PartType::U16le, false, 4},
        {PartType::Skip2, true, 4},
    };
    EvalContext ctx{1.5, 2.105, std::pair<std::uint64_t, std::uint64_t>{1, 3}, slots};
    // Rate and wheel come straight from the context, whatever the payload holds.
    EXPECT_TRUE(same(rate().e.eval(payload, ctx), 1.5));
    EXPECT_TRUE(same(wheel().e.eval(payload, ctx), 2.105));
    // Element 3 of a u16le part at 2 is read at 2 + 3 * 2 = 8.
    EXPECT_TRUE(same(part(1).e.eval(payload, ctx), 0x0807));
    EXPECT_TRUE(same(part(0).e.eval(payload, ctx), 0)) << "repeat names another part: element 0";
    EXPECT_TRUE(same(part(2).e.eval(payload, ctx), std::nullopt)) << "absent part";
    EXPECT_TRUE(same(part(3).e.eval(payload, ctx), std::nullopt)) << "skip part";
    EXPECT_TRUE(same(part(4).e.eval(payload, ctx), std::nullopt)) << "index past the slots";
    // Once the repeat names part 0, part 1 is read at its own offset 2: bytes 01 02 give 0x0201.
    ctx.repeat = std::pair<std::uint64_t, std::uint64_t>{0, 3};
    EXPECT_TRUE(same(part(1).e.eval(payload, ctx), 0x0201)) << "repeat names another part: read at its position";
    // An element far past the payload reads nothing instead of wrapping around to a valid offset.
    ctx.repeat = std::pair<std::uint64_t, std::uint64_t>{1, std::numeric_limits<std::uint64_t>::max() / 2 + 1};
    EXPECT_TRUE(same(part(1).e.eval(payload, ctx), std::nullopt));
}

// read takes a part type, a payload and an offset. I24le takes its sign from the top bit of the
// third byte, so "000080" is 0x800000, which gives -8388608. U32le at offset 1 needs four bytes
// from there but finds three.
TEST(PartTypeRead, EveryTypeAndItsBounds) {
    struct Case {
        PartType type;
        const char* payload;
        std::uint64_t offset;
        std::optional<double> want;
    };
    const Case cases[] = {
        {PartType::U8, "ff", 0, 255},
        {PartType::I8, "ff", 0, -1},
        {PartType::U16le, "3412", 0, 0x1234},
        {PartType::I16le, "0080", 0, -32768},
        {PartType::U24le, "ffffff", 0, 16777215},
        {PartType::I24le, "000080", 0, -8388608},
        {PartType::I24le, "ffff7f", 0, 8388607},
        {PartType::I24le, "ffffff", 0, -1},
        {PartType::U32le, "00000080", 0, 2147483648.0},
        {PartType::U32le, "00000080", 1, std::nullopt},
        {PartType::U8, "", 0, std::nullopt},
        {PartType::U8, "01", std::numeric_limits<std::uint64_t>::max(), std::nullopt},
        {PartType::Skip1, "01020304", 0, std::nullopt},
        {PartType::Skip2, "01020304", 0, std::nullopt},
        {PartType::Skip4, "01020304", 0, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(same(read(c.type, bytes(c.payload), c.offset), c.want)) << word(c.type) << " at " << c.offset;
}

// ExprSize is (depth, nodes), and a leaf counts as 1 and 1. For the last case, the three negations
// over a constant reach depth 4, and the cond adds 1 for depth 5. Its nodes are 1 + 1 + 4 + 1 = 7.
TEST(ExprSize, DepthAndNodes) {
    struct Case {
        const char* what;
        X expr;
        ExprSize want;
    };
    const Case cases[] = {
        {"byte reader", u8(0), {1, 1}},
        {"binary of two leaves", u8(0) + 1, {2, 3}},
        {"cond of three leaves", cond(u8(0), 1, 2), {2, 4}},
        {"neg of neg of const", -(-num(1)), {3, 3}},
        {"not of binary", !(num(1) + 2), {3, 4}},
        {"uneven binary", (-(-num(1))) * part(0), {4, 5}},
        {"cond takes its deepest subtree", cond(1, -(-(-num(1))), rate()), {5, 7}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expr.e.size(), c.want) << c.what;
}

// ExprReads is (highest part index, whether rate is read). Fixed-position readers and wheel count
// toward neither.
TEST(ExprReads, HighestPartAndRate) {
    struct Case {
        const char* what;
        X expr;
        ExprReads want;
    };
    const Case cases[] = {
        {"fixed positions and wheel", u16le(2) * 0.5 + wheel(), {std::nullopt, false}},
        {"two parts", part(0) + part(2), {2, false}},
        {"the greater index wins from either side", part(3) + part(1), {3, false}},
        {"cond with rate", cond(part(1), rate(), 0), {1, true}},
        {"rate in the last branch", cond(1, 0, rate()), {std::nullopt, true}},
        {"through not and neg", -(!part(0)), {0, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expr.e.reads(), c.want) << c.what;
}

}  // namespace
}  // namespace movra::core
