#pragma once
// The page the window shows when the service could not start, as a self-contained data address.

#include <string>
#include <string_view>

namespace movra::app {

// Markup-escapes `message` ("&" first, then "<" and ">"; quotes stay), puts it into the fixed page
// and percent-encodes every byte but ASCII letters, digits and "-_.~" behind
// "data:text/html;charset=utf-8,".
std::string error_page_address(std::string_view message);

// The line written to standard error when the service could not start (line feed included).
std::string start_error_line(std::string_view message);

}  // namespace movra::app
