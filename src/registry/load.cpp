#include "registry/load.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "core/core.hpp"
#include "registry/compile.hpp"
#include "registry/field_file.hpp"
#include "registry/lock_file.hpp"
#include "registry/side_by_side.hpp"
#include "os/file.hpp"
#include "os/folder.hpp"
#include "text/utf8.hpp"

namespace fs = std::filesystem;

namespace movra::registry {
namespace {

bool is_yaml_name(std::string_view name) {
    return text::valid_utf8(name) && name.ends_with(YAML_SUFFIX) && !name.ends_with(VECTORS_SUFFIX);
}

// The YAML files' names of a folder, sorted by their bytes.
std::vector<std::string_view> yaml_names(const OpenFolder& folder) {
    std::vector<std::string_view> names;
    for (const std::string& name : folder.names())
        if (is_yaml_name(name)) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

// A load's pieces are many small files: a thread of its own pays for itself only from about this
// many of them, and past a few threads a fresh process spends more on their starts and on the
// first touch of their memory than they save.
constexpr std::size_t FILES_PER_THREAD = 32;
constexpr unsigned MOST_LOAD_THREADS = 4;

// The whole file as UTF-8 text (in `buffer`, or laid); a file that cannot be read adds
// "{source}: {why}".
std::optional<std::string_view> read_text(const OpenFolder& folder, std::string_view name, std::string_view source,
                                          std::string& buffer, std::vector<std::string>& problems) {
    auto content = folder.read_utf8(name, buffer);
    if (!content) {
        if (content.error() == os::IoError{os::NOT_REGULAR_FILE}.text())
            problems.push_back(fmt::format("{} is {}", source, content.error()));
        else
            problems.push_back(fmt::format("{}: {}", source, content.error()));
        return std::nullopt;
    }
    return *content;
}

// A file's name without its final ".yaml".
std::string_view stem_of(std::string_view name) { return name.substr(0, name.size() - YAML_SUFFIX.size()); }

// The path inside the registry that begins each problem about a file.
std::string source_name(std::string_view folder, std::string_view name) { return fmt::format("{}/{}", folder, name); }

struct Fields {
    std::vector<core::FieldDef> defs;
    std::map<std::string, Tolerance> tolerances;
    std::map<std::string, std::string> descriptions;
};

// One field file read on its own: its record, or the problems that kept it from being read.
struct FieldFile {
    std::string source;
    std::optional<FieldSrc> src;
    std::vector<std::string> problems;
};

void read_field(const OpenFolder& folder, std::string_view name, FieldFile& file) {
    file.source = source_name("fields", name);
    std::string buffer;
    auto content = read_text(folder, name, file.source, buffer, file.problems);
    if (!content) return;
    auto src = FieldSrc::deserialize(*content);
    if (!src) {
        file.problems.push_back(fmt::format("{}: {}", file.source, src.error()));
        return;
    }
    file.src = std::move(*src);
}

// The field files read (perhaps side by side), taken in name order: the rules that compare a
// field with the ones before it run here.
Fields field_rules(std::span<const std::string_view> names, std::span<FieldFile> files,
                   std::vector<std::string>& problems) {
    Fields fields;
    fields.defs.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        FieldFile& file = files[i];
        std::move(file.problems.begin(), file.problems.end(), std::back_inserter(problems));
        if (!file.src) continue;
        const FieldSrc* src = &*file.src;
        const std::string& source = file.source;
        // A field that breaks rules is kept: later files, the lock and the tables still see it.
        check_field(*src, source, stem_of(names[i]), fields.defs, problems);
        fields.tolerances.insert_or_assign(src->key, src->tolerance);
        fields.descriptions.insert_or_assign(src->key, trimmed_description(*src));
        fields.defs.push_back(field_def(*src));
    }
    std::stable_sort(fields.defs.begin(), fields.defs.end(),
                     [](const core::FieldDef& a, const core::FieldDef& b) { return a.id < b.id; });
    return fields;
}

// One table file compiled on its own: the table, its problems and whether it is a draft. The
// table is held apart from its slot, so that the slots stay small: a fresh process pays for every
// page it first touches, and the main thread makes the slots before any other thread starts.
struct TableFile {
    std::unique_ptr<core::Table> table;
    std::vector<std::string> problems;
    std::set<std::string> drafts;
};

void compile_file(const OpenFolder& folder, std::string_view name, const std::set<std::string>& keys,
                  TableFile& file) {
    const std::string source = source_name("tables", name);
    std::string buffer;
    auto content = read_text(folder, name, source, buffer, file.problems);
    if (!content) return;
    if (auto table = compile_table(*content, source, stem_of(name), keys, file.problems, file.drafts))
        file.table = std::make_unique<core::Table>(std::move(*table));
}

// The YAML files' names of a folder that opened; none for one that did not.
std::vector<std::string_view> yaml_names(const std::expected<OpenFolder, std::string>& folder) {
    return folder ? yaml_names(*folder) : std::vector<std::string_view>{};
}

}  // namespace

namespace {

std::vector<fs::path> yaml_paths(std::vector<fs::path> entries) {
    std::vector<fs::path> files;
    for (fs::path& entry : entries) {
        if (is_yaml_name(entry.filename().native())) files.push_back(std::move(entry));
    }
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
    return files;
}

}  // namespace

std::expected<std::vector<fs::path>, std::string> yaml_files(const fs::path& dir) {
    auto entries = os::list_folder(dir);
    if (!entries) return std::unexpected(std::move(entries.error()));
    return yaml_paths(std::move(*entries));
}

std::expected<std::vector<fs::path>, std::string> yaml_files(const FolderView& view, std::string_view relative) {
    auto entries = view.list(relative);
    if (!entries) return std::unexpected(std::move(entries.error()));
    return yaml_paths(std::move(*entries));
}

std::expected<Registry, std::vector<std::string>> load_registry(const fs::path& root) {
    return load_registry(FolderView(root));
}

namespace {

// Everything a load found: every problem, with the file each one is about where it is one file,
// and the tables of the files that compiled without a problem.
struct Loaded {
    std::vector<std::string> problems;
    std::vector<std::size_t> subjects;  // per problem, as PartialRegistry has them
    bool folders_read = true;           // the tables folder could be listed
    Fields fields;
    std::vector<core::Table> tables;  // in file-name order
    std::set<std::string> drafts;
    std::size_t table_files = 0;
};

void add_problems(Loaded& loaded, std::vector<std::string>& problems, std::string_view source) {
    for (std::string& problem : problems) {
        const bool about_file = !source.empty() && problem.starts_with(source) &&
                                std::string_view(problem).substr(source.size()).starts_with(": ");
        loaded.subjects.push_back(about_file ? source.size() : std::string::npos);
        loaded.problems.push_back(std::move(problem));
    }
}

Loaded load_files(const FolderView& view) {
    const fs::path& root = view.root();
    // Both folders are listed first, so that one set of threads reads the fields, and then, once
    // the rules that take the fields in name order have given the keys, compiles the tables.
    const auto fields_folder = view.open("fields");
    const auto tables_folder = view.open("tables");
    const std::vector<std::string_view> field_names = yaml_names(fields_folder);
    const std::vector<std::string_view> table_names = yaml_names(tables_folder);
    std::vector<FieldFile> field_files(field_names.size());
    std::vector<TableFile> files(table_names.size());

    Loaded loaded;
    std::vector<std::string> rule_problems;
    std::set<std::string> keys;
    const auto read_fields = [&](std::size_t i) { read_field(*fields_folder, field_names[i], field_files[i]); };
    const auto rules = [&] {
        if (fields_folder)
            loaded.fields = field_rules(field_names, field_files, rule_problems);
        else
            rule_problems.push_back(fields_folder.error());
        Lock lock = load_lock(root, rule_problems);
        check_lock(lock, loaded.fields.defs, rule_problems);
        for (const core::FieldDef& f : loaded.fields.defs) keys.insert(f.key);
    };
    // The bundle's list of tables is made by one of the threads while the others compile (it is
    // the first piece, so it is never last): the tables are moved into it only once all compiled.
    std::vector<core::Table> tables;
    const auto compile = [&](std::size_t i) {
        if (i == 0)
            tables.reserve(table_names.size());
        else
            compile_file(*tables_folder, table_names[i - 1], keys, files[i - 1]);
    };
    const std::size_t threads =
        threads_for(std::max(field_names.size(), table_names.size()), FILES_PER_THREAD, MOST_LOAD_THREADS);
    side_by_side_then(threads, field_names.size(), read_fields, rules, table_names.size() + 1, compile);

    // The field files' problems come first, each about its file, then the lock's and the folders'.
    for (std::string& problem : rule_problems) {
        std::size_t subject = 0;
        for (std::string_view name : field_names) {
            const std::string path = source_name("fields", name);
            if (problem.starts_with(path) && std::string_view(problem).substr(path.size()).starts_with(": "))
                subject = std::max(subject, path.size());
        }
        const std::string source = problem.substr(0, subject);
        std::vector<std::string> one{std::move(problem)};
        add_problems(loaded, one, source);
    }
    if (!tables_folder) {
        std::vector<std::string> one{tables_folder.error()};
        add_problems(loaded, one, {});
        loaded.folders_read = false;
        return loaded;
    }
    // Each table's slot is joined in name order, as one thread reading them in turn would have
    // found them.
    loaded.table_files = files.size();
    for (std::size_t i = 0; i < files.size(); ++i) {
        TableFile& file = files[i];
        if (file.problems.empty()) {
            if (!file.table) {
                std::fputs("registry load: a table file gave neither a table nor a problem\n", stderr);
                std::abort();
            }
            tables.push_back(std::move(*file.table));
            loaded.drafts.merge(file.drafts);
        }
        add_problems(loaded, file.problems, source_name("tables", table_names[i]));
    }
    loaded.tables = std::move(tables);
    return loaded;
}

}  // namespace

std::expected<Registry, std::vector<std::string>> load_registry(const FolderView& view) {
    Loaded loaded = load_files(view);
    if (!loaded.problems.empty()) return std::unexpected(std::move(loaded.problems));
    Registry registry{core::Bundle{std::move(loaded.fields.defs), std::move(loaded.tables), 1},
                      std::move(loaded.fields.tolerances), std::move(loaded.fields.descriptions),
                      std::move(loaded.drafts)};
    // The decoding core's own checks are the last gate.
    if (auto checked = core::check_bundle(registry.bundle); !checked) return std::unexpected(std::vector{checked.error()});
    return registry;
}

PartialRegistry load_registry_partly(const FolderView& view) {
    Loaded loaded = load_files(view);
    PartialRegistry partial;
    partial.problems = std::move(loaded.problems);
    partial.subjects = std::move(loaded.subjects);
    partial.left_out = loaded.table_files - loaded.tables.size();
    if (!loaded.folders_read) return partial;
    Registry registry{core::Bundle{std::move(loaded.fields.defs), std::move(loaded.tables), 1},
                      std::move(loaded.fields.tolerances), std::move(loaded.fields.descriptions),
                      std::move(loaded.drafts)};
    if (auto checked = core::check_bundle(registry.bundle); !checked) {
        partial.problems.push_back(checked.error());
        partial.subjects.push_back(std::string::npos);
        return partial;
    }
    partial.registry = std::move(registry);
    return partial;
}

}  // namespace movra::registry
