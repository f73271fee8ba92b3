// Expressions as flat programs: compiled from the tree in post-order, conditionals as jumps, and
// run in one loop. Also the readers of bytes and layout parts that programs and decoding share.

#include "core/program.hpp"
#include "core/program_ops.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "text/number.hpp"

namespace movra::core {

using namespace ops;

namespace {

// Programs of checked bundles need at most MAX_EXPR_DEPTH values at once; this room is on the
// stack of the caller. Deeper programs (trees nobody checked) take their room from the heap.
constexpr std::size_t STACK_ROOM = 64;

}  // namespace

// A value is returned only when read_part succeeds; bytes past the payload's end and the skip
// types both give nullopt.
std::optional<double> read(PartType t, std::span<const std::uint8_t> payload, std::uint64_t offset) {
    double v = 0;
    if (!read_part(t, payload, offset, v)) return std::nullopt;
    return v;
}

// The tree is compiled into a fresh Program on every call, so this answer is by construction the
// one a kept Program gives.
std::optional<double> Expr::eval(std::span<const std::uint8_t> payload, const EvalContext& context) const {
    return Program(*this).eval(payload, context);
}

// The one inline step is a default Step, Const with value 0; as a Chain it runs through run_chain
// and yields 0.
Program::Program() : count_(1), stack_depth_(1), shape_(Shape::Chain) {}

Program::Program(const Expr& expr) {
    std::vector<Step> steps;
    emit(expr, 0, steps);
    // count_ and jump targets are 32-bit, so a longer program could not be addressed.
    if (steps.size() > std::numeric_limits<std::uint32_t>::max()) {
        std::fputs("an expression too large to compile\n", stderr);
        std::abort();
    }
    count_ = static_cast<std::uint32_t>(steps.size());
    // A chain starts with one leaf and then has only steps that rewrite the top value; any Binary
    // or jump step rules it out. `power * 0.01` compiles to Part then BinaryConst Mul, which is a
    // chain.
    const bool chain = std::all_of(steps.begin(), steps.end(), [&](const Step& step) {
        const bool leaf = step.code == Code::Const || step.code == Code::Read || step.code == Code::Part ||
                          step.code == Code::Rate || step.code == Code::Wheel;
        const bool on_top = step.code == Code::BinaryConst || step.code == Code::Not || step.code == Code::Neg;
        return &step == &steps.front() ? leaf : on_top;
    });
    const auto is_op = [&](std::size_t i, BinaryOp op) {
        return steps[i].code == Code::BinaryConst && static_cast<BinaryOp>(steps[i].sub) == op;
    };
    // A flag test is Read, then BinaryConst BitAnd, then optionally BinaryConst Eq or Ne:
    // `(u16le[0] & 4) == 0` gives three steps.
    const bool masked = (steps.size() == 2 || steps.size() == 3) && steps[0].code == Code::Read &&
                        is_op(1, BinaryOp::BitAnd) &&
                        (steps.size() == 2 || is_op(2, BinaryOp::Eq) || is_op(2, BinaryOp::Ne));
    // One Read or Part, alone or followed by a constant multiply; alone, scale_ keeps its default
    // of 1.
    const bool scaled = (steps.size() == 1 || (steps.size() == 2 && is_op(1, BinaryOp::Mul))) &&
                        (steps[0].code == Code::Read || steps[0].code == Code::Part);
    // The shapes overlap, so the order decides: `u16le[0] & 4` and a lone read also pass as
    // chains, yet each takes the narrower shape first.
    shape_ = masked   ? Shape::Masked
             : scaled ? (steps[0].code == Code::Read ? Shape::ScaledRead : Shape::ScaledPart)
             : chain  ? Shape::Chain
                      : Shape::General;
    // The mask is saturated once here, just as run_chain saturates the constant for each payload,
    // so both paths give the same bits.
    if (masked) mask_ = text::saturate<std::int64_t>(steps[1].value);
    if (scaled && steps.size() == 2) scale_ = steps[1].value;
    // first_step picks inline_ or heap_ by count_ alone, so the steps must be stored where that
    // test looks for them.
    if (steps.size() <= INLINE_STEPS)
        std::copy(steps.begin(), steps.end(), inline_);
    else
        heap_ = std::move(steps);
}

// `depth` values are on the stack before the subtree's steps run; one more is after.
void Program::emit(const Expr& expr, std::size_t depth, std::vector<Step>& steps) {
    // A program has at least as many steps as its stack has values, so the depth fits as the count does.
    if (depth + 1 > stack_depth_) stack_depth_ = static_cast<std::uint32_t>(depth + 1);
    Step step;
    const Expr::Node& node = expr.node;
    if (const auto* c = std::get_if<Expr::Const>(&node)) {
        step.code = Code::Const;
        step.value = c->value;
    } else if (const auto* r = std::get_if<Expr::Read>(&node)) {
        step.code = Code::Read;
        step.sub = static_cast<std::uint8_t>(r->reader);
        step.index = r->position;
    } else if (const auto* b = std::get_if<Expr::Binary>(&node)) {
        // The left operand's steps run first at the same depth; the right ones then run with the
        // left value beneath them, at depth + 1. A constant right side is folded into one
        // BinaryConst step and never pushed: `a + 2` becomes Read then BinaryConst Add 2, with a
        // stack depth of 1.
        emit(*b->left, depth, steps);
        step.sub = static_cast<std::uint8_t>(b->op);
        if (const auto* k = std::get_if<Expr::Const>(&b->right->node)) {
            step.code = Code::BinaryConst;
            step.value = k->value;
        } else {
            emit(*b->right, depth + 1, steps);
            step.code = Code::Binary;
        }
    } else if (const auto* n = std::get_if<Expr::Not>(&node)) {
        emit(*n->operand, depth, steps);
        step.code = Code::Not;
    } else if (const auto* g = std::get_if<Expr::Neg>(&node)) {
        emit(*g->operand, depth, steps);
        step.code = Code::Neg;
    } else if (const auto* c2 = std::get_if<Expr::Cond>(&node)) {
        // Laid out as condition, JumpIfZero, first branch, Jump, second branch. JumpIfZero pops
        // the condition, so each branch starts at `depth` and leaves one value. Jump targets are
        // unknown until the later steps are emitted, so empty steps are pushed and patched
        // afterwards.
        emit(*c2->condition, depth, steps);
        const std::size_t to_second = steps.size();
        steps.emplace_back();
        steps[to_second].code = Code::JumpIfZero;
        emit(*c2->first, depth, steps);
        const std::size_t to_end = steps.size();
        steps.emplace_back();
        steps[to_end].code = Code::Jump;
        // The second branch begins at the next index to be filled.
        steps[to_second].target = static_cast<std::uint32_t>(steps.size());
        emit(*c2->second, depth, steps);
        steps[to_end].target = static_cast<std::uint32_t>(steps.size());
        // Returns without pushing `step`: a conditional has no step of its own.
        return;
    } else if (const auto* p = std::get_if<Expr::Part>(&node)) {
        step.code = Code::Part;
        step.index = p->index;
    } else if (std::holds_alternative<Expr::Rate>(node)) {
        step.code = Code::Rate;
    } else {
        step.code = Code::Wheel;
    }
    steps.push_back(step);
}

bool Program::run_general(std::span<const std::uint8_t> payload, const EvalContext& context, double& out) const {
    // Programs deeper than the fixed room get a heap stack sized to stack_depth_.
    if (stack_depth_ > STACK_ROOM) return run_deep(payload, context, out);
    double stack[STACK_ROOM];
    return run_on(payload, context, stack, out);
}

bool Program::run_deep(std::span<const std::uint8_t> payload, const EvalContext& context, double& out) const {
    std::vector<double> stack(stack_depth_);
    return run_on(payload, context, stack.data(), out);
}

inline bool Program::run_on(std::span<const std::uint8_t> payload, const EvalContext& context, double* stack,
                            double& out) const {
    const Step* const first = first_step();
    const Step* const last = first + count_;
    // The stack_depth_ found when compiling bounds top, so the pushes below stay inside the room
    // given.
    std::size_t top = 0;  // values on the stack; the top one is stack[top - 1]
    for (const Step* s = first; s != last;) {
        switch (s->code) {
            case Code::Const: stack[top++] = s->value; break;
            case Code::Read:
                if (!read_reader(static_cast<ByteReader>(s->sub), payload, s->index, stack[top++])) return false;
                break;
            case Code::Part:
                if (!read_slot(context, s->index, payload, stack[top++])) return false;
                break;
            case Code::Rate:
                if (!context.rate) return false;
                stack[top++] = *context.rate;
                break;
            case Code::Wheel:
                if (!context.wheel) return false;
                stack[top++] = *context.wheel;
                break;
            case Code::Binary: {
                --top;
                // The right value is popped, and the left one at top - 1 is overwritten with the
                // result.
                if (!apply(static_cast<BinaryOp>(s->sub), stack[top - 1], stack[top], stack[top - 1])) return false;
                break;
            }
            case Code::BinaryConst:
                if (!apply(static_cast<BinaryOp>(s->sub), stack[top - 1], s->value, stack[top - 1])) return false;
                break;
            case Code::Not: stack[top - 1] = stack[top - 1] == 0.0 ? 1.0 : 0.0; break;
            case Code::Neg: stack[top - 1] = -stack[top - 1]; break;
            case Code::JumpIfZero:
                // The condition is popped either way; NaN is not equal to 0, so it takes the first
                // branch.
                if (stack[--top] == 0.0) {
                    s = first + s->target;
                    continue;
                }
                break;
            // continue skips ++s, so target is the index of the next step run.
            case Code::Jump: s = first + s->target; continue;
        }
        ++s;
    }
    // Every compiled tree leaves exactly one value on the stack, its answer.
    out = stack[top - 1];
    return true;
}

}  // namespace movra::core
