// The built program without a display: it prints its address, serves the simulated devices, ends
// cleanly on SIGTERM, and a recording it is killed in the middle of reads back whole.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture/read.hpp"
#include "support/http_client.hpp"
#include "support/registry_dir.hpp"
#include "support/wait.hpp"

extern char** environ;

namespace movra::app {
namespace {

// The program started without a display, on the simulated devices, with a registry and a captures
// folder of its own; `port` is the one it printed.
struct Program {
    Program() {
        registry.field({});
        int out[2];
        if (pipe(out) != 0) return;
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
        const bool spawned = posix_spawn(&pid, MOVRA_PROGRAM, &actions, nullptr, argv.data(), envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (!spawned) pid = 0;

        // The address line; the read blocks until the program writes or exits.
        char buffer[256];
        while (spawned && printed.find('\n') == std::string::npos) {
            ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            printed.append(buffer, static_cast<std::size_t>(n));
        }
        close(out[0]);
        const auto at = printed.find("http://127.0.0.1:");
        if (at != std::string::npos) port = static_cast<std::uint16_t>(std::stoi(printed.substr(at + 17)));
    }
    ~Program() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // Sends the signal and waits for the program to end; its wait status.
    int end_with(int signal) {
        int status = 0;
        kill(pid, signal);
        waitpid(pid, &status, 0);
        pid = 0;
        return status;
    }
    bool sees(std::string_view name) {
        auto reply = movra::test::HttpClient(port).get("/api/devices");
        return reply && reply->body.find(name) != std::string::npos;
    }

    movra::test::RegistryDir registry;
    movra::test::RegistryDir captures;
    pid_t pid = 0;
    std::string printed;
    std::uint16_t port = 0;
};

TEST(Program, ServesSimulatedDevicesUntilSigterm) {
    Program program;
    ASSERT_NE(program.port, 0) << program.printed;
    EXPECT_TRUE(movra::test::wait_until([&] { return program.sees("Beacon P1") && program.sees("Trainer T9"); }));

    const int status = program.end_with(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A program killed while it records leaves a file that reads back whole: every line it had
// answered for is there, and nothing but the line being written can be lost.
TEST(Program, ARecordingSurvivesSigkill) {
    Program program;
    ASSERT_NE(program.port, 0) << program.printed;
    ASSERT_TRUE(movra::test::wait_until([&] { return program.sees("Beacon P1"); }));
    movra::test::HttpClient client(program.port);
    auto chosen = client.post_json("/api/session", R"({"device_id":"E3:A8:B8:A3:CA:20"})");
    ASSERT_TRUE(chosen && chosen->status == 200) << (chosen ? chosen->body : "no answer");
    auto started = client.post_json("/api/record/start", "{}");
    ASSERT_TRUE(started && started->status == 200) << (started ? started->body : "no answer");

    std::filesystem::path file;
    auto recording = [&] {
        for (const auto& entry : std::filesystem::directory_iterator(program.captures.root()))
            if (entry.path().string().ends_with(".capture.jsonl")) file = entry.path();
        return !file.empty();
    };
    ASSERT_TRUE(movra::test::wait_until(recording));
    // How long the recording has run, by its last packet's time.
    auto recorded_ms = [&] {
        std::uint64_t last = 0;
        if (auto lines = capture::read_capture(file))
            for (const auto& line : *lines)
                if (const auto* packet = std::get_if<capture::Packet>(&line)) last = packet->t;
        return last;
    };
    // A few seconds of adverts, notes answered in between, and the kill while notes still arrive.
    int noted = 0;
    ASSERT_TRUE(movra::test::wait_until(
        [&] {
            auto note = client.post_json("/api/note", R"({"text":"power=)" + std::to_string(noted) + R"("})");
            if (note && note->status == 200) ++noted;
            return recorded_ms() >= 3000 && noted >= 20;
        },
        std::chrono::seconds(30)));
    std::thread more([port = program.port] {
        movra::test::HttpClient late(port, std::chrono::seconds(2));
        for (int i = 0; i < 1000; ++i)
            if (!late.post_json("/api/note", R"({"text":"cadence=90"})")) return;
    });
    ASSERT_TRUE(movra::test::wait_until([&] {
        auto lines = capture::read_capture(file);
        return lines && lines->size() > static_cast<std::size_t>(noted) + 30;
    }));
    const int status = program.end_with(SIGKILL);
    more.join();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    auto lines = capture::read_capture(file);
    ASSERT_TRUE(lines) << lines.error();
    std::vector<double> powers;
    for (const auto& line : *lines)
        if (const auto* note = std::get_if<capture::Note>(&line); note && note->values.contains("power"))
            powers.push_back(note->values.at("power"));
    ASSERT_EQ(powers.size(), static_cast<std::size_t>(noted));
    for (int i = 0; i < noted; ++i) EXPECT_EQ(powers[static_cast<std::size_t>(i)], i);
}

}  // namespace
}  // namespace movra::app
