/*
 * Turns a table design into the JSON object the workbench routes answer with. Every member is
 * present, with absent optional texts and an absent stale_after_ms as null. Mappings keep their
 * stored order.
 */
#include "studio/state/design.hpp"

#include <utility>

namespace movra::studio {

namespace {

}  // namespace

json::Value TableDesign::to_value() const {
    json::Array items;
    items.reserve(mappings.size());
    for (const Mapping& m : mappings)
        items.push_back(json::object({{"expr", m.expr}, {"field", m.field}, {"only_when", json::text_or_null(m.only_when)}}));
    return json::object({
        {"id", json::text_or_null(id)},
        {"instance_expr", json::text_or_null(instance_expr)},
        {"instance_label", json::text_or_null(instance_label)},
        {"mappings", std::move(items)},
        {"name", json::text_or_null(name)},
        {"only_when", json::text_or_null(only_when)},
        {"provenance", json::text_or_null(provenance)},
        {"stale_after_ms", stale_after_ms ? json::Value(*stale_after_ms) : json::Value(nullptr)},
        {"stream", json::text_or_null(stream)},
        {"verified_on", json::text_or_null(verified_on)},
    });
}

}  // namespace movra::studio
