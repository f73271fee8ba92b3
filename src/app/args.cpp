#include "app/args.hpp"

namespace movra::app {

std::optional<std::filesystem::path> arg_value(std::span<const std::string> args, std::string_view name) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] != name) continue;
        if (i + 1 < args.size()) return std::filesystem::path(args[i + 1]);
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace movra::app
