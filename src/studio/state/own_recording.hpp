#pragma once
// The one way a recording the program wrote earlier is written to again: judged on the file that
// was opened, never on its path alone, and made whole before anything is added to it.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "os/file.hpp"

namespace movra::studio {

class DemoFleet;

inline constexpr std::string_view NOT_YOUR_RECORDING =
    "This capture is not one of your recordings, so it is left as it is.";

// Where the program writes recordings, and what it never writes into, however a path leads there.
struct WritePlaces {
    std::filesystem::path captures_dir;
    std::filesystem::path registry_dir;  // empty for none
    const DemoFleet* demo = nullptr;     // null without one
    // Called once the path is judged, before the file is opened: where a test changes the folders
    // under the writer.
    std::function<void()> opening;
};

struct OwnRecording {
    os::File file;  // open for appending
    // Where the cut last line went, when the file ended in one: the file itself now ends whole.
    std::optional<std::filesystem::path> cut_line_set_aside;
};

// Opens the recording `path` for appending, only when it is one of the owner's own: a file of the
// captures folder, opened from the folder's descriptor with no link followed at any step, a
// regular file with no other name, not one of the demo's recordings and not in the registry, all
// as they are at this moment (NOT_YOUR_RECORDING otherwise). A last line with no line ending is
// ended when it reads as a line; else it is the piece of a line cut by a crash, which is set aside
// into "<name>.cut.txt" (or "<name>.cut-2.txt", ...) beside it before the file is cut back to its
// last whole line, so nothing added can merge with it.
std::expected<OwnRecording, std::string> open_own_recording(const std::filesystem::path& path,
                                                            const WritePlaces& places);

}  // namespace movra::studio
