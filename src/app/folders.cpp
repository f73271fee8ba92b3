/*
 * Locates folders on a Linux-style system: the home folder comes from HOME or the password
 * database, Documents from user-dirs.dirs under the XDG config folder, and the program's folder
 * from /proc/self/exe. Environment lookups go through an Environment callable, so callers can pass
 * their own. data_folder_candidates builds the ordered search list, and find_seed_registry and
 * find_demo_fleet both walk it, taking the first existing folder.
 */
#include "app/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "os/file.hpp"
#include "os/folder.hpp"

namespace movra::app {

namespace fs = std::filesystem;

namespace {

const char* const UNKNOWN_PATH = "unknown path";

std::optional<fs::path> home_folder(const Environment& env) {
    if (auto home = env("HOME"); home && !home->empty()) return fs::path(*home);
    // A fixed 16384-byte buffer holds the strings for getpwuid_r. A failed lookup or an empty
    // pw_dir gives nullopt, with no retry on a larger buffer.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] != '\0')
        return fs::path(found->pw_dir);
    return std::nullopt;
}

bool is_folder(const fs::path& path) {
    const auto found = os::status(path, true);
    // Only the Folder kind counts, so a file with that name, or a failed status, is not a folder.
    return found && found->kind == os::Status::Kind::Folder;
}

bool is_inside(const fs::path& path, const fs::path& folder) {
    // Compares whole path components, so /a/build contains /a/build/bin but not /a/builder/bin.
    auto [end, _] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return end == folder.end();
}

}  // namespace

Environment process_environment() {
    return [](std::string_view name) -> std::optional<std::string> {
        if (const char* value = std::getenv(std::string(name).c_str())) return std::string(value);
        return std::nullopt;
    };
}

std::optional<fs::path> user_dir_entry(std::string_view text, std::string_view name, const fs::path& home) {
    std::optional<fs::path> found;
    // Each valid matching line overwrites found, so the last valid entry in the text wins.
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (!line.starts_with(name)) continue;
        line.remove_prefix(name.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        // A longer key that only starts with name, such as XDG_DOCUMENTS_DIRX, is rejected here
        // because '=' must follow the name after blanks.
        if (!line.starts_with("=")) continue;
        line.remove_prefix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (!line.starts_with("\"")) continue;
        line.remove_prefix(1);

        // "$HOME/rest" or "/absolute"; a backslash takes the next character as it is.
        std::string value;
        bool relative = false;
        if (line.starts_with("$HOME")) {
            line.remove_prefix(5);
            // $HOME must be followed by '/', the closing quote, or the end of the line, so
            // "$HOMEX" is skipped.
            if (!line.empty() && line.front() != '/' && line.front() != '"') continue;
            relative = true;
        } else if (!line.starts_with("/")) {
            continue;
        }
        bool closed = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            // A backslash copies the next character, so an escaped quote does not end the value. A
            // backslash as the last character is copied as it is.
            if (line[i] == '\\' && i + 1 < line.size()) {
                value += line[++i];
            } else if (line[i] == '"') {
                closed = true;
                break;
            } else {
                value += line[i];
            }
        }
        // A value with no closing quote skips the whole line.
        if (!closed) continue;
        while (value.size() > 1 && value.back() == '/') value.pop_back();
        if (relative) {
            std::string rest = value;
            while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
            // For example, "$HOME/Docs/" gives home/Docs, while "$HOME" and "$HOME/" both give
            // home itself.
            found = rest.empty() ? home : home / rest;
        } else {
            found = fs::path(value);
        }
    }
    return found;
}

std::expected<fs::path, std::string> documents_folder(const Environment& env) {
    auto home = home_folder(env);
    if (!home) return std::unexpected(UNKNOWN_PATH);
    fs::path config = *home / ".config";
    // A relative or empty XDG_CONFIG_HOME is ignored, and home/.config stays.
    if (auto xdg = env("XDG_CONFIG_HOME"); xdg && !xdg->empty() && fs::path(*xdg).is_absolute()) config = *xdg;
    if (auto text = os::read_file(config / "user-dirs.dirs")) {
        // With no file or no valid entry, the result is home/Documents, whether or not that folder
        // exists.
        if (auto documents = user_dir_entry(*text, "XDG_DOCUMENTS_DIR", *home)) return *documents;
    }
    return *home / "Documents";
}

std::expected<fs::path, std::string> program_folder() {
    std::error_code ec;
    fs::path program = fs::read_symlink("/proc/self/exe", ec);
    // A failed readlink, or a target with no parent part, gives the unknown-path error.
    if (ec || !program.has_parent_path()) return std::unexpected(UNKNOWN_PATH);
    return program.parent_path();
}

std::vector<fs::path> data_folder_candidates(std::string_view name, const fs::path& program, const fs::path& build_dir,
                                             const fs::path& source_dir) {
    std::vector<fs::path> candidates{program / name};
    // For a program in /usr/bin, this adds /usr/share/movra-studio/name.
    if (program.has_parent_path()) candidates.push_back(program.parent_path() / "share" / "movra-studio" / name);
    // The source data folder is offered only when both build and source directories are set and
    // the program lies inside the build tree.
    if (!build_dir.empty() && !source_dir.empty() && is_inside(program, build_dir))
        candidates.push_back(source_dir / "data" / name);
    return candidates;
}

fs::path find_seed_registry(const fs::path& program, const fs::path& build_dir, const fs::path& source_dir) {
    const auto candidates = data_folder_candidates("registry", program, build_dir, source_dir);
    for (const fs::path& candidate : candidates) {
        if (is_folder(candidate)) return candidate;
    }
    // The list always holds program/name first, so front() is valid and is the fallback when
    // nothing exists.
    return candidates.front();
}

std::expected<fs::path, std::string> find_demo_fleet(const fs::path& program, const fs::path& build_dir,
                                                     const fs::path& source_dir) {
    const auto candidates = data_folder_candidates("fleet", program, build_dir, source_dir);
    std::string looked;
    for (const fs::path& candidate : candidates) {
        if (is_folder(candidate)) return candidate;
        // Joins the paths looked at with commas for the error message.
        looked += looked.empty() ? "" : ", ";
        looked += os::display_path(candidate);
    }
    return std::unexpected(fmt::format("no demo fleet: none of {} is a folder", looked));
}

}  // namespace movra::app
