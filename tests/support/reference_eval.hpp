#pragma once
// A second evaluator of expression trees, written from the language's description alone and
// sharing no code with the core's programs: it walks the tree node by node, in plain arithmetic.
// Programs are held against it: the same value, to the bit, or the same absence of one.

#include <cstdint>
#include <optional>
#include <span>

#include "core/model.hpp"

namespace movra::test {

std::optional<double> reference_eval(const core::Expr& expr, std::span<const std::uint8_t> payload,
                                     const core::EvalContext& context);

}  // namespace movra::test
