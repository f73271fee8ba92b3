#pragma once
// The table expression language: one-line expressions such as `u16le[2] * 0.25` or
// `u8[0] & 0x10 == 0x10`, compiled into the decoding core's expression trees.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/model.hpp"

namespace movra::registry {

// Deepest nesting of parentheses and conditionals the parser follows before it refuses a text;
// far beyond any tree the size limits let through, well short of the thread's stack.
inline constexpr std::size_t MAX_EXPR_NESTING = 100;

// Compiles one expression. `part_names` are the layout part names the text may name, in layout
// order (a `Part` node holds the index into this list); empty where parts make no sense.
// A failure is one message of the form "'{text}': {what}".
std::expected<core::Expr, std::string> compile_expr(std::string_view text,
                                                    std::span<const std::string> part_names);

}  // namespace movra::registry
