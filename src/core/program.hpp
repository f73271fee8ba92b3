#pragma once
// An expression compiled once into a flat sequence of steps, run in one loop over a small stack
// of values: no recursion, no allocation, no walk through pointers per payload. It gives the
// same answer as the tree it was made from, to the bit, for every payload and context.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/model.hpp"
#include "core/program_ops.hpp"

namespace movra::core {

class Program {
public:
    // The program of the constant 0.
    Program();
    explicit Program(const Expr& expr);

    // The value over one payload, or false where the tree has no answer (then `out` is left as
    // it was or holds a partial result).
    [[gnu::always_inline]] bool run(std::span<const std::uint8_t> payload, const EvalContext& context,
                                    double& out) const {
        switch (shape_) {
            case Shape::Masked: return run_masked(payload, out);
            case Shape::ScaledRead: {
                const Step& read = first_step()[0];
                std::int64_t x = 0;
                if (!ops::read_int(static_cast<ByteReader>(read.sub), payload, read.index, x)) return false;
                out = static_cast<double>(x) * scale_;
                return true;
            }
            case Shape::ScaledPart:
                if (!ops::read_slot(context, first_step()[0].index, payload, out)) return false;
                out = out * scale_;
                return true;
            case Shape::Chain: return run_chain(payload, context, out);
            default: return run_general(payload, context, out);
        }
    }
    // Whether a condition holds over the payload with no context: an answer, and not 0. A flag
    // test, the form of most conditions, is worked out here without a call.
    [[gnu::always_inline]] bool holds(std::span<const std::uint8_t> payload) const {
        double v = 0;
        if (shape_ != Shape::Masked) return run(payload, EMPTY_CONTEXT, v) && v != 0.0;
        const Step& read = inline_[0];
        std::int64_t x = 0;
        if (!ops::read_int(static_cast<ByteReader>(read.sub), payload, read.index, x)) return false;
        v = static_cast<double>(x & mask_);
        if (count_ == 2) return v != 0.0;
        // (v == c) for ==, (v != c) for !=: either 1 or 0.
        return (static_cast<BinaryOp>(inline_[2].sub) == BinaryOp::Eq) == (v == inline_[2].value);
    }
    // Where the program is a layout part's value, maybe times a constant: the part's index and
    // the constant (1 for the part alone), so a caller can read the part itself.
    bool scaled_part(std::uint64_t& index, double& scale) const {
        if (shape_ != Shape::ScaledPart) return false;
        index = first_step()[0].index;
        scale = scale_;
        return true;
    }
    // Where the program is a read of the payload, maybe times a constant: the reader, its position
    // and the constant (1 for the read alone).
    bool scaled_read(ByteReader& reader, std::uint64_t& at, double& scale) const {
        if (shape_ != Shape::ScaledRead) return false;
        reader = static_cast<ByteReader>(first_step()[0].sub);
        at = first_step()[0].index;
        scale = scale_;
        return true;
    }
    // How a flag test compares its masked value: not 0, equal to a constant, or not equal to it.
    enum class FlagCompare : std::uint8_t { NonZero, Equal, NotEqual };
    // Where the program is a flag test: what it reads, its mask and how it compares, so a caller
    // can test a run of them without the program.
    bool flag_test(ByteReader& reader, std::uint64_t& at, std::int64_t& mask, FlagCompare& compare,
                   double& constant) const {
        if (shape_ != Shape::Masked) return false;
        reader = static_cast<ByteReader>(inline_[0].sub);
        at = inline_[0].index;
        mask = mask_;
        compare = count_ == 2 ? FlagCompare::NonZero
                  : static_cast<BinaryOp>(inline_[2].sub) == BinaryOp::Eq ? FlagCompare::Equal
                                                                            : FlagCompare::NotEqual;
        constant = count_ == 2 ? 0 : inline_[2].value;
        return true;
    }
    std::optional<double> eval(std::span<const std::uint8_t> payload, const EvalContext& context) const {
        double v = 0;
        if (!run(payload, context, v)) return std::nullopt;
        return v;
    }

