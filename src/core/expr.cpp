// Evaluation and measurement of expression trees, and the readers of bytes and layout parts.

#include <algorithm>
#include <bit>

#include "core/model.hpp"
#include "text/number.hpp"

namespace movra::core {

namespace {

// Little-endian unsigned value of `n` bytes from `offset`, when they lie inside the payload.
// The bound is checked without forming offset + n, which could wrap.
std::optional<std::uint32_t> le_bytes(std::span<const std::uint8_t> payload, std::uint64_t offset, std::uint64_t n) {
    if (offset > payload.size() || n > payload.size() - offset) return std::nullopt;
    std::uint32_t v = 0;
    for (std::uint64_t i = n; i-- > 0;) v = (v << 8) | payload[offset + i];
    return v;
}

std::optional<std::uint32_t> be16(std::span<const std::uint8_t> payload, std::uint64_t offset) {
    if (offset > payload.size() || 2 > payload.size() - offset) return std::nullopt;
    return static_cast<std::uint32_t>(payload[offset] << 8 | payload[offset + 1]);
}

double signed_of(std::uint32_t v, unsigned bits) {
    const std::int64_t sign = std::int64_t{1} << (bits - 1);
    const auto x = static_cast<std::int64_t>(v);
    return static_cast<double>(x >= sign ? x - 2 * sign : x);
}

std::optional<double> read_bytes(ByteReader r, std::span<const std::uint8_t> payload, std::uint64_t p) {
    switch (r) {
        case ByteReader::U8:
            if (auto v = le_bytes(payload, p, 1)) return static_cast<double>(*v);
            return std::nullopt;
        case ByteReader::I8:
            if (auto v = le_bytes(payload, p, 1)) return signed_of(*v, 8);
            return std::nullopt;
        case ByteReader::U16le:
            if (auto v = le_bytes(payload, p, 2)) return static_cast<double>(*v);
            return std::nullopt;
        case ByteReader::U16be:
            if (auto v = be16(payload, p)) return static_cast<double>(*v);
            return std::nullopt;
        case ByteReader::I16le:
            if (auto v = le_bytes(payload, p, 2)) return signed_of(*v, 16);
            return std::nullopt;
        case ByteReader::I16be:
            if (auto v = be16(payload, p)) return signed_of(*v, 16);
            return std::nullopt;
        case ByteReader::U24le:
            if (auto v = le_bytes(payload, p, 3)) return static_cast<double>(*v);
            return std::nullopt;
        case ByteReader::U32le:
            if (auto v = le_bytes(payload, p, 4)) return static_cast<double>(*v);
            return std::nullopt;
    }
    return std::nullopt;
}

double as_double(std::int64_t v) { return static_cast<double>(v); }

std::optional<double> apply(BinaryOp op, double l, double r) {
    using text::saturate;
    auto shift_amount = [](double x) -> std::optional<unsigned> {
        const auto a = saturate<std::int64_t>(x);
        if (a < 0 || a > 32) return std::nullopt;
        return static_cast<unsigned>(a);
    };
    switch (op) {
        case BinaryOp::Add: return l + r;
        case BinaryOp::Sub: return l - r;
        case BinaryOp::Mul: return l * r;
        case BinaryOp::Div:
            if (r == 0.0) return std::nullopt;
            return l / r;
        case BinaryOp::BitAnd: return as_double(saturate<std::int64_t>(l) & saturate<std::int64_t>(r));
        case BinaryOp::BitOr: return as_double(saturate<std::int64_t>(l) | saturate<std::int64_t>(r));
        case BinaryOp::BitXor: return as_double(saturate<std::int64_t>(l) ^ saturate<std::int64_t>(r));
        case BinaryOp::Shl: {
            const auto amount = shift_amount(r);
            if (!amount) return std::nullopt;
            // Bits above bit 63 are lost; shifting the unsigned pattern keeps that defined.
            const auto bits = std::bit_cast<std::uint64_t>(saturate<std::int64_t>(l)) << *amount;
            return as_double(std::bit_cast<std::int64_t>(bits));
        }
        case BinaryOp::Shr: {
            const auto amount = shift_amount(r);
            if (!amount) return std::nullopt;
            return as_double(saturate<std::int64_t>(l) >> *amount);
        }
        case BinaryOp::Eq: return l == r ? 1.0 : 0.0;
        case BinaryOp::Ne: return l == r ? 0.0 : 1.0;
        case BinaryOp::Lt: return l < r ? 1.0 : 0.0;
        case BinaryOp::Le: return l <= r ? 1.0 : 0.0;
        case BinaryOp::Gt: return l > r ? 1.0 : 0.0;
        case BinaryOp::Ge: return l >= r ? 1.0 : 0.0;
        case BinaryOp::And: return l != 0.0 && r != 0.0 ? 1.0 : 0.0;
        case BinaryOp::Or: return l != 0.0 || r != 0.0 ? 1.0 : 0.0;
    }
    return std::nullopt;
}

}  // namespace

std::optional<double> read(PartType t, std::span<const std::uint8_t> payload, std::uint64_t offset) {
    std::optional<std::uint32_t> v;
    switch (t) {
        case PartType::U8:
            if ((v = le_bytes(payload, offset, 1))) return static_cast<double>(*v);
            return std::nullopt;
        case PartType::I8:
            if ((v = le_bytes(payload, offset, 1))) return signed_of(*v, 8);
            return std::nullopt;
        case PartType::U16le:
            if ((v = le_bytes(payload, offset, 2))) return static_cast<double>(*v);
            return std::nullopt;
        case PartType::I16le:
            if ((v = le_bytes(payload, offset, 2))) return signed_of(*v, 16);
            return std::nullopt;
        case PartType::U24le:
            if ((v = le_bytes(payload, offset, 3))) return static_cast<double>(*v);
            return std::nullopt;
        case PartType::I24le:
            if ((v = le_bytes(payload, offset, 3))) return signed_of(*v, 24);
            return std::nullopt;
        case PartType::U32le:
            if ((v = le_bytes(payload, offset, 4))) return static_cast<double>(*v);
            return std::nullopt;
        case PartType::Skip1:
        case PartType::Skip2:
        case PartType::Skip3:
        case PartType::Skip4:
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<double> Expr::eval(std::span<const std::uint8_t> payload, const EvalContext& context) const {
    switch (node.index()) {
        case 0: return std::get<Const>(node).value;
        case 1: {
            const auto& r = std::get<Read>(node);
            return read_bytes(r.reader, payload, r.position);
        }
        case 2: {
            const auto& b = std::get<Binary>(node);
            // Both operands are always evaluated: && and || do not short-circuit.
            const auto l = b.left->eval(payload, context);
            if (!l) return std::nullopt;
            const auto r = b.right->eval(payload, context);
            if (!r) return std::nullopt;
            return apply(b.op, *l, *r);
        }
        case 3: {
            const auto v = std::get<Not>(node).operand->eval(payload, context);
            if (!v) return std::nullopt;
            return *v == 0.0 ? 1.0 : 0.0;
        }
        case 4: {
            const auto v = std::get<Neg>(node).operand->eval(payload, context);
            if (!v) return std::nullopt;
            return -*v;
        }
        case 5: {
            const auto& c = std::get<Cond>(node);
            const auto v = c.condition->eval(payload, context);
            if (!v) return std::nullopt;
            return *v != 0.0 ? c.first->eval(payload, context) : c.second->eval(payload, context);
        }
        case 6: {
            const auto i = std::get<Part>(node).index;
            if (i >= context.parts.size()) return std::nullopt;
            const PartSlot& slot = context.parts[i];
            if (!slot.present) return std::nullopt;
            const std::uint64_t element = context.repeat && context.repeat->first == i ? context.repeat->second : 0;
            // Saturating: an offset past every payload reads nothing rather than wrapping around.
            const auto offset = text::sat_add(slot.position, text::sat_mul(element, core::size(slot.type)));
            return core::read(slot.type, payload, offset);
        }
        case 7: return context.rate;
        case 8: return context.wheel;
    }
    return std::nullopt;
}

ExprSize Expr::size() const {
    return std::visit(
        [](const auto& n) -> ExprSize {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, Binary>) {
                const auto l = n.left->size();
                const auto r = n.right->size();
                return {std::max(l.depth, r.depth) + 1, l.nodes + r.nodes + 1};
            } else if constexpr (std::is_same_v<N, Not> || std::is_same_v<N, Neg>) {
                const auto o = n.operand->size();
                return {o.depth + 1, o.nodes + 1};
            } else if constexpr (std::is_same_v<N, Cond>) {
                const auto c = n.condition->size();
                const auto a = n.first->size();
                const auto b = n.second->size();
                return {std::max({c.depth, a.depth, b.depth}) + 1, c.nodes + a.nodes + b.nodes + 1};
            } else {
                return {1, 1};
            }
        },
        node);
}

namespace {

ExprReads merge(ExprReads a, const ExprReads& b) {
    if (b.max_part && (!a.max_part || *b.max_part > *a.max_part)) a.max_part = b.max_part;
    a.rate = a.rate || b.rate;
    return a;
}

}  // namespace

ExprReads Expr::reads() const {
    return std::visit(
        [](const auto& n) -> ExprReads {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, Binary>) {
                return merge(n.left->reads(), n.right->reads());
            } else if constexpr (std::is_same_v<N, Not> || std::is_same_v<N, Neg>) {
                return n.operand->reads();
            } else if constexpr (std::is_same_v<N, Cond>) {
                return merge(merge(n.condition->reads(), n.first->reads()), n.second->reads());
            } else if constexpr (std::is_same_v<N, Part>) {
                return {n.index, false};
            } else if constexpr (std::is_same_v<N, Rate>) {
                return {std::nullopt, true};
            } else {
                return {};
            }
        },
        node);
}

}  // namespace movra::core
