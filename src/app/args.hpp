#pragma once
// The command line, read the GNU way: long options with their value in the next argument or after
// "=", -h and -V, and one command word (`check`) first. Anything the program does not know is an
// error that names it, never ignored.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace movra::app {

// The program's name in its messages, whatever name it was started under.
inline constexpr std::string_view program_name = "movra-studio";

// Whether the page asks the release feed unless told not to: a distribution's package, updated by
// its package manager, is built not to.
extern const bool update_check_default;

// Start the service (and the window when there is a display).
struct ServeCommand {
    std::optional<std::filesystem::path> registry;
    std::optional<std::filesystem::path> captures;
    std::optional<std::filesystem::path> capture;
    std::optional<std::uint16_t> port;  // none: 4747, else a port the system chooses
    bool demo = false;                  // the demo fleet plays the devices in range
    bool update_check = update_check_default;  // the page asks the release feed once per start
};

// `check`: the registry's evidence check, without the service.
struct CheckCommand {
    std::optional<std::filesystem::path> registry;
    bool json = false;
};

struct HelpCommand {};
struct VersionCommand {};

using Command = std::variant<ServeCommand, CheckCommand, HelpCommand, VersionCommand>;

// `args` as the program got them, its own name first. The error is one line naming the option
// or argument ("unrecognized option '--frobnicate'"), without the program's name.
// A value is the next argument whatever it is, or what follows "=" in "--name=value"; an option
// given twice keeps its first value.
std::expected<Command, std::string> parse_command_line(std::span<const std::string> args);

// What a usage error prints on standard error: the error after the program's name, then the hint
// "Try 'movra-studio --help'.", each on a line.
std::string usage_error_text(std::string_view error);

// --help: the usage, the options, the environment variables the program reads, the exit codes.
std::string help_text();
// --version: "movra-studio 0.2.2".
std::string version_text();

// The exit codes.
inline constexpr int exit_ok = 0;
inline constexpr int exit_failure = 1;  // the service did not start; the check found problems
inline constexpr int exit_usage = 2;

// The value of the first argument (after the program's own name) that equals `name` exactly:
// the next argument, whatever it is. None when no argument equals it or it is the last.
std::optional<std::filesystem::path> arg_value(std::span<const std::string> args, std::string_view name);

}  // namespace movra::app
