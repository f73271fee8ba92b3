#include "studio/state/provenance.hpp"

#include <fmt/format.h>

#include "studio/state/demo_fleet.hpp"
#include "text/utf8.hpp"

namespace movra::studio {
namespace {

std::filesystem::path whole_path(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path whole = std::filesystem::absolute(path, ec).lexically_normal();
    if (!whole.has_filename()) whole = whole.parent_path();  // "captures/" is "captures"
    return ec ? path.lexically_normal() : whole;
}

bool in_folder(const std::filesystem::path& file, const std::filesystem::path& folder) {
    return !folder.empty() && whole_path(file).parent_path() == whole_path(folder);
}

std::string file_name(const std::filesystem::path& file) {
    const std::string name = file.filename().native();
    return text::valid_utf8(name) ? name : std::string("a capture file");
}

}  // namespace

std::string capture_provenance(const std::filesystem::path& file, const DemoFleet* demo,
                               const std::filesystem::path& captures_dir, const std::filesystem::path& registry_dir) {
    if (demo && demo->holds(file))
        return fmt::format("The demo's recording {}, made up by Movra Studio: not a capture of a real device.",
                           file_name(file));
    if (in_folder(file, captures_dir)) return std::string(OWN_CAPTURE_PROVENANCE);
    if (in_folder(file, registry_dir / "tables")) return fmt::format("The registry's capture {}.", file_name(file));
    return fmt::format("The capture {}.", file_name(file));
}

std::string device_provenance(std::string_view name, bool demo) {
    if (!demo) return std::string(OWN_CAPTURE_PROVENANCE);
    return fmt::format("Recorded from {}, a device the Movra Studio demo plays: not a real device.", name);
}

}  // namespace movra::studio
