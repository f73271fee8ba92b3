#include "app/launch.hpp"

#include <fmt/format.h>

#include "app/seed.hpp"
#include "registry/load.hpp"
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

std::expected<void, std::string> check_registry(const fs::path& registry) {
    auto loaded = registry::load_registry(registry);
    if (loaded) return {};
    std::string problems;
    for (const std::string& problem : loaded.error()) {
        if (!problems.empty()) problems += '\n';
        problems += problem;
    }
    return std::unexpected(fmt::format("The registry in {} does not load:\n{}", text::display_path(registry), problems));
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
            if (auto copied = copy_dir_missing(seed, options.registry); !copied)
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
    if (auto checked = check_registry(options.registry); !checked) return std::unexpected(checked.error());
    options.capture = command.capture;
    // A port the person chose is that port or nothing; only the default gives way when taken.
    options.port = command.port.value_or(studio::DEFAULT_PORT);
    options.port_fallback = !command.port;
    return options;
}

}  // namespace movra::app
