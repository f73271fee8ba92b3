/*
 * Writes the default provenance sentence for a source: where a capture file came from, or which
 * device was recorded. A demo recording or demo device is called out as not real. A file in the
 * captures folder counts as the person's own. A file under the registry's tables is named as
 * registry evidence, and any other file is named plainly.
 */
#include "studio/state/provenance.hpp"

#include <fmt/format.h>

#include "studio/state/demo_fleet.hpp"
#include "os/file.hpp"
#include "text/utf8.hpp"

namespace movra::studio {
namespace {

std::string file_name(const std::filesystem::path& file) {
    const std::string name = file.filename().native();
    // These sentences are UTF-8 text, so a name that is not UTF-8 is replaced by generic words.
    return text::valid_utf8(name) ? name : std::string("a capture file");
}

}  // namespace

std::string capture_provenance(const std::filesystem::path& file, const DemoFleet* demo,
                               const std::filesystem::path& captures_dir, const std::filesystem::path& registry_dir) {
    // The checks run in order and the first match wins. A demo file is checked first, and a file
    // in the captures folder wins over the registry's tables.
    if (demo && demo->holds(file))
        return fmt::format("The demo's recording {}, made up by Movra Studio: not a capture of a real device.",
                           file_name(file));
    if (!captures_dir.empty() && os::in_folder(file, captures_dir)) return std::string(OWN_CAPTURE_PROVENANCE);
    if (!registry_dir.empty() && os::in_folder(file, registry_dir / "tables"))
        return fmt::format("The registry's capture {}.", file_name(file));
    return fmt::format("The capture {}.", file_name(file));
}

std::string device_provenance(std::string_view name, bool demo) {
    if (!demo) return std::string(OWN_CAPTURE_PROVENANCE);
    return fmt::format("Recorded from {}, a device the Movra Studio demo plays: not a real device.", name);
}

}  // namespace movra::studio
