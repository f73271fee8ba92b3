#pragma once
// One expression of the table language charted over one stream of a source's lines.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "capture/line.hpp"
#include "json/value.hpp"

namespace movra::studio {

inline constexpr std::size_t SERIES_MOST_POINTS = 2000;

// {count, max, min, packets, points: [[t, v]...] thinned to at most SERIES_MOST_POINTS, stream}. The
// stream is `stream` as given, else the default stream ("Nothing has been recorded yet." when
// there is none); an expression that does not compile answers the compiler's message. Frames on
// which the expression has no value give no point, nor do those on which `only_when` (a field's
// condition, compiled as the table compiles it) does not hold; "packets" counts every frame of
// the stream, so that the page can say how many of them the field reads.
std::expected<json::Value, std::string> series_json(std::span<const capture::Line> lines,
                                                    const std::optional<std::string>& stream, std::string_view expr,
                                                    const std::optional<std::string>& only_when = std::nullopt);

}  // namespace movra::studio
