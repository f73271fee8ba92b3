#pragma once
// The demo's fleet as the studio sees it when the program runs the demo: its recordings, listed as
// the demo's and never written, and what its devices' own displays show. The fleet's devices have
// no display a newcomer can look at; its display file says, per device, the values its packets were
// made from and how each is read from a packet, so the page can show what the display would show
// and the notes typed on a live demo device can be right.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/program.hpp"
#include "json/value.hpp"
#include "os/folder.hpp"

namespace movra::studio {

// The file of the fleet's folder that holds its devices' displays.
inline constexpr std::string_view DEMO_DISPLAYS_FILE = "displays.json";

// One value a device's display shows: its key, its unit, how many decimals it has on the display,
// how it is read from a packet of the display's stream, and from which packets (those for which
// `when` holds; every packet without one): a device that sends kinds of message reads each value
// from its own kind.
struct DisplayValue {
    std::string key;
    std::string unit;
    std::uint8_t decimals = 0;
    core::Program read;
    std::optional<core::Program> when;
};

// A part of the ride the fleet's devices replay: from when (the ride's own milliseconds, as its
// recordings are timed), what it is ("an effort above 255 W"), and whether its values hold steady.
struct RidePhase {
    std::uint64_t from_ms = 0;
    std::string what;
    bool steady = false;
};

struct DeviceDisplay {
    std::string stream;  // "adv" (the manufacturer data after the company) or a characteristic
    std::vector<DisplayValue> values;
    std::vector<RidePhase> phases;  // ascending; none when the file gives none
    // Where in the ride the device's recording has each payload of the stream: the bytes as a
    // text, their times ascending. A replayed packet is found here whatever moment it is replayed at.
    std::map<std::string, std::vector<std::uint64_t>, std::less<>> ride_times;
    // How long the replay of the stream takes before it starts again: the recording's span and one
    // mean gap, as the simulated radio loops it.
    std::uint64_t ride_length_ms = 0;
};

// What a display shows so far during one recording: per key the value of the last packet that read
// it, and where in the ride the last packet found there was.
struct DisplayShown {
    std::map<std::string, double, std::less<>> values;
    std::optional<std::uint64_t> ride_at;
};

// One recording of the fleet: its file and how many noted values of its display it holds.
struct DemoRecording {
    std::filesystem::path path;
    std::uint64_t notes = 0;
};

class DemoFleet {
public:
    // The recordings of `folder` (those with more noted values of their display first, then by name) and its
    // display file. A folder without a display file has displays for none; one that does not read,
    // or reads an expression that does not compile, is refused with the reason.
    static std::expected<DemoFleet, std::string> open(const std::filesystem::path& folder);

    const std::filesystem::path& folder() const { return folder_; }
    const std::vector<DemoRecording>& recordings() const { return recordings_; }

    // Whether `file` is one of the fleet's recordings: by its place in the folder, or by what it
    // is, through links (a captures folder that is a link to the fleet's, say) and other names.
    bool holds(const std::filesystem::path& file) const;
    // Whether the file `file` is one of the fleet's recordings as its folder holds them now: a
    // recording replaced since the fleet opened is judged as it is, not as it was.
    bool holds(const os::Identity& file) const;

    // {"type": "display", "device", "t", "values": [{"key", "unit", "value"}...], "ride"}: what the
    // display of `device` shows once the packet `payload` of `stream` came at `t`, `shown` holding
    // what it showed before (each value stays until a packet reads it again) and kept up to date.
    // "ride" is {"at_ms", "length_ms", "phases": [{"from_ms", "what", "steady"}...]}: where in the
    // ride this packet was recorded, how long the ride runs before its replay starts again, and its
    // phases; null when the display has no phases or the packet is not in the device's recording.
    // None when the device has no display, the packet is of another stream, or the display shows
    // no value yet.
    std::optional<json::Value> display_event(std::string_view device, std::string_view stream,
                                             std::span<const std::uint8_t> payload, std::uint64_t t,
                                             DisplayShown& shown) const;

private:
    std::filesystem::path folder_;
    std::vector<DemoRecording> recordings_;
    std::map<std::string, DeviceDisplay, std::less<>> displays_;
};

}  // namespace movra::studio
