/*
 * Loads a demo folder's display file and recordings, and turns each replayed packet into what its
 * device's display would show. open compiles the read and when expressions of displays.json per
 * device. It then lists the folder's recordings, counts each one's standing noted values and, for
 * devices with phases, learns at which ride times each payload was recorded. display_event later
 * runs those expressions on a packet and updates the caller's DisplayShown. It places the packet
 * in the ride by searching the learned times from where the previous packet was found. holds tells
 * whether a path or file identity is one of the folder's recordings.
 */
#include "studio/state/demo_fleet.hpp"


#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "capture/line.hpp"
#include "capture/read.hpp"
#include "capture/withdrawals.hpp"
#include "json/decode.hpp"
#include "registry/expr_parse.hpp"
#include "os/file.hpp"
#include "os/folder.hpp"
#include "studio/state/streams.hpp"
#include "text/unicode.hpp"

namespace movra::studio {

namespace fs = std::filesystem;

namespace {

// The display file as written: one entry a device.
struct ValueEntry {
    std::string key;
    std::string read;
    std::optional<std::string> when;
    std::string unit;
    // When decimals is absent, the display keeps 0 decimals (see read_displays).
    std::optional<std::uint8_t> decimals;
};

struct PhaseEntry {
    std::uint64_t from_ms = 0;
    std::string what;
    bool steady = false;
};

struct DisplayEntry {
    std::string device;
    std::string stream;
    std::vector<ValueEntry> values;
    // When phases is absent, it reads as no phases. Such a display then learns no ride and sends a
    // null "ride".
    std::optional<std::vector<PhaseEntry>> phases;
};

const json::Read<std::vector<DisplayEntry>>& displays_reader() {
    // Built once on first use and shared by every later call.
    static const json::Read<std::vector<DisplayEntry>> read = json::list(json::record_reader(json::Record<DisplayEntry>{
        "struct DisplayEntry",
        {json::field("device", &DisplayEntry::device), json::field("stream", &DisplayEntry::stream),
         json::field("values", &DisplayEntry::values,
                     json::list(json::record_reader(json::Record<ValueEntry>{
                         "struct ValueEntry",
                         {json::field("key", &ValueEntry::key), json::field("read", &ValueEntry::read),
                          json::field("when", &ValueEntry::when), json::field("unit", &ValueEntry::unit),
                          json::field("decimals", &ValueEntry::decimals)},
                         true}))),
         json::field("phases", &DisplayEntry::phases,
                     json::maybe(json::list(json::record_reader(json::Record<PhaseEntry>{
                         "struct PhaseEntry",
                         {json::field("from_ms", &PhaseEntry::from_ms), json::field("what", &PhaseEntry::what),
                          json::field("steady", &PhaseEntry::steady)},
                         true}))))},
        true}));
    return read;
}

// Compiles one expression of the display file. A failure carries the file's path before the
// compiler's message, so the refusal names where it came from.
std::expected<core::Program, std::string> compiled(const fs::path& file, const std::string& text) {
    auto expr = registry::compile_expr(text, {});
    if (!expr) return std::unexpected(fmt::format("{}: {}", os::display_path(file), expr.error()));
    return core::Program(*expr);
}

std::expected<std::map<std::string, DeviceDisplay, std::less<>>, std::string> read_displays(const fs::path& file) {
    std::map<std::string, DeviceDisplay, std::less<>> displays;
    // A missing display file is not an error: the fleet simply has no displays. Any other status
    // failure falls through to the read, which reports it.
    if (const auto found = os::status(file, false); !found && found.error().code == ENOENT) return displays;
    auto text = os::read_utf8_file(file);
    if (!text) return std::unexpected(text.error());
    auto entries = json::decode(*text, displays_reader());
    if (!entries) return std::unexpected(fmt::format("{}: {}", os::display_path(file), entries.error().text()));
    for (DisplayEntry& entry : *entries) {
        DeviceDisplay display;
        display.stream = std::move(entry.stream);
        for (ValueEntry& value : entry.values) {
            // Any expression that does not compile refuses the whole file, not just its entry.
            auto read = compiled(file, value.read);
            if (!read) return std::unexpected(read.error());
            std::optional<core::Program> when;
            if (value.when) {
                auto condition = compiled(file, *value.when);
                if (!condition) return std::unexpected(condition.error());
                when = std::move(*condition);
            }
            display.values.push_back({std::move(value.key), std::move(value.unit), value.decimals.value_or(0),
                                      std::move(*read), std::move(when)});
        }
        // from_ms must strictly increase. For example, 0 then 60000 is kept, but 0, 60000, 60000
        // is refused because the second 60000 is not above the one before it.
        for (PhaseEntry& phase : entry.phases.value_or(std::vector<PhaseEntry>{})) {
            // A phase's end is where the next begins: they must come in order.
            if (!display.phases.empty() && phase.from_ms <= display.phases.back().from_ms)
                return std::unexpected(fmt::format("{}: the phases of {} must begin in ascending order",
                                                   os::display_path(file), entry.device));
            display.phases.push_back({phase.from_ms, std::move(phase.what), phase.steady});
        }
        // A device listed twice keeps only its later entry.
        displays.insert_or_assign(std::move(entry.device), std::move(display));
    }
    return displays;
}

// The noted values of a recording's display that stand (a withdrawn note says nothing).
std::uint64_t noted_values(std::span<const capture::Line> lines) {
    // Notes that the withdrawals skip add nothing. Each remaining note adds every value it
    // carries.
    const capture::Withdrawals withdrawals(lines);
    std::uint64_t count = 0;
    for (const capture::Line& line : lines) {
        const auto* note = std::get_if<capture::Note>(&line);
        if (note && !withdrawals.skips(*note)) count += note->values.size();
    }
    return count;
}

// Where in the ride each payload of the display's stream lies in the device's own recording, and
// how long its replay runs before it starts again.
void learn_ride(DeviceDisplay& display, std::span<const capture::Line> lines) {
    const std::vector<SourceFrame> frames = source_frames(lines, display.stream);
    // Without frames of the stream, ride_times stays empty and ride_at then finds nothing.
    if (frames.empty()) return;
    for (const SourceFrame& frame : frames) {
        const std::string_view bytes(reinterpret_cast<const char*>(frame.payload.data()), frame.payload.size());
        // The payload bytes become the map key, so a replayed packet is found by content whatever
        // time it arrives.
        display.ride_times[std::string(bytes)].push_back(frame.t);
    }
    // Sorting each list is needed for the lower_bound in ride_at.
    for (auto& [bytes, times] : display.ride_times) std::ranges::sort(times);
    const auto [first, last] = std::ranges::minmax(frames, {}, &SourceFrame::t);
    const std::uint64_t span = last.t - first.t;
    // The length is the span plus one mean gap. For frames at 1000, 2000 and 4000, the span is
    // 3000, the gap is 3000/2 = 1500 and the length is 4500. A single frame gives 0 + 1000. When
    // several recordings of one device are read, their times add to the same map and the last one
    // read sets the length.
    display.ride_length_ms = span + (frames.size() > 1 ? span / (frames.size() - 1) : 1000);
}

// Where in the ride the packet `payload` lies: of the moments its recording has these bytes at, the
// first from the last one found on, or the first of all once the replay has started again.
std::optional<std::uint64_t> ride_at(const DeviceDisplay& display, std::span<const std::uint8_t> payload,
                                     std::optional<std::uint64_t> before) {
    const auto found = display.ride_times.find(
        std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
    if (found == display.ride_times.end()) return std::nullopt;
    const std::vector<std::uint64_t>& times = found->second;
    if (before) {
        // lower_bound takes the first time at or after the last place found, so a repeated payload
        // stays put. For times {3000, 7000}: before 5000 gives 7000, and before 8000 finds none
        // and falls back to 3000, as the replay has looped.
        const auto next = std::ranges::lower_bound(times, *before);
        if (next != times.end()) return *next;
    }
    return times.front();
}

json::Value ride_value(const DeviceDisplay& display, std::uint64_t at) {
    json::Array phases;
    for (const RidePhase& phase : display.phases)
        phases.push_back(json::object({{"from_ms", phase.from_ms}, {"steady", phase.steady}, {"what", phase.what}}));
    return json::object({{"at_ms", at}, {"length_ms", display.ride_length_ms}, {"phases", std::move(phases)}});
}

// The display's value as its own digits show it, rounded half away from zero as a display rounds
// the decimal value: one that lies halfway in decimal (33.15) but just below it in binary is
// rounded up all the same.
double as_shown(double value, std::uint8_t decimals) {
    // For 33.15 at one decimal, scaled is about 331.4999. That is within 1e-9 of a half above
    // whole 331, so the result is 332 / 10 = 33.2. For -2.5 at no decimals, whole is -2 and the
    // sign step gives -3. Values not at a half use std::round.
    const double scale = std::pow(10.0, decimals);
    const double scaled = value * scale;
    const double whole = std::trunc(scaled);
    if (std::fabs(std::fabs(scaled - whole) - 0.5) < 1e-9) return (whole + std::copysign(1.0, scaled)) / scale;
    return std::round(scaled) / scale;
}

// Whether `name` is a recording's name.
bool is_recording_name(std::string_view name) { return name.ends_with(capture::FILE_SUFFIX); }

}  // namespace

std::expected<DemoFleet, std::string> DemoFleet::open(const fs::path& folder) {
    DemoFleet fleet;
    // Normalizing here lets holds compare recording paths with a plain equality.
    fleet.folder_ = folder.lexically_normal();
    auto displays = read_displays(fleet.folder_ / DEMO_DISPLAYS_FILE);
    if (!displays) return std::unexpected(displays.error());
    fleet.displays_ = std::move(*displays);
    auto entries = os::list_folder(fleet.folder_);
    if (!entries) return std::unexpected(entries.error());
    for (fs::path& entry : *entries) {
        // Entries without the capture suffix, or that are not plain files, are not recordings and
        // are left out.
        if (!is_recording_name(entry.native())) continue;
        auto found = os::status(entry, false);
        if (!found || found->kind != os::Status::Kind::File) continue;
        // A file that does not read holds no notes and places no packet in the ride.
        std::uint64_t notes = 0;
        // A capture that fails to read is still listed, with 0 notes, and teaches no ride.
        if (auto lines = capture::read_capture(entry)) {
            notes = noted_values(*lines);
            const auto* header = lines->empty() ? nullptr : std::get_if<capture::Header>(&lines->front());
            // A ride is learned only when the first line is a header naming a device whose display
            // has phases.
            if (header && header->device.name)
                if (auto display = fleet.displays_.find(*header->device.name);
                    display != fleet.displays_.end() && !display->second.phases.empty())
                    learn_ride(display->second, *lines);
        }
        fleet.recordings_.push_back({std::move(entry), notes});
    }
    // A newcomer's first open is the one its notes map best.
    std::ranges::sort(fleet.recordings_, [](const DemoRecording& a, const DemoRecording& b) {
        // Most notes first, then filename ascending: recordings with 12, 5 and 5 notes order as
        // the 12 first, then the two fives by name.
        if (a.notes != b.notes) return a.notes > b.notes;
        return a.path.filename() < b.path.filename();
    });
    return fleet;
}

bool DemoFleet::holds(const fs::path& file) const {
    const fs::path normal = file.lexically_normal();
    // A cheap match against the paths listed at open comes first. Only then is the file's identity
    // asked for and compared against the folder as it is now.
    if (std::ranges::any_of(recordings_, [&](const DemoRecording& r) { return r.path == normal; })) return true;
    const auto found = os::status(file, true);
    return found && holds(found->identity);
}

bool DemoFleet::holds(const os::Identity& file) const {
    // Read now, whatever was there when the fleet opened: the folder's recordings, through links.
    auto names = os::list_folder(folder_);
    // A folder that cannot be listed holds nothing.
    if (!names) return false;
    return std::ranges::any_of(*names, [&](const fs::path& entry) {
        if (!is_recording_name(entry.native())) return false;
        const auto found = os::status(entry, true);
        return found && found->identity == file;
    });
}

std::optional<json::Value> DemoFleet::display_event(std::string_view device, std::string_view stream,
                                                    std::span<const std::uint8_t> payload, std::uint64_t t,
                                                    DisplayShown& shown) const {
    const auto found = displays_.find(device);
    // A device without a display, or a packet of another stream, yields nothing and leaves shown
    // untouched.
    if (found == displays_.end() || found->second.stream != stream) return std::nullopt;
    const DeviceDisplay& display = found->second;
    for (const DisplayValue& entry : display.values) {
        double value = 0;
        // A value whose when fails, whose read fails, or whose read is not finite keeps what shown
        // already had for its key.
        if (entry.when && !entry.when->holds(payload)) continue;
        if (!entry.read.run(payload, core::EMPTY_CONTEXT, value) || !std::isfinite(value)) continue;
        shown.values.insert_or_assign(entry.key, as_shown(value, entry.decimals));
    }
    json::Array values;
    // The output follows the display file's order of values, and lists only keys some packet has
    // read so far.
    for (const DisplayValue& entry : display.values)
        if (const auto value = shown.values.find(entry.key); value != shown.values.end())
            values.push_back(json::object({{"key", entry.key}, {"unit", entry.unit}, {"value", value->second}}));
    if (values.empty()) return std::nullopt;
    json::Value ride(nullptr);
    if (!display.phases.empty())
        if (const auto at = ride_at(display, payload, shown.ride_at)) {
            shown.ride_at = *at;
            ride = ride_value(display, *at);
        }
    return json::object({{"device", std::string(device)},
                         {"ride", std::move(ride)},
                         {"t", t},
                         {"type", "display"},
                         {"values", std::move(values)}});
}

}  // namespace movra::studio
