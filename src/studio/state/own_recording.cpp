#include "studio/state/own_recording.hpp"

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "capture/read.hpp"
#include "studio/state/demo_fleet.hpp"

namespace movra::studio {

namespace {

std::unexpected<std::string> not_yours() { return std::unexpected(std::string(NOT_YOUR_RECORDING)); }

// More folders than any registry holds: a walk that finds more stops there.
constexpr std::size_t MOST_REGISTRY_FOLDERS = 100000;
// The folders of the registry that hold its files, each with every folder beneath it.
constexpr std::string_view REGISTRY_FOLDERS[] = {"fields", "tables"};

// The registry's folders as the system knows them now; none when it cannot be opened.
std::vector<os::Identity> registry_folders(const std::filesystem::path& registry_dir) {
    std::vector<os::Identity> found;
    auto root = os::Folder::open(registry_dir, true);
    if (!root) return found;
    if (auto own = root->status()) found.push_back(own->identity);
    for (std::string_view name : REGISTRY_FOLDERS) {
        auto folder = root->open_folder(name);
        if (!folder) continue;
        if (auto own = folder->status()) found.push_back(own->identity);
        std::vector<os::Identity> beneath = folder->folders_beneath(MOST_REGISTRY_FOLDERS);
        found.insert(found.end(), beneath.begin(), beneath.end());
    }
    return found;
}

std::string written_error(const std::filesystem::path& path, int code) {
    if (code == EWOULDBLOCK) return std::string(RECORDING_BUSY);
    if (code == os::CHANGED_MEANWHILE) return std::string(RECORDING_CHANGED);
    return os::path_error(path, code);
}

// Whether the recording still ends where its writer read it.
std::expected<void, std::string> still_ends(const OwnRecording& recording) {
    auto now = recording.file.status();
    if (!now) return std::unexpected(os::path_error(recording.path, now.error().code));
    if (static_cast<std::uint64_t>(now->size) != recording.end) return std::unexpected(std::string(RECORDING_CHANGED));
    return {};
}

}  // namespace

bool in_registry(const os::Folder& folder, const std::filesystem::path& registry_dir) {
    if (registry_dir.empty()) return false;
    // A mount of one of them elsewhere is the same folder to the system, though ".." leads up from
    // it to where it is mounted: each is compared, not the root alone.
    const std::vector<os::Identity> folders = registry_folders(registry_dir);
    return folder.within(folders);
}

std::string captures_in_registry(const std::filesystem::path& captures_dir) {
    return fmt::format(
        "The captures folder {} is in the registry, where no recording is written; start Movra Studio with "
        "--captures naming a folder outside it.",
        os::display_path(captures_dir));
}

std::expected<void, std::string> OwnRecording::append_and_close(const capture::Line& line) {
    if (auto same = still_ends(*this); !same) return same;
    if (auto written = capture::line_write_json(file.get(), line); !written)
        return std::unexpected(written.error().text());
    if (auto closed = file.close(); !closed) return std::unexpected(os::path_error(path, closed.error().code));
    return {};
}

std::expected<OwnRecording, std::string> open_own_recording(const std::filesystem::path& path,
                                                            const WritePlaces& places) {
    auto captures = os::Folder::open(places.captures_dir, true);
    if (!captures) return not_yours();
    // The path's folder must be the captures folder itself; the file is then opened from the
    // captures folder's own descriptor, so a folder swapped for a link meanwhile leads nowhere else.
    const std::filesystem::path parent = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    const auto named = os::status(parent, true);
    const auto own = captures->status();
    if (!named || !own || named->identity != own->identity) return not_yours();
    if (in_registry(*captures, places.registry_dir)) return not_yours();
    if (places.opening) places.opening();

    auto file = captures->open_append_beneath(path.filename());
    if (!file) {
        const int code = file.error().code;
        if (code == os::NOT_REGULAR_FILE || code == os::MORE_THAN_ONE_NAME || code == EXDEV) return not_yours();
        return std::unexpected(os::path_error(path, code));
    }
    const auto opened = file->status();
    if (!opened) return std::unexpected(os::path_error(path, opened.error().code));
    if (places.demo && places.demo->holds(opened->identity)) return not_yours();

    // Held from before its end is read until the last byte is written: another writer's line is
    // never taken for a cut one, nor cut away.
    auto lock = os::FileLock::take(*file, places.lock_wait);
    if (!lock) return std::unexpected(written_error(path, lock.error().code));
    OwnRecording out{std::move(*file), std::move(*lock), path, 0, std::nullopt};
    auto found = out.file.status();
    if (!found) return std::unexpected(os::path_error(path, found.error().code));
    out.end = static_cast<std::uint64_t>(found->size);
    // A piece longer than any line the reader takes is no line of a recording.
    auto piece = out.file.after_last_line(capture::LINE_LIMIT);
    if (!piece) return std::unexpected(os::path_error(path, piece.error().code));
    if (places.ended) places.ended();
    if (piece->empty()) return out;
    if (capture::parse_line(*piece)) {
        if (auto same = still_ends(out); !same) return std::unexpected(same.error());
        if (auto ended = out.file.write("\n"); !ended) return std::unexpected(os::path_error(path, ended.error().code));
        ++out.end;
        return out;
    }
    std::string stem = path.filename().native();
    if (stem.ends_with(capture::FILE_SUFFIX)) stem.resize(stem.size() - capture::FILE_SUFFIX.size());
    auto aside =
        os::set_aside_cut_line(*captures, out.file, os::dashed_names(stem + ".cut", ".txt"), capture::LINE_LIMIT);
    if (!aside) return std::unexpected(written_error(path, aside.error().code));
    if (*aside) out.cut_line_set_aside = parent / **aside;
    out.end -= piece->size();
    return out;
}

}  // namespace movra::studio
