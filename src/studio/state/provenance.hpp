#pragma once
// Where a source's capture came from, as a table drawn from it says by default in its
// provenance: the person's own capture, the demo's recording or device, or a file from elsewhere.

#include <filesystem>
#include <string>
#include <string_view>

namespace movra::studio {

class DemoFleet;

inline constexpr std::string_view OWN_CAPTURE_PROVENANCE = "My own capture, compared with the device's own display.";

// Of a capture file opened as the source: the demo's recordings (when the demo runs) and the
// registry's evidence say so; one in the captures folder is the person's own; any other is named.
std::string capture_provenance(const std::filesystem::path& file, const DemoFleet* demo,
                               const std::filesystem::path& captures_dir, const std::filesystem::path& registry_dir);

// Of a device chosen to record: while the demo runs, every device in range is one it plays.
std::string device_provenance(std::string_view name, bool demo);

}  // namespace movra::studio
