// The tree walked as the language describes it. Integers are worked in plain arithmetic on the
// values (powers of two, floor division) rather than in the bit patterns the core uses, so that a
// slip in either shows as a difference.

#include "support/reference_eval.hpp"

#include <cmath>
#include <limits>
#include <variant>

namespace movra::test {

using namespace movra::core;

namespace {

using Value = std::optional<double>;

constexpr double TWO_POW_63 = 9223372036854775808.0;

// How a number of `width` bytes is laid out: its byte order and whether its top bit counts negative.
struct Layout {
    std::uint64_t width = 0;  // 0 reads nothing
    bool big_endian = false;
    bool is_signed = false;
};

Layout layout_of(ByteReader reader) {
    switch (reader) {
        case ByteReader::U8: return {1, false, false};
        case ByteReader::I8: return {1, false, true};
        case ByteReader::U16le: return {2, false, false};
        case ByteReader::U16be: return {2, true, false};
        case ByteReader::I16le: return {2, false, true};
        case ByteReader::I16be: return {2, true, true};
        case ByteReader::U24le: return {3, false, false};
        case ByteReader::U32le: return {4, false, false};
    }
    return {};
}

// The bytes a part takes and how they read; the skip parts take bytes and have no value.
struct PartLayout {
    std::uint64_t size = 0;
    Layout read;
};

PartLayout layout_of(PartType type) {
    switch (type) {
        case PartType::U8: return {1, {1, false, false}};
        case PartType::I8: return {1, {1, false, true}};
        case PartType::U16le: return {2, {2, false, false}};
        case PartType::I16le: return {2, {2, false, true}};
        case PartType::U24le: return {3, {3, false, false}};
        case PartType::I24le: return {3, {3, false, true}};
        case PartType::U32le: return {4, {4, false, false}};
        case PartType::Skip1: return {1, {}};
        case PartType::Skip2: return {2, {}};
        case PartType::Skip3: return {3, {}};
        case PartType::Skip4: return {4, {}};
    }
    return {};
}

// The number at `at`, or none when it does not lie wholly inside the payload.
Value read_number(Layout layout, std::span<const std::uint8_t> payload, std::uint64_t at) {
    if (layout.width == 0 || at >= payload.size() || payload.size() - at < layout.width) return std::nullopt;
    double value = 0;
    double weight = 1;
    for (std::uint64_t i = 0; i < layout.width; ++i) {
        const std::uint64_t byte = layout.big_endian ? at + layout.width - 1 - i : at + i;
        value += payload[byte] * weight;
        weight *= 256;
    }
    // `weight` is now 2^(8 * width): a top bit set means the value less that.
    if (layout.is_signed && value >= weight / 2) value -= weight;
    return value;
}

// Toward zero, saturating at the ends of the signed 64-bit range, not-a-number as 0.
std::int64_t to_int64(double x) {
    if (std::isnan(x)) return 0;
    if (x >= TWO_POW_63) return std::numeric_limits<std::int64_t>::max();
    if (x <= -TWO_POW_63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::trunc(x));
}

// The signed value of 64 bits.
double signed_of(std::uint64_t bits) {
    if (bits < (std::uint64_t{1} << 63)) return static_cast<double>(bits);
    return -static_cast<double>(~bits + 1);
}

std::uint64_t bits_of(std::int64_t v) { return static_cast<std::uint64_t>(v); }

bool truthy(double v) { return v != 0.0; }  // not-a-number is true

Value binary(BinaryOp op, double l, double r) {
    switch (op) {
        case BinaryOp::Add: return l + r;
        case BinaryOp::Sub: return l - r;
        case BinaryOp::Mul: return l * r;
        case BinaryOp::Div: return r == 0 ? Value() : Value(l / r);
        case BinaryOp::BitAnd: return signed_of(bits_of(to_int64(l)) & bits_of(to_int64(r)));
        case BinaryOp::BitOr: return signed_of(bits_of(to_int64(l)) | bits_of(to_int64(r)));
        case BinaryOp::BitXor: return signed_of(bits_of(to_int64(l)) ^ bits_of(to_int64(r)));
        case BinaryOp::Shl:
        case BinaryOp::Shr: {
            const std::int64_t count = to_int64(r);
            if (count < 0 || count > 32) return std::nullopt;
            const std::int64_t x = to_int64(l);
            if (op == BinaryOp::Shl) {
                // Times 2^count, keeping the low 64 bits.
                std::uint64_t bits = bits_of(x);
                for (std::int64_t i = 0; i < count; ++i) bits *= 2;
                return signed_of(bits);
            }
            // Divided by 2^count, rounded down (toward minus infinity), as the sign is kept.
            const std::int64_t divisor = std::int64_t{1} << count;
            std::int64_t q = x / divisor;
            if (x % divisor != 0 && x < 0) q -= 1;
            return static_cast<double>(q);
        }
        case BinaryOp::Eq: return l == r ? 1.0 : 0.0;
        case BinaryOp::Ne: return l != r ? 1.0 : 0.0;
        case BinaryOp::Lt: return l < r ? 1.0 : 0.0;
        case BinaryOp::Le: return l <= r ? 1.0 : 0.0;
        case BinaryOp::Gt: return l > r ? 1.0 : 0.0;
        case BinaryOp::Ge: return l >= r ? 1.0 : 0.0;
        case BinaryOp::And: return truthy(l) && truthy(r) ? 1.0 : 0.0;
        case BinaryOp::Or: return truthy(l) || truthy(r) ? 1.0 : 0.0;
    }
    return std::nullopt;
}

// The part's value: where it stands, moved by whole elements for the repeating part's element being
// decoded; an offset beyond every payload reads nothing.
Value part(std::uint64_t index, std::span<const std::uint8_t> payload, const EvalContext& context) {
    if (index >= context.parts.size() || !context.parts[index].present) return std::nullopt;
    const PartSlot& slot = context.parts[index];
    const PartLayout layout = layout_of(slot.type);
    std::uint64_t element = 0;
    if (context.repeat && context.repeat->first == index) element = context.repeat->second;
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t at = most;
    if (element == 0 || layout.size <= (most - slot.position) / element) at = slot.position + element * layout.size;
    return read_number(layout.read, payload, at);
}

struct Walk {
    std::span<const std::uint8_t> payload;
    const EvalContext& context;

