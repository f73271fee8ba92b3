#pragma once
// A private D-Bus daemon with a stand-in for the BlueZ daemon on it (tests/ble/mock_bluez), for
// the tests of the BlueZ backend. Both processes belong to one test: they are killed and their
// folder removed when the BluezMock goes, and they die with the test program should it crash.

#include <sys/types.h>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ble/central.hpp"
#include "ble/stream.hpp"
#include "support/child_program.hpp"
#include "support/take.hpp"
#include "support/temp_dir.hpp"

namespace sdbus {
class IConnection;
class IProxy;
}  // namespace sdbus

namespace movra::test {

class BluezMock {
public:
    struct Options {
        bool daemon = true;   // start the stand-in at all (false: a bus without BlueZ)
        bool adapter = true;  // the stand-in has an adapter
    };
    // Starts the bus and the stand-in; the message says what could not be started.
    static std::expected<std::unique_ptr<BluezMock>, std::string> start(Options options);
    ~BluezMock();
    BluezMock(const BluezMock&) = delete;
    BluezMock& operator=(const BluezMock&) = delete;

    // The bus address, as DBUS_SYSTEM_BUS_ADDRESS takes it.
    const std::string& address() const { return address_; }
    // Sends one JSON command to the stand-in; answers its JSON reply, or the D-Bus error text.
    std::string command(const std::string& json);
    // Starts the stand-in on the bus (when `start` left it out).
    std::expected<void, std::string> start_daemon(bool adapter = true);
    // Ends the stand-in; it leaves the bus.
    void stop_daemon();
    // Ends the bus itself (the stand-in goes with it).
    void stop_bus();

private:
    BluezMock() = default;

    // Declared first, so it goes last: after the processes that use it.
    std::unique_ptr<TempDir> folder_;
    std::string address_;
    std::unique_ptr<ChildProgram> bus_;
    std::unique_ptr<ChildProgram> daemon_;
    std::unique_ptr<sdbus::IConnection> control_;
    std::unique_ptr<sdbus::IProxy> proxy_;
};

// Points the system bus of this process at `address` while it lives, then restores the variable.
class SystemBusAddress {
public:
    explicit SystemBusAddress(const std::string& address);
    ~SystemBusAddress();
    SystemBusAddress(const SystemBusAddress&) = delete;
    SystemBusAddress& operator=(const SystemBusAddress&) = delete;

private:
    std::optional<std::string> previous_;
};

// A test with the stand-in daemon, this process's system bus pointed at it, and a BlueZ central.
class BluezTest : public ::testing::Test {
protected:
    static constexpr ble::Address DEVICE = {0xC0, 0x11, 0x22, 0x33, 0x44, 0x5A};
    static constexpr const char* DEVICE_TEXT = "C0:11:22:33:44:5A";

    void start(BluezMock::Options options = {});
    // Ends the central, then the bus and the stand-in.
    void stop();
    // A new stand-in on the same bus, and a new central: a case that needs a fresh daemon but not a
    // fresh bus.
    void restart_daemon();
    std::shared_ptr<ble::Adapter> first_adapter();
    // Sends {"op": op, "address": DEVICE_TEXT, members...} to the stand-in; answers its reply.
    std::string on_device(const std::string& op, const std::string& members = "");

    // Declared in this order so that the central goes first, then the bus address, then the bus.
    std::unique_ptr<BluezMock> mock;
    std::optional<SystemBusAddress> bus_address;
    std::unique_ptr<ble::Central> central;
};

}  // namespace movra::test
