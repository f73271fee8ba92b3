#include "registry/load.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/core.hpp"
#include "registry/compile.hpp"
#include "registry/field_file.hpp"
#include "registry/lock_file.hpp"
#include "text/file.hpp"
#include "text/utf8.hpp"

namespace fs = std::filesystem;

namespace movra::registry {
namespace {

constexpr std::string_view YAML_SUFFIX = ".yaml";
constexpr std::string_view VECTORS_SUFFIX = ".vectors.yaml";

// The whole file as UTF-8 text; a file that cannot be read adds "{source}: {why}".
std::optional<std::string> read_text(const FolderView& view, const fs::path& path, std::string_view source,
                                     std::vector<std::string>& problems) {
    auto content = view.read_utf8(path);
    if (!content) {
        if (content.error() == text::IoError{text::NOT_REGULAR_FILE}.text())
            problems.push_back(fmt::format("{} is {}", source, content.error()));
        else
            problems.push_back(fmt::format("{}: {}", source, content.error()));
        return std::nullopt;
    }
    return std::move(*content);
}

// A file's name without its final ".yaml".
std::string stem_of(const fs::path& path) {
    std::string name = path.filename().native();
    return name.substr(0, name.size() - YAML_SUFFIX.size());
}

// The path inside the registry that begins each problem about a file.
std::string source_name(std::string_view folder, const fs::path& path) {
    return text::display_path(fs::path(folder) / path.filename());
}

struct Fields {
    std::vector<core::FieldDef> defs;
    std::map<std::string, Tolerance> tolerances;
    std::map<std::string, std::string> descriptions;
};

Fields load_fields(const FolderView& view, std::vector<std::string>& problems) {
    Fields fields;
    auto files = yaml_files(view, "fields");
    if (!files) {
        problems.push_back(std::move(files.error()));
        return fields;
    }
    for (const fs::path& path : *files) {
        const std::string source = source_name("fields", path);
        auto content = read_text(view, path, source, problems);
        if (!content) continue;
        auto src = FieldSrc::deserialize(*content);
        if (!src) {
            problems.push_back(fmt::format("{}: {}", source, src.error()));
            continue;
        }
        // A field that breaks rules is kept: later files, the lock and the tables still see it.
        check_field(*src, source, stem_of(path), fields.defs, problems);
        fields.tolerances.insert_or_assign(src->key, src->tolerance);
        fields.descriptions.insert_or_assign(src->key, trimmed_description(*src));
        fields.defs.push_back(field_def(*src));
    }
    std::stable_sort(fields.defs.begin(), fields.defs.end(),
                     [](const core::FieldDef& a, const core::FieldDef& b) { return a.id < b.id; });
    return fields;
}

}  // namespace

namespace {

std::vector<fs::path> yaml_names(std::vector<fs::path> entries) {
    std::vector<fs::path> files;
    for (fs::path& entry : entries) {
        const std::string name = entry.filename().native();
        if (text::valid_utf8(name) && name.ends_with(YAML_SUFFIX) && !name.ends_with(VECTORS_SUFFIX))
            files.push_back(std::move(entry));
    }
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
    return files;
}

}  // namespace

std::expected<std::vector<fs::path>, std::string> yaml_files(const fs::path& dir) {
    auto entries = text::list_folder(dir);
    if (!entries) return std::unexpected(std::move(entries.error()));
    return yaml_names(std::move(*entries));
}

std::expected<std::vector<fs::path>, std::string> yaml_files(const FolderView& view, std::string_view relative) {
    auto entries = view.list(relative);
    if (!entries) return std::unexpected(std::move(entries.error()));
    return yaml_names(std::move(*entries));
}

std::expected<Registry, std::vector<std::string>> load_registry(const fs::path& root) {
    return load_registry(FolderView(root));
}

std::expected<Registry, std::vector<std::string>> load_registry(const FolderView& view) {
    const fs::path& root = view.root();
    std::vector<std::string> problems;
    Fields fields = load_fields(view, problems);

    Lock lock = load_lock(root, problems);
    check_lock(lock, fields.defs, problems);

    std::set<std::string> keys;
    for (const core::FieldDef& f : fields.defs) keys.insert(f.key);

    auto files = yaml_files(view, "tables");
    if (!files) {
        problems.push_back(std::move(files.error()));
        return std::unexpected(std::move(problems));
    }
    std::set<std::string> drafts;
    std::vector<core::Table> tables;
    for (const fs::path& path : *files) {
        const std::string source = source_name("tables", path);
        auto content = read_text(view, path, source, problems);
        if (!content) continue;
        if (auto table = compile_table(*content, source, stem_of(path), keys, problems, drafts))
            tables.push_back(std::move(*table));
    }
    if (!problems.empty()) return std::unexpected(std::move(problems));

    Registry registry{core::Bundle{std::move(fields.defs), std::move(tables), 1}, std::move(fields.tolerances),
                      std::move(fields.descriptions), std::move(drafts)};
    // The decoding core's own checks are the last gate.
    if (auto checked = core::check_bundle(registry.bundle); !checked) return std::unexpected(std::vector{checked.error()});
    return registry;
}

}  // namespace movra::registry
