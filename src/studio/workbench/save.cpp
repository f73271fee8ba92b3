#include "studio/workbench/save.hpp"

#include "studio/state/path_text.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "capture/line.hpp"
#include "capture/withdrawals.hpp"
#include "registry/capture_check.hpp"
#include "registry/compile.hpp"
#include "registry/evidence.hpp"
#include "studio/workbench/draft_check.hpp"
#include "studio/workbench/similar_fields.hpp"
#include "text/file.hpp"

namespace movra::studio {
namespace {

constexpr int MAX_STAMPED_TRIES = 1000;

json::Array texts(const std::vector<std::string>& items) { return json::Array(items.begin(), items.end()); }

json::Value refused(const std::vector<std::string>& problems) {
    return json::object({{"ok", false}, {"problems", texts(problems)}});
}

bool taken(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    // A failed look-up other than "not there" counts as taken: the next name is tried instead.
    if (ec) return ec != std::errc::no_such_file_or_directory;
    return status.type() != std::filesystem::file_type::not_found;
}

// <id>.capture.jsonl, or when that is taken <id>.<stamp>.capture.jsonl (then "-2", "-3"...): a
// name no file has, so that the save adds its capture beside the others and replaces none.
std::expected<std::string, std::string> capture_name(const std::filesystem::path& tables, const std::string& id,
                                                     const std::string& stamp) {
    // Appended rather than joined with +, which trips GCC 12's -O3 -Wrestrict false positive.
    std::string name = std::string(id).append(capture::FILE_SUFFIX);
    for (int n = 1; taken(tables / name); ++n) {
        if (n > MAX_STAMPED_TRIES) return std::unexpected(text::path_error(tables / name, EEXIST));
        name = std::string(id).append(".").append(stamp);
        if (n > 1) name.append("-").append(std::to_string(n));
        name.append(capture::FILE_SUFFIX);
    }
    return name;
}

// Writes the checked table and its capture, each whole or not at all. A replaced table goes
// first (the captures beside it passed against the new text); a new table goes last, so that a
// moment between the two never holds a table without its evidence. A second write that fails
// undoes the first.
std::expected<void, std::string> write_save(const std::filesystem::path& table_path, const std::optional<std::string>& old_text,
                                            std::string_view table, const std::filesystem::path& capture_path,
                                            std::string_view capture) {
    if (old_text) {
        if (auto w = text::replace_file(table_path, table); !w) return std::unexpected(text::path_error(table_path, w.error().code));
        if (auto w = text::place_new_file(capture_path, capture); !w) {
            (void)text::replace_file(table_path, *old_text);
            return std::unexpected(text::path_error(capture_path, w.error().code));
        }
        return {};
    }
    if (auto w = text::place_new_file(capture_path, capture); !w) return std::unexpected(text::path_error(capture_path, w.error().code));
    if (auto w = text::place_new_file(table_path, table); !w) {
        ::unlink(capture_path.c_str());
        return std::unexpected(text::path_error(table_path, w.error().code));
    }
    return {};
}

bool recording(Studio& studio) {
    return studio.act([](Session& session, Outbox&) { return session.source && session.source->recording; });
}

}  // namespace

std::expected<json::Value, std::string> api_save(Studio& studio, RegistryWrites& writes, const TableYaml& request) {
    if (recording(studio)) return std::unexpected(std::string(STOP_RECORDING_FIRST));
    std::lock_guard serial(writes.mutex);
    const std::filesystem::path& root = studio.registry_dir();
    const std::shared_ptr<const LoadedRegistry> cached = studio.registry();
    const auto& loaded = cached->registry();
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
    auto name = capture_name(tables, id, studio.now_stamp());
    if (!name) return std::unexpected(name.error());
    const std::filesystem::path capture_path = tables / *name;

    // The whole registry is checked with the table and its capture laid over it: a refused save
    // writes nothing.
    registry::FolderView view(root);
    view.lay(std::filesystem::path("tables") / (id + ".yaml"), request.yaml);
    view.lay(std::filesystem::path("tables") / *name, content);
    registry::EvidenceReport evidence = registry::check_registry_evidence(view);
    if (!evidence.problems.empty()) return refused(evidence.problems);
    if (auto written = write_save(table_path, old_text, request.yaml, capture_path, content); !written)
        return std::unexpected(written.error());
    studio.reload_registry();

    const std::string table_text = relative_path_text(root, table_path);
    // The git steps name their files from the folder that holds the registry: they are run there,
    // and it is named in full, wherever the program was started.
    std::error_code ignored;
    const std::filesystem::path folder = std::filesystem::absolute(root, ignored).parent_path();
    const std::string capture_text = relative_path_text(root, capture_path);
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
