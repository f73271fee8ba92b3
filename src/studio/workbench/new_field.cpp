#include "studio/workbench/new_field.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "core/model.hpp"
#include "registry/checked_write.hpp"
#include "registry/field_file.hpp"
#include "registry/load.hpp"
#include "registry/write_journal.hpp"
#include "studio/workbench/draft_table_text.hpp"
#include "studio/workbench/similar_fields.hpp"
#include "studio/workbench/write_answer.hpp"
#include "os/file.hpp"
#include "os/folder.hpp"
#include "text/number.hpp"
#include "text/unicode.hpp"

namespace movra::studio {
namespace {

constexpr std::string_view SIMILAR_ADVICE =
    "These fields already exist. Use one of them if it means the same thing; send confirm_new: true to add "
    "yours anyway.";
constexpr std::string_view TYPE_AND_KIND = "Choose a number type and a kind.";
// A new field is a number: any type but a list, and any kind.
bool is_number_type_and_kind(const NewField& request) {
    const std::optional<core::FieldType> type = core::from_word<core::FieldType>(request.type);
    return type && *type != core::FieldType::List && core::from_word<core::SampleKind>(request.kind);
}

std::uint8_t written_decimals(std::uint8_t decimals) {
    if (decimals == 0) return 1;
    return std::min<std::uint8_t>(decimals, 4);
}

std::string joined(const std::vector<std::string>& problems) { return fmt::format("{}", fmt::join(problems, "\n")); }

}  // namespace

std::string field_file_text(const NewField& request, std::uint32_t id) {
    std::string out = fmt::format("id: {}\nkey: {}\nname: {}\nunit: {}\ntype: {}\n", id, text::trim(request.key),
                                  yaml_quote(text::trim(request.name)), yaml_quote(text::trim(request.unit)),
                                  request.type);
    if (core::from_word<core::FieldType>(request.type) == core::FieldType::Decimal)
        out += fmt::format("decimals: {}\n", written_decimals(request.decimals));
    out += fmt::format("min: {}\nmax: {}\nkind: {}\ntier: experimental\ndescription: {}\n",
                       text::float_plain(request.min), text::float_plain(request.max), request.kind,
                       yaml_quote(text::trim(request.description)));
    return out;
}

namespace {

// A field addition that passed its check: its file and text.
struct FieldPlan {
    std::filesystem::path path;
    std::string text;
    std::uint32_t id = 0;
};

// The whole check of a field addition on the folder as it is now: the plan, or the answer that
// ends it.
std::expected<FieldPlan, Answer> check_field(Studio& studio, const NewField& request, const std::string& key) {
    const std::filesystem::path& root = studio.registry_dir();
    const std::shared_ptr<const LoadedRegistry> cached = studio.registry();
    const auto& loaded = cached->registry();
    if (!loaded) return ends(loaded.error());
    if (core::find_field(loaded->bundle.fields, key)) return ends(fmt::format("A field '{}' already exists.", key));
    if (!is_number_type_and_kind(request)) return ends(std::string(TYPE_AND_KIND));

    if (!request.confirm_new) {
        std::vector<json::Value> similar = similar_fields(*loaded, FieldQuery{request.name, key, request.unit, request.kind});
        if (!similar.empty())
            return ends(json::object({{"advice", SIMILAR_ADVICE}, {"similar", json::Array(similar.begin(), similar.end())}}));
    }

    FieldPlan plan;
    plan.id = 1;
    for (const core::FieldDef& field : loaded->bundle.fields) plan.id = std::max(plan.id, field.id + 1);
    plan.text = field_file_text(request, plan.id);

    // The key becomes part of a path: only a key the field rule allows may name a file, so that
    // nothing can be written outside the fields folder.
    const std::filesystem::path relative = std::filesystem::path("fields") / (key + ".yaml");
    plan.path = root / relative;
    if (!registry::is_field_key(key))
        return ends(fmt::format("{}: key '{}' must be lower case letters, digits and _", os::display_path(relative), key));
    if (auto found = os::status(plan.path, false); found)
        return ends(fmt::format("{} already exists.", os::display_path(plan.path)));
    // The registry is loaded with the new field laid over it: a field it refuses writes nothing.
    registry::FolderView view(root);
    view.lay(relative, plan.text);
    if (auto reloaded = registry::load_registry(view); !reloaded) return ends(joined(reloaded.error()));
    return plan;
}

}  // namespace

std::expected<json::Value, std::string> add_field(Studio& studio, RegistryWrites& writes, const NewField& request) {
    // Held from the load on: two additions at once would otherwise take the same id. Another
    // program's additions and saves wait on the registry's write lock.
    std::lock_guard serial(writes.mutex);
    auto guard = registry::CheckedWrite::begin(studio.registry_dir(), writes.wait);
    if (!guard) return std::unexpected(guard.error());
    const std::string key(text::trim(request.key));
    std::optional<FieldPlan> checked;
    for (int round = 0; !checked; ++round) {
        auto plan = check_field(studio, request, key);
        if (!plan) return std::move(plan.error());
        if (writes.checked) writes.checked();
        if (guard->unchanged()) checked = std::move(*plan);
        else if (round == 1) return std::unexpected(std::string(registry::REGISTRY_CHANGED));
    }
    const std::filesystem::path& path = checked->path;
    const std::filesystem::path& root = studio.registry_dir();
    // The answer is for what is on disk: the registry is loaded again as the new file left it,
    // and a hand edit made meanwhile undoes the addition.
    const auto verify = [&]() -> std::expected<void, std::string> {
        if (!registry::load_registry(root)) return std::unexpected(std::string(registry::REGISTRY_CHANGED));
        return {};
    };
    const registry::FilePlacement file{path.lexically_relative(root), checked->text, std::nullopt};
    auto written = registry::place_files(guard->lock(), std::span(&file, 1), registry::Placing{writes.placed, verify});
    studio.reload_registry();
    if (!written) {
        if (written.error() == os::path_error(path, EEXIST))
            return std::unexpected(fmt::format("{} already exists.", os::display_path(path)));
        return std::unexpected(written.error());
    }
    return json::object({{"file", os::display_path(path)}, {"id", checked->id}, {"key", key}});
}

}  // namespace movra::studio
