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
#include "text/unicode.hpp"

namespace movra::studio {

namespace fs = std::filesystem;

namespace {

// The display file as written: one entry a device.
struct ValueEntry {
    std::string key;
    std::string read;
    std::string unit;
    std::optional<std::uint8_t> decimals;
};

struct DisplayEntry {
    std::string device;
    std::string stream;
    std::vector<ValueEntry> values;
};

const json::Read<std::vector<DisplayEntry>>& displays_reader() {
    static const json::Read<std::vector<DisplayEntry>> read = json::list(json::record_reader(json::Record<DisplayEntry>{
        "struct DisplayEntry",
        {json::field("device", &DisplayEntry::device), json::field("stream", &DisplayEntry::stream),
         json::field("values", &DisplayEntry::values,
                     json::list(json::record_reader(json::Record<ValueEntry>{
                         "struct ValueEntry",
                         {json::field("key", &ValueEntry::key), json::field("read", &ValueEntry::read),
                          json::field("unit", &ValueEntry::unit), json::field("decimals", &ValueEntry::decimals)},
                         true})))},
        true}));
    return read;
}

std::expected<std::map<std::string, DeviceDisplay, std::less<>>, std::string> read_displays(const fs::path& file) {
    std::map<std::string, DeviceDisplay, std::less<>> displays;
    if (const auto found = os::status(file, false); !found && found.error().code == ENOENT) return displays;
    auto text = os::read_utf8_file(file);
    if (!text) return std::unexpected(text.error());
    auto entries = json::decode(*text, displays_reader());
    if (!entries) return std::unexpected(fmt::format("{}: {}", os::display_path(file), entries.error().text()));
    for (DisplayEntry& entry : *entries) {
        DeviceDisplay display{std::move(entry.stream), {}};
        for (ValueEntry& value : entry.values) {
            auto compiled = registry::compile_expr(value.read, {});
            if (!compiled) return std::unexpected(fmt::format("{}: {}", os::display_path(file), compiled.error()));
            display.values.push_back(
                {std::move(value.key), std::move(value.unit), value.decimals.value_or(0), core::Program(*compiled)});
        }
        displays.insert_or_assign(std::move(entry.device), std::move(display));
    }
    return displays;
}

// The noted values of a recording's display that stand (a withdrawn note says nothing); a file
// that does not read holds none.
std::uint64_t noted_values(const fs::path& path) {
    auto lines = capture::read_capture(path);
    if (!lines) return 0;
    const capture::Withdrawals withdrawals(*lines);
    std::uint64_t count = 0;
    for (const capture::Line& line : *lines) {
        const auto* note = std::get_if<capture::Note>(&line);
        if (note && !withdrawals.skips(*note)) count += note->values.size();
    }
    return count;
}

// The display's value as its own digits show it.
double as_shown(double value, std::uint8_t decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

// Whether `name` is a recording's name.
bool is_recording_name(std::string_view name) { return name.ends_with(capture::FILE_SUFFIX); }

}  // namespace

std::expected<DemoFleet, std::string> DemoFleet::open(const fs::path& folder) {
    DemoFleet fleet;
    fleet.folder_ = folder.lexically_normal();
    auto displays = read_displays(fleet.folder_ / DEMO_DISPLAYS_FILE);
    if (!displays) return std::unexpected(displays.error());
    fleet.displays_ = std::move(*displays);
    auto entries = os::list_folder(fleet.folder_);
    if (!entries) return std::unexpected(entries.error());
    for (fs::path& entry : *entries) {
        if (!is_recording_name(entry.native())) continue;
        auto found = os::status(entry, false);
        if (!found || found->kind != os::Status::Kind::File) continue;
        const std::uint64_t notes = noted_values(entry);
        fleet.recordings_.push_back({std::move(entry), notes});
    }
    // A newcomer's first open is the one its notes map best.
    std::ranges::sort(fleet.recordings_, [](const DemoRecording& a, const DemoRecording& b) {
        if (a.notes != b.notes) return a.notes > b.notes;
        return a.path.filename() < b.path.filename();
    });
    return fleet;
}

bool DemoFleet::holds(const fs::path& file) const {
    const fs::path normal = file.lexically_normal();
    if (std::ranges::any_of(recordings_, [&](const DemoRecording& r) { return r.path == normal; })) return true;
    const auto found = os::status(file, true);
    return found && holds(found->identity);
}

bool DemoFleet::holds(const os::Identity& file) const {
    // Read now, whatever was there when the fleet opened: the folder's recordings, through links.
    auto names = os::list_folder(folder_);
    if (!names) return false;
    return std::ranges::any_of(*names, [&](const fs::path& entry) {
        if (!is_recording_name(entry.native())) return false;
        const auto found = os::status(entry, true);
        return found && found->identity == file;
    });
}

std::optional<json::Value> DemoFleet::display_event(std::string_view device, std::string_view stream,
                                                    std::span<const std::uint8_t> payload, std::uint64_t t) const {
    const auto found = displays_.find(device);
    if (found == displays_.end() || found->second.stream != stream) return std::nullopt;
    json::Array values;
    for (const DisplayValue& shown : found->second.values) {
        double value = 0;
        if (!shown.read.run(payload, core::EMPTY_CONTEXT, value) || !std::isfinite(value)) continue;
        values.push_back(json::object(
            {{"key", shown.key}, {"unit", shown.unit}, {"value", as_shown(value, shown.decimals)}}));
    }
    if (values.empty()) return std::nullopt;
    return json::object({{"device", std::string(device)}, {"t", t}, {"type", "display"}, {"values", std::move(values)}});
}

}  // namespace movra::studio
