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
#include "registry/evidence.hpp"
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

// Where a save puts the capture `content` of table `id`: a new file beside the table's others, or
// the evidence file that already holds these bytes.
struct CapturePlace {
    std::filesystem::path path;
    bool new_capture = true;
};
std::expected<CapturePlace, std::string> capture_place(const std::filesystem::path& tables, const std::string& id,
                                                       std::string_view content, const std::string& stamp);

// The whole registry at `root` judged as the save would leave it: the table's text and, when new,
// its capture laid over the folder. The check runs it too, so that it says what a save would refuse.
registry::EvidenceReport judge_laid(const std::filesystem::path& root, const std::string& id, std::string_view text,
                                    const CapturePlace& capture, std::string_view content);

// A save of the table text with the open source as its evidence: the answer, or the message of a
// refusal (POST /api/save). A saved table's answer lists what its check warns of ("warnings").
std::expected<json::Value, std::string> save_table(Studio& studio, RegistryWrites& writes, const TableYaml& request);

}  // namespace movra::studio