    Value operator()(const Expr::Const& c) const { return c.value; }
    Value operator()(const Expr::Read& r) const { return read_number(layout_of(r.reader), payload, r.position); }
    Value operator()(const Expr::Binary& b) const {
        const Value l = of(*b.left);
        const Value r = of(*b.right);
        if (!l || !r) return std::nullopt;
        return binary(b.op, *l, *r);
    }
    Value operator()(const Expr::Not& n) const {
        const Value v = of(*n.operand);
        if (!v) return std::nullopt;
        return *v == 0 ? 1.0 : 0.0;
    }
    Value operator()(const Expr::Neg& n) const {
        const Value v = of(*n.operand);
        if (!v) return std::nullopt;
        return -*v;
    }
    Value operator()(const Expr::Cond& c) const {
        const Value v = of(*c.condition);
        if (!v) return std::nullopt;
        return truthy(*v) ? of(*c.first) : of(*c.second);
    }
    Value operator()(const Expr::Part& p) const { return part(p.index, payload, context); }
    Value operator()(const Expr::Rate&) const { return context.rate; }
    Value operator()(const Expr::Wheel&) const { return context.wheel; }

    Value of(const Expr& e) const { return std::visit(*this, e.node); }
};

}  // namespace

std::optional<double> reference_eval(const Expr& expr, std::span<const std::uint8_t> payload,
                                     const EvalContext& context) {
    return Walk{payload, context}.of(expr);
}

}  // namespace movra::test
