#include "registry/writes.hpp"

#include <fmt/format.h>

#include "text/hex.hpp"
#include "text/unicode.hpp"

namespace movra::registry {
namespace {

// A frame text: any Unicode white space is left out (a pasted no-break space included); the
// rest is a non-empty, even run of hexadecimal digits.
std::optional<core::Frame> decode_frame(std::string_view text) {
    const std::string digits = text::remove_white_space(text);
    core::Frame frame;
    if (digits.empty() || !text::hex_decode_into(digits, frame)) return std::nullopt;
    return frame;
}

}  // namespace

std::optional<core::Write> compile_writes(std::string_view source, core::WriteGroup group,
                                          const std::optional<WritesSrc>& src,
                                          std::vector<std::string>& problems) {
    if (!src) return std::nullopt;
    core::Write write{src->service, src->characteristic, {}, src->with_response, src->every_ms};
    for (const std::string& text : src->frames) {
        if (auto frame = decode_frame(text)) {
            write.frames.push_back(std::move(*frame));
        } else {
            problems.push_back(fmt::format("{}: {}: '{}' is not hex bytes", source, core::word(group), text));
        }
    }
    if (group == core::WriteGroup::Poll && src->every_ms == 0) problems.push_back(fmt::format("{}: poll needs every_ms", source));
    return write;
}

}  // namespace movra::registry
