#include "support/bluez_mock.hpp"

#include "ble/bluez/bluez.hpp"

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <sdbus-c++/sdbus-c++.h>

namespace movra::test {
namespace {

// Limits only bound a failure: python starting its D-Bus stand-in on one busy core takes seconds.
constexpr auto START_LIMIT = std::chrono::seconds(60);
// A command that hangs ends as a D-Bus timeout error text after this long.
constexpr auto COMMAND_LIMIT = std::chrono::seconds(60);
// MOVRA_FIXTURES is joined by literal concatenation, so it must expand to a string literal.
const char* const MOCK_SCRIPT = MOVRA_FIXTURES "/../ble/mock_bluez/mock_bluez.py";
// Debian's interpreter, which has python3-dbus and python3-gi whatever else is on PATH.
const char* const PYTHON = "/usr/bin/python3";

// Returns the first PATH entry holding an executable file of that name, or an empty string when
// none does. Example: with PATH "/a:/b" it tries /a/dbus-daemon, then /b/dbus-daemon.
std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    // An unset PATH falls back to /usr/bin and /bin.
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // The `<=` also tries an empty segment after a trailing colon. With "/a:/b" (size 5), start
    // moves from 0 to 3 and then to 6, which ends the loop.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

}  // namespace

// Each failing step returns its message. The half-built mock is then destroyed on the way out, and
// that kills whatever it had already started.
std::expected<std::unique_ptr<BluezMock>, std::string> BluezMock::start(Options options) {
    // Plain new, because the constructor is private and make_unique cannot reach it.
    std::unique_ptr<BluezMock> mock(new BluezMock());
    std::string dbus_daemon = find_program("dbus-daemon");
    if (dbus_daemon.empty()) {
        return std::unexpected(std::string("dbus-daemon is not installed (scripts/setup installs the dbus package)"));
    }
    try {
        // A folder that cannot be made becomes the error text instead of an exception.
        mock->folder_ = std::make_unique<TempDir>("movra-bluez");
    } catch (const std::runtime_error& error) {
        return std::unexpected(std::string(error.what()));
    }
    // The socket lives in the temporary folder, so only this test's processes find the bus.
    mock->address_ = fmt::format("unix:path={}", (*mock->folder_ / "bus").string());
    std::string config = (*mock->folder_ / "bus.conf").string();
    std::ofstream(config) << fmt::format(
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>{}</listen><auth>EXTERNAL</auth>\n"
        "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n",
        mock->address_);

    // Quiet: the bus daemon complains about running as root.
    mock->bus_ = std::make_unique<ChildProgram>(ChildOptions{
        .program = dbus_daemon,
        .args = {"--config-file=" + config, "--nofork", "--print-address=1"},
        .unset = {"DBUS_SYSTEM_BUS_ADDRESS"},
        .quiet = true,
    });
    if (!mock->bus_->started()) return std::unexpected(std::string("dbus-daemon could not be started"));
    // With --print-address=1 the daemon prints its address once it is listening, so this line
    // marks the bus as ready. Its text is not needed, since the address is already known.
    auto printed = mock->bus_->read_line(START_LIMIT);
    if (!printed) return std::unexpected("dbus-daemon did not start: " + printed.error());

    // With daemon false the bus has no org.bluez at all.
    if (options.daemon) {
        if (auto started = mock->start_daemon(options.adapter); !started) return std::unexpected(started.error());
    }
    try {
        // Connects by explicit address, so this connection does not depend on any environment
        // variable.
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
    daemon_.reset();
    bus_.reset();
}

// D-Bus errors come back as "name: message" text instead of an exception, so a test can compare
// either kind of answer as a string.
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
    std::vector<std::string> args{MOCK_SCRIPT};
    if (!adapter) args.push_back("--no-adapter");
    daemon_ = std::make_unique<ChildProgram>(
        ChildOptions{.program = PYTHON, .args = args, .set = {{"DBUS_SYSTEM_BUS_ADDRESS", address_}}});
    if (!daemon_->started()) return std::unexpected(std::string("the mock daemon could not be started"));
    auto ready = daemon_->read_line(START_LIMIT);
    if (!ready || *ready != "ready") {
        return std::unexpected("the mock daemon did not start (are python3-dbus and python3-gi installed?): " +
                               (ready ? *ready : ready.error()));
    }
    return {};
}

// Destroying the ChildProgram kills the process with SIGKILL and reaps it.
void BluezMock::stop_daemon() { daemon_.reset(); }

void BluezMock::stop_bus() {
    // The proxy and connection are dropped first, as they are on the bus about to end.
    proxy_.reset();
    control_.reset();
    // The bus first, so that nobody sees the stand-in leave it.
    bus_.reset();
    daemon_.reset();
}

// Keeps whether the variable was set at all, so the destructor can tell an empty previous value
// from none and unsets only for none.
SystemBusAddress::SystemBusAddress(const std::string& address) {
    // Copied at once, because setenv may invalidate the pointer getenv returned.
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

// Failure throws runtime_error with the message of the step that failed.
void BluezTest::start(BluezMock::Options options) {
    auto started = BluezMock::start(options);
    // The test goes no further without its daemon (an assertion here would end only this helper, and
    // the test would go on to use what was never made).
    if (!started) throw std::runtime_error(started.error());
    mock = std::move(*started);
    // The variable is set before the central is made, so a central that opens the system bus from
    // the environment reaches the private bus.
    bus_address.emplace(mock->address());
    central = ble::make_bluez_central();
}

// The reverse of start, so nothing is left holding the bus or the variable when it goes.
void BluezTest::stop() {
    central.reset();
    bus_address.reset();
    mock.reset();
}

void BluezTest::restart_daemon() {
    central.reset();
    mock->stop_daemon();
    auto started = mock->start_daemon();
    if (!started) throw std::runtime_error(started.error());
    central = ble::make_bluez_central();
}

// A failed listing is recorded as a test failure but does not stop the test; both that and an
// empty list give nullptr, which callers must check.
std::shared_ptr<ble::Adapter> BluezTest::first_adapter() {
    auto adapters = central->adapters();
    EXPECT_TRUE(adapters) << adapters.error().text;
    if (!adapters || adapters->empty()) return nullptr;
    return adapters->front();
}

// The doubled braces are fmt escapes. Example: on_device("connect", R"("x": 1)") sends {"op":
// "connect", "address": "C0:11:22:33:44:5A", "x": 1}. Empty members gives no trailing comma.
std::string BluezTest::on_device(const std::string& op, const std::string& members) {
    return mock->command(
        fmt::format(R"({{"op": "{}", "address": "{}"{}{}}})", op, DEVICE_TEXT, members.empty() ? "" : ", ", members));
}

}  // namespace movra::test
