#pragma once
// The one way a recording the program wrote earlier is written to again: judged on the file that
// was opened, never on its path alone, held against every other writer, and made whole before
// anything is added to it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "capture/line.hpp"
#include "os/file.hpp"
#include "os/file_lock.hpp"
#include "os/folder.hpp"

namespace movra::studio {

class DemoFleet;

inline constexpr std::string_view NOT_YOUR_RECORDING =
    "This capture is not one of your recordings, so it is left as it is.";
inline constexpr std::string_view RECORDING_BUSY = "Another Movra Studio is writing to this recording; try again.";
inline constexpr std::string_view RECORDING_CHANGED =
    "This recording was changed by another program while it was written to; nothing was added. Try again.";
// How long a writer waits for another's change of the same recording to end: many times a line's
// write, and short, since it waits under the studio's lock.
inline constexpr std::chrono::milliseconds RECORDING_LOCK_WAIT{1000};

// Where the program writes recordings, and what it never writes into, however a path leads there.
struct WritePlaces {
    std::filesystem::path captures_dir;
    std::filesystem::path registry_dir;  // empty for none
    const DemoFleet* demo = nullptr;     // null without one
    // Called once the path is judged, before the file is opened: where a test changes the folders
    // under the writer.
    std::function<void()> opening;
    // Called once the file is held and its end read, before anything is written: where a test
    // holds the writer.
    std::function<void()> ended;
    std::chrono::milliseconds lock_wait = RECORDING_LOCK_WAIT;
};

// Whether the open `folder` is the registry's root, one of its folders (fields/, tables/ and every
// folder beneath them) or lies beneath one of these: judged by device and inode as the system
// holds them at this moment, so that no name, link or mount leads a write into the registry.
bool in_registry(const os::Folder& folder, const std::filesystem::path& registry_dir);
// Why nothing is written into the captures folder `captures_dir` when it is in the registry.
std::string captures_in_registry(const std::filesystem::path& captures_dir);

// An earlier recording, open for appending and held: no other writer (in this program or
// another) changes it until this goes.
struct OwnRecording {
    os::File file;
    os::FileLock lock;
    std::filesystem::path path;
    std::uint64_t end = 0;  // where the file ends, with a whole line
    // Where the cut last line went, when the file ended in one: the file itself now ends whole.
    std::optional<std::filesystem::path> cut_line_set_aside;

    // Appends `line` where the file ended when it was made whole, only while it still ends there
    // (RECORDING_CHANGED otherwise, and nothing written); then closes the file.
    std::expected<void, std::string> append_and_close(const capture::Line& line);
};

// Opens the recording `path` for appending, only when it is one of the owner's own: a file of the
// captures folder, opened from the folder's descriptor with no link followed at any step, a
// regular file with no other name, not one of the demo's recordings and not in the registry, all
// as they are at this moment (NOT_YOUR_RECORDING otherwise). The file is held from before its end
// is read (RECORDING_BUSY when another writer held it for the whole of `places.lock_wait`). A
// last line with no line ending is ended when it reads as a line; else it is the piece of a line
// cut by a crash, which is set aside into "<name>.cut.txt" (or "<name>.cut-2.txt", ...) beside it
// before the file is cut back to its last whole line, so nothing added can merge with it.
std::expected<OwnRecording, std::string> open_own_recording(const std::filesystem::path& path,
                                                            const WritePlaces& places);

}  // namespace movra::studio
