#include "support/bluez_mock.hpp"

#include "ble/bluez.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <fmt/format.h>
#include <sdbus-c++/sdbus-c++.h>

extern char** environ;

namespace movra::test {
namespace {

constexpr auto START_LIMIT = std::chrono::seconds(10);
constexpr auto COMMAND_LIMIT = std::chrono::seconds(10);
const char* const MOCK_SCRIPT = MOVRA_FIXTURES "/../ble/mock_bluez/mock_bluez.py";
// Debian's interpreter, which has python3-dbus and python3-gi whatever else is on PATH.
const char* const PYTHON = "/usr/bin/python3";

std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

struct Child {
    pid_t pid = -1;
    int out = -1;  // its standard output
};

// Starts a program, with one more variable in its environment unless empty; it dies with this
// process.
// `quiet`: its standard error goes nowhere (the bus daemon's complaints about running as root).
std::expected<Child, std::string> spawn(const std::vector<std::string>& argv, const std::string& extra_env,
                                        bool quiet = false) {
    std::vector<std::string> env_texts;
    if (!extra_env.empty()) env_texts.push_back(extra_env);
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "DBUS_SYSTEM_BUS_ADDRESS=", 24) != 0) env_texts.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& text : env_texts) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& arg : args) argp.push_back(arg.data());
    argp.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        ::dup2(fds[1], STDOUT_FILENO);
        if (quiet) {
            int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) ::dup2(null, STDERR_FILENO);
        }
        ::execve(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    return Child{pid, fds[0]};
}

// The first line the child writes, within the limit.
std::expected<std::string, std::string> first_line(int fd, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string line;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected(std::string("no answer in time"));
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char c;
        ssize_t n = ::read(fd, &c, 1);
        if (n <= 0) return std::unexpected(std::string("it ended before answering"));
        if (c == '\n') return line;
        line.push_back(c);
    }
}

void end_child(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

}  // namespace

std::expected<std::unique_ptr<BluezMock>, std::string> BluezMock::start(Options options) {
    std::unique_ptr<BluezMock> mock(new BluezMock());
    std::string dbus_daemon = find_program("dbus-daemon");
    if (dbus_daemon.empty()) {
        return std::unexpected(std::string("dbus-daemon is not installed (scripts/setup installs the dbus package)"));
    }
    char folder[] = "/tmp/movra-bluez-XXXXXX";
    if (!::mkdtemp(folder)) return std::unexpected(std::string("mkdtemp: ") + std::strerror(errno));
    mock->folder_ = folder;
    mock->address_ = fmt::format("unix:path={}/bus", mock->folder_);
    std::string config = mock->folder_ + "/bus.conf";
    std::ofstream(config) << fmt::format(
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>{}</listen><auth>EXTERNAL</auth>\n"
        "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n",
        mock->address_);

    auto bus = spawn({dbus_daemon, "--config-file=" + config, "--nofork", "--print-address=1"}, "", true);
    if (!bus) return std::unexpected("dbus-daemon: " + bus.error());
    mock->bus_pid_ = bus->pid;
    auto printed = first_line(bus->out, START_LIMIT);
    ::close(bus->out);
    if (!printed) return std::unexpected("dbus-daemon did not start: " + printed.error());

    if (options.daemon) {
        if (auto started = mock->start_daemon(options.adapter); !started) return std::unexpected(started.error());
    }
    try {
        mock->control_ = sdbus::createSessionBusConnectionWithAddress(mock->address_);
        mock->proxy_ = sdbus::createProxy(*mock->control_, "org.bluez", "/mock");
    } catch (const sdbus::Error& error) {
        return std::unexpected("control connection: " + error.getMessage());
    }
    return mock;
}

BluezMock::~BluezMock() {
    proxy_.reset();
    control_.reset();
    end_child(daemon_pid_);
    end_child(bus_pid_);
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

std::string BluezMock::command(const std::string& json) {
    try {
        std::string answer;
        proxy_->callMethod("Command")
            .onInterface("com.movra.MockBluez")
            .withTimeout(COMMAND_LIMIT)
            .withArguments(json)
            .storeResultsTo(answer);
        return answer;
    } catch (const sdbus::Error& error) {
        return error.getName() + ": " + error.getMessage();
    }
}

std::expected<void, std::string> BluezMock::start_daemon(bool adapter) {
    if (::access(PYTHON, X_OK) != 0) return std::unexpected(std::string("python3 is not installed at ") + PYTHON);
    std::vector<std::string> argv{PYTHON, MOCK_SCRIPT};
    if (!adapter) argv.push_back("--no-adapter");
    auto daemon = spawn(argv, "DBUS_SYSTEM_BUS_ADDRESS=" + address_);
    if (!daemon) return std::unexpected("mock daemon: " + daemon.error());
    daemon_pid_ = daemon->pid;
    auto ready = first_line(daemon->out, START_LIMIT);
    ::close(daemon->out);
    if (!ready || *ready != "ready") {
        return std::unexpected("the mock daemon did not start (are python3-dbus and python3-gi installed?): " +
                               (ready ? *ready : ready.error()));
    }
    return {};
}

void BluezMock::stop_daemon() { end_child(daemon_pid_); }

void BluezMock::stop_bus() {
    proxy_.reset();
    control_.reset();
    // The bus first, so that nobody sees the stand-in leave it.
    end_child(bus_pid_);
    end_child(daemon_pid_);
}

SystemBusAddress::SystemBusAddress(const std::string& address) {
    if (const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) previous_ = previous;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
}

SystemBusAddress::~SystemBusAddress() {
    if (previous_) {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", previous_->c_str(), 1);
    } else {
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
}

void BluezTest::start(BluezMock::Options options) {
    auto started = BluezMock::start(options);
    ASSERT_TRUE(started) << started.error();
    mock = std::move(*started);
    bus_address.emplace(mock->address());
    central = ble::make_bluez_central();
}

void BluezTest::stop() {
    central.reset();
    bus_address.reset();
    mock.reset();
}

std::shared_ptr<ble::Adapter> BluezTest::first_adapter() {
    auto adapters = central->adapters();
    EXPECT_TRUE(adapters) << adapters.error().text;
    if (!adapters || adapters->empty()) return nullptr;
    return adapters->front();
}

std::string BluezTest::on_device(const std::string& op, const std::string& members) {
    return mock->command(fmt::format(R"({{"op": "{}", "address": "{}"{}{}}})", op, DEVICE_TEXT,
                                     members.empty() ? "" : ", ", members));
}

}  // namespace movra::test
