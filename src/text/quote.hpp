#pragma once
// A text as reader messages show a found string: in double quotes, with the quote, the backslash
// and control characters escaped.

#include <string>
#include <string_view>

namespace movra::text {

std::string quoted(std::string_view s);

}  // namespace movra::text
