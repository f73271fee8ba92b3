// Expressions as flat programs: compiled from the tree in post-order, conditionals as jumps, and
// run in one loop. Also the readers of bytes and layout parts that programs and decoding share.

#include "core/program.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "text/number.hpp"

namespace movra::core {

namespace {

// The bound is checked without forming offset + n, which could wrap.
inline bool fits(std::span<const std::uint8_t> payload, std::uint64_t offset, std::uint64_t n) {
    return offset <= payload.size() && n <= payload.size() - offset;
}

inline std::uint32_t le16(const std::uint8_t* p) { return p[0] | std::uint32_t{p[1]} << 8; }
inline std::uint32_t le24(const std::uint8_t* p) { return le16(p) | std::uint32_t{p[2]} << 16; }

// Every value read is an integer of at most 32 bits, exact as a double.
inline bool read_reader(ByteReader r, std::span<const std::uint8_t> payload, std::uint64_t offset, double& out) {
    if (!fits(payload, offset, width(r))) return false;
    const std::uint8_t* p = payload.data() + offset;
    switch (r) {
        case ByteReader::U8: out = p[0]; return true;
        case ByteReader::I8: out = static_cast<std::int8_t>(p[0]); return true;
        case ByteReader::U16le: out = le16(p); return true;
        case ByteReader::U16be: out = p[1] | std::uint32_t{p[0]} << 8; return true;
        case ByteReader::I16le: out = static_cast<std::int16_t>(le16(p)); return true;
        case ByteReader::I16be: out = static_cast<std::int16_t>(p[1] | std::uint32_t{p[0]} << 8); return true;
        case ByteReader::U24le: out = le24(p); return true;
        case ByteReader::U32le: out = le24(p) | std::uint32_t{p[3]} << 24; return true;
    }
    return false;
}

// The skip types read nothing.
inline bool read_part(PartType t, std::span<const std::uint8_t> payload, std::uint64_t offset, double& out) {
    switch (t) {
        case PartType::U8: return read_reader(ByteReader::U8, payload, offset, out);
        case PartType::I8: return read_reader(ByteReader::I8, payload, offset, out);
        case PartType::U16le: return read_reader(ByteReader::U16le, payload, offset, out);
        case PartType::I16le: return read_reader(ByteReader::I16le, payload, offset, out);
        case PartType::U24le: return read_reader(ByteReader::U24le, payload, offset, out);
        case PartType::I24le: {
            if (!fits(payload, offset, 3)) return false;
            const std::uint32_t v = le24(payload.data() + offset);
            out = (v & 0x800000) ? static_cast<double>(static_cast<std::int32_t>(v) - 0x1000000) : static_cast<double>(v);
            return true;
        }
        case PartType::U32le: return read_reader(ByteReader::U32le, payload, offset, out);
        case PartType::Skip1:
        case PartType::Skip2:
        case PartType::Skip3:
        case PartType::Skip4: return false;
    }
    return false;
}

inline double as_double(std::int64_t v) { return static_cast<double>(v); }

// A shift amount: truncated, saturating, NaN as 0; none outside 0 to 32.
inline bool shift_amount(double x, unsigned& out) {
    const auto a = text::saturate<std::int64_t>(x);
    if (a < 0 || a > 32) return false;
    out = static_cast<unsigned>(a);
    return true;
}

inline bool apply(BinaryOp op, double l, double r, double& out) {
    using text::saturate;
    unsigned amount = 0;
    switch (op) {
        case BinaryOp::Add: out = l + r; return true;
        case BinaryOp::Sub: out = l - r; return true;
        case BinaryOp::Mul: out = l * r; return true;
        case BinaryOp::Div:
            if (r == 0.0) return false;
            out = l / r;
            return true;
        case BinaryOp::BitAnd: out = as_double(saturate<std::int64_t>(l) & saturate<std::int64_t>(r)); return true;
        case BinaryOp::BitOr: out = as_double(saturate<std::int64_t>(l) | saturate<std::int64_t>(r)); return true;
        case BinaryOp::BitXor: out = as_double(saturate<std::int64_t>(l) ^ saturate<std::int64_t>(r)); return true;
        case BinaryOp::Shl: {
            if (!shift_amount(r, amount)) return false;
            // Bits above bit 63 are lost; shifting the unsigned pattern keeps that defined.
            const auto bits = std::bit_cast<std::uint64_t>(saturate<std::int64_t>(l)) << amount;
            out = as_double(std::bit_cast<std::int64_t>(bits));
            return true;
        }
        case BinaryOp::Shr:
            if (!shift_amount(r, amount)) return false;
            out = as_double(saturate<std::int64_t>(l) >> amount);
            return true;
        case BinaryOp::Eq: out = l == r ? 1.0 : 0.0; return true;
        case BinaryOp::Ne: out = l == r ? 0.0 : 1.0; return true;
        case BinaryOp::Lt: out = l < r ? 1.0 : 0.0; return true;
        case BinaryOp::Le: out = l <= r ? 1.0 : 0.0; return true;
        case BinaryOp::Gt: out = l > r ? 1.0 : 0.0; return true;
        case BinaryOp::Ge: out = l >= r ? 1.0 : 0.0; return true;
        case BinaryOp::And: out = l != 0.0 && r != 0.0 ? 1.0 : 0.0; return true;
        case BinaryOp::Or: out = l != 0.0 || r != 0.0 ? 1.0 : 0.0; return true;
    }
    return false;
}

// Programs of checked bundles need at most MAX_EXPR_DEPTH values at once; this room is on the
// stack of the caller. Deeper programs (trees nobody checked) take their room from the heap.
constexpr std::size_t STACK_ROOM = 64;

}  // namespace

std::optional<double> read(PartType t, std::span<const std::uint8_t> payload, std::uint64_t offset) {
    double v = 0;
    if (!read_part(t, payload, offset, v)) return std::nullopt;
    return v;
}

std::optional<double> Expr::eval(std::span<const std::uint8_t> payload, const EvalContext& context) const {
    return Program(*this).eval(payload, context);
}

Program::Program() : count_(1), stack_depth_(1) {}

Program::Program(const Expr& expr) {
    std::vector<Step> steps;
    emit(expr, 0, steps);
    if (steps.size() > std::numeric_limits<std::uint32_t>::max()) {
        std::fputs("an expression too large to compile\n", stderr);
        std::abort();
    }
    count_ = static_cast<std::uint32_t>(steps.size());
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
        emit(*c2->condition, depth, steps);
        const std::size_t to_second = steps.size();
        steps.emplace_back();
        steps[to_second].code = Code::JumpIfZero;
        emit(*c2->first, depth, steps);
        const std::size_t to_end = steps.size();
        steps.emplace_back();
        steps[to_end].code = Code::Jump;
        steps[to_second].target = static_cast<std::uint32_t>(steps.size());
        emit(*c2->second, depth, steps);
        steps[to_end].target = static_cast<std::uint32_t>(steps.size());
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

bool Program::run(std::span<const std::uint8_t> payload, const EvalContext& context, double& out) const {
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
    std::size_t top = 0;  // values on the stack; the top one is stack[top - 1]
    for (const Step* s = first; s != last;) {
        switch (s->code) {
            case Code::Const: stack[top++] = s->value; break;
            case Code::Read:
                if (!read_reader(static_cast<ByteReader>(s->sub), payload, s->index, stack[top++])) return false;
                break;
            case Code::Part: {
                const std::uint64_t i = s->index;
                if (i >= context.parts.size()) return false;
                const PartSlot& slot = context.parts[i];
                if (!slot.present) return false;
                const std::uint64_t element = context.repeat && context.repeat->first == i ? context.repeat->second : 0;
                // Saturating: an offset past every payload reads nothing rather than wrapping around.
                const auto offset = text::sat_add(slot.position, text::sat_mul(element, core::size(slot.type)));
                if (!read_part(slot.type, payload, offset, stack[top++])) return false;
                break;
            }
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
                if (!apply(static_cast<BinaryOp>(s->sub), stack[top - 1], stack[top], stack[top - 1])) return false;
                break;
            }
            case Code::BinaryConst:
                if (!apply(static_cast<BinaryOp>(s->sub), stack[top - 1], s->value, stack[top - 1])) return false;
                break;
            case Code::Not: stack[top - 1] = stack[top - 1] == 0.0 ? 1.0 : 0.0; break;
            case Code::Neg: stack[top - 1] = -stack[top - 1]; break;
            case Code::JumpIfZero:
                if (stack[--top] == 0.0) {
                    s = first + s->target;
                    continue;
                }
                break;
            case Code::Jump: s = first + s->target; continue;
        }
        ++s;
    }
    out = stack[top - 1];
    return true;
}

}  // namespace movra::core
