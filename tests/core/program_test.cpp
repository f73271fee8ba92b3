// Expressions as programs, held against the tree evaluator they replaced: random trees over
// random payloads and contexts give the same value to the bit, or no value in both.

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/program.hpp"
#include "support/core_builders.hpp"
#include "support/alloc_meter.hpp"
#include "support/reference_eval.hpp"

namespace movra::core {
namespace {

using namespace movra::test;

// Values where the operators have their edges: signed zeros, NaN, infinities, the shift bounds,
// the 64-bit saturation bounds.
constexpr double EDGES[] = {0,   -0.0, 1,    -1,   2,   0.5, -0.9, 7.9,  31.9, 32,  32.9, 33,
                            255, 256,  0x10, 1e19, -1e19, NaN, Inf,  -Inf, 9223372036854775807.0,
                            4611686018427387904.0, 1e-300, 65535};

class RandomTrees {
public:
    explicit RandomTrees(std::uint64_t seed) : rng_(seed) {}

    std::uint64_t below(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_); }
    bool chance(int percent) { return below(100) < static_cast<std::uint64_t>(percent); }

    double number() {
        if (chance(60)) return EDGES[below(std::size(EDGES))];
        return std::uniform_real_distribution<double>(-70000, 70000)(rng_);
    }

    // A tree at most `depth` deep of at most about `nodes` nodes.
    Expr tree(int depth, std::uint64_t nodes) {
        budget_ = nodes;
        return subtree(depth);
    }

    Expr subtree(int depth) {
        if (depth <= 1 || budget_ < 4 || chance(20)) return leaf();
        --budget_;
        switch (below(8)) {
            case 0: return Expr::logical_not(subtree(depth - 1));
            case 1: return Expr::negate(subtree(depth - 1));
            case 2: {
                Expr c = subtree(depth - 1);
                Expr a = subtree(depth - 1);
                return Expr::cond(std::move(c), std::move(a), subtree(depth - 1));
            }
            default: {
                const auto op = static_cast<BinaryOp>(below(BINARY_OP_COUNT));
                Expr left = subtree(depth - 1);
                // A constant on the right is the form most tables write (`x * 0.01`).
                Expr right = chance(40) ? Expr::constant(number()) : subtree(depth - 1);
                return Expr::binary(op, std::move(left), std::move(right));
            }
        }
    }

    Expr leaf() {
        if (budget_ > 0) --budget_;
        switch (below(6)) {
            case 0: return Expr::constant(number());
            case 1:
            case 2: {
                const auto position = chance(5) ? std::numeric_limits<std::uint64_t>::max() - below(3) : below(14);
                return Expr::read(static_cast<ByteReader>(below(words<ByteReader>().size())), position);
            }
            case 3: return Expr::part(below(7));
            case 4: return Expr::rate();
            default: return Expr::wheel();
        }
    }

    std::vector<std::uint8_t> payload() {
        std::vector<std::uint8_t> p(below(17));
        for (auto& b : p) b = static_cast<std::uint8_t>(chance(20) ? (chance(50) ? 0xFF : 0x80) : below(256));
        return p;
    }

    std::vector<PartSlot> slots() {
        std::vector<PartSlot> s(below(7));
        for (auto& slot : s) {
            slot.type = static_cast<PartType>(below(words<PartType>().size()));
            slot.present = chance(80);
            slot.position = chance(5) ? std::numeric_limits<std::uint64_t>::max() : below(12);
        }
        return s;
    }

