#pragma once
// The page's texts, built into the program as bytes: the same for the whole life of the process.

#include <string_view>

namespace movra::page {

std::string_view index_html();
std::string_view studio_css();
std::string_view studio_js();
std::string_view tester_js();
// The contributor guide (Markdown).
std::string_view guide();
// The program's icon, 32 by 32 pixels (PNG), for the browser's tab.
std::string_view icon_png();

}  // namespace movra::page
