#pragma once
// The draft check: a table text compiled against the registry as it is on disk, the open
// source's capture replayed through it, and the text kept as the session's draft.

#include <expected>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "studio/state/studio.hpp"

namespace movra::studio {

inline constexpr std::size_t SERIES_POINTS = 1500;

// The check reply ({"compiled": false, ...} for a text that does not compile), or the message
// for a registry that does not load or a missing source. Publishes "checked" when it answers a
// reply for a text that compiled.
std::expected<json::Value, std::string> check_draft_table(Studio& studio, const std::string& text);

}  // namespace movra::studio
