#include "studio/state/own_recording.hpp"

#include <cerrno>

#include "capture/line.hpp"
#include "capture/read.hpp"
#include "os/folder.hpp"
#include "studio/state/demo_fleet.hpp"

namespace movra::studio {

namespace {

std::unexpected<std::string> not_yours() { return std::unexpected(std::string(NOT_YOUR_RECORDING)); }

// Whether the folder is the registry's or lies beneath it, as the system resolves both now.
bool in_registry(const os::Folder& folder, const std::filesystem::path& registry_dir) {
    if (registry_dir.empty()) return false;
    const auto registry = os::status(registry_dir, true);
    return registry && folder.within(registry->identity);
}

}  // namespace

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

    OwnRecording out{std::move(*file), std::nullopt};
    // A piece longer than any line the reader takes is no line of a recording.
    auto piece = out.file.after_last_line(capture::LINE_LIMIT);
    if (!piece) return std::unexpected(os::path_error(path, piece.error().code));
    if (piece->empty()) return out;
    if (capture::parse_line(*piece)) {
        if (auto ended = out.file.write("\n"); !ended) return std::unexpected(os::path_error(path, ended.error().code));
        return out;
    }
    std::string stem = path.filename().native();
    if (stem.ends_with(capture::FILE_SUFFIX)) stem.resize(stem.size() - capture::FILE_SUFFIX.size());
    auto aside =
        os::set_aside_cut_line(*captures, out.file, os::dashed_names(stem + ".cut", ".txt"), capture::LINE_LIMIT);
    if (!aside) return std::unexpected(os::path_error(path, aside.error().code));
    if (*aside) out.cut_line_set_aside = parent / **aside;
    return out;
}

}  // namespace movra::studio
