/*
 * Works out which bits of which advert bytes an expression reads, by walking the compiled
 * expression with a mask of the result bits each part can still reach. The mask narrows through
 * `&` with a whole constant and moves through shifts of at most 32; every other operator passes
 * all bits on to its operands. byte_marks gathers the bits per byte position, ORs repeats together
 * and answers them in position order; reads_json compiles each text and answers its marks as
 * [position, bits] pairs, or the compile error in that place.
 */
#include "studio/workbench/byte_marks.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <variant>

#include "registry/expr_parse.hpp"

namespace movra::studio {

namespace {

using core::Expr;

constexpr std::uint64_t ALL_BITS = std::numeric_limits<std::uint64_t>::max();

// A constant that narrows as a mask or a shift count: a whole number, not negative.
const double* whole(const Expr& e) {
    const auto* c = std::get_if<Expr::Const>(&e.node);
    // Fractions, negatives, NaN and infinities are not taken as constants, so the expression falls
    // to the general case and all bits are marked.
    if (!c || !std::isfinite(c->value) || c->value < 0 || c->value != std::trunc(c->value)) return nullptr;
    return &c->value;
}

// A mask constant as 64 bits: one at or above 2^63 keeps every bit.
std::uint64_t mask_of(double c) { return c >= 0x1p63 ? ALL_BITS : static_cast<std::uint64_t>(c); }

bool is_signed(core::ByteReader r) {
    using core::ByteReader;
    return r == ByteReader::I8 || r == ByteReader::I16le || r == ByteReader::I16be;
}

bool big_endian(core::ByteReader r) { return r == core::ByteReader::U16be || r == core::ByteReader::I16be; }

void mark(const Expr& e, std::uint64_t mask, std::map<std::uint64_t, std::uint8_t>& out) {
    auto add = [&](std::uint64_t position, std::uint64_t bits) {
        if (bits != 0) out[position] |= static_cast<std::uint8_t>(bits);
    };
    if (const auto* read = std::get_if<Expr::Read>(&e.node)) {
        const std::uint64_t w = core::width(read->reader);
        const std::uint64_t bits = 8 * w;
        // The mask is cut to the read's width and split by byte: a u16le read under mask 0x0ff0
        // marks 0xf0 at position and 0x0f at position+1; a big-endian read reverses which byte
        // gets which.
        std::uint64_t m = mask & ((std::uint64_t{1} << bits) - 1);
        // A signed read fills the bits above its width with its sign bit, so asking for any bit
        // from the sign bit up marks that bit: an i8 read under mask 0x100 marks 0x80.
        if (is_signed(read->reader) && (mask >> (bits - 1)) != 0) m |= std::uint64_t{1} << (bits - 1);
        for (std::uint64_t i = 0; i < w; ++i)
            add(big_endian(read->reader) ? read->position + w - 1 - i : read->position + i, (m >> (8 * i)) & 0xff);
        return;
    }
    if (const auto* b = std::get_if<Expr::Binary>(&e.node)) {
        const double* right = whole(*b->right);
        const double* left = whole(*b->left);
        if (b->op == core::BinaryOp::BitAnd && (right || left)) {
            // The constant on the right is taken first, as in `u8[0] & 15`.
            const Expr& x = right ? *b->left : *b->right;
            mark(x, mask & mask_of(right ? *right : *left), out);
            return;
        }
        // Shifting right by n means result bit k comes from operand bit k+n, so the mask moves
        // left: `u8[0] >> 4` under all bits marks 0xf0.
        if ((b->op == core::BinaryOp::Shr || b->op == core::BinaryOp::Shl) && right && *right <= 32) {
            const auto n = static_cast<unsigned>(*right);
            mark(*b->left, b->op == core::BinaryOp::Shr ? mask << n : mask >> n, out);
            return;
        }
        // Any other operator may mix every bit of both sides.
        mark(*b->left, ALL_BITS, out);
        mark(*b->right, ALL_BITS, out);
        return;
    }
    if (const auto* n = std::get_if<Expr::Not>(&e.node)) return mark(*n->operand, ALL_BITS, out);
    if (const auto* n = std::get_if<Expr::Neg>(&e.node)) return mark(*n->operand, ALL_BITS, out);
    // A condition and both branches can each decide the result, so all three are marked in full.
    if (const auto* c = std::get_if<Expr::Cond>(&e.node)) {
        mark(*c->condition, ALL_BITS, out);
        mark(*c->first, ALL_BITS, out);
        mark(*c->second, ALL_BITS, out);
    }
}

}  // namespace

std::vector<ByteMark> byte_marks(const Expr& expr) {
    std::map<std::uint64_t, std::uint8_t> marks;
    mark(expr, ALL_BITS, marks);
    std::vector<ByteMark> out;
    out.reserve(marks.size());
    for (const auto& [position, bits] : marks) out.push_back({position, bits});
    return out;
}

json::Value reads_json(std::span<const std::string> exprs) {
    json::Array reads;
    reads.reserve(exprs.size());
    for (const std::string& text : exprs) {
        auto compiled = registry::compile_expr(text, {});
        if (!compiled) {
            reads.push_back(json::object({{"error", compiled.error()}}));
            continue;
        }
        json::Array marks;
        for (const ByteMark& m : byte_marks(*compiled)) {
            json::Array pair;
            pair.reserve(2);
            pair.emplace_back(m.position);
            pair.emplace_back(std::uint64_t{m.bits});
            marks.emplace_back(std::move(pair));
        }
        reads.push_back(std::move(marks));
    }
    return json::object({{"reads", std::move(reads)}});
}

}  // namespace movra::studio
