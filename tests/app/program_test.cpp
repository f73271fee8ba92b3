// The built program without a window: its command line, its address and why it has no window,
// the simulated devices and the demo fleet, when its Bluetooth module is loaded, a clean end on
// SIGTERM, and a recording it is killed in the middle of that reads back whole.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture/read.hpp"
#include "support/child_program.hpp"
#include "support/http_client.hpp"
#include "support/registry_dir.hpp"
#include "support/wait.hpp"
#include "studio/api/server_options.hpp"
#include "os/file.hpp"
#include "text/version.hpp"

namespace movra::app {
namespace {

namespace fs = std::filesystem;

// Runs the program on a fresh registry and captures folder.
struct ProgramRun {
    movra::test::RegistryDir registry;
    movra::test::TempDir captures{"movra-captures"};
    std::unique_ptr<movra::test::ChildProgram> child;

    explicit ProgramRun(movra::test::ChildOptions options, std::vector<std::string> more_args = {}) {
        registry.field({});
        options.args = {"--registry", registry.root().string(), "--captures", captures.root().string()};
        options.args.insert(options.args.end(), more_args.begin(), more_args.end());
        child = std::make_unique<movra::test::ChildProgram>(options);
    }

    // The port of the address the program prints first, or what went wrong.
    std::expected<std::uint16_t, std::string> announced_port() {
        if (!child->started()) return std::unexpected(std::string("it did not start"));
        auto line = child->read_line();
        if (!line) return std::unexpected(line.error());
        if (auto port = movra::test::loopback_port(*line)) return *port;
        return std::unexpected("no address in: " + *line);
    }
};

// The program headless, playing the fixture devices.
movra::test::ChildOptions simulated() {
    return {.program = MOVRA_PROGRAM,
            .unset = {"DISPLAY", "WAYLAND_DISPLAY"},
            .set = {{"MOVRA_SIMULATED_DEVICES", MOVRA_FIXTURES "/devices"}}};
}

// Whether the program at `port` comes to list both devices of the fixture fleet; what it listed last if not.
::testing::AssertionResult lists_the_fleet(std::uint16_t port) {
    std::string devices;
    if (movra::test::wait_until([&] {
            auto reply = movra::test::HttpClient(port).get("/api/devices");
            if (reply) devices = reply->body;
            return devices.find("Beacon P1") != std::string::npos && devices.find("Trainer T9") != std::string::npos;
        }))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << devices;
}

TEST(Program, ServesSimulatedDevicesUntilSigterm) {
    ProgramRun run(simulated());
    const auto port = run.announced_port();
    ASSERT_TRUE(port) << port.error();

    EXPECT_TRUE(lists_the_fleet(*port));

    const auto status = run.child->stop(SIGTERM);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

// A program killed while it records leaves a file that reads back whole: every line it had
// answered for is there, and nothing but the line being written can be lost.
TEST(Program, ARecordingSurvivesSigkill) {
    ProgramRun run(simulated());
    const auto port = run.announced_port();
    ASSERT_TRUE(port) << port.error();

    movra::test::HttpClient client(*port);
    ASSERT_TRUE(movra::test::wait_until([&] {
        auto reply = client.get("/api/devices");
        return reply && reply->body.find("Beacon P1") != std::string::npos;
    }));
    auto chosen = client.post_json("/api/session", R"({"device_id":"E3:A8:B8:A3:CA:20"})");
    ASSERT_TRUE(chosen && chosen->status == 200) << (chosen ? chosen->body : "no answer");
    auto started = client.post_json("/api/record/start", "{}");
    ASSERT_TRUE(started && started->status == 200) << (started ? started->body : "no answer");

    fs::path file;
    auto recording = [&] {
        for (const auto& entry : fs::directory_iterator(run.captures.root()))
            if (entry.path().string().ends_with(".capture.jsonl")) file = entry.path();
        return !file.empty();
    };
    ASSERT_TRUE(movra::test::wait_until(recording));
    // Notes answered one after another, then the kill while notes still arrive.
    int noted = 0;
    ASSERT_TRUE(movra::test::wait_until([&] {
        auto note = client.post_json("/api/note", R"({"text":"power=)" + std::to_string(noted) + R"("})");
        if (note && note->status == 200) ++noted;
        return noted >= 20;
    }));
    std::thread more([port = *port] {
        movra::test::HttpClient late(port, std::chrono::seconds(2));
        for (int i = 0; i < 1000; ++i)
            if (!late.post_json("/api/note", R"({"text":"cadence=90"})")) return;
    });
    // Lines are counted by their ends: the file is read again on every look, so the look stays cheap.
    ASSERT_TRUE(movra::test::wait_until([&] {
        auto text = os::read_file(file);
        return text && std::count(text->begin(), text->end(), '\n') > noted + 30;
    }));
    const auto status = run.child->stop(SIGKILL);
    more.join();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << *status;

    auto lines = capture::read_capture(file);
    ASSERT_TRUE(lines) << lines.error();
    std::vector<double> powers;
    for (const auto& line : *lines)
        if (const auto* note = std::get_if<capture::Note>(&line); note && note->values.contains("power"))
            powers.push_back(note->values.at("power"));
    ASSERT_EQ(powers.size(), static_cast<std::size_t>(noted));
    for (int i = 0; i < noted; ++i) EXPECT_EQ(powers[static_cast<std::size_t>(i)], i);
}

// The open descriptors of a process that are sockets, each with whether it closes on exec.
std::vector<std::pair<std::string, bool>> socket_descriptors(pid_t pid) {
    std::vector<std::pair<std::string, bool>> found;
    const fs::path proc = "/proc/" + std::to_string(pid);
    for (const auto& entry : fs::directory_iterator(proc / "fd")) {
        std::error_code ec;
        const std::string target = fs::read_symlink(entry.path(), ec).string();
        if (ec || !target.starts_with("socket:")) continue;
        std::ifstream info(proc / "fdinfo" / entry.path().filename());
        for (std::string line; std::getline(info, line);) {
            if (!line.starts_with("flags:")) continue;
            const unsigned long flags = std::stoul(line.substr(6), nullptr, 8);
            found.emplace_back(entry.path().filename().string() + " " + target, (flags & 02000000) != 0);
        }
    }
    return found;
}

// The processes the program starts (the window's web processes) inherit none of its sockets, so
// none of them can hold the service's port or a client's connection open.
TEST(Program, ItsListenerAndConnectionsCloseOnExec) {
    ProgramRun run({.program = MOVRA_PROGRAM, .unset = {"DISPLAY", "WAYLAND_DISPLAY"}});
    const auto port = run.announced_port();
    ASSERT_TRUE(port) << port.error();

    // Two connections stay open while the descriptors are read: a keep-alive one and an event stream.
    movra::test::HttpClient client(*port);
    ASSERT_TRUE(client.get("/api/state"));
    movra::test::HttpClient stream(*port);
    stream.write_raw("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(*port) + "\r\n\r\n");
    std::vector<std::pair<std::string, bool>> sockets;
    EXPECT_TRUE(movra::test::wait_until([&] {
        sockets = socket_descriptors(run.child->pid());
        return sockets.size() >= 3;
    })) << sockets.size();
    for (const auto& [descriptor, closes_on_exec] : sockets) EXPECT_TRUE(closes_on_exec) << descriptor;
}

// Without a window the program serves all the same, and its address line says why there is none.
// A copy of the program in `folder`, without the modules that stand beside the program.
fs::path program_alone_in(const movra::test::TempDir& folder) {
    fs::copy_file(MOVRA_PROGRAM, folder / "movra-studio");
    return folder / "movra-studio";
}

struct NoWindowCase {
    const char* name;
    bool program_alone;  // a copy of the program in a folder of its own, without the window module
    std::vector<std::pair<std::string, std::string>> display;
    const char* reason;
};

class NoWindow : public testing::TestWithParam<NoWindowCase> {};

TEST_P(NoWindow, ServesAndSaysWhy) {
    const auto& c = GetParam();
    movra::test::TempDir alone{"movra-alone"};
    const fs::path program = c.program_alone ? program_alone_in(alone) : fs::path(MOVRA_PROGRAM);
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
    testing::Values(
        NoWindowCase{"NoDisplayNamed", false, {}, "(no display: no window)"},
        NoWindowCase{"EmptyDisplayNames", false, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, "(no display: no window)"},
        // The module loads, but the display it names cannot be opened.
        NoWindowCase{"DisplayThatCannotOpen", false, {{"DISPLAY", ":32767"}}, "(no display: no window)"},
        NoWindowCase{"NoWindowModule", true, {{"DISPLAY", ":32767"}}, "(no window: no window module at "}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The files a process has mapped, one path a line.
std::string mapped_files(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string files;
    for (std::string line; std::getline(maps, line);) {
        if (auto slash = line.find('/'); slash != std::string::npos) files += line.substr(slash) + "\n";
    }
    return files;
}

// The Bluetooth code and its D-Bus libraries are a module the radio loads when it first scans the
// real adapter: a start with simulated devices never maps them, a real radio maps them from beside
// the program, and a program without the module says so as its radio's error.
struct BluetoothModuleCase {
    const char* name;
    bool simulated;
    bool program_alone;  // a copy of the program in a folder of its own, without its modules
    bool loads;          // the module ends up mapped
    const char* radio;   // how the radio status starts, once the radio has tried
};

class BluetoothModule : public testing::TestWithParam<BluetoothModuleCase> {};

TEST_P(BluetoothModule, IsLoadedOnlyForTheRealRadio) {
    const auto& c = GetParam();
    movra::test::TempDir alone{"movra-alone"};
    const fs::path program = c.program_alone ? program_alone_in(alone) : fs::path(MOVRA_PROGRAM);
    movra::test::ChildOptions options{.program = program, .unset = {"DISPLAY", "WAYLAND_DISPLAY"}};
    if (c.simulated) {
        options.set = {{"MOVRA_SIMULATED_DEVICES", MOVRA_FIXTURES "/devices"}};
    } else {
        // A real radio whose system bus does not exist: it tries, and says why it cannot scan.
        options.unset.push_back("MOVRA_SIMULATED_DEVICES");
        options.set = {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (alone / "no-bus").string()}};
    }
    ProgramRun run(options);
    const auto port = run.announced_port();
    ASSERT_TRUE(port) << port.error();

    const std::string radio = std::string(R"("radio":")") + c.radio;
    std::string state;
    EXPECT_TRUE(movra::test::wait_until([&] {
        auto reply = movra::test::HttpClient(*port).get("/api/state");
        if (reply) state = reply->body;
        return state.find(radio) != std::string::npos;
    })) << state;
    const std::string files = mapped_files(run.child->pid());
    const fs::path module = program.parent_path() / "movra-bluez.so";
    EXPECT_EQ(files.find(module.string() + "\n") != std::string::npos, c.loads) << files;
    for (const char* library : {"libsdbus-c++", "libsystemd"})
        EXPECT_EQ(files.find(library) != std::string::npos, c.loads) << library;
    if (c.program_alone) {
        EXPECT_NE(state.find(radio + "no Bluetooth module at " + os::display_path(module) + " "), std::string::npos)
            << state;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BluetoothModule,
    testing::Values(BluetoothModuleCase{"SimulatedDevices", true, false, false, "scanning"},
                    BluetoothModuleCase{"RealRadio", false, false, true, "error: Bluetooth: org.freedesktop.DBus.Error."},
                    BluetoothModuleCase{"NoModule", false, true, false, "error: Bluetooth: "}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A listening socket on 127.0.0.1 that holds a port for the length of a test.
struct HeldPort {
    int fd = -1;
    std::uint16_t port = 0;
    explicit HeldPort(std::uint16_t wanted) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(wanted);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // As the program binds: connections of an earlier run that linger do not keep it off.
        const int reuse = 1;
        if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 1) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port = ntohs(address.sin_port);
    }
    ~HeldPort() {
        if (fd >= 0) ::close(fd);
    }
    bool held() const { return port != 0; }
};

// Commands that print and end: none of them starts a service, whatever display there is.
TEST(Program, CommandsThatPrintAndEnd) {
    movra::test::RegistryDir registry;
    registry.field({});
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;  // the start of standard output
        std::string err;  // all of standard error
    };
    const std::string hint = "Try 'movra-studio --help'.\n";
    const Case cases[] = {
        {{"--help"}, 0, "Usage: movra-studio [OPTION]...\n", ""},
        {{"-h"}, 0, "Usage: movra-studio [OPTION]...\n", ""},
        {{"check", "--help"}, 0, "Usage: movra-studio [OPTION]...\n", ""},
        {{"--version"}, 0, "movra-studio " MOVRA_VERSION "\n", ""},
        {{"-V"}, 0, "movra-studio " MOVRA_VERSION "\n", ""},
        {{"--frobnicate"}, 2, "", "movra-studio: unrecognized option '--frobnicate'\n" + hint},
        {{"--registry"}, 2, "", "movra-studio: option '--registry' requires an argument\n" + hint},
        {{"--port", "x"}, 2, "", "movra-studio: invalid port 'x' for '--port' (a number from 0 to 65535)\n" + hint},
        {{"serve"}, 2, "", "movra-studio: unexpected argument 'serve'\n" + hint},
        {{"check", "--registry", registry.root().string()}, 0,
         "0 tables, 0 captures, 0 vector files checked: 0 problems\n", ""},
        {{"check", "--registry", (registry.root() / "none").string()}, 2, "",
         "No registry at " + (registry.root() / "none").string() + ".\n"},
        {{"check", "--registry", registry.root().string(), "--json"}, 0, "{\"captures\":0,", ""},
        {{"check", "--frobnicate"}, 2, "", "movra-studio: unrecognized option '--frobnicate'\n" + hint},
    };
    for (const Case& c : cases) {
        auto finished = movra::test::run_to_end({.program = MOVRA_PROGRAM, .args = c.args, .set = {{"DISPLAY", ":32767"}}});
        const std::string name = c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : "");
        ASSERT_TRUE(finished) << name << ": " << finished.error();
        EXPECT_TRUE(WIFEXITED(finished->status)) << name;
        EXPECT_EQ(WEXITSTATUS(finished->status), c.code) << name;
        EXPECT_TRUE(finished->out.starts_with(c.out)) << name << ": " << finished->out;
        EXPECT_EQ(finished->err, c.err) << name;
    }
    // Without --registry, in a home that has no registry yet.
    movra::test::RegistryDir home;
    auto fresh = movra::test::run_to_end({.program = MOVRA_PROGRAM,
                                          .args = {"check"},
                                          .unset = {"XDG_CONFIG_HOME"},
                                          .set = {{"HOME", home.root().string()}, {"DISPLAY", ":32767"}}});
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_EQ(WEXITSTATUS(fresh->status), 2);
    EXPECT_EQ(fresh->out, "");
    EXPECT_EQ(fresh->err,
              "No registry at " + (home.root() / "Documents/Movra Studio/registry").string() + ": give --registry DIR.\n");
}

// With 4747 taken the program serves on another port and its address line says so.
TEST(Program, SaysThatTheUsualPortWasBusy) {
    // Held here, or by another program on this machine (which may let it go meanwhile).
    HeldPort usual(studio::DEFAULT_PORT);
    ProgramRun run({.program = MOVRA_PROGRAM, .unset = {"DISPLAY", "WAYLAND_DISPLAY"}});
    ASSERT_TRUE(run.child->started());
    const auto line = run.child->read_line();
    ASSERT_TRUE(line);
    const auto port = movra::test::loopback_port(*line);
    ASSERT_TRUE(port) << *line;
    if (!usual.held() && *port == studio::DEFAULT_PORT) GTEST_SKIP() << "4747 came free before the program started";
    EXPECT_NE(*port, studio::DEFAULT_PORT);
    EXPECT_TRUE(line->ends_with(", as 4747 was busy (no display: no window)")) << *line;
    EXPECT_TRUE(movra::test::HttpClient(*port).get("/api/state"));
}

// A port chosen on the command line is that port or no start at all.
TEST(Program, AChosenPortThatIsTakenEndsTheStart) {
    HeldPort taken(0);
    ASSERT_TRUE(taken.held());
    movra::test::RegistryDir registry;
    movra::test::RegistryDir captures;
    registry.field({});
    auto finished = movra::test::run_to_end(
        {.program = MOVRA_PROGRAM,
         .args = {"--registry", registry.root().string(), "--captures", captures.root().string(), "--port",
                  std::to_string(taken.port)},
         .unset = {"DISPLAY", "WAYLAND_DISPLAY"}});
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_EQ(WEXITSTATUS(finished->status), 1);
    EXPECT_EQ(finished->out, "");
    EXPECT_EQ(finished->err, "Movra Studio: cannot listen on 127.0.0.1:" + std::to_string(taken.port) +
                                 ": Address already in use (os error 98)\n");
}

// --demo plays the fleet folder beside the program as the devices in range; without one the
// program says so and ends.
TEST(Program, DemoPlaysTheFleetBesideTheProgram) {
    movra::test::RegistryDir alone;
    const fs::path program = alone.root() / "movra-studio";
    fs::copy_file(MOVRA_PROGRAM, program);

    movra::test::RegistryDir registry;
    movra::test::RegistryDir captures;
    registry.field({});
    auto finished = movra::test::run_to_end({.program = program,
                                             .args = {"--demo", "--registry", registry.root().string(), "--captures",
                                                      captures.root().string()},
                                             .unset = {"DISPLAY", "WAYLAND_DISPLAY"}});
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_EQ(WEXITSTATUS(finished->status), 1);
    EXPECT_TRUE(finished->err.starts_with("Movra Studio: no demo fleet: none of " + (alone.root() / "fleet").string()))
        << finished->err;

    fs::copy(MOVRA_FIXTURES "/devices", alone.root() / "fleet");
    ProgramRun run({.program = program, .unset = {"DISPLAY", "WAYLAND_DISPLAY", "MOVRA_SIMULATED_DEVICES"}}, {"--demo"});
    const auto port = run.announced_port();
    ASSERT_TRUE(port) << port.error();
    EXPECT_TRUE(lists_the_fleet(*port));
}

// The program run by a shell, its standard error into `err`. With `read_only`, in a mount
// namespace of its own where that folder is mounted read-only: the tests run as root, whom file
// modes do not stop, and a read-only mount stops everyone.
movra::test::ChildOptions through_shell(const fs::path& err, const std::optional<fs::path>& read_only,
                                        std::vector<std::string> args) {
    constexpr std::string_view script = R"(err=$1; ro=$2; shift 2
if [ -n "$ro" ]; then mount --bind "$ro" "$ro" && mount -o remount,bind,ro "$ro" "$ro" || exit 97; fi
exec "$@" 2>"$err")";
    std::vector<std::string> shell{
        "-c", std::string(script), "sh", err.string(), read_only ? read_only->string() : "", MOVRA_PROGRAM};
    shell.insert(shell.end(), args.begin(), args.end());
    movra::test::ChildOptions options{.program = "/bin/sh", .args = shell, .unset = {"DISPLAY", "WAYLAND_DISPLAY"}};
    if (read_only) {
        shell.insert(shell.begin(), {"-rm", "/bin/sh"});
        options.program = "/usr/bin/unshare";
        options.args = shell;
    }
    return options;
}

// Whether this machine lets a test mount a folder read-only in a namespace of its own.
bool read_only_mounts_work() {
    movra::test::TempDir probe{"movra-probe"};
    auto finished = movra::test::run_to_end(
        {.program = "/usr/bin/unshare",
         .args = {"-rm", "/bin/sh", "-c",
                  "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" \"$1\" && ! touch \"$1/x\"", "sh",
                  probe.root().string()},
         .quiet = true});
    return finished && WIFEXITED(finished->status) && WEXITSTATUS(finished->status) == 0;
}

std::string read_text(const fs::path& path) { return os::read_file(path).value_or(""); }

// A start is refused only for what it cannot live with. A registry on a read-only disk that holds
// a cut save starts and shows the registry as it stands; every write is refused with the cut
// save's message. A read-only default registry missing a seed field starts, and says why the
// field is not copied.
TEST(Program, AReadOnlyRegistryStarts) {
    if (!read_only_mounts_work()) GTEST_SKIP() << "no read-only mount in a namespace of its own here";
    movra::test::TempDir err{"movra-err"};
    movra::test::RegistryDir registry;
    movra::test::RegistryDir captures;
    registry.field({});
    registry.table(
        "trike",
        "id: trike\nname: Trike\nreader: broadcast\nversion: 1\nstatus: draft\nprovenance: bench\n"
        "verified_on: [v1]\nmatch:\n  - manufacturer_id: 0x0059\nstale_after_ms: 5000\nfields:\n  power: u16le[0]\n");
    registry.write(".movra-write.journal", "movra-write-journal 1\nnew tables/trike.yaml\n");
    movra::test::ChildProgram child(
        through_shell(err.root() / "err", registry.root(),
                      {"--registry", registry.root().string(), "--captures", captures.root().string()}));
    auto line = child.read_line();
    ASSERT_TRUE(line) << line.error() << ": " << read_text(err.root() / "err");
    const auto port = movra::test::loopback_port(*line);
    ASSERT_TRUE(port) << *line;
    movra::test::HttpClient client(*port);
    auto state = client.get("/api/state");
    ASSERT_TRUE(state);
    EXPECT_NE(state->body.find("\"trike\""), std::string::npos) << state->body;
    auto added = client.post_json("/api/field",
                                  R"({"key":"torque","name":"Torque","unit":"Nm","type":"int","min":0,)"
                                  R"("max":200,"kind":"instantaneous","description":"Twist.","confirm_new":true})");
    ASSERT_TRUE(added);
    EXPECT_EQ(added->status, 400u);
    const std::string cut =
        (registry.root() / ".movra-write.journal").string() +
        ": a save was cut here and is not undone: " + (registry.root() / "tables/trike.yaml").string() +
        ": Read-only file system (os error 30)";
    EXPECT_NE(added->body.find(cut), std::string::npos) << added->body;
    ASSERT_TRUE(child.stop(SIGTERM));
    EXPECT_NE(read_text(err.root() / "err").find(cut), std::string::npos) << read_text(err.root() / "err");
    EXPECT_TRUE(fs::exists(registry.root() / "tables/trike.yaml"));
    EXPECT_TRUE(fs::exists(registry.root() / ".movra-write.journal"));

    // The default registry, seeded once, then a seed field removed by its owner.
    movra::test::TempDir home{"movra-home"};
    const fs::path base = home.root() / "Documents/Movra Studio";
    const std::vector<std::pair<std::string, std::string>> env = {{"HOME", home.root().string()}};
    {
        movra::test::ChildOptions first{
            .program = MOVRA_PROGRAM, .unset = {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME"}, .set = env};
        movra::test::ChildProgram seeded(first);
        ASSERT_TRUE(seeded.read_line());
        ASSERT_TRUE(seeded.stop(SIGTERM));
    }
    ASSERT_TRUE(fs::remove(base / "registry/fields/cadence.yaml"));
    auto options = through_shell(err.root() / "default", base / "registry", {});
    options.unset.push_back("XDG_CONFIG_HOME");
    options.set = env;
    movra::test::ChildProgram again(options);
    auto served = again.read_line();
    ASSERT_TRUE(served) << served.error() << ": " << read_text(err.root() / "default");
    EXPECT_TRUE(served->starts_with("Movra Studio serves on ")) << *served;
    ASSERT_TRUE(again.stop(SIGTERM));
    EXPECT_EQ(read_text(err.root() / "default"), "Movra Studio: the seed registry was not copied whole: " +
                                                     (base / "registry/fields/cadence.yaml").string() +
                                                     ": Read-only file system (os error 30)\n");
}

// A named registry folder that is missing or empty is made from the seed and said; one that
// holds anything else and does not load is refused with a hint, and nothing is written into it.
TEST(Program, ANamedRegistryIsMadeWhereNothingIs) {
    movra::test::TempDir folder{"movra-named"};
    movra::test::RegistryDir captures;
    fs::create_directories(folder.root() / "empty");
    for (const std::string name : {"missing/registry", "empty"}) {
        const fs::path named = folder.root() / name;
        const fs::path err = folder.root() / (name.substr(0, name.find('/')) + ".err");
        movra::test::ChildProgram child(
            through_shell(err, std::nullopt, {"--registry", named.string(), "--captures", captures.root().string()}));
        auto line = child.read_line();
        ASSERT_TRUE(line) << name << ": " << line.error() << ": " << read_text(err);
        ASSERT_TRUE(child.stop(SIGTERM));
        EXPECT_TRUE(fs::is_regular_file(named / "fields/power.yaml")) << name;
        EXPECT_TRUE(
            read_text(err).starts_with("Movra Studio: " + named.string() + " held no registry: made one there from "))
            << read_text(err);
    }

    folder.write("else/notes.txt", "mine\n");
    const fs::path other = folder.root() / "else";
    auto refused =
        movra::test::run_to_end({.program = MOVRA_PROGRAM,
                                 .args = {"--registry", other.string(), "--captures", captures.root().string()},
                                 .unset = {"DISPLAY", "WAYLAND_DISPLAY"}});
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(WEXITSTATUS(refused->status), 1);
    EXPECT_EQ(refused->err, "Movra Studio: The registry in " + other.string() + " does not load:\n" + other.string() +
                                "/fields: No such file or directory (os error 2)\n" + other.string() +
                                "/tables: No such file or directory (os error 2)\n--registry names a registry folder "
                                "(with fields and tables), or a missing or empty folder to make one in.\n");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(other)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"notes.txt"});
}

}  // namespace
}  // namespace movra::app
