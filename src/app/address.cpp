/*
 * Splits an absolute address into its lower-cased scheme, its host and its query using GLib's URI
 * splitter, and finds a value in a form-encoded query. split_address copies each string GLib
 * allocates into a std::string and frees it. form_value walks the query pair by pair and decodes
 * each key before comparing it, so the pair "a%3Db=1" matches the key "a=b". Only the value it
 * returns gets decoded.
 */
#include "app/address.hpp"

#include <glib.h>

#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace movra::app {
namespace {

// "%" followed by anything but two hex digits stays as it is.
std::string percent_decode_form(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < s.size() && text::is_hex_digit(s[i + 1]) && text::is_hex_digit(s[i + 2])) {
            // High digit times 16 plus low digit, so "%e9" gives 14*16+9 = 233. That is a lone
            // byte which is not UTF-8, and form_value later turns it into U+FFFD.
            out += static_cast<char>(*text::hex_digit_value(s[i + 1]) * 16 + *text::hex_digit_value(s[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Takes ownership of a string GLib allocated: it copies the string and then frees it. A null
// pointer gives none.
std::optional<std::string> take(char* text) {
    if (!text) return std::nullopt;
    std::string out = text;
    g_free(text);
    return out;
}

}  // namespace

std::optional<AddressParts> split_address(std::string_view address) {
    std::string text(address);
    char* scheme = nullptr;
    char* host = nullptr;
    char* query = nullptr;
    // Encoded: the host and query keep their escapes, so nothing decoded can change where they end.
    // Relaxed: a stray "%" (which browsers keep as it is) does not make the address unreadable.
    auto flags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED);
    // A successful split without a scheme is not an absolute address. Every output is freed on
    // this path, and g_free does nothing on null.
    if (!g_uri_split(text.c_str(), flags, &scheme, nullptr, &host, nullptr, nullptr, &query, nullptr, nullptr) ||
        !scheme) {
        g_free(scheme);
        g_free(host);
        g_free(query);
        return std::nullopt;
    }
    AddressParts parts;
    // The lower-cased copy is a new allocation, and take frees it. The original scheme is freed
    // separately on the next line.
    parts.scheme = *take(g_ascii_strdown(scheme, -1));
    g_free(scheme);
    parts.host = take(host);
    parts.query = take(query);
    return parts;
}

std::optional<std::string> form_value(std::string_view query, std::string_view key) {
    while (true) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        // Empty pairs, from "&&" or from a leading or trailing "&", are skipped.
        if (!pair.empty()) {
            std::size_t eq = pair.find('=');
            std::string_view raw_key = pair.substr(0, eq);
            // A pair without "=" has an empty value, so the query "flag" gives "" for the key
            // "flag".
            std::string_view raw_value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
            if (text::replace_invalid_utf8(percent_decode_form(raw_key)) == key) {
                return text::replace_invalid_utf8(percent_decode_form(raw_value));
            }
        }
        // With no "&" left, the pair just checked was the last one.
        if (amp == std::string_view::npos) return std::nullopt;
        query.remove_prefix(amp + 1);
    }
}

}  // namespace movra::app
