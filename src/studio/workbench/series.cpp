/*
 * Charts one table-language expression over a stream's frames. It picks the stream, compiles the
 * expression and the optional condition once, evaluates each frame's payload, and keeps min and
 * max of the values, then thins the points for the JSON answer.
 */
#include "studio/workbench/series.hpp"

#include <cmath>
#include <vector>

#include "core/model.hpp"
#include "core/program.hpp"
#include "registry/expr_parse.hpp"
#include "studio/state/streams.hpp"

namespace movra::studio {

std::expected<json::Value, std::string> series_json(std::span<const capture::Line> lines,
                                                    const std::optional<std::string>& stream, std::string_view expr,
                                                    const std::optional<std::string>& only_when) {
    std::string chosen;
    if (stream) {
        chosen = *stream;
    } else {
        auto fallback = default_stream(lines);
        // With no stream given and no default stream, the fallback's message is the answer.
        if (!fallback) return std::unexpected(fallback.error());
        chosen = std::move(*fallback);
    }
    const std::vector<SourceFrame> frames = source_frames(lines, chosen);
    auto compiled = registry::compile_expr(expr, {});
    if (!compiled) return std::unexpected(compiled.error());
    // Compiled once for every frame.
    const core::Program program(*compiled);
    std::optional<core::Program> condition;
    if (only_when) {
        auto when = registry::compile_expr(*only_when, {});
        if (!when) return std::unexpected(when.error());
        condition.emplace(*when);
    }

    std::vector<SeriesPoint> points;
    std::optional<double> min;
    std::optional<double> max;
    for (const SourceFrame& frame : frames) {
        // A frame whose condition fails is skipped before evaluation, so it adds no point and no
        // bound.
        if (condition && !condition->holds(frame.payload)) continue;
        auto value = program.eval(frame.payload, core::EMPTY_CONTEXT);
        if (!value) continue;
        points.emplace_back(frame.t, *value);
        // A NaN still becomes a point but stays out of the bounds: as the first value it would
        // become min and max and stay, since every comparison with NaN is false.
        if (std::isnan(*value)) continue;
        if (!min || *value < *min) min = *value;
        if (!max || *value > *max) max = *value;
    }
    // Counted before thinning, so count is every point made, not just the drawn ones.
    const std::uint64_t count = points.size();
    json::Array drawn;
    for (const auto& [t, v] : downsample(std::move(points), SERIES_MOST_POINTS))
        drawn.push_back(json::Array{json::Value(t), json::Value(v)});
    return json::Value(json::object({
        {"count", count},
        {"max", max ? json::Value(*max) : json::Value(nullptr)},
        {"min", min ? json::Value(*min) : json::Value(nullptr)},
        {"packets", static_cast<std::uint64_t>(frames.size())},
        {"points", std::move(drawn)},
        {"stream", chosen},
    }));
}

}  // namespace movra::studio
