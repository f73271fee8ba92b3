#include "studio/workbench/save.hpp"

#include "studio/api/recordings.hpp"

#include <cerrno>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "capture/line.hpp"
#include "capture/withdrawals.hpp"
#include "registry/capture_check.hpp"
#include "registry/compile.hpp"
#include "registry/evidence.hpp"
#include "studio/workbench/draft_check.hpp"
#include "studio/state/new_file.hpp"
#include "studio/workbench/similar_fields.hpp"
#include "text/file.hpp"

namespace movra::studio {
namespace {

constexpr std::string_view CAPTURE_SUFFIX = ".capture.jsonl";
constexpr int MAX_STAMPED_TRIES = 1000;

json::Array texts(const std::vector<std::string>& items) { return json::Array(items.begin(), items.end()); }

json::Value refused(const std::vector<std::string>& problems) {
    return json::object({{"ok", false}, {"problems", texts(problems)}});
}

// <id>.capture.jsonl, or when that is taken <id>.<stamp>.capture.jsonl (then "-2", "-3"...):
// always a file this save made, so that a rollback deletes nothing else.
std::expected<std::filesystem::path, std::string> write_capture(const std::filesystem::path& tables,
                                                                const std::string& id, const std::string& stamp,
                                                                std::string_view content) {
    // Appended rather than joined with +, which trips GCC 12's -O3 -Wrestrict false positive.
    std::filesystem::path path = tables / std::string(id).append(CAPTURE_SUFFIX);
    auto written = write_new_file(path, content);
    for (int n = 1; !written && written.error().code == EEXIST && n <= MAX_STAMPED_TRIES; ++n) {
        std::string name = std::string(id).append(".").append(stamp);
        if (n > 1) name.append("-").append(std::to_string(n));
        path = tables / name.append(CAPTURE_SUFFIX);
        written = write_new_file(path, content);
    }
    if (!written) return std::unexpected(text::path_error(path, written.error().code));
    return path;
}

bool recording(Studio& studio) {
    return studio.act([](Session& session, Outbox&) { return session.source && session.source->recording; });
}

}  // namespace

std::expected<json::Value, std::string> api_save(Studio& studio, RegistryWrites& writes, const YamlReq& request) {
    if (recording(studio)) return std::unexpected(std::string(STOP_RECORDING_FIRST));
    std::lock_guard serial(writes.mutex);
    const std::filesystem::path& root = studio.registry_dir();
    auto loaded = load_registry_or_error(root);
    if (!loaded) return std::unexpected(loaded.error());
    auto compiled = registry::compile_table_text(*loaded, request.yaml);
    if (!compiled) return refused(compiled.error());
    const std::string id = compiled->bundle.tables.front().id;

    auto lines = studio.act([](Session& session, Outbox&) -> std::expected<std::vector<capture::Line>, std::string> {
        if (!session.source) return std::unexpected(std::string(NO_SOURCE));
        if (session.source->recording) return std::unexpected(std::string(STOP_RECORDING_FIRST));
        return session.source->lines;
    });
    if (!lines) return std::unexpected(lines.error());
    const registry::CaptureReport replay = registry::check_capture(*compiled, id, "this capture", *lines);
    if (!replay.problems.empty()) return refused(replay.problems);

    const std::filesystem::path tables = root / "tables";
    const std::filesystem::path table_path = tables / (id + ".yaml");
    // Only a file that is not there is absent: one that cannot be read is neither replaced
    // unasked nor lost in a rollback.
    std::optional<std::string> old_text;
    if (auto old = text::read_file(table_path)) old_text = std::move(*old);
    else if (old.error().code != ENOENT) return std::unexpected(text::path_error(table_path, old.error().code));
    if (old_text && !request.overwrite)
        return json::object(
            {{"exists", true},
             {"ok", false},
             {"problems", json::Array{fmt::format("A table '{}' already exists. Saving replaces it and adds this "
                                                  "capture beside the ones it has.",
                                                  id)}}});

    // The evidence holds what counts: withdrawn notes and the lines that withdrew them stay behind,
    // so a reader of any version finds the same notes in it.
    std::string content;
    for (const capture::Line& line : capture::without_withdrawn(*lines)) capture::line_to_json_vec(content, line);

    auto restore_table = [&] {
        if (old_text) (void)text::write_file(table_path, *old_text);
        else {
            std::error_code ignored;
            std::filesystem::remove(table_path, ignored);
        }
    };
    if (old_text) {
        if (auto w = text::write_file(table_path, request.yaml); !w) {
            (void)text::write_file(table_path, *old_text);
            return std::unexpected(text::path_error(table_path, w.error().code));
        }
    } else if (auto w = write_new_file(table_path, request.yaml); !w) {
        return std::unexpected(text::path_error(table_path, w.error().code));
    }
    // A capture that cannot be written undoes the table too: a refused save leaves the registry
    // as it found it.
    auto capture_path = write_capture(tables, id, studio.now_stamp(), content);
    if (!capture_path) {
        restore_table();
        return std::unexpected(capture_path.error());
    }
    registry::EvidenceReport evidence = registry::check_registry_evidence(root);
    if (!evidence.problems.empty()) {
        std::error_code ignored;
        std::filesystem::remove(*capture_path, ignored);
        restore_table();
        return refused(evidence.problems);
    }
    studio.reload_registry();

    const std::string table_text = relative_path_text(root, table_path);
    // The git steps name their files from the folder that holds the registry: they are run there,
    // and it is named in full, wherever the program was started.
    std::error_code ignored;
    const std::filesystem::path folder = std::filesystem::absolute(root, ignored).parent_path();
    const std::string capture_text = relative_path_text(root, *capture_path);
    return json::object({{"capture", capture_text},
                         {"folder", text::display_path(folder.empty() ? root.parent_path() : folder)},
                         {"next", json::Array{fmt::format("git checkout -b add-{}", id),
                                              fmt::format("git add {} {}", table_text, capture_text),
                                              fmt::format("git commit -s -m \"Add {}\"", id), git_push_hint()}},
                         {"ok", true},
                         {"report", texts(evidence.lines)},
                         {"table", table_text}});
}

}  // namespace movra::studio
