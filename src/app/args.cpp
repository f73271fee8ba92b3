/*
 * Reads the command line into one of four commands. When the first argument is "check", the check
 * options table is used and the scan starts after that word. Otherwise the serve table is used
 * from the first argument on. Each argument is matched by its full long name or a two-character
 * short form, and takes its value from after "=" or from the next argument. It then fills an
 * optional field, keeping the first value, while help and version return at once. Also builds the
 * usage, version and help texts, and offers arg_value, a plain lookup that parses no options.
 */
#include "app/args.hpp"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "app/version.hpp"

namespace movra::app {

// Set by the build (MOVRA_UPDATE_CHECK).
const bool update_check_default = MOVRA_UPDATE_CHECK_DEFAULT;

namespace {

// The options of both tables together; each table lists only the ones its command accepts, so the
// switch below never sees Captures, Capture, Port, Demo or NoUpdateCheck under check, nor Json
// under serve.
enum class Option { Registry, Captures, Capture, Port, Demo, NoUpdateCheck, Json, Help, Version };

struct OptionRule {
    std::string_view name;  // "--registry"
    char short_name;        // 'h', or 0 for none
    bool takes_value;
    Option option;
};

// Only help and version have short forms, and check has no version at all, so "check -V" is an
// unrecognized option.
constexpr OptionRule serve_options[] = {
    {"--registry", 0, true, Option::Registry}, {"--captures", 0, true, Option::Captures},
    {"--capture", 0, true, Option::Capture},   {"--port", 0, true, Option::Port},
    {"--demo", 0, false, Option::Demo},        {"--no-update-check", 0, false, Option::NoUpdateCheck},
    {"--help", 'h', false, Option::Help},      {"--version", 'V', false, Option::Version},
};

constexpr OptionRule check_options[] = {
    {"--registry", 0, true, Option::Registry},
    {"--json", 0, false, Option::Json},
    {"--help", 'h', false, Option::Help},
};

// Short forms match only as exactly two characters, so "-hV" is not split into two options. The
// result points into the static table and is null when nothing matches.
const OptionRule* find_option(std::span<const OptionRule> rules, std::string_view arg) {
    for (const OptionRule& rule : rules) {
        if (arg == rule.name) return &rule;
        if (rule.short_name && arg.size() == 2 && arg[0] == '-' && arg[1] == rule.short_name) return &rule;
    }
    return nullptr;
}

// Decimal digits alone, at most 65535; 0 asks the system for any free port.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    // The digit check rules out signs, blanks and the empty string before from_chars runs.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports an error on overflow of unsigned, as with "99999999999". The comparison
    // with the maximum rejects "65536".
    if (ec != std::errc{} || end != text.data() + text.size() || value > std::numeric_limits<std::uint16_t>::max())
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// Later values are dropped without a word: "--port 1 --port 2" keeps 1.
template <class T>
void keep_first(std::optional<T>& slot, T value) {
    if (!slot) slot = std::move(value);
}

}  // namespace

std::expected<Command, std::string> parse_command_line(std::span<const std::string> args) {
    // "check" is a command only as the first argument. Anywhere later it is a word without "-" and
    // therefore an unexpected argument.
    const bool check = args.size() > 1 && args[1] == "check";
    const std::span<const OptionRule> rules = check ? std::span<const OptionRule>(check_options)
                                                    : std::span<const OptionRule>(serve_options);
    ServeCommand serve;
    CheckCommand checking;
    bool options_ended = false;
    for (std::size_t i = check ? 2 : 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Only the first "--" ends the options. No positional arguments are accepted, so anything
        // after it, a second "--" included, is an error.
        if (!options_ended && arg == "--") {
            options_ended = true;
            continue;
        }
        // A lone "-" and any word not starting with "-" are rejected here.
        if (options_ended || arg.size() < 2 || arg[0] != '-')
            return std::unexpected(fmt::format("unexpected argument '{}'", arg));

        std::string_view name = arg;
        std::optional<std::string> attached;  // "--name=value"
        // Only long forms are split at "=", so "-h=x" is looked up whole and is unrecognized.
        // "--port=" gives an empty value, which parse_port rejects.
        if (const std::size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
            name = std::string_view(arg).substr(0, eq);
            attached = arg.substr(eq + 1);
        }
        // The lookup uses the name without "=value", but the error quotes the whole argument as
        // given.
        const OptionRule* rule = find_option(rules, name);
        if (!rule) return std::unexpected(fmt::format("unrecognized option '{}'", arg));
        // "--demo=1" fails here, and the message names "--demo".
        if (!rule->takes_value && attached)
            return std::unexpected(fmt::format("option '{}' doesn't allow an argument", name));
        std::string value;
        if (rule->takes_value) {
            if (attached) {
                value = std::move(*attached);
            } else if (i + 1 < args.size()) {
                // The next argument is taken whatever it is, "--help" included. Advancing i keeps
                // it from also being read as an option.
                value = args[++i];
            } else {
                return std::unexpected(fmt::format("option '{}' requires an argument", name));
            }
        }

        switch (rule->option) {
            // Returning at once means the arguments after it are never checked: "--help --bogus"
            // gives help, while "--bogus --help" fails on "--bogus" first.
            case Option::Help: return HelpCommand{};
            case Option::Version: return VersionCommand{};
            case Option::Registry:
                // Either command takes --registry, so the field is picked by the table in use.
                keep_first(check ? checking.registry : serve.registry, std::filesystem::path(value));
                break;
            case Option::Captures: keep_first(serve.captures, std::filesystem::path(value)); break;
            case Option::Capture: keep_first(serve.capture, std::filesystem::path(value)); break;
            case Option::Port: {
                // The value is checked even when an earlier --port is kept, so "--port 1 --port x"
                // is still an error.
                auto port = parse_port(value);
                if (!port)
                    return std::unexpected(
                        fmt::format("invalid port '{}' for '--port' (a number from 0 to 65535)", value));
                keep_first(serve.port, *port);
                break;
            }
            case Option::Demo: serve.demo = true; break;
            // This sets false whatever the build's default was.
            case Option::NoUpdateCheck: serve.update_check = false; break;
            case Option::Json: checking.json = true; break;
        }
    }
    if (check) return checking;
    return serve;
}

// For example, "unrecognized option '--x'" becomes "movra-studio: unrecognized option '--x'"
// followed by the hint line.
std::string usage_error_text(std::string_view error) {
    return fmt::format("{}: {}\nTry '{} --help'.\n", program_name, error, program_name);
}

std::string version_text() { return fmt::format("{} {}\n", program_name, version); }

// The text is a fmt format string: {0} is the program name, {1} the install data folder, and {2}
// either nothing or the sentence added when the update check is off by default. Any literal brace
// added to the text must be doubled.
std::string help_text() {
    return fmt::format(
        R"(Usage: {0} [OPTION]...
  or:  {0} check [--registry DIR] [--json]
Make a fitness device readable by Movra: scan Bluetooth LE devices, record what
one sends while its owner notes what its display shows, find and test the byte
mapping, and save a checked table with its recording into a registry.

With a display the page opens in the program's own window. Without one the
program serves the page and its API on 127.0.0.1 alone, prints the address and
runs until Ctrl-C or SIGTERM; open the address in any browser.

Options:
  --registry DIR   the registry folder (default: "Movra Studio/registry" in
                   the Documents folder, filled from the seed registry at every
                   start with whatever it lacks); a named folder that is missing
                   or empty is made a registry from the seed, one that holds
                   anything is used as it is
  --captures DIR   the folder for recordings (default: "Movra Studio/captures"
                   in the Documents folder)
  --capture FILE   a capture file to open as the source at start
  --port N         serve on port N (0: a port the system chooses); without it
                   the port is 4747, or one the system chooses when 4747 is busy
  --demo           play the demo fleet's recordings as the devices in range
                   instead of the Bluetooth adapter; the fleet is the first of
                   these folders that exists: "fleet" beside the program, else
                   share/movra-studio/fleet in the folder above the program's
                   (as installed: {1}/fleet),
                   else, for a program run from its build tree, the project's
                   data/fleet
  --no-update-check
                   the page does not ask the project's release feed whether a
                   newer version is out (it asks once each time it starts){2}
  -h, --help       print this help and exit
  -V, --version    print the version and exit

Checking a registry:
  {0} check [--registry DIR] [--json]
                   load the registry (default: the one the program uses) and
                   replay the test vectors and captures of every table that
                   loads, without starting the service; print each problem as
                   "path: message" (the path inside the registry), then "N
                   tables, M captures, K vector files checked: P problems"
  --json           print the same as one JSON object

Environment:
  MOVRA_SIMULATED_DEVICES   a folder of capture files played as the devices in
                            range instead of the Bluetooth adapter
  DISPLAY, WAYLAND_DISPLAY  with either set the program opens its window
  DBUS_SYSTEM_BUS_ADDRESS   the system bus on which the BlueZ daemon is reached
  HOME, XDG_CONFIG_HOME     where the Documents folder is found (the XDG user
                            directories, else $HOME/Documents)

Exit status:
  0   the service was stopped or the window closed; check found no problem
  1   the service could not start; check found problems
  2   the command line was not understood; check found no registry folder
)",
        program_name, MOVRA_INSTALL_DATA_DIR,
        update_check_default ? ""
                             : ";\n                   this build never asks: its updates come from the package\n                   manager");
}

// The match is exact equality from index 1 on, so "--registry=DIR" is not found, and neither "--"
// nor the command word is treated specially. The first match decides: when it is the last argument
// the result is none.
std::optional<std::filesystem::path> arg_value(std::span<const std::string> args, std::string_view name) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] != name) continue;
        if (i + 1 < args.size()) return std::filesystem::path(args[i + 1]);
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace movra::app
