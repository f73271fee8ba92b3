#pragma once
// The command line's three options: each takes the argument after it as its value.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace movra::app {

// The value of the first argument (after the program's own name) that equals `name` exactly:
// the next argument, whatever it is. None when no argument equals it or it is the last.
std::optional<std::filesystem::path> arg_value(std::span<const std::string> args, std::string_view name);

}  // namespace movra::app
