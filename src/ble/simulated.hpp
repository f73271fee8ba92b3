#pragma once
// The simulated radio: every capture file of a folder is one device in range. A capture that
// holds advertisements replays them at their recorded spacing, in a loop; a capture made over a
// connection without any advertises its services and company id about once a second. A capture
// made over a connection accepts one: reads answer from its recorded reads, subscriptions replay
// its notifications, and writes are taken when the characteristic allows them. A fitness machine
// with a control point answers its writes as the profile says and follows the targets it is given.
// One thread of its own pushes the events.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ble/central.hpp"

namespace movra::ble {

struct SimulatedOptions {
    // Replays this many times faster than recorded (tests replay fast).
    double speed = 1.0;
};

namespace detail {
struct SimulatedState;
}

class SimulatedCentral : public Central {
public:
    // Reads every "*.capture.jsonl" of the folder; a capture that cannot be read is left out and
    // named in problems(). Fails only when the folder cannot be listed.
    static std::expected<std::unique_ptr<SimulatedCentral>, std::string> open(const std::filesystem::path& folder,
                                                                               SimulatedOptions options = {});
    // Stops the replay thread. The radio task must have ended before.
    ~SimulatedCentral() override;
    SimulatedCentral(const SimulatedCentral&) = delete;
    SimulatedCentral& operator=(const SimulatedCentral&) = delete;

    PlatformResult<std::vector<std::shared_ptr<Adapter>>> adapters() override;

    // "{path}: {message}" for each capture left out.
    const std::vector<std::string>& problems() const { return problems_; }
    // Every accepted write so far: "{device id} {characteristic} {hex}".
    std::vector<std::string> writes() const;

private:
    SimulatedCentral(std::shared_ptr<detail::SimulatedState> state, std::vector<std::string> problems);

    std::shared_ptr<detail::SimulatedState> state_;
    std::vector<std::string> problems_;
    std::thread thread_;
};

// The address a simulated device gets from its file name: the same name gives the same address
// on every run.
Address simulated_address(std::string_view file_name);

// Environment variable naming the folder of simulated devices.
inline constexpr const char* SIMULATED_DEVICES_ENV = "MOVRA_SIMULATED_DEVICES";

// The simulated radio when MOVRA_SIMULATED_DEVICES is set; nothing when it is unset or empty (the
// caller then uses the platform's radio). A folder that does not exist or cannot be opened is an
// error: a test or a demonstration must not end up on the real radio without a word.
std::expected<std::unique_ptr<Central>, std::string> simulated_central_from_env(SimulatedOptions options = {});

}  // namespace movra::ble
