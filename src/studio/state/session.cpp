// The session's small operations that the routes, the ticks and the radio side share.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "capture/read.hpp"
#include "capture/withdrawals.hpp"
#include "json/write.hpp"
#include "registry/load.hpp"
#include "studio/state/streams.hpp"
#include "studio/state/studio.hpp"
#include "os/file.hpp"
#include "text/hex.hpp"
#include "text/number.hpp"
#include "text/time.hpp"

namespace movra::studio {

namespace {

// What a failed recording write says, on the page and in the summary.
std::string pause_text(const os::IoError& error) {
    // Both the disk filling up and a quota running out are reported as a full disk.
    if (error.code == ENOSPC || error.code == EDQUOT) return "Recording paused: the disk is full";
    return "Recording paused: " + error.text();
}

json::Value recording_write_event(const std::optional<std::string>& error) {
    return json::object({{"type", "recording_write"}, {"error", json::text_or_null(error)}});
}

// Writes one line into the recording's file. A file that was removed (alone or with its folder)
// is first put back at its path with every line kept so far, which fails while the folder is gone;
// a line that went into a removed file is not in any file and counts as not written.
std::expected<void, os::IoError> write_recorded(OpenSource& source, const capture::Line& line) {
    // The file's links are checked only after a write has already failed. The file is rebuilt from
    // `lines`, which holds only lines that were written successfully, because record_line keeps a
    // line only after it is written.
    if (source.write_error && !source.recording_file->linked()) {
        auto fresh = RecordingFile::replace(source.recording_file->path(), source.lines);
        if (!fresh) return std::unexpected(fresh.error());
        source.recording_file = std::move(*fresh);
    }
    if (auto written = source.recording_file->write(line); !written) return written;
    // A write can succeed into a file that has since lost its name. In that case the result is
    // ENOENT, so the line counts as unwritten and the recording pauses.
    return source.recording_file->linked();
}

}  // namespace

Clocks Clocks::system() {
    return Clocks{[] { return std::chrono::steady_clock::now(); }, [] { return std::chrono::system_clock::now(); }};
}

// An end before the start gives 0. duration_cast truncates, so 1.9 ms counts as 1.
std::uint64_t whole_ms(Instant from, Instant to) {
    if (to <= from) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

const capture::Header* OpenSource::header() const {
    // There is a header only when the first line holds one; an empty list, or a different first
    // line, gives null.
    return lines.empty() ? nullptr : std::get_if<capture::Header>(&lines.front());
}

capture::Header* OpenSource::edit_header() {
    return lines.empty() ? nullptr : std::get_if<capture::Header>(&lines.front());
}

// Calling without a source is a programming error. The operation's name is printed before aborting
// so the caller can be found.
void Session::require_source(const char* operation) const {
    if (source) return;
    std::fprintf(stderr, "studio: %s without an open source\n", operation);
    std::abort();
}

std::uint64_t Session::elapsed_ms() const {
    if (!source) return 0;
    // With no running clock the time is frozen at base_ms. Otherwise the time since the clock
    // started is added with a saturating add, so it cannot wrap around.
    if (!source->clock) return source->base_ms;
    return text::sat_add(source->base_ms, whole_ms(*source->clock, now()));
}

std::expected<void, std::string> Session::record_line(capture::Line line, std::vector<json::Value>& out) {
    require_source("record_line");
    OpenSource& s = *source;
    if (s.recording_file) {
        std::optional<std::string> error;
        if (auto written = write_recorded(s, line); !written) error = pause_text(written.error());
        // An event goes out only when the pause state changes. A repeated failure with the same
        // text sends nothing more, and the first success after a failure sends a null error.
        if (error != s.write_error) {
            s.write_error = error;
            out.push_back(recording_write_event(error));
        }
        // A line that failed to be written is left out of `lines`, so `lines` keeps matching the
        // file.
        if (error) return std::unexpected(*error);
    }
    s.lines.push_back(std::move(line));
    return {};
}

void SummaryCounts::update(std::span<const capture::Line> lines) {
    // The cache starts over when the lines have shrunk or the last counted line has changed.
    // Worked example: counted_ is 10 but lines[9] differs from last_, so all the lines are counted
    // again from zero.
    if (lines.size() < counted_ || (counted_ > 0 && lines[counted_ - 1] != *last_)) reset();
    if (lines.size() == counted_) return;
    const std::span<const capture::Line> added = lines.subspan(counted_);
    bool marks = false;
    for (const capture::Line& line : added) {
        // The duration is the latest line time seen, not the time of the last line.
        latest_ = std::max(latest_, capture::time_of(line));
        if (const auto* note = std::get_if<capture::Note>(&line)) {
            marks = marks || capture::is_note_mark(*note);
        } else if (std::holds_alternative<capture::Confirm>(line)) {
            ++confirms_;
        } else if (auto packet = packet_source(line)) {
            ++packets_[packet->stream];
        }
    }
    // A withdrawal or restoral can change the standing of any earlier note: those are counted again.
    if (marks) {
        withdrawals_ = capture::Withdrawals(lines);
        notes_ = 0;
    }
    // After a mark, every note is checked against fresh withdrawals. Otherwise only the new notes
    // are counted, using the withdrawals already held.
    for (const capture::Line& line : marks ? lines : added) {
        const auto* note = std::get_if<capture::Note>(&line);
        notes_ += note && !withdrawals_.skips(*note);
    }
    counted_ = lines.size();
    // `lines` is not empty here, because the return above catches the case of equal sizes, which
    // includes zero.
    last_ = lines.back();
}

json::Value Session::summary_json() const {
    require_source("summary_json");
    const OpenSource& s = *source;
    s.summary_counts.update(s.lines);
    const SummaryCounts& counts = s.summary_counts;
    const capture::Header* header = s.header();
    SourceCount sources(counts.packets().begin(), counts.packets().end());
    // The sort is stable, so streams that source_order treats as equal keep the map's key order.
    std::stable_sort(sources.begin(), sources.end(), source_order);
    json::Array streams;
    for (const auto& [key, packets] : sources)
        streams.push_back(json::object({{"key", key}, {"packets", packets}}));
    json::Object values;
    for (const auto& [key, value] : s.live_values) values.set(key, value);
    return json::object({
        {"company_id", header ? json::text_or_null(header->device.company_id) : json::Value(nullptr)},
        {"confirms", counts.confirms()},
        {"connect", s.connect},
        {"cut_line_left_out", s.cut_line_left_out},
        {"cut_line_set_aside", s.cut_line_set_aside ? json::Value(os::display_path(*s.cut_line_set_aside)) : json::Value(nullptr)},
        {"design", s.design_json ? json::Value(*s.design_json) : json::Value(nullptr)},
        {"device_id", json::text_or_null(s.device_id)},
        {"draft_version", s.draft ? json::Value(s.draft_version) : json::Value(nullptr)},
        {"draft_edited", s.draft_edited},
        {"duration_ms", counts.latest()},
        {"file", s.file ? json::Value(os::display_path(*s.file)) : json::Value(nullptr)},
        {"from_file", s.from_file},
        {"live", json::object({{"source", s.live_source ? *s.live_source : json::Value(nullptr)},
                               {"values", std::move(values)}})},
        {"name", s.name},
        {"notes", counts.notes()},
        {"recording", s.recording},
        {"started_ms", s.started_ms ? json::Value(*s.started_ms) : json::Value(nullptr)},
        {"streams", std::move(streams)},
        {"write_error", json::text_or_null(s.write_error)},
    });
}

json::Value Session::draft_json() const {
    const bool has = source && source->draft;
    return json::object({{"draft", has ? json::Value(*source->draft) : json::Value(nullptr)},
                         {"draft_version", has ? json::Value(source->draft_version) : json::Value(nullptr)}});
}

std::map<std::string, std::string> service_data_hex(const std::map<std::string, text::Bytes>& service_data) {
    std::map<std::string, std::string> out;
    // The input map is already in key order, so each insertion goes in at the end.
    for (const auto& [uuid, bytes] : service_data) out.emplace_hint(out.end(), uuid, text::hex_encode(bytes));
    return out;
}

std::expected<registry::Registry, std::string> load_registry_or_error(const std::filesystem::path& folder) {
    auto loaded = registry::load_registry(folder);
    if (loaded) return std::move(*loaded);
    std::string joined;
    for (const std::string& problem : loaded.error()) {
        if (!joined.empty()) joined.push_back('\n');
        joined += problem;
    }
    return std::unexpected(std::move(joined));
}

std::expected<json::Value, std::string> Session::stop_recording(std::vector<json::Value>& out) {
    if (!source) return std::unexpected(std::string("Nothing is being recorded."));
    if (source->recording) {
        // Freezes the clock at one millisecond past the elapsed time, using a saturating add.
        // After the clock is reset, elapsed_ms returns this value unchanged.
        source->base_ms = text::sat_add(elapsed_ms(), 1);
        source->clock.reset();
        source->recording = false;
    }
    // This event is sent even when the source was not recording.
    out.push_back(json::object({{"type", "recording"}, {"on", false}}));
    // Nothing is written into a stopped recording: its file is closed, and a close that fails
    // (lines the system could not keep) is answered rather than lost.
    if (source->recording_file) {
        auto closed = source->recording_file->close();
        // The path is copied before reset destroys the RecordingFile that holds it, because the
        // error message needs it.
        const std::filesystem::path path = source->recording_file->path();
        source->recording_file.reset();
        // Nothing is paused once nothing records.
        if (source->write_error) {
            source->write_error.reset();
            out.push_back(recording_write_event(std::nullopt));
        }
        // The close error is reported only after the file is dropped and the pause is cleared, so
        // the session stops recording even when the close fails.
        if (!closed) return std::unexpected(os::path_error(path, closed.error().code));
    }
    return summary_json();
}

}  // namespace movra::studio
