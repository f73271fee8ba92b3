#pragma once
// Saving a table into the registry: the text as tables/<id>.yaml and the open source's capture
// beside it as its evidence, kept only when the whole registry still passes its evidence check.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "registry/write_lock.hpp"
#include "studio/state/design.hpp"
#include "studio/state/studio.hpp"

namespace movra::studio {


// Held by every request that writes into the registry folder, so that two of them never
// interleave their writes, checks and rollbacks. Across programs the registry's write lock does
// the same.
struct RegistryWrites {
    std::mutex mutex;
    // How long a write waits for another program's write to end.
    std::chrono::milliseconds wait = registry::WRITE_LOCK_WAIT;
    // Tests' hooks: after each check of the folder (before it is compared with its picture), and
    // after each file a save places (its journal included).
    std::function<void()> checked;
    std::function<void()> placed;
};


// Whether `folder` lies in a git work tree: it or a folder above it holds ".git" (a folder, or the
// file a linked work tree has). Found by looking, so that no program is run for it.
bool in_git_work_tree(const std::filesystem::path& folder);

// A save of the table text with the open source as its evidence: the answer, or the message of a
// refusal (POST /api/save).
std::expected<json::Value, std::string> save_table(Studio& studio, RegistryWrites& writes, const TableYaml& request);

}  // namespace movra::studio
