#include "studio/workbench/save.hpp"

#include "studio/state/path_text.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <system_error>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "capture/line.hpp"
#include "capture/withdrawals.hpp"
#include "registry/capture_check.hpp"
#include "registry/compile.hpp"
#include "registry/checked_write.hpp"
#include "registry/evidence.hpp"
#include "registry/write_journal.hpp"
#include "studio/workbench/check_fields.hpp"
#include "studio/workbench/draft_check.hpp"
#include "studio/workbench/reading_advice.hpp"
#include "studio/workbench/similar_fields.hpp"
#include "studio/workbench/write_answer.hpp"
#include "os/file.hpp"
#include "os/folder.hpp"

namespace movra::studio {
namespace {


json::Value refused(const std::vector<std::string>& problems) {
    return json::object({{"ok", false}, {"problems", json::texts(problems)}});
}

// <id>.capture.jsonl, or when that is taken <id>.<stamp>.capture.jsonl (then "-2", "-3"...): a
// name no file has, so that the save adds its capture beside the others and replaces none.
std::expected<std::string, std::string> capture_name(const std::filesystem::path& tables, const std::string& id,
                                                     const std::string& stamp) {
    const os::NameForm form = [&](unsigned n) {
        if (n == 1) return std::string(id).append(capture::FILE_SUFFIX);
        // Appended rather than joined with +, which trips GCC 12's -O3 -Wrestrict false positive.
        std::string name = std::string(id).append(".").append(stamp);
        if (n > 2) name.append("-").append(std::to_string(n - 1));
        return name.append(capture::FILE_SUFFIX);
    };
    auto path = os::free_path(tables, form);
    if (!path) return std::unexpected(os::path_error(tables / form(1), path.error().code));
    return path->filename().native();
}

// The files of a checked save, in the order they are placed. A replaced table goes first (the
// captures beside it passed against the new text); a new table goes last, so that a reader never
// finds a new table without its evidence. The journal makes them one change, whole or absent. A
// capture the table already has as evidence is not written again.
std::vector<registry::FilePlacement> save_files(const std::filesystem::path& table,
                                                const std::optional<std::string>& old_text, std::string_view text,
                                                const std::optional<std::filesystem::path>& capture,
                                                std::string_view content) {
    registry::FilePlacement table_file{table, std::string(text), old_text};
    if (!capture) return {std::move(table_file)};
    registry::FilePlacement capture_file{*capture, std::string(content), std::nullopt};
    if (old_text) return {std::move(table_file), std::move(capture_file)};
    return {std::move(capture_file), std::move(table_file)};
}

// The capture of table `id` whose bytes are `content`, when it has one: the same evidence twice
// proves nothing more.
std::optional<std::filesystem::path> same_capture(const std::filesystem::path& tables, const std::string& id,
                                                  std::string_view content) {
    auto folder = registry::EvidenceFolder::list(tables);
    if (!folder) return std::nullopt;
    for (const std::filesystem::path& path : folder->files(id, capture::FILE_SUFFIX)) {
        // Sizes first: only a file of the same size is read.
        const auto found = os::status(path, true);
        if (!found || found->kind != os::Status::Kind::File || static_cast<std::uint64_t>(found->size) != content.size())
            continue;
        if (auto bytes = os::read_file(path); bytes && *bytes == content) return path;
    }
    return std::nullopt;
}

// Whether every placed file holds the bytes placed there.
bool placed_as_written(const std::filesystem::path& root, std::span<const registry::FilePlacement> files) {
    return std::ranges::all_of(files, [&](const registry::FilePlacement& file) {
        auto bytes = os::read_file(root / file.relative);
        return bytes && *bytes == file.bytes;
    });
}

bool recording(Studio& studio) {
    return studio.act([](Session& session, Outbox&) { return session.source && session.source->recording; });
}

}  // namespace

namespace {

// A save that passed its check: what it writes and what it answers.
struct SavePlan {
    std::string id;
    std::string text;  // as written: a table nothing was compared with is a draft
    std::filesystem::path table_path;
    std::optional<std::string> old_text;
    std::string content;
    std::filesystem::path capture_path;
    bool new_capture = true;  // else the table's evidence already holds these bytes
    registry::EvidenceReport evidence;
    std::vector<std::string> warnings;  // what the check warns of, said with the saved table
};

// The whole check of a save on the folder as it is now: the plan, or the answer that ends it.
std::expected<SavePlan, Answer> check_save(Studio& studio, const TableYaml& request) {
    const std::filesystem::path& root = studio.registry_dir();
    const std::shared_ptr<const LoadedRegistry> cached = studio.registry();
    const auto& loaded = cached->registry();
    if (!loaded) return ends(loaded.error());
    auto compiled = registry::compile_table_text(*loaded, request.yaml);
    if (!compiled) return ends(refused(compiled.error()));
    SavePlan plan;
    plan.id = compiled->bundle.tables.front().id;
    const std::string& id = plan.id;

    // Shared under the lock, replayed and written outside it.
    using Shared = std::shared_ptr<const SharedLines>;
    auto shared = studio.act([](Session& session, Outbox&) -> std::expected<Shared, std::string> {
        if (!session.source) return std::unexpected(std::string(NO_SOURCE));
        if (session.source->recording) return std::unexpected(std::string(STOP_RECORDING_FIRST));
        return session.source->lines.share();
    });
    if (!shared) return ends(shared.error());
    const SharedLines* lines = shared->get();
    const registry::CaptureReport replay = registry::check_capture(*compiled, id, "this capture", *lines);
    if (!replay.problems.empty()) return ends(refused(replay.problems));
    plan.warnings = reading_advice(*compiled, lines->lines()).warnings;
    auto text = text_to_save(request.yaml, replay);
    if (!text) return ends(refused({text.error()}));
    plan.text = std::move(*text);

    const std::filesystem::path tables = root / "tables";
    plan.table_path = tables / (id + ".yaml");
    // Only a file that is not there is absent: one that cannot be read is neither replaced
    // unasked nor lost in a rollback.
    if (auto old = os::read_file(plan.table_path)) plan.old_text = std::move(*old);
    else if (old.error().code != ENOENT)
        return ends(os::path_error(plan.table_path, old.error().code));
    if (plan.old_text && !request.overwrite)
        return ends(json::object(
            {{"exists", true},
             {"ok", false},
             {"problems", json::Array{fmt::format("A table '{}' already exists. Saving replaces it and adds this "
                                                  "capture beside the ones it has.",
                                                  id)}}}));

    // The evidence holds what counts: withdrawn notes and the lines that withdrew them stay behind,
    // so a reader of any version finds the same notes in it.
    for (const capture::Line& line : capture::without_withdrawn(*lines)) capture::line_to_json_vec(plan.content, line);
    auto place = capture_place(tables, id, plan.content, studio.now_stamp());
    if (!place) return ends(place.error());
    plan.capture_path = place->path;
    plan.new_capture = place->new_capture;

    // The whole registry is checked with the table and its capture laid over it: a refused save
    // writes nothing.
    plan.evidence = judge_laid(root, id, plan.text, *place, plan.content);
    if (!plan.evidence.problems.empty()) return ends(refused(plan.evidence.problems));
    return plan;
}

}  // namespace

std::expected<CapturePlace, std::string> capture_place(const std::filesystem::path& tables, const std::string& id,
                                                       std::string_view content, const std::string& stamp) {
    if (auto same = same_capture(tables, id, content)) return CapturePlace{std::move(*same), false};
    auto name = capture_name(tables, id, stamp);
    if (!name) return std::unexpected(name.error());
    return CapturePlace{tables / *name, true};
}

registry::EvidenceReport judge_laid(const std::filesystem::path& root, const std::string& id, std::string_view text,
                                    const CapturePlace& capture, std::string_view content) {
    registry::FolderView view(root);
    view.lay(std::filesystem::path("tables") / (id + ".yaml"), std::string(text));
    if (capture.new_capture) view.lay(std::filesystem::path("tables") / capture.path.filename(), std::string(content));
    return registry::check_registry_evidence(view);
}

bool in_git_work_tree(const std::filesystem::path& folder) {
    for (std::filesystem::path at = folder; !at.empty(); at = at.parent_path()) {
        // (a .git that is a link counts as what it points to, as git takes it)
        const auto found = os::status(at / ".git", true);
        if (found && (found->kind == os::Status::Kind::Folder || found->kind == os::Status::Kind::File)) return true;
        if (at == at.parent_path()) break;
    }
    return false;
}

std::expected<json::Value, std::string> save_table(Studio& studio, RegistryWrites& writes, const TableYaml& request) {
    if (recording(studio)) return std::unexpected(std::string(STOP_RECORDING_FIRST));
    std::lock_guard serial(writes.mutex);
    const std::filesystem::path& root = studio.registry_dir();
    // Held until the placed files are judged: another program's save waits, and a hand edit made
    // while the check ran has it checked again on what is there then.
    auto guard = registry::CheckedWrite::begin(root, writes.wait);
    if (!guard) return std::unexpected(guard.error());
    std::optional<SavePlan> checked;
    for (int round = 0; !checked; ++round) {
        auto plan = check_save(studio, request);
        if (!plan) return std::move(plan.error());
        if (writes.checked) writes.checked();
        if (guard->unchanged()) checked = std::move(*plan);
        else if (round == 1) return std::unexpected(std::string(registry::REGISTRY_CHANGED));
    }
    SavePlan& plan = *checked;
    const auto new_capture =
        plan.new_capture ? std::optional(plan.capture_path.lexically_relative(root)) : std::nullopt;
    const auto files =
        save_files(plan.table_path.lexically_relative(root), plan.old_text, plan.text, new_capture, plan.content);
    // The answer is for what is on disk: the registry is judged again as the placed files left
    // it, and a hand edit made meanwhile undoes the save. The check before placing judged it with
    // these very files laid over the folders: when nothing else changed since, and the placed files
    // read back as placed, that judgement stands without checking every capture a second time.
    std::vector<std::filesystem::path> placed_paths;
    for (const registry::FilePlacement& file : files) placed_paths.push_back(file.relative);
    const auto verify = [&]() -> std::expected<void, std::string> {
        if (guard->unchanged_but(placed_paths) && placed_as_written(root, files)) return {};
        registry::EvidenceReport placed = registry::check_registry_evidence(root);
        if (!placed.problems.empty()) return std::unexpected(std::string(registry::REGISTRY_CHANGED));
        plan.evidence = std::move(placed);
        return {};
    };
    auto written = registry::place_files(guard->lock(), files, registry::Placing{writes.placed, verify});
    studio.reload_registry();
    if (!written) return std::unexpected(written.error());

    const std::string table_text = relative_path_text(root, plan.table_path);
    const std::string capture_text = relative_path_text(root, plan.capture_path);
    const std::string& id = plan.id;
    // The git steps name their files from the folder that holds the registry: they are run there,
    // and it is named in full, wherever the program was started. Outside a git work tree they would
    // fail there, so the answer says where the files went instead.
    std::error_code ignored;
    std::filesystem::path absolute = std::filesystem::absolute(root, ignored).lexically_normal();
    if (absolute.filename().empty()) absolute = absolute.parent_path();  // "/data/registry/" names registry
    const std::filesystem::path folder = absolute.parent_path();
    json::Value answer = json::object({{"capture", capture_text},
                                        {"folder", os::display_path(folder.empty() ? root.parent_path() : folder)},
                                        {"ok", true},
                                        {"report", json::texts(plan.evidence.lines)},
                                        {"table", table_text},
                                        {"warnings", json::texts(plan.warnings)}});
    if (in_git_work_tree(folder)) {
        answer.as_object().set("next", json::Array{fmt::format("git checkout -b add-{}", id),
                                       fmt::format("git add {} {}", table_text, capture_text),
                                       fmt::format("git commit -s -m \"Add {}\"", id), git_push_hint()});
    } else {
        answer.as_object().set("saved_in", os::display_path((absolute.empty() ? root : absolute) / "tables"));
    }
    return answer;
}

}  // namespace movra::studio
