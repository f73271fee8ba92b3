#pragma once
// Saving a table into the registry: the text as tables/<id>.yaml and the open source's capture
// beside it as its evidence, kept only when the whole registry still passes its evidence check.

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "studio/requests.hpp"
#include "studio/studio.hpp"

namespace movra::studio {

inline constexpr std::string_view STOP_RECORDING_FIRST = "Stop the recording first.";

// Held by every request that writes into the registry folder, so that two of them never
// interleave their writes, checks and rollbacks.
struct RegistryWrites {
    std::mutex mutex;
};

// The path of a file of the registry as the repository holding the registry folder sees it:
// "registry/tables/<id>.yaml" for a registry folder named registry.
std::string relative_path_text(const std::filesystem::path& registry_dir, const std::filesystem::path& file);

// The answer of a save (see the route), or the message of a refusal.
std::expected<json::Value, std::string> save_table(Studio& studio, RegistryWrites& writes, const YamlReq& request);

}  // namespace movra::studio
