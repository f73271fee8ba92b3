#include "app/launch.hpp"

#include <fmt/format.h>

#include "app/args.hpp"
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

std::expected<studio::ServerOptions, std::string> prepare_launch(std::span<const std::string> args, const Platform& platform) {
    auto registry_arg = arg_value(args, "--registry");
    auto captures_arg = arg_value(args, "--captures");
    studio::ServerOptions options;
    if (registry_arg && captures_arg) {
        options.registry = *registry_arg;
        options.captures = *captures_arg;
    } else {
        auto documents = documents_folder(platform.env);
        if (!documents) return std::unexpected("no Documents folder: " + documents.error());
        fs::path base = *documents / "Movra Studio";
        options.registry = registry_arg.value_or(base / "registry");
        options.captures = captures_arg.value_or(base / "captures");
        if (!registry_arg) {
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
    if (auto checked = check_registry(options.registry); !checked) return std::unexpected(checked.error());
    options.capture = arg_value(args, "--capture");
    options.port = studio::DEFAULT_PORT;
    return options;
}

}  // namespace movra::app
