// The real radio as a module of its own: loaded from the first path that exists when the adapters
// are first asked for; a module that cannot be had is the adapters' error, tried again at each ask.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "ble/bluez_module.hpp"
#include "support/bluez_mock.hpp"
#include "support/temp_dir.hpp"
#include "os/file.hpp"

namespace movra::ble {
namespace {

namespace fs = std::filesystem;

TEST(BluezModule, AModuleThatCannotBeHadIsTheAdaptersError) {
    const test::TempDir dir("movra-bluez-module");
    const fs::path none = dir / "none" / bluez_module_file;
    const fs::path other_none = dir / "other" / bluez_module_file;
    // Not a shared object at all.
    const fs::path broken = dir.write(bluez_module_file, "not a module\n");
    struct Case {
        const char* what;
        std::vector<fs::path> paths;
        std::string error;
        bool whole;  // the error is all of `error`, not only its start
    };
    const Case cases[] = {
        {"none of the paths exists", {none, other_none},
         "no Bluetooth module at " + os::display_path(none) + " " + os::display_path(other_none), true},
        {"the first that exists is no module", {none, broken, MOVRA_BLUEZ_MODULE}, os::display_path(broken) + ": ",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto central = make_bluez_module_central(c.paths);
        // Asked again, it tries again and fails alike.
        for (int ask = 0; ask < 2; ++ask) {
            auto adapters = central->adapters();
            ASSERT_FALSE(adapters);
            if (c.whole)
                EXPECT_EQ(adapters.error().text, c.error);
            else
                EXPECT_TRUE(adapters.error().text.starts_with(c.error)) << adapters.error().text;
        }
    }
}

class BluezModuleScan : public test::BluezTest {};

// The module put in place after a failed ask is loaded at the next one, and its central scans.
TEST_F(BluezModuleScan, AModuleThatAppearsIsLoadedAtTheNextAskAndScans) {
    start();
    const test::TempDir dir("movra-bluez-module");
    const fs::path path = dir / bluez_module_file;
    central = make_bluez_module_central({path});
    auto missing = central->adapters();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "no Bluetooth module at " + os::display_path(path));

    fs::copy_file(MOVRA_BLUEZ_MODULE, path);
    auto adapter = first_adapter();
    ASSERT_TRUE(adapter);
    auto events = adapter->events();
    ASSERT_TRUE(events) << events.error().text;
    ASSERT_TRUE(adapter->start_scan());
    on_device("add_device", R"("props": {"RSSI": -48})");
    AdapterEvent event;
    ASSERT_EQ(test::take(**events, event), test::Took::Item);
    EXPECT_EQ(event.address, DEVICE);
    ASSERT_TRUE(std::holds_alternative<RssiEvent>(event.kind));
    EXPECT_EQ(std::get<RssiEvent>(event.kind).rssi, -48);
}

}  // namespace
}  // namespace movra::ble
