#include "app/launch.hpp"

#include <fmt/format.h>

#include "app/seed.hpp"
#include "app/window_module.hpp"
#include "ble/bluez_module.hpp"
#include "registry/write_journal.hpp"
#include "studio/state/registry_cache.hpp"
#include "text/file.hpp"

namespace movra::app {

namespace fs = std::filesystem;

Platform this_platform() {
#if defined(MOVRA_BUILD_DIR) && defined(MOVRA_SOURCE_DIR)
    return Platform{process_environment(), program_folder, MOVRA_BUILD_DIR, MOVRA_SOURCE_DIR};
#else
    return Platform{process_environment(), program_folder, {}, {}};
#endif
}

std::expected<std::shared_ptr<studio::RegistryCache>, std::string> check_registry(const fs::path& registry) {
    // A save that another program had cut is undone before the registry is read: the load then
    // sees the registry as that save found it.
    auto recovered = movra::registry::recover_cut_write(registry, std::chrono::milliseconds(0));
    if (!recovered && movra::registry::has_write_journal(registry))
        return std::unexpected(
            fmt::format("The registry in {} does not load:\n{}", text::display_path(registry), recovered.error()));
    auto cache = std::make_shared<studio::RegistryCache>(registry);
    const auto& loaded = cache->get()->registry();
    if (loaded) return cache;
    return std::unexpected(
        fmt::format("The registry in {} does not load:\n{}", text::display_path(registry), loaded.error()));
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
            auto program = platform.program_folder();
            if (!program) return std::unexpected(program.error());
            fs::path seed = find_seed_registry(*program, platform.build_dir, platform.source_dir);
            if (auto copied = seed_registry(seed, options.registry); !copied)
                return std::unexpected(text::path_error(options.registry, copied.error().value()));
        }
        std::error_code ec;
        fs::create_directories(options.captures, ec);
        if (ec) return std::unexpected(text::path_error(options.captures, ec.value()));
    }
    if (command.demo) {
        auto program = platform.program_folder();
        if (!program) return std::unexpected(program.error());
        auto fleet = find_demo_fleet(*program, platform.build_dir, platform.source_dir);
        if (!fleet) return std::unexpected(fleet.error());
        options.devices = *fleet;
    }
    auto checked = check_registry(options.registry);
    if (!checked) return std::unexpected(checked.error());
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
