#include "registry/writes.hpp"

#include <fmt/format.h>

#include "text/unicode.hpp"

namespace movra::registry {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A frame text: any Unicode white space is left out (a pasted no-break space included); the
// rest is a non-empty, even run of hexadecimal digits.
std::optional<core::Frame> decode_frame(std::string_view text) {
    std::string digits = text::remove_white_space(text);
    if (digits.empty() || digits.size() % 2 != 0) return std::nullopt;
    core::Frame frame;
    frame.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        int hi = hex_value(digits[i]);
        int lo = hex_value(digits[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        frame.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return frame;
}

}  // namespace

std::optional<core::Write> compile_writes(std::string_view source, std::string_view group,
                                          const std::optional<WritesSrc>& src,
                                          std::vector<std::string>& problems) {
    if (!src) return std::nullopt;
    core::Write write{src->service, src->characteristic, {}, src->with_response, src->every_ms};
    for (const std::string& text : src->frames) {
        if (auto frame = decode_frame(text)) {
            write.frames.push_back(std::move(*frame));
        } else {
            problems.push_back(fmt::format("{}: {}: '{}' is not hex bytes", source, group, text));
        }
    }
    if (group == "poll" && src->every_ms == 0) problems.push_back(fmt::format("{}: poll needs every_ms", source));
    return write;
}

}  // namespace movra::registry
