// The session's operations that the routes and the workbench call to change the source: choosing
// and closing it, recording, notes and their withdrawal, the design and the draft.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>
#include <variant>

#include "capture/helpers.hpp"
#include "capture/withdrawals.hpp"
#include "registry/compile.hpp"
#include "os/file.hpp"
#include "os/folder.hpp"
#include "studio/state/own_recording.hpp"
#include "studio/state/studio.hpp"

namespace movra::studio {

namespace {

json::Value session_event() { return json::object({{"type", "session"}}); }

// The live engine of a recording: the draft alone when it compiles, else the whole registry.
std::optional<core::Core> recording_engine(const LoadedRegistry& loaded, const std::optional<std::string>& draft) {
    if (!loaded.registry()) return std::nullopt;
    if (draft) {
        if (auto compiled = registry::compile_table_text(*loaded.registry(), *draft))
            return registry::build_engine(*compiled);
    }
    return core::Core(loaded.checked());
}

// A source recorded before starts over from its header, started now and without a GATT table.
void restart_from_header(const std::string& started, OpenSource& source) {
    source.lines.resize(1);
    source.summary_counts.reset();
    if (capture::Header* header = source.edit_header()) {
        header->started = started;
        header->gatt.clear();
    }
    source.recording_file.reset();
    source.file.reset();
    source.base_ms = 0;
}

// Creates the recording file and writes the source's lines into it.
std::expected<RecordingFile, std::string> new_recording_file(const RecordingStart& start, const OpenSource& source) {
    if (auto made = os::make_folders(start.captures_dir); !made) return std::unexpected(made.error().text());
    const std::string stem = capture::device_slug(source.name) + "-" + start.stamp;
    // Appended rather than joined with +, which trips GCC 12's -O3 -Wrestrict false positive.
    const auto first_path = start.captures_dir / std::string(stem).append(capture::FILE_SUFFIX);
    auto folder = os::Folder::open(start.captures_dir, true);
    if (!folder) return std::unexpected(os::path_error(first_path, folder.error().code));
    // Judged on the folder opened, which the file is then made in.
    if (in_registry(*folder, start.registry_dir)) return std::unexpected(captures_in_registry(start.captures_dir));
    auto file = RecordingFile::create_unique(*folder, start.captures_dir, stem, capture::FILE_SUFFIX);
    if (!file) return std::unexpected(os::path_error(first_path, file.error().code));
    for (const capture::Line& line : source.lines) {
        if (auto written = file->write(line); !written) {
            // A recording whose header is not there would be listed and not open.
            (void)folder->remove(file->path().filename());
            return std::unexpected(written.error().text());
        }
    }
    return std::move(*file);
}

// The live engine replaced: nothing decoded by the one before is kept.
void replace_live_engine(OpenSource& source, std::optional<core::Core> engine) {
    source.live_engine = std::move(engine);
    source.live_source_id.reset();
    source.live_source.reset();
    source.live_values.clear();
    source.live_shown.clear();
    source.appearances.clear();
}

// Appends the line to the stopped recording's file, once it is judged one of the owner's own and
// made whole; says where a cut last line went.
std::expected<void, std::string> append_line(OpenSource& source, const WritePlaces& places, const capture::Line& line) {
    const std::filesystem::path& path = *source.file;
    auto own = open_own_recording(path, places);
    if (!own) return std::unexpected(std::move(own.error()));
    if (own->cut_line_set_aside) source.cut_line_set_aside = std::move(own->cut_line_set_aside);
    return own->append_and_close(line);
}

}  // namespace

std::expected<json::Value, std::string> Session::choose_device(const std::string& device_id, std::string started,
                                                               std::vector<json::Value>& out) {
    if (source && source->recording) return refusal(STOP_RECORDING_FIRST);
    auto device = devices.find(device_id);
    if (device == devices.end()) return refusal("That device is no longer in range.");
    const DeviceSeen& seen = device->second;
    capture::DeviceInfo info;
    info.name = seen.name;
    if (!seen.companies.items().empty()) info.company_id = seen.companies.items().front();
    info.services = seen.services.items();
    capture::Header header = capture::make_header(std::move(info));
    header.started = std::move(started);

    OpenSource chosen;
    chosen.name = seen.name.value_or("device");
    chosen.device_id = device_id;
    chosen.connect = !seen.has_data;
    chosen.provenance = device_provenance(chosen.name, demo_devices);
    chosen.lines.emplace_back(std::move(header));
    source = std::move(chosen);
    out.push_back(session_event());
    return summary_json();
}

std::expected<void, std::string> Session::close_source(std::vector<json::Value>& out) {
    if (source && source->recording) return refusal(STOP_RECORDING_FIRST);
    source.reset();
    out.push_back(session_event());
    return {};
}

std::expected<json::Value, std::string> Session::start_recording(const RecordingStart& start, Outbox& out) {
    if (!source) return refusal(CHOOSE_DEVICE);
    OpenSource& s = *source;
    if (s.from_file) return refusal("This is a capture file. Choose the device in Devices to record more.");
    if (s.recording) return refusal("Already recording.");

    if (start.connect) s.connect = *start.connect;
    if (s.file) restart_from_header(start.started, s);
    // A write queued for an earlier recording must not reach the device in this one.
    s.pending.clear();

    auto file = new_recording_file(start, s);
    if (!file) return std::unexpected(std::move(file.error()));
    s.file = file->path();
    s.recording_file = std::move(*file);
    s.recording = true;
    s.base_ms = 0;
    s.clock = now();
    // Read after the session time started and rounded up, so that a moment the page turns into
    // session time with it never lies ahead of the session's own clock.
    s.started_ms.reset();
    if (start.wall) {
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(start.wall().time_since_epoch()).count();
        if (ms >= 0) s.started_ms = static_cast<std::uint64_t>(ms);
    }
    replace_live_engine(s, start.registry ? recording_engine(*start.registry, s.draft) : std::nullopt);

    out.events.push_back(json::object({{"type", "recording"}, {"on", true}}));
    if (s.connect && s.device_id) out.commands.emplace_back(ble::ConnectCommand{*s.device_id});
    return summary_json();
}

std::expected<json::Value, std::string> Session::record_and_publish(capture::Line line, std::vector<json::Value>& out) {
    json::Value value = capture::line_to_value(line);
    if (auto recorded = record_line(std::move(line), out); !recorded) return std::unexpected(recorded.error());
    out.push_back(value);
    return value;
}

std::expected<std::uint64_t, std::string> Session::marked_time(std::optional<std::int64_t> at) const {
    require_source("marked_time");
    const std::uint64_t now = elapsed_ms();
    if (!at) return now;
    // A recording's time starts at 0 with the recording.
    if (*at < 0) return refusal(MARK_BEFORE_RECORDING);
    const auto t = static_cast<std::uint64_t>(*at);
    if (t > now) return refusal(MARK_IN_FUTURE);
    if (now - t > MARK_MOST_BACK_MS) return refusal(MARK_TOO_OLD);
    return t;
}

std::expected<json::Value, std::string> Session::append_note(std::string text, std::map<std::string, double> values,
                                                             std::optional<std::int64_t> at, std::vector<json::Value>& out) {
    if (!source) return refusal(CHOOSE_DEVICE);
    if (!source->recording) return refusal(NOTES_WHILE_RECORDING);
    auto t = marked_time(at);
    if (!t) return std::unexpected(std::move(t.error()));
    capture::Note note{*t, std::move(text), std::move(values)};
    if (at) note.typed = elapsed_ms();
    return record_and_publish(std::move(note), out);
}

std::expected<json::Value, std::string> Session::set_note_withdrawn(std::uint64_t t, const std::string& text,
                                                                    bool withdraw, const WritePlaces& places,
                                                                    std::vector<json::Value>& out) {
    if (!source) return refusal(CHOOSE_DEVICE);
    OpenSource& s = *source;
    const auto found = std::ranges::find_if(s.lines, [&](const capture::Line& line) {
        const auto* note = std::get_if<capture::Note>(&line);
        return note && !capture::is_note_mark(*note) && note->t == t && note->text == text;
    });
    if (found == s.lines.end()) return refusal("There is no such note in this recording.");
    const capture::Note& note = std::get<capture::Note>(*found);
    if (capture::Withdrawals(s.lines).withdrawn(note) == withdraw)
        return refusal(withdraw ? "That note is withdrawn already." : "That note is not withdrawn.");

    std::uint64_t at = 0;
    if (s.recording) {
        at = elapsed_ms();
    } else {
        for (const capture::Line& line : s.lines) at = std::max(at, capture::time_of(line));
    }
    capture::Line mark = withdraw ? capture::withdrawal_of(note, at) : capture::restoral_of(note, at);
    const json::Value answer = json::object({{"t", t}, {"text", text}, {"withdrawn", withdraw}});
    if (s.recording_file) {
        if (auto recorded = record_line(std::move(mark), out); !recorded) return std::unexpected(recorded.error());
    } else {
        // Only the owner's own recordings are appended to; the demo's and the registry's are
        // read-only by what they are, wherever the captures folder is.
        if (!s.file) return refusal(NOT_YOUR_RECORDING);
        if (auto appended = append_line(s, places, mark); !appended) return std::unexpected(appended.error());
        s.lines.push_back(std::move(mark));
    }
    json::Value event = answer;
    event.as_object().set("type", "withdrawn");
    out.push_back(std::move(event));
    return answer;
}

json::Value draft_event(const json::Written& design, const std::string& yaml) {
    return json::object({{"design", design}, {"edited", false}, {"type", "draft"}, {"yaml", yaml}});
}

void Session::keep_design(TableDesign design, json::Written written, std::string yaml, json::Value event,
                          std::vector<json::Value>& out) {
    require_source("keep_design");
    OpenSource& s = *source;
    s.draft = std::move(yaml);
    s.draft_version = ++drafts_kept_;
    s.design = std::move(design);
    s.design_json = std::move(written);
    s.draft_edited = false;
    out.push_back(std::move(event));
}

void Session::keep_checked_draft(const std::string& text, std::optional<core::Core> engine,
                                 std::vector<json::Value>& out) {
    require_source("keep_checked_draft");
    OpenSource& s = *source;
    if (!s.draft || *s.draft != text) {
        s.draft = text;
        s.draft_version = ++drafts_kept_;
        s.draft_edited = s.design.has_value();
    }
    if (s.recording && engine) {
        replace_live_engine(s, std::move(engine));
        if (s.connect) start_live_decoding(out);
    }
}

std::vector<ble::RadioCommand> Session::take_pending() {
    if (!source) return {};
    return std::exchange(source->pending, {});
}

}  // namespace movra::studio
