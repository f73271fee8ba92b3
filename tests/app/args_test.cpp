/*
 * Tests the command-line parser by turning each parse result into one line of text and comparing
 * it with an expected line; failures and commands share that form. The cases cover GNU-style
 * option forms, rejected input, the usage and version messages, the help page's content, order and
 * width, the update-check switch, and the Exec line of the installed desktop entry. Each call to
 * parse_command_line gets a vector whose first element is a program name. The help tests search
 * help_text() for fixed phrases rather than comparing the whole page.
 */
#include "app/args.hpp"

#include "text/version.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace movra::app {
namespace {

// An absent path prints as "-", so the expected text tells "not given" apart from a given path,
// e.g. registry=- versus registry=R.
std::string shown(const std::optional<std::filesystem::path>& p) { return p ? p->string() : std::string("-"); }

// A parsed command as one comparable text.
struct Describe {
    // One overload per command alternative lets std::visit cover the whole variant; flags such as
    // demo are appended only when set, so a line ending in port=- means demo is off.
    std::string operator()(const ServeCommand& c) const {
        return "serve registry=" + shown(c.registry) + " captures=" + shown(c.captures) + " capture=" + shown(c.capture) +
               " port=" + (c.port ? std::to_string(*c.port) : "-") + (c.demo ? " demo" : "");
    }
    std::string operator()(const CheckCommand& c) const {
        return "check registry=" + shown(c.registry) + (c.json ? " json" : "");
    }
    std::string operator()(const HelpCommand&) const { return "help"; }
    std::string operator()(const VersionCommand&) const { return "version"; }
};

std::string describe(const std::expected<Command, std::string>& parsed) {
    // An error becomes "error: " plus its message, so errors and parsed commands sit in one table
    // of expected strings.
    if (!parsed) return "error: " + parsed.error();
    return std::visit(Describe{}, *parsed);
}

TEST(CommandLine, ReadsTheGnuWay) {
    struct Case {
        std::vector<std::string> args;  // after the program's name
        std::string parsed;
    };
    // The table pins the precedence rules: help and version beat other options and errors that
    // come after them, so {"-h", "--frobnicate"} gives help, but an unknown option seen before
    // --help is the error; short options are not bundled ("-hV" is refused whole); after "check"
    // only --registry, --json and --help are taken.
    const Case cases[] = {
        {{}, "serve registry=- captures=- capture=- port=-"},
        {{"--registry", "R", "--captures", "C", "--capture", "f.jsonl"},
         "serve registry=R captures=C capture=f.jsonl port=-"},
        {{"--registry=R", "--port=0"}, "serve registry=R captures=- capture=- port=0"},
        // A value is the next argument, whatever it is; the first of a repeated option stands.
        {{"--registry", "--captures", "--registry", "B"}, "serve registry=--captures captures=- capture=- port=-"},
        {{"--registry", "A", "--registry", "B"}, "serve registry=A captures=- capture=- port=-"},
        {{"--port", "4748", "--demo"}, "serve registry=- captures=- capture=- port=4748 demo"},
        {{"--port", "65535"}, "serve registry=- captures=- capture=- port=65535"},
        {{"--help"}, "help"},
        {{"-h", "--frobnicate"}, "help"},
        {{"--registry", "R", "-V"}, "version"},
        {{"--version"}, "version"},
        {{"check"}, "check registry=-"},
        {{"check", "--registry", "reg", "--json"}, "check registry=reg json"},
        {{"check", "--help"}, "help"},
        {{"--frobnicate"}, "error: unrecognized option '--frobnicate'"},
        {{"--frobnicate", "--help"}, "error: unrecognized option '--frobnicate'"},
        {{"-x"}, "error: unrecognized option '-x'"},
        {{"-hV"}, "error: unrecognized option '-hV'"},
        {{"--Registry", "R"}, "error: unrecognized option '--Registry'"},
        {{"--registry"}, "error: option '--registry' requires an argument"},
        {{"--captures", "C", "--capture"}, "error: option '--capture' requires an argument"},
        {{"--port"}, "error: option '--port' requires an argument"},
        {{"--port", "http"}, "error: invalid port 'http' for '--port' (a number from 0 to 65535)"},
        {{"--port", "65536"}, "error: invalid port '65536' for '--port' (a number from 0 to 65535)"},
        {{"--port", "-1"}, "error: invalid port '-1' for '--port' (a number from 0 to 65535)"},
        {{"--port", "+80"}, "error: invalid port '+80' for '--port' (a number from 0 to 65535)"},
        {{"--port="}, "error: invalid port '' for '--port' (a number from 0 to 65535)"},
        {{"--demo=yes"}, "error: option '--demo' doesn't allow an argument"},
        {{"ride.capture.jsonl"}, "error: unexpected argument 'ride.capture.jsonl'"},
        {{"-"}, "error: unexpected argument '-'"},
        {{"--", "--help"}, "error: unexpected argument '--help'"},
        {{"--registry", "R", "check"}, "error: unexpected argument 'check'"},
        {{"check", "--json", "--captures", "C"}, "error: unrecognized option '--captures'"},
        {{"check", "--json=1"}, "error: option '--json' doesn't allow an argument"},
        {{"check", "--registry"}, "error: option '--registry' requires an argument"},
        {{"check", "extra"}, "error: unexpected argument 'extra'"},
    };
    for (const Case& c : cases) {
        // The program's path goes first, as argv[0] would; the empty case still yields the default
        // serve command, so that first element is not read as an argument.
        std::vector<std::string> args{"/usr/bin/movra-studio"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string joined;
        // Each argument is bracketed in the failure message so empty strings and spaces stay
        // visible, e.g. "--port=" shows as " [--port=]".
        for (const auto& a : c.args) joined += " [" + a + "]";
        EXPECT_EQ(describe(parse_command_line(args)), c.parsed) << joined;
    }
}

TEST(CommandLine, UsageErrorsNameTheProgramAndTheHelp) {
    EXPECT_EQ(usage_error_text("unrecognized option '--x'"),
              "movra-studio: unrecognized option '--x'\nTry 'movra-studio --help'.\n");
    // MOVRA_VERSION must be a string literal, since it is joined to its neighbours by
    // adjacent-literal concatenation.
    EXPECT_EQ(version_text(), "movra-studio " MOVRA_VERSION "\n");
}

// The help names every option the parser takes, every environment variable the program reads and
// the exit codes; its lines fit a terminal.
TEST(CommandLine, HelpNamesEverythingItTakes) {
    const std::string help = help_text();
    // The "\n  0 " style entries require each exit code to start its own line, indented by two
    // spaces.
    for (const char* word : {"Usage: movra-studio [OPTION]...", "--registry DIR", "--captures DIR", "--capture FILE",
                             "--port N", "--demo", "--no-update-check", "-h, --help", "-V, --version", "check [--registry DIR] [--json]",
                             "--json", "MOVRA_SIMULATED_DEVICES", "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SYSTEM_BUS_ADDRESS",
                             "XDG_CONFIG_HOME", "Exit status:", "\n  0 ", "\n  1 ", "\n  2 "})
        EXPECT_NE(help.find(word), std::string::npos) << word;
    std::istringstream lines(help);
    // getline drops the newline, so the limit counts only the line's bytes; 80 bytes equals 80
    // columns only for ASCII text.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

// --demo's help names where the fleet is looked for, in the order the program looks: beside it,
// where it is installed, and in the project for a program run from its build tree.
TEST(CommandLine, HelpSaysWhereTheDemoFleetIsLookedForInOrder) {
    const std::string help = help_text();
    // The --demo entry is the text from "  --demo" up to the next option; the ASSERT_LT fails when
    // --demo is missing or does not come before that option.
    const std::size_t from = help.find("  --demo");
    const std::size_t to = help.find("  --no-update-check");
    ASSERT_LT(from, to);
    const std::string demo = help.substr(from, to - from);
    // The comparison is strict, so each place must appear after the previous one; the first cannot
    // be at offset 0, because the slice begins with "  --demo".
    std::size_t last = 0;
    for (const char* place : {"\"fleet\" beside the program", "share/movra-studio/fleet in the folder above", "build tree",
                              "data/fleet"}) {
        const std::size_t at = demo.find(place);
        ASSERT_NE(at, std::string::npos) << place << " in\n" << demo;
        EXPECT_GT(at, last) << place;
        last = at;
    }
}

// The page asks the release feed unless told not to (or built not to, as a distribution's package is).
TEST(CommandLine, NoUpdateCheckTurnsTheReleaseFeedOff) {
    // Returns nullopt for a parse error or for any command other than serve, so the checks can
    // tell "refused" apart from "false".
    const auto update_check = [](std::vector<std::string> args) -> std::optional<bool> {
        args.insert(args.begin(), "movra-studio");
        auto parsed = parse_command_line(args);
        if (!parsed || !std::holds_alternative<ServeCommand>(*parsed)) return std::nullopt;
        return std::get<ServeCommand>(*parsed).update_check;
    };
    EXPECT_EQ(update_check({}), update_check_default);
    EXPECT_EQ(update_check({"--demo", "--no-update-check"}), false);
    // The flag takes no argument, and the check subcommand does not accept it, so both of these
    // parses are refused.
    EXPECT_EQ(update_check({"--no-update-check=no"}), std::nullopt);
    EXPECT_EQ(update_check({"check", "--no-update-check"}), std::nullopt);
    // The help says what this build does by default.
    EXPECT_EQ(help_text().find("this build never asks") == std::string::npos, update_check_default);
}

// The desktop entry starts the program with arguments it takes.
TEST(CommandLine, TheDesktopEntryPassesNothingRefused) {
    // MOVRA_DESKTOP_ENTRY is the desktop file's path; each Exec= line overwrites exec, so the last
    // one counts.
    std::ifstream entry(MOVRA_DESKTOP_ENTRY);
    ASSERT_TRUE(entry);
    std::string exec;
    for (std::string line; std::getline(entry, line);)
        if (line.starts_with("Exec=")) exec = line.substr(5);
    ASSERT_FALSE(exec.empty());
    std::vector<std::string> args;
    std::istringstream words(exec);
    // The line is split on whitespace only, with no quoting handled. The first word must be
    // exactly "movra-studio", and the whole vector, including that word, must parse.
    for (std::string word; words >> word;) args.push_back(word);
    EXPECT_EQ(args.front(), "movra-studio");
    EXPECT_TRUE(parse_command_line(args)) << exec;
}

}  // namespace
}  // namespace movra::app