    // The number of steps and the deepest the value stack gets.
    std::size_t steps() const { return count_; }
    std::size_t stack_depth() const { return stack_depth_; }

private:
    enum class Code : std::uint8_t {
        Const,        // push value
        Read,         // push the reader's value at position, or fail
        Part,         // push the part's value, or fail
        Rate,         // push the rate, or fail
        Wheel,        // push the wheel, or fail
        Binary,       // pop right, pop left, push left op right, or fail
        BinaryConst,  // top = top op value, or fail (a binary node whose right side is a constant)
        Not,          // top = top == 0
        Neg,          // top = -top
        JumpIfZero,   // pop; when it is 0, go on at target
        Jump,         // go on at target
    };
    struct Step {
        Code code = Code::Const;
        std::uint8_t sub = 0;     // the BinaryOp or the ByteReader
        std::uint32_t target = 0; // of a jump
        union {
            double value;
            std::uint64_t index;  // a read's position or a part's index
        };
        Step() : value(0) {}
    };
    static_assert(sizeof(Step) == 16);

    // Most expressions of a table are a few steps (`flags & 4`, `power * 0.01`): those are kept
    // inside the program, so running one reads no other memory.
    static constexpr std::size_t INLINE_STEPS = 4;

    // What a program's steps allow it to be run by.
    enum class Shape : std::uint8_t {
        General,
        Chain,   // see run_chain
        Masked,  // a flag test: `u16le[0] & 4`, and the same compared with a constant (`== 0`, `!= 0`)
        // A read or a layout part, maybe times a constant (`u16le[3] * 0.01`, `power`): what reads
        // give are integers, so times 1 leaves them as they are.
        ScaledRead,
        ScaledPart,
    };

    void emit(const Expr& expr, std::size_t depth, std::vector<Step>& steps);
    // A flag test reads an integer and masks it by the mask worked out when compiling: the value a
    // chain gives, with no step between.
    bool run_masked(std::span<const std::uint8_t> payload, double& out) const {
        const Step* s = first_step();
        std::int64_t x = 0;
        if (!ops::read_int(static_cast<ByteReader>(s[0].sub), payload, s[0].index, x)) return false;
        double v = static_cast<double>(x & mask_);
        if (count_ == 3) {
            const bool equal = v == s[2].value;
            v = (static_cast<BinaryOp>(s[2].sub) == BinaryOp::Eq) == equal ? 1.0 : 0.0;
        }
        out = v;
        return true;
    }
    // A chain is one value and then steps that each change the value alone (`part * 0.01`,
    // `(u16le[0] & 4) == 0`): the form of most expressions. It runs here, inline, with the value
    // in a register; every other program runs in the general loop.
    [[gnu::always_inline]] bool run_chain(std::span<const std::uint8_t> payload, const EvalContext& context,
                                          double& out) const {
        const Step* s = first_step();
        const Step* const last = s + count_;
        double v = 0;
        switch (s->code) {
            case Code::Const: v = s->value; break;
            case Code::Read:
                if (!ops::read_reader(static_cast<ByteReader>(s->sub), payload, s->index, v)) return false;
                break;
            case Code::Part:
                if (!ops::read_slot(context, s->index, payload, v)) return false;
                break;
            case Code::Rate:
                if (!context.rate) return false;
                v = *context.rate;
                break;
            default:  // Wheel: a chain begins with a value
                if (!context.wheel) return false;
                v = *context.wheel;
                break;
        }
        while (++s != last) {
            if (s->code == Code::BinaryConst) {
                const auto op = static_cast<BinaryOp>(s->sub);
                // The commonest steps (a scale, a flag mask, a comparison) without the full table.
                if (op == BinaryOp::Mul) v = v * s->value;
                else if (op == BinaryOp::BitAnd)
                    v = static_cast<double>(text::saturate<std::int64_t>(v) & text::saturate<std::int64_t>(s->value));
                else if (op == BinaryOp::Eq) v = v == s->value ? 1.0 : 0.0;
                else if (!ops::apply(op, v, s->value, v)) return false;
            } else if (s->code == Code::Not) {
                v = v == 0.0 ? 1.0 : 0.0;
            } else {
                v = -v;
            }
        }
        out = v;
        return true;
    }
    bool run_general(std::span<const std::uint8_t> payload, const EvalContext& context, double& out) const;
    bool run_deep(std::span<const std::uint8_t> payload, const EvalContext& context, double& out) const;
    bool run_on(std::span<const std::uint8_t> payload, const EvalContext& context, double* stack, double& out) const;
    const Step* first_step() const { return count_ <= INLINE_STEPS ? inline_ : heap_.data(); }

    Step inline_[INLINE_STEPS];
    std::vector<Step> heap_;  // the steps of a longer program
    std::uint32_t count_ = 0;
    std::uint32_t stack_depth_ = 0;
    Shape shape_ = Shape::General;
    std::int64_t mask_ = 0;  // of a flag test
    double scale_ = 1;       // of a scaled read or part
};

}  // namespace movra::core
