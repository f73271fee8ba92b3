#pragma once
// Start-up before the service starts: the options, the folders, seeding the default registry,
// and proving the registry loads. The result is what the service is started with.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/args.hpp"
#include "app/folders.hpp"
#include "studio/api/server_options.hpp"

namespace movra::app {

// Says on standard error something that does not stop the start.
using Warn = std::function<void(const std::string&)>;

// The machine as start-up sees it; tests give their own.
struct Platform {
    Environment env;
    std::function<std::expected<std::filesystem::path, std::string>()> program_folder;
    // For a program run from the build tree: the tree and the project's sources (the seed
    // registry is then the project's data/registry).
    std::filesystem::path build_dir;
    std::filesystem::path source_dir;
    Warn warn;  // none: nothing is said
};

// This process: its environment, /proc/self/exe, and the build tree it was built in.
Platform this_platform();

// "The registry in {} does not load:\n{}" with every problem, or the cache holding the load
// (which the service then starts with). A cut save that cannot be undone is said to `warn`, and
// the registry is loaded as it stands.
std::expected<std::shared_ptr<studio::RegistryCache>, std::string> check_registry(const std::filesystem::path& registry,
                                                                                  const Warn& warn = {});

// The default registry folder: "Movra Studio/registry" in the Documents folder.
std::expected<std::filesystem::path, std::string> default_registry_folder(const Environment& env);

// Resolves and prepares the folders, seeds the default registry (and a named one that is missing
// or empty), checks the registry, names the
// start-up capture, the port, where the Bluetooth module is looked for and, for --demo, the demo
// fleet; the first failure is the message to show.
std::expected<studio::ServerOptions, std::string> prepare_launch(const ServeCommand& command, const Platform& platform);

}  // namespace movra::app
