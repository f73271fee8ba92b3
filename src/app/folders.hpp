#pragma once
// Where things are on this machine: the user's Documents folder (XDG user directories, else
// $HOME/Documents), the program's own folder, and the seed registry that ships with it.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace movra::app {

// Looks up one environment variable.
using Environment = std::function<std::optional<std::string>(std::string_view)>;
Environment process_environment();

// XDG_DOCUMENTS_DIR from $XDG_CONFIG_HOME/user-dirs.dirs ($HOME/.config when unset), else
// $HOME/Documents; "unknown path" when there is no home folder at all.
std::expected<std::filesystem::path, std::string> documents_folder(const Environment& env);

// The folder that holds the running program (from /proc/self/exe); "unknown path" otherwise.
std::expected<std::filesystem::path, std::string> program_folder();

// The seed registry: the first folder that exists of <program>/registry,
// <program>/../share/movra-studio/registry (installed under a prefix), and, for a program in
// the build tree `build_dir`, `source_dir`/data/registry. When none exists, <program>/registry.
std::filesystem::path find_seed_registry(const std::filesystem::path& program,
                                         const std::filesystem::path& build_dir = {},
                                         const std::filesystem::path& source_dir = {});

// The places a data folder that ships with the program is looked for, in order:
// <program>/<name>, <program>/../share/movra-studio/<name>, and `source_dir`/data/<name> for a
// program inside the build tree `build_dir`.
std::vector<std::filesystem::path> data_folder_candidates(std::string_view name, const std::filesystem::path& program,
                                                          const std::filesystem::path& build_dir = {},
                                                          const std::filesystem::path& source_dir = {});

// The demo fleet, a folder of capture files found as the seed registry is ("fleet"); the message
// names every place looked at when there is none.
std::expected<std::filesystem::path, std::string> find_demo_fleet(const std::filesystem::path& program,
                                                                  const std::filesystem::path& build_dir = {},
                                                                  const std::filesystem::path& source_dir = {});

// The value of one entry of a user-dirs.dirs text ("XDG_DOCUMENTS_DIR"), with $HOME put in.
std::optional<std::filesystem::path> user_dir_entry(std::string_view text, std::string_view name,
                                                    const std::filesystem::path& home);

}  // namespace movra::app
