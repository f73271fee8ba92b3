#include "capture/helpers.hpp"

#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace movra::capture {

std::string device_slug(std::string_view name) {
    std::string_view trimmed = text::trim(name);
    if (trimmed.empty()) return "device";
    std::string slug;
    slug.reserve(trimmed.size());
    text::for_each_code_point(trimmed, [&](char32_t c, std::size_t, std::size_t) {
        if (c >= 'A' && c <= 'Z')
            slug.push_back(static_cast<char>(c - 'A' + 'a'));
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            slug.push_back(static_cast<char>(c));
        else
            slug.push_back('-');
    });
    return slug;
}

}  // namespace movra::capture
