/*
 * Defers the BlueZ module until adapters() is first called. loaded() resolves the entry point from
 * the paths under a mutex and keeps the central it makes, and adapters() forwards every call to
 * that central.
 */
#include "ble/bluez_module.hpp"

#include <mutex>
#include <string>
#include <utility>

#include "os/module.hpp"

namespace movra::ble {
namespace {

class ModuleCentral final : public Central {
public:
    explicit ModuleCentral(std::vector<std::filesystem::path> paths) : paths_(std::move(paths)) {}

    PlatformResult<std::vector<std::shared_ptr<Adapter>>> adapters() override {
        auto central = loaded();
        if (!central) return std::unexpected(central.error());
        return (*central)->adapters();
    }

private:
    // The module's central, loading the module first when needed; else why it cannot be had.
    PlatformResult<Central*> loaded() {
        std::lock_guard lock(mutex_);
        // central_ stays null after a failed load, so each later call tries the whole load again;
        // the mutex keeps two threads from loading at once.
        if (!central_) {
            auto entry = os::load_module_entry(paths_, bluez_entry_name, "Bluetooth module");
            if (!entry) return std::unexpected(PlatformError{std::move(entry.error())});
            // The entry point returns a new central owned by the caller, and central_ takes that
            // ownership here.
            central_.reset(reinterpret_cast<BluezEntry>(*entry)());
        }
        return central_.get();
    }

    std::mutex mutex_;
    std::vector<std::filesystem::path> paths_;
    std::unique_ptr<Central> central_;
};

}  // namespace

std::unique_ptr<Central> make_bluez_module_central(std::vector<std::filesystem::path> paths) {
    return std::make_unique<ModuleCentral>(std::move(paths));
}

}  // namespace movra::ble
