#include "studio/state/design.hpp"

#include <utility>

namespace movra::studio {

namespace {

json::Value text_or_null(const std::optional<std::string>& text) {
    return text ? json::Value(*text) : json::Value(nullptr);
}

}  // namespace

json::Value TableDesign::to_value() const {
    json::Array items;
    items.reserve(mappings.size());
    for (const Mapping& m : mappings)
        items.push_back(json::object({{"expr", m.expr}, {"field", m.field}, {"only_when", text_or_null(m.only_when)}}));
    return json::object({
        {"id", text_or_null(id)},
        {"instance_expr", text_or_null(instance_expr)},
        {"instance_label", text_or_null(instance_label)},
        {"mappings", std::move(items)},
        {"name", text_or_null(name)},
        {"only_when", text_or_null(only_when)},
        {"provenance", text_or_null(provenance)},
        {"stale_after_ms", stale_after_ms ? json::Value(*stale_after_ms) : json::Value(nullptr)},
        {"stream", text_or_null(stream)},
        {"verified_on", text_or_null(verified_on)},
    });
}

}  // namespace movra::studio
