#pragma once
// Saving a table into the registry: the text as tables/<id>.yaml and the open source's capture
// beside it as its evidence, kept only when the whole registry still passes its evidence check.

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "studio/state/design.hpp"
#include "studio/state/studio.hpp"

namespace movra::studio {


// Held by every request that writes into the registry folder, so that two of them never
// interleave their writes, checks and rollbacks.
struct RegistryWrites {
    std::mutex mutex;
};


// POST /api/save: the answer of a save, or the message of a refusal.
std::expected<json::Value, std::string> api_save(Studio& studio, RegistryWrites& writes, const TableYaml& request);

}  // namespace movra::studio
