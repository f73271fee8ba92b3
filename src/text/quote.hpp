#pragma once
// How reader messages show texts: a found string, and the names a reader expected.

#include <span>
#include <string>
#include <string_view>

namespace movra::text {

// In double quotes, with the quote, the backslash and control characters escaped.
std::string quoted(std::string_view s);

// `a`; `a` or `b`; one of `a`, `b`, `c`.
std::string one_of(std::span<const std::string_view> names);

}  // namespace movra::text
