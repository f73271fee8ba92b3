#pragma once
// The recursive tree evaluator the decoding core used before its expressions became programs,
// kept as the reference that programs are held against: the same value, to the bit, or the same
// absence of one.

#include <cstdint>
#include <optional>
#include <span>

#include "core/model.hpp"

namespace movra::test {

std::optional<double> reference_eval(const core::Expr& expr, std::span<const std::uint8_t> payload,
                                     const core::EvalContext& context);

}  // namespace movra::test
