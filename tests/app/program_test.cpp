// The built program without a window: it prints its address and why it has no window, serves the
// simulated devices, and ends cleanly on SIGTERM.

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_program.hpp"
#include "support/http_client.hpp"
#include "support/registry_dir.hpp"
#include "support/wait.hpp"

namespace movra::app {
namespace {

namespace fs = std::filesystem;

// Runs the program on a fresh registry and captures folder.
struct ProgramRun {
    movra::test::RegistryDir registry;
    movra::test::RegistryDir captures;
    std::unique_ptr<movra::test::ChildProgram> child;

    explicit ProgramRun(movra::test::ChildOptions options) {
        registry.field({});
        options.args = {"--registry", registry.root().string(), "--captures", captures.root().string()};
        child = std::make_unique<movra::test::ChildProgram>(options);
    }
};

TEST(Program, ServesSimulatedDevicesUntilSigterm) {
    ProgramRun run({.program = MOVRA_PROGRAM,
                    .unset = {"DISPLAY", "WAYLAND_DISPLAY"},
                    .set = {{"MOVRA_SIMULATED_DEVICES", MOVRA_FIXTURES "/devices"}}});
    ASSERT_TRUE(run.child->started());

    const auto line = run.child->read_line();
    ASSERT_TRUE(line);
    const auto port = movra::test::loopback_port(*line);
    ASSERT_TRUE(port) << *line;

    std::string devices;
    EXPECT_TRUE(movra::test::wait_until([&] {
        auto reply = movra::test::HttpClient(*port).get("/api/devices");
        if (reply) devices = reply->body;
        return devices.find("Beacon P1") != std::string::npos && devices.find("Trainer T9") != std::string::npos;
    })) << devices;

    const auto status = run.child->stop(SIGTERM);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

// Without a window the program serves all the same, and its address line says why there is none.
struct NoWindowCase {
    const char* name;
    bool program_alone;  // a copy of the program in a folder of its own, without the window module
    std::vector<std::pair<std::string, std::string>> display;
    const char* reason;
};

class NoWindow : public testing::TestWithParam<NoWindowCase> {};

TEST_P(NoWindow, ServesAndSaysWhy) {
    const auto& c = GetParam();
    movra::test::RegistryDir alone;
    fs::path program = MOVRA_PROGRAM;
    if (c.program_alone) {
        fs::copy_file(program, alone.root() / "movra-studio");
        program = alone.root() / "movra-studio";
    }
    ProgramRun run({.program = program, .unset = {"DISPLAY", "WAYLAND_DISPLAY"}, .set = c.display});
    ASSERT_TRUE(run.child->started());

    const auto line = run.child->read_line();
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->starts_with("Movra Studio serves on http://127.0.0.1:")) << *line;
    EXPECT_NE(line->find(c.reason), std::string::npos) << *line;
    const auto port = movra::test::loopback_port(*line);
    ASSERT_TRUE(port) << *line;
    auto state = movra::test::HttpClient(*port).get("/api/state");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200u);

    const auto status = run.child->stop(SIGTERM);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoWindow,
    testing::Values(NoWindowCase{"NoDisplayNamed", false, {}, "(no display: no window)"},
                    NoWindowCase{"EmptyDisplayNames", false, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}},
                                 "(no display: no window)"},
                    // The module loads, but the display it names cannot be opened.
                    NoWindowCase{"DisplayThatCannotOpen", false, {{"DISPLAY", ":32767"}}, "(no display: no window)"},
                    NoWindowCase{"NoWindowModule", true, {{"DISPLAY", ":32767"}}, "(no window: no window module at "}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace movra::app
