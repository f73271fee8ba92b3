#pragma once
// The steps that programs share with decoding, kept inline so that the short programs most
// tables write run without a call: reading bytes and layout parts, and the binary operators.

#include <bit>
#include <cstdint>
#include <span>

#include "core/model.hpp"
#include "text/number.hpp"

namespace movra::core::ops {

// The bound is checked without forming offset + n, which could wrap.
inline bool fits(std::span<const std::uint8_t> payload, std::uint64_t offset, std::uint64_t n) {
    return offset <= payload.size() && n <= payload.size() - offset;
}

inline std::uint32_t le16(const std::uint8_t* p) { return p[0] | std::uint32_t{p[1]} << 8; }
inline std::uint32_t le24(const std::uint8_t* p) { return le16(p) | std::uint32_t{p[2]} << 16; }

// The integer that `r` reads at `p`, where the caller knows its bytes are there. Every value
// read is an integer of at most 32 bits, exact as a double.
[[gnu::always_inline]] inline std::int64_t read_known(ByteReader r, const std::uint8_t* p) {
    switch (r) {
        case ByteReader::U8: return p[0];
        case ByteReader::I8: return static_cast<std::int8_t>(p[0]);
        case ByteReader::U16le: return le16(p);
        case ByteReader::U16be: return p[1] | std::uint32_t{p[0]} << 8;
        case ByteReader::I16le: return static_cast<std::int16_t>(le16(p));
        case ByteReader::I16be: return static_cast<std::int16_t>(p[1] | std::uint32_t{p[0]} << 8);
        case ByteReader::U24le: return le24(p);
        case ByteReader::U32le: return le24(p) | std::uint32_t{p[3]} << 24;
    }
    return 0;
}

[[gnu::always_inline]] inline bool read_int(ByteReader r, std::span<const std::uint8_t> payload, std::uint64_t offset, std::int64_t& out) {
    if (!fits(payload, offset, width(r))) return false;
    out = read_known(r, payload.data() + offset);
    return true;
}

inline bool read_reader(ByteReader r, std::span<const std::uint8_t> payload, std::uint64_t offset, double& out) {
    std::int64_t v = 0;
    if (!read_int(r, payload, offset, v)) return false;
    out = static_cast<double>(v);
    return true;
}

// The skip types read nothing.
[[gnu::always_inline]] inline bool read_part(PartType t, std::span<const std::uint8_t> payload, std::uint64_t offset, double& out) {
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

}  // namespace movra::core::ops

namespace movra::core::ops {

// The value of layout part `i` in the context (of the element being decoded, for the repeating
// part), or false when the part is unknown, absent or past the end.
inline bool read_slot(const EvalContext& context, std::uint64_t i, std::span<const std::uint8_t> payload, double& out) {
    if (i >= context.parts.size()) return false;
    const PartSlot& slot = context.parts[i];
    if (!slot.present) return false;
    const std::uint64_t element = context.repeat && context.repeat->first == i ? context.repeat->second : 0;
    // Saturating: an offset past every payload reads nothing rather than wrapping around.
    const auto offset = text::sat_add(slot.position, text::sat_mul(element, core::size(slot.type)));
    return read_part(slot.type, payload, offset, out);
}

}  // namespace movra::core::ops
