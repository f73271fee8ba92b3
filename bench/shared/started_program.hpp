#pragma once
// What the memory benchmarks share: the program itself started as a person would run it (on a registry
// and a captures folder, devices simulated, no display) and its resident figures read from /proc.

#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/child_program.hpp"

namespace bench {

// The program measured: MOVRA_BENCH_PROGRAM when set (another build to compare), else the one built here.
inline std::string program() {
    const char* other = std::getenv("MOVRA_BENCH_PROGRAM");
    return other && *other ? other : MOVRA_PROGRAM;
}

// A /proc/<pid>/status figure ("VmRSS", "VmHWM") in MB.
inline double status_mb(pid_t pid, const char* name) {
    return static_cast<double>(movra::test::process_status_kb(pid, name).value_or(0)) / 1024.0;
}

struct Started {
    std::unique_ptr<movra::test::ChildProgram> child;
    std::uint16_t port = 0;
};

// Starts the program with `more` arguments after its registry and captures, and waits for the line
// that names its port; why not, when it did not start.
inline std::expected<Started, std::string> start_program(const std::filesystem::path& registry,
                                                         const std::filesystem::path& captures,
                                                         const std::filesystem::path& devices,
                                                         const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{"--registry", registry.string(), "--captures", captures.string()};
    args.insert(args.end(), more.begin(), more.end());
    Started started{std::make_unique<movra::test::ChildProgram>(
        movra::test::ChildOptions{.program = program(),
                                  .args = std::move(args),
                                  .unset = {"DISPLAY", "WAYLAND_DISPLAY"},
                                  .set = {{"MOVRA_SIMULATED_DEVICES", devices.string()}}})};
    auto line = started.child->read_line();
    auto port = line ? movra::test::loopback_port(*line) : std::nullopt;
    if (!port) return std::unexpected("the program did not start: " + line.value_or(line.error()));
    started.port = *port;
    return started;
}

}  // namespace bench
