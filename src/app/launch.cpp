#include "app/launch.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "app/seed.hpp"
#include "app/window_module.hpp"
#include "ble/bluez_module.hpp"
#include "registry/write_journal.hpp"
#include "studio/state/registry_cache.hpp"
#include "os/file.hpp"
#include "os/folder.hpp"

namespace movra::app {

namespace fs = std::filesystem;

namespace {

void warn_on_stderr(const std::string& message) {
    fmt::print(stderr, "Movra Studio: {}\n", message);
    std::fflush(stderr);
}

}  // namespace

Platform this_platform() {
#if defined(MOVRA_BUILD_DIR) && defined(MOVRA_SOURCE_DIR)
    return Platform{process_environment(), program_folder, MOVRA_BUILD_DIR, MOVRA_SOURCE_DIR, warn_on_stderr};
#else
    return Platform{process_environment(), program_folder, {}, {}, warn_on_stderr};
#endif
}

std::expected<std::shared_ptr<studio::RegistryCache>, std::string> check_registry(const fs::path& registry,
                                                                                  const Warn& warn) {
    // A save that another program had cut is undone before the registry is read: the load then
    // sees the registry as that save found it. One that cannot be undone (a registry on a
    // read-only disk) is said, and the registry is shown as it stands: every save then refuses
    // with the journal's message.
    auto recovered = movra::registry::recover_cut_write(registry, std::chrono::milliseconds(0));
    std::string cut;
    if (!recovered && movra::registry::has_write_journal(registry)) {
        cut = recovered.error();
        if (warn) warn(cut);
    }
    auto cache = std::make_shared<studio::RegistryCache>(registry);
    const auto& loaded = cache->get()->registry();
    if (loaded) return cache;
    return std::unexpected(fmt::format("The registry in {} does not load:\n{}{}", os::display_path(registry),
                                       loaded.error(), cut.empty() ? "" : "\n" + cut));
}

namespace {

// "Movra Studio" in the Documents folder, which holds the default registry and captures folders.
std::expected<fs::path, std::string> default_base_folder(const Environment& env) {
    auto documents = documents_folder(env);
    if (!documents) return std::unexpected("no Documents folder: " + documents.error());
    return *documents / "Movra Studio";
}

}  // namespace

std::expected<fs::path, std::string> default_registry_folder(const Environment& env) {
    auto base = default_base_folder(env);
    if (!base) return std::unexpected(base.error());
    return *base / "registry";
}

namespace {

// What a folder named as the registry holds.
enum class Holds { Nothing, Something };

// A folder that is not there, or an empty one, holds nothing; anything that cannot be listed
// holds something, and is left as it is.
Holds what_folder_holds(const fs::path& folder) {
    auto open = os::Folder::open(folder, true);
    if (!open) return open.error().code == ENOENT ? Holds::Nothing : Holds::Something;
    auto names = open->names();
    return names && names->empty() ? Holds::Nothing : Holds::Something;
}

// Fills `registry` from the seed beside the program; a file that cannot be copied is said and
// costs the start nothing by itself (the registry may load without it).
std::expected<fs::path, std::string> seed_from_program(const fs::path& registry, const Platform& platform) {
    auto program = platform.program_folder();
    if (!program) return std::unexpected(program.error());
    fs::path seed = find_seed_registry(*program, platform.build_dir, platform.source_dir);
    for (const std::string& failure : seed_registry(seed, registry))
        if (platform.warn) platform.warn("the seed registry was not copied whole: " + failure);
    return seed;
}

constexpr std::string_view NAMED_REGISTRY_HINT =
    "--registry names a registry folder (with fields and tables), or a missing or empty folder to make one in.";

}  // namespace

std::expected<studio::ServerOptions, std::string> prepare_launch(const ServeCommand& command, const Platform& platform) {
    studio::ServerOptions options;
    if (command.registry && command.captures) {
        options.registry = *command.registry;
        options.captures = *command.captures;
    } else {
        auto base = default_base_folder(platform.env);
        if (!base) return std::unexpected(base.error());
        options.registry = command.registry.value_or(*base / "registry");
        options.captures = command.captures.value_or(*base / "captures");
        if (!command.registry) {
            if (auto seeded = seed_from_program(options.registry, platform); !seeded)
                return std::unexpected(seeded.error());
        }
        if (auto made = os::make_folders(options.captures); !made)
            return std::unexpected(os::path_error(options.captures, made.error().code));
    }
    // A named folder that holds nothing yet is made a registry as the default one is; one that
    // holds anything is left exactly as it is, whether it loads or not.
    const bool named_empty = command.registry && what_folder_holds(options.registry) == Holds::Nothing;
    if (named_empty) {
        auto seeded = seed_from_program(options.registry, platform);
        if (!seeded) return std::unexpected(seeded.error());
        if (platform.warn)
            platform.warn(fmt::format("{} held no registry: made one there from {}",
                                      os::display_path(options.registry), os::display_path(*seeded)));
    }
    options.update_check = command.update_check;
    if (command.demo) {
        auto program = platform.program_folder();
        if (!program) return std::unexpected(program.error());
        auto fleet = find_demo_fleet(*program, platform.build_dir, platform.source_dir);
        if (!fleet) return std::unexpected(fleet.error());
        options.devices = *fleet;
        options.demo = *fleet;
    }
    auto checked = check_registry(options.registry, platform.warn);
    if (!checked) {
        if (command.registry && !named_empty)
            return std::unexpected(fmt::format("{}\n{}", checked.error(), NAMED_REGISTRY_HINT));
        return std::unexpected(checked.error());
    }
    options.registry_cache = std::move(*checked);
    // The Bluetooth module sits where the window module does; a program whose folder cannot be
    // known has none (its radio then says so).
    if (auto program = platform.program_folder()) options.bluez_module = module_paths(*program, ble::bluez_module_file);
    options.capture = command.capture;
    // A port the person chose is that port or nothing; only the default gives way when taken.
    options.port = command.port.value_or(studio::DEFAULT_PORT);
    options.port_fallback = !command.port;
    return options;
}

}  // namespace movra::app