    EvalContext context(const std::vector<PartSlot>& slots) {
        EvalContext c;
        if (chance(70)) c.rate = number();
        if (chance(70)) c.wheel = number();
        if (chance(40)) c.repeat = std::pair{below(7), chance(5) ? std::numeric_limits<std::uint64_t>::max() : below(4)};
        c.parts = slots;
        return c;
    }

private:
    std::mt19937_64 rng_;
    std::uint64_t budget_ = 0;
};

std::string shown(const std::optional<double>& v) {
    return v ? fmt::format("{} ({:016x})", *v, std::bit_cast<std::uint64_t>(*v)) : std::string("none");
}

bool identical(const std::optional<double>& a, const std::optional<double>& b) {
    return a.has_value() == b.has_value() && (!a || std::bit_cast<std::uint64_t>(*a) == std::bit_cast<std::uint64_t>(*b));
}

// Trees within the core's limits, and trees far beyond them (whose value stack no longer fits in
// the program's own room).
TEST(Program, AgreesWithTheTreeEvaluatorOnRandomTreesAndPayloads) {
    RandomTrees random(20261213);
    std::size_t answered = 0;
    for (int t = 0; t < 3000; ++t) {
        const bool beyond = t % 10 == 9;
        const Expr tree = beyond ? random.tree(80, 400) : random.tree(MAX_EXPR_DEPTH, MAX_EXPR_NODES);
        const Program program(tree);
        for (int p = 0; p < 20; ++p) {
            const auto payload = random.payload();
            const auto slots = random.slots();
            const EvalContext context = random.context(slots);
            const auto want = reference_eval(tree, payload, context);
            const auto got = program.eval(payload, context);
            answered += want ? 1 : 0;
            ASSERT_TRUE(identical(got, want)) << "tree " << t << " payload " << p << ": got " << shown(got) << ", want "
                                              << shown(want);
            ASSERT_TRUE(identical(tree.eval(payload, context), want)) << "Expr::eval, tree " << t;
        }
    }
    // The trees must reach values, not only fail early.
    EXPECT_GT(answered, 3000u * 20 / 5);
}

Expr right_leaning_chain(int reads) {
    const Expr read = Expr::read(ByteReader::U8, static_cast<std::uint64_t>(reads % 2));
    return reads == 1 ? read : Expr::binary(BinaryOp::Sub, read, right_leaning_chain(reads - 1));
}

TEST(Program, ADeepRightLeaningChainNeedsMoreRoomThanTheStackHolds) {
    // u8[1] - (u8[0] - (u8[1] - ...)), 100 reads: every value waits for the one on its right.
    const Expr e = right_leaning_chain(100);
    const Program program(e);
    EXPECT_GT(program.stack_depth(), 64u);
    const auto payload = bytes("07 03");
    EXPECT_TRUE(identical(program.eval(payload, EMPTY_CONTEXT), reference_eval(e, payload, EMPTY_CONTEXT)));
    EXPECT_TRUE(identical(program.eval({}, EMPTY_CONTEXT), std::nullopt));
}

TEST(Program, ConditionalsRunOnlyTheBranchTheyTake) {
    // The branch not taken would fail (a read past the end); the tree never evaluates it.
    const std::vector<std::uint8_t> payload = {1};
    const Program taken(cond(u8(0), 5, u8(9)));
    EXPECT_EQ(taken.eval(payload, EMPTY_CONTEXT), 5.0);
    const Program other(cond(u8(0) - 1, u8(9), 6));
    EXPECT_EQ(other.eval(payload, EMPTY_CONTEXT), 6.0);
    const Program nan_holds(cond(num(NaN), 1, u8(9)));
    EXPECT_EQ(nan_holds.eval(payload, EMPTY_CONTEXT), 1.0);
    const Program failing_condition(cond(u8(5), 1, 2));
    EXPECT_EQ(failing_condition.eval(payload, EMPTY_CONTEXT), std::nullopt);
}

}  // namespace
}  // namespace movra::core

namespace movra::core {
namespace {

using namespace movra::test;

// An owner that keeps one event list decodes notifications and advertisements of sources it
// knows without taking any memory: programs run on the stack and the values event's room is
// used again.
TEST(KeptEventList, DecodingAgainTakesNoMemory) {
    const std::vector<FieldDef> fields = {field("power", FieldType::Int, 0, 0, 2000),
                                          field("speed", FieldType::Decimal, 2, 0, 100)};
    Table trainer = notify("trainer", "1826", "2ad2", {map_when("power", part(1), part(0) & 1), map("speed", part(2) * 0.01)});
    trainer.layout = layout(0, {lpart("flags", PartType::U8), lpart("power", PartType::I16le, u8(0) & 1),
                                lpart("speed", PartType::U16le, (u8(0) & 2) == 2)});
    Table bike = broadcast("bike", company(0x59), {map("power", u16le(0)), map("speed", cond(u8(2), u8(2) / 4, 0))});
    Core core = make_core(bundle(fields, {trainer, bike}));
    Events events;
    core.on_advertisement(advert("AA", bytes("5900 9600 50"), 0, "Kickr", {"1826"}, -50), events);
    core.use_source("trainer:AA", 0);
    core.on_connected("AA", 0);
    const auto frame = bytes("03 9600 c409");
    core.on_notify("AA", "2ad2", frame, 1, events);
    const auto heard = advert("AA", bytes("5900 9700 51"), 2, "Kickr", {"1826"}, -50);
    core.on_advertisement(heard, events);
    core.on_notify("AA", "2ad2", frame, 3, events);
    {
        test::AllocMeter meter;
        core.on_notify("AA", "2ad2", frame, 4, events);
        EXPECT_EQ(meter.taken().count, 0u) << "a notification";
    }
    ASSERT_EQ(texts(events), (std::vector<std::string>{
                                 R"({"fields":{"power":150,"speed":25.0},"source_id":"trainer:AA","t":4,"type":"values"})"}));
    core.on_advertisement(heard, events);
    {
        test::AllocMeter meter;
        core.on_advertisement(heard, events);
        EXPECT_EQ(meter.taken().count, 0u) << "an advertisement";
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(text_of(events[0]),
              R"({"fields":{"power":151,"speed":20.25},"rssi":-50,"source_id":"bike:AA","t":2,"type":"values"})");
}

}  // namespace
}  // namespace movra::core
