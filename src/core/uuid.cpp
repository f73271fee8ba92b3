// The two forms of UUID texts, frames as hex text, and the connection records of a table.

#include <fmt/format.h>

#include "core/core.hpp"
#include "text/hex.hpp"
#include "text/number.hpp"
#include "text/unicode.hpp"

namespace movra::core {

namespace {

bool all_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string normalize_uuid(std::string_view text) {
    std::string out;
    if (all_ascii(text)) {
        // The common case; the full lower-case mapping of ASCII is plain ASCII folding.
        out.reserve(text.size());
        for (char c : text) {
            if (c == '-') continue;
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        }
    } else {
        std::string kept;
        kept.reserve(text.size());
        for (char c : text)
            if (c != '-') kept.push_back(c);
        // Each code point on its own, without context: U+0130 becomes two code points.
        out = text::to_lower(kept);
    }
    const std::string_view v = out;
    if (v.size() == 32 && v.substr(0, 4) == "0000" && v.substr(8, 16) == "0000100080000080" &&
        v.substr(24, 8) == "5f9b34fb")
        return std::string(v.substr(4, 4));
    return out;
}

std::string dashed_uuid(std::string_view text) {
    std::string n = normalize_uuid(text);
    if (n.size() != 32) return n;
    // A cut inside a multi-byte character would split it into invalid UTF-8: such a text is
    // handed on as it is.
    for (std::size_t cut : {8, 12, 16, 20})
        if (is_continuation(n[cut])) return n;
    const std::string_view v = n;
    return fmt::format("{}-{}-{}-{}-{}", v.substr(0, 8), v.substr(8, 4), v.substr(12, 4), v.substr(16, 4),
                       v.substr(20, 12));
}

std::string hex_text(std::span<const std::uint8_t> bytes) { return text::hex_encode(bytes); }

std::vector<FrameWrite> start_writes(const Table& table) {
    std::vector<FrameWrite> out;
    if (!table.start) return out;
    const Write& w = *table.start;
    if (w.frames.empty()) return out;
    const std::string service = dashed_uuid(w.service);
    const std::string characteristic = dashed_uuid(w.characteristic);
    out.reserve(w.frames.size());
    for (const auto& frame : w.frames) out.push_back(FrameWrite{service, characteristic, hex_text(frame), w.with_response});
    return out;
}

std::vector<Subscription> notify_subscriptions(const std::optional<Notify>& notify) {
    if (!notify) return {};
    return {Subscription{dashed_uuid(notify->service), dashed_uuid(notify->characteristic)}};
}

std::string source_id_of(std::string_view table_id, std::string_view rest) { return fmt::format("{}:{}", table_id, rest); }

std::int64_t instance_number(double value) { return text::saturate<std::int64_t>(value); }

}  // namespace movra::core
