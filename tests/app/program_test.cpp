// The built program without a display: it prints its address, serves the simulated devices, and
// ends cleanly on SIGTERM.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/http_client.hpp"
#include "support/registry_dir.hpp"
#include "support/wait.hpp"

extern char** environ;

namespace movra::app {
namespace {

TEST(Program, ServesSimulatedDevicesUntilSigterm) {
    movra::test::RegistryDir registry;
    registry.field({});
    movra::test::RegistryDir captures;

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") ||
            entry.starts_with("MOVRA_SIMULATED_DEVICES="))
            continue;
        env.push_back(entry);
    }
    env.push_back("MOVRA_SIMULATED_DEVICES=" MOVRA_FIXTURES "/devices");
    std::vector<std::string> args = {MOVRA_PROGRAM, "--registry", registry.root().string(), "--captures",
                                     captures.root().string()};
    auto pointers = [](std::vector<std::string>& texts) {
        std::vector<char*> p;
        for (auto& t : texts) p.push_back(t.data());
        p.push_back(nullptr);
        return p;
    };
    auto argv = pointers(args);
    auto envp = pointers(env);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, MOVRA_PROGRAM, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);

    // The address line; the read blocks until the program writes or exits.
    std::string printed;
    char buffer[256];
    while (printed.find('\n') == std::string::npos) {
        ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        printed.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    const auto at = printed.find("http://127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << printed;
    const auto port = static_cast<std::uint16_t>(std::stoi(printed.substr(at + 17)));

    std::string devices;
    EXPECT_TRUE(movra::test::wait_until([&] {
        auto reply = movra::test::HttpClient(port).get("/api/devices");
        if (reply) devices = reply->body;
        return devices.find("Beacon P1") != std::string::npos && devices.find("Trainer T9") != std::string::npos;
    })) << devices;

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace movra::app
