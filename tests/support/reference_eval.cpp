// The tree evaluator as it was: recursive, one node at a time.

#include "support/reference_eval.hpp"

#include <bit>

#include "text/number.hpp"

namespace movra::test {

using namespace movra::core;

namespace {

// How a byte reader or a part type reads: its width, whether its top bit is a sign bit, and its
// byte order. A width of 0 reads nothing (the skip types).
struct Shape {
    std::uint8_t width;
    bool is_signed;
    bool big_endian;
};

constexpr Shape reader_shapes[] = {
    {1, false, false}, {1, true, false},  {2, false, false}, {2, false, true},
    {2, true, false},  {2, true, true},   {3, false, false}, {4, false, false},
};  // by ByteReader
constexpr Shape part_shapes[] = {
    {1, false, false}, {1, true, false}, {2, false, false}, {2, true, false}, {3, false, false}, {3, true, false},
    {4, false, false}, {0, false, false}, {0, false, false}, {0, false, false}, {0, false, false},
};  // by PartType

// The bound is checked without forming offset + width, which could wrap.
bool read_shape(Shape shape, std::span<const std::uint8_t> payload, std::uint64_t offset, double& out) {
    const std::uint64_t n = shape.width;
    if (n == 0 || offset > payload.size() || n > payload.size() - offset) return false;
    const std::uint8_t* p = payload.data() + offset;
    std::uint64_t v = 0;
    if (shape.big_endian)
        for (std::uint64_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    else
        for (std::uint64_t i = n; i-- > 0;) v = (v << 8) | p[i];
    const std::uint64_t sign = std::uint64_t{1} << (8 * n - 1);
    if (shape.is_signed && (v & sign) != 0)
        out = static_cast<double>(static_cast<std::int64_t>(v) - static_cast<std::int64_t>(2 * sign));
    else
        out = static_cast<double>(v);
    return true;
}

double as_double(std::int64_t v) { return static_cast<double>(v); }

// A shift amount: truncated, saturating, NaN as 0; none outside 0 to 32.
bool shift_amount(double x, unsigned& out) {
    const auto a = text::saturate<std::int64_t>(x);
    if (a < 0 || a > 32) return false;
    out = static_cast<unsigned>(a);
    return true;
}

bool apply(BinaryOp op, double l, double r, double& out) {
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

bool read_part(PartType t, std::span<const std::uint8_t> payload, std::uint64_t offset, double& out) {
    return read_shape(part_shapes[static_cast<std::size_t>(t)], payload, offset, out);
}

// The evaluator works on (has value, value) pairs passed by reference rather than returning
// std::optional<double>: packing the optional into one register and testing its flag byte from
// memory stalls on every node.
bool eval_node(const Expr& e, std::span<const std::uint8_t> payload, const EvalContext& context, double& out) {
    const Expr::Node& node = e.node;
    switch (node.index()) {
        case 0:
            out = std::get_if<Expr::Const>(&node)->value;
            return true;
        case 1: {
            const auto* r = std::get_if<Expr::Read>(&node);
            return read_shape(reader_shapes[static_cast<std::size_t>(r->reader)], payload, r->position, out);
        }
        case 2: {
            const auto* b = std::get_if<Expr::Binary>(&node);
            // Both operands are always evaluated: && and || do not short-circuit.
            double l = 0;
            double r = 0;
            if (!eval_node(*b->left, payload, context, l) || !eval_node(*b->right, payload, context, r)) return false;
            return apply(b->op, l, r, out);
        }
        case 3: {
            double v = 0;
            if (!eval_node(*std::get_if<Expr::Not>(&node)->operand, payload, context, v)) return false;
            out = v == 0.0 ? 1.0 : 0.0;
            return true;
        }
        case 4: {
            double v = 0;
            if (!eval_node(*std::get_if<Expr::Neg>(&node)->operand, payload, context, v)) return false;
            out = -v;
            return true;
        }
        case 5: {
            const auto* c = std::get_if<Expr::Cond>(&node);
            double v = 0;
            if (!eval_node(*c->condition, payload, context, v)) return false;
            return eval_node(v != 0.0 ? *c->first : *c->second, payload, context, out);
        }
        case 6: {
            const auto i = std::get_if<Expr::Part>(&node)->index;
            if (i >= context.parts.size()) return false;
            const PartSlot& slot = context.parts[i];
            if (!slot.present) return false;
            const std::uint64_t element = context.repeat && context.repeat->first == i ? context.repeat->second : 0;
            // Saturating: an offset past every payload reads nothing rather than wrapping around.
            const auto offset = text::sat_add(slot.position, text::sat_mul(element, core::size(slot.type)));
            return read_part(slot.type, payload, offset, out);
        }
        case 7:
            out = context.rate.value_or(0);
            return context.rate.has_value();
        case 8:
            out = context.wheel.value_or(0);
            return context.wheel.has_value();
    }
    return false;
}

}  // namespace

std::optional<double> reference_eval(const Expr& expr, std::span<const std::uint8_t> payload,
                                     const EvalContext& context) {
    double v = 0;
    if (!eval_node(expr, payload, context, v)) return std::nullopt;
    return v;
}

}  // namespace movra::test
