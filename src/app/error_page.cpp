/*
 * Builds a data address for the start-failure page. The message is markup-escaped into a fixed
 * HTML body, and every byte outside the unreserved set is then percent-encoded. start_error_line
 * gives the matching standard-error text.
 */
#include "app/error_page.hpp"

namespace movra::app {
namespace {

constexpr std::string_view page_head =
    "<body style=\"font:15px/1.5 -apple-system,Segoe UI,sans-serif;margin:48px;color:#1a202c\">"
    "<h2>Movra Studio could not start</h2><pre style=\"white-space:pre-wrap\">";
constexpr std::string_view page_tail = "</pre></body>";

void append_escaped(std::string& out, std::string_view message) {
    // One pass gives the same text as replacing "&", then "<", then ">" over the whole message.
    for (char c : message) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
}

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~';
}

}  // namespace

std::string error_page_address(std::string_view message) {
    std::string page;
    page.reserve(page_head.size() + message.size() + page_tail.size() + 16);
    page += page_head;
    append_escaped(page, message);
    page += page_tail;

    static constexpr char digits[] = "0123456789ABCDEF";
    std::string address = "data:text/html;charset=utf-8,";
    // No byte takes more than three characters (%XX), so this reserve is enough for the whole
    // address.
    address.reserve(address.size() + page.size() * 3);
    for (char ch : page) {
        // The unsigned cast keeps bytes above 0x7F in range, so c >> 4 and c & 0xF each index
        // digits with 0..15. For example, '<' (0x3C) becomes %3C and a space (0x20) becomes %20.
        auto c = static_cast<unsigned char>(ch);
        if (unreserved(c)) {
            address += ch;
        } else {
            address += '%';
            address += digits[c >> 4];
            address += digits[c & 0xF];
        }
    }
    return address;
}

std::string start_error_line(std::string_view message) {
    std::string line = "Movra Studio: ";
    line += message;
    line += '\n';
    return line;
}

}  // namespace movra::app
