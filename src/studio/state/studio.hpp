#pragma once
// The service's one shared state: its folders, its start, the event channel, and behind one mutex
// the session (the open source, the radio status, the labelling engine, the devices heard).
//
// Lock rule: an operation changes the session under the mutex and collects its events and radio
// commands there; only after releasing it are the events published (in the order made) and the
// commands sent. `Studio::act` does exactly that for every operation. Registry loads and capture
// reads happen before locking; the draft check, the solver, the save, the similar tables' replay
// and the capture's answers for the page take the lines shared under the lock and work on them
// outside it. Recording lines are written under the mutex, one line at a time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "ble/command.hpp"
#include "ble/layer.hpp"
#include "ble/radio_host.hpp"
#include "capture/bounds.hpp"
#include "capture/line.hpp"
#include "capture/withdrawals.hpp"
#include "core/core.hpp"
#include "json/value.hpp"
#include "registry/registry.hpp"
#include "http/event_channel.hpp"
#include "studio/state/design.hpp"
#include "studio/state/demo_fleet.hpp"
#include "studio/state/devices_rate.hpp"
#include "studio/state/heard_texts.hpp"
#include "studio/state/own_recording.hpp"
#include "studio/state/provenance.hpp"
#include "studio/state/recording_file.hpp"
#include "studio/state/registry_cache.hpp"
#include "studio/state/source_lines.hpp"
#include "text/hex.hpp"

namespace movra::studio {

// Refusals that several requests share.
inline constexpr std::string_view NO_SOURCE = "Choose a device or open a capture first.";
inline constexpr std::string_view STOP_RECORDING_FIRST = "Stop the recording first.";
inline constexpr std::string_view CHOOSE_DEVICE = "Choose a device first.";
inline constexpr std::string_view NOTES_WHILE_RECORDING =
    "Notes are saved while recording: they say what the display showed at that moment.";
// The answer of long work whose source was closed (or another opened) while it worked.
inline constexpr std::string_view SOURCE_CLOSED = "The source this was asked of has since closed.";

// A note or confirmation may be timed at a moment the owner marked before sending it: at most this
// long before now, so that it still speaks of what the display showed then.
inline constexpr std::uint64_t MARK_MOST_BACK_MS = 60000;
inline constexpr std::string_view MARK_IN_FUTURE = "The marked moment lies in the future.";
inline constexpr std::string_view MARK_BEFORE_RECORDING = "The marked moment lies before the recording began.";
inline constexpr std::string_view MARK_TOO_OLD =
    "The marked moment lies more than 60 s back: read the display again and mark it anew.";

// A refusal: the message an operation answers instead of doing what it was asked.
inline std::unexpected<std::string> refusal(std::string_view message) { return std::unexpected(std::string(message)); }

using Instant = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// The clocks the studio reads: a monotonic one for session times and device gaps, the wall clock
// for capture headers and file names. Tests give fake ones.
struct Clocks {
    std::function<Instant()> monotonic;
    std::function<WallTime()> wall;

    static Clocks system();
};

// Whole milliseconds from `from` to `to`; 0 when `to` is not later.
std::uint64_t whole_ms(Instant from, Instant to);

// What one device keeps of the company ids and services it advertised: the first heard, so that
// its recording's header is bounded as a line however many it sends.
inline constexpr std::size_t DEVICE_COMPANIES_MOST = 16;
inline constexpr std::size_t DEVICE_SERVICES_MOST = capture::SERVICES_MOST;

// One device heard since the service started.
struct DeviceSeen {
    std::optional<std::string> name;  // the last heard, at most capture::NAME_MOST_BYTES
    HeardTexts companies{DEVICE_COMPANIES_MOST, 4};  // "0059": high byte first, first seen first
    HeardTexts services{DEVICE_SERVICES_MOST, capture::UUID_TEXT_MOST};
    std::optional<std::int16_t> rssi;
    std::uint64_t adverts = 0;
    RecentAdverts recent;  // for the rate of the last minute
    std::uint64_t longest_gap_ms = 0;
    Instant first_seen{};
    Instant last_seen{};
    bool has_data = false;  // manufacturer data of more than 4 bytes was seen
    std::optional<std::string> known;
};

// The open source: a capture opened from a file, or a device chosen for recording.
// The counts of a source's summary over its first `counted` lines: kept so that the summary of a
// long source costs only the lines appended since.
class SummaryCounts {
public:
    // Brings the counts up to `lines`: the appended lines are counted, and anything else (lines
    // cut, or the last counted line not the same) is counted again from the start.
    void update(std::span<const capture::Line> lines);
    // Forgets everything: the next update counts from the start.
    void reset() { *this = SummaryCounts(); }

    std::uint64_t notes() const { return notes_; }
    std::uint64_t confirms() const { return confirms_; }
    const std::map<std::string, std::uint64_t>& packets() const { return packets_; }
    // The latest time of any line: a note timed at a marked moment may end the lines and be earlier.
    std::uint64_t latest() const { return latest_; }

private:
    std::size_t counted_ = 0;
    std::optional<capture::Line> last_;  // the last line counted, to see it was not replaced
    std::uint64_t notes_ = 0;            // notes that say something and are not withdrawn
    std::uint64_t confirms_ = 0;
    std::uint64_t latest_ = 0;
    std::map<std::string, std::uint64_t> packets_;  // per stream
    // Decided only by the lines that withdraw or restore: kept between them.
    capture::Withdrawals withdrawals_{std::span<const capture::Line>()};
};

// Which opening of a source something was made for. Each source opened (a capture read, a device
// chosen) is a new one, even of the same file or device with the same name and header, so that a
// design, a draft or an answer made for one never reaches another. Compared by the address of a
// token every holder keeps alive, so no later opening can be given the same one.
class SourceId {
public:
    SourceId() : opening_(std::make_shared<const char>()) {}
    friend bool operator==(const SourceId&, const SourceId&) = default;

private:
    std::shared_ptr<const char> opening_;
};

// A value one field of the live source showed from `t` on; none while it showed nothing (a value
// out of the field's range).
struct ShownValue {
    std::uint64_t t = 0;
    std::optional<double> value;
};

struct OpenSource {
    // A new one for every source made: kept as long as the source stays open, recording or not.
    SourceId id;
    std::optional<RecordingFile> recording_file;
    std::optional<std::filesystem::path> file;
    std::string name;
    std::optional<std::string> device_id;
    SourceLines lines;  // the first is the header
    std::vector<ble::RadioCommand> pending;  // sent by the 200 ms tick
    std::optional<TableDesign> design;
    // The design as written, once when it is kept: every answer of the state holds it.
    std::optional<json::Written> design_json;
    std::optional<std::string> draft;
    // Which draft `draft` is: each one kept is given a number no draft had before, so that the
    // state answers the number and the text is asked only when it changes.
    std::uint64_t draft_version = 0;
    bool draft_edited = false;
    bool from_file = false;
    // Where the capture came from, as a table drawn from it says unless told otherwise.
    std::string provenance = std::string(OWN_CAPTURE_PROVENANCE);
    bool cut_line_left_out = false;  // the file's last line, cut while written, is not among `lines`
    // Where that cut line was moved once the file was written to again, so the file ends whole.
    std::optional<std::filesystem::path> cut_line_set_aside;
    bool recording = false;
    bool connect = false;
    // Why lines of the running recording are not reaching its file; each new line tries again.
    std::optional<std::string> write_error;
    std::optional<Instant> clock;  // absent while the session time stands
    std::uint64_t base_ms = 0;
    // The wall-clock moment the session time counts from, in milliseconds since the Unix epoch:
    // known for a recording made here (from its start on, after it stops too), not for a capture
    // read from a file, whose header gives its start to the second only.
    std::optional<std::uint64_t> started_ms;
    std::optional<core::Core> live_engine;
    std::optional<std::string> live_source_id;
    std::optional<json::Value> live_source;
    std::map<std::string, double> live_values;
    // What each field of the live source showed over the last MARK_MOST_BACK_MS (the value standing
    // then and each change since, oldest first), so that a confirmation of a marked moment is
    // held to the value shown at that moment.
    std::map<std::string, std::deque<ShownValue>> live_shown;
    std::map<std::string, json::Value> appearances;
    // What a demo device's display has shown while this source is open.
    DisplayShown display_shown;

    // What the summary counts, brought up to date from the lines appended since it last counted
    // (the whole source counted again when its lines were cut or changed). Under the lock.
    mutable SummaryCounts summary_counts;

    // The header, when the first line is one; the second to change it.
    const capture::Header* header() const;
    capture::Header* edit_header();
    // The value `field` of the live source showed at `t`, when it is still known.
    std::optional<double> shown_at(const std::string& field, std::uint64_t t) const;
};

// What an operation collects under the lock, delivered after it is released.
struct Outbox {
    std::vector<json::Value> events;
    std::vector<ble::RadioCommand> commands;
};

// What a recording's start needs from outside the session: its folder, the wall clock's texts and
// the registry its live engine is made from.
struct RecordingStart {
    std::filesystem::path captures_dir;
    std::filesystem::path registry_dir;  // never written into, wherever the captures folder is
    std::string started;  // the header's "started", "YYYY-MM-DDTHH:MM:SSZ"
    std::string stamp;    // the file name's "YYYYMMDD-HHMMSS"
    std::optional<bool> connect;
    std::shared_ptr<const LoadedRegistry> registry;
    // Read as the session time starts, for the source's `started_ms`; none leaves it unknown.
    std::function<WallTime()> wall;
};

// The state behind the studio mutex. Its operations run on a session the caller has locked; they
// alone change it (the routes and the workbench read it, call them and answer).
class Session {
public:
    explicit Session(std::function<Instant()> monotonic) : monotonic_(std::move(monotonic)) {}

    std::optional<OpenSource> source;
    std::string radio = "off";
    // Every device in range is one the demo plays.
    bool demo_devices = false;
    // When the radio last began to scan: a device was not listened for before then, so a gap in its
    // adverts counts from here, not from an advert heard before a connection paused the scan.
    Instant scanning_since{};
    // Built from the registry by the first advert after a (re)load; the generation counts the
    // reloads, so that an engine built while one came is not installed.
    std::optional<core::Core> labelling_engine;
    std::uint64_t labelling_generation = 0;
    std::map<std::string, DeviceSeen> devices;

    Instant now() const { return monotonic_(); }
    // base_ms plus the whole milliseconds of the running clock; 0 without a source.
    std::uint64_t elapsed_ms() const;
    // Writes the line to the recording file when there is one, then keeps it. A failed write
    // pauses the recording: the line is not kept, the answer is the pause's text, and the
    // "recording_write" event says so; the first line written again ends the pause with that
    // event too. Needs an open source.
    std::expected<void, std::string> record_line(capture::Line line, std::vector<json::Value>& out);
    // The open source's summary. Needs an open source.
    json::Value summary_json() const;
    // {"draft", "draft_version"}: the open source's draft and its number, both null without one.
    json::Value draft_json() const;
    // Stops a running recording (the time freezes one millisecond past now) and answers the
    // summary with the "recording" off event; "Nothing is being recorded." without a source.
    std::expected<json::Value, std::string> stop_recording(std::vector<json::Value>& out);

    // The device in range as the new source, its header started at `started`; the "session" event.
    // Refused while a recording runs, or when the device is no longer in range. Answers the summary.
    std::expected<json::Value, std::string> choose_device(const std::string& device_id, std::string started,
                                                          std::vector<json::Value>& out);
    // No source any more; the "session" event. Refused while a recording runs.
    std::expected<void, std::string> close_source(std::vector<json::Value>& out);
    // A new recording file of the chosen device, started over from its header when it recorded
    // before; its live engine is the draft when it compiles, else the registry. The "recording" on
    // event, and the connection asked for when the recording connects. Answers the summary.
    std::expected<json::Value, std::string> start_recording(const RecordingStart& start, Outbox& out);
    // Records the line and publishes it (after any "recording_write" event); answers it as JSON.
    std::expected<json::Value, std::string> record_and_publish(capture::Line line, std::vector<json::Value>& out);
    // The time of a note or confirmation of the running recording: the moment marked, `at`, when
    // given, else now. A marked moment is refused (MARK_IN_FUTURE, MARK_BEFORE_RECORDING,
    // MARK_TOO_OLD) unless it lies within the last MARK_MOST_BACK_MS of the recording.
    std::expected<std::uint64_t, std::string> marked_time(std::optional<std::int64_t> at) const;
    // A note of what the display showed, recorded at the session's time, or at the moment marked
    // (`at`, as marked_time takes it) with the time it was typed beside it.
    std::expected<json::Value, std::string> append_note(std::string text, std::map<std::string, double> values,
                                                        std::optional<std::int64_t> at, std::vector<json::Value>& out);
    // Withdraws (or restores) the note at `t` with `text`: a line of its own, recorded while the
    // recording runs, else appended to the stopped recording's file when it is one of the owner's
    // own (open_own_recording, in `places`). Answers {"t", "text", "withdrawn"}, published as a
    // "withdrawn" event too.
    std::expected<json::Value, std::string> set_note_withdrawn(std::uint64_t t, const std::string& text, bool withdraw,
                                                               const WritePlaces& places, std::vector<json::Value>& out);
    // Keeps the design, as written too, and the draft made from it, and publishes `event` (their
    // "draft_event"): nothing is copied or built, so a design's size never shows in the lock's time.
    void keep_design(TableDesign design, json::Written written, std::string yaml, json::Value event,
                     std::vector<json::Value>& out);
    // Keeps a checked text as the draft (edited when a design made the one before); while
    // recording, the live engine restarts on `engine`, its events in `out`.
    void keep_checked_draft(const std::string& text, std::optional<core::Core> engine, std::vector<json::Value>& out);
    // The radio writes the live engine queued, for the tick to send.
    std::vector<ble::RadioCommand> take_pending();

    // A freshly connected device: the live engine is told of it from the capture header and each
    // source that needs the connection is put in use; their start writes go to `pending`.
    void start_live_decoding(std::vector<json::Value>& out);
    // One time step of a running recording's live engine (either tick): its writes are queued in
    // `pending`, its other events applied.
    void step_live_engine(std::vector<json::Value>& out);
    // The live engine's events as "source" and "values" studio events; chooses and adopts the
    // live source and keeps its numeric values.
    void apply_engine_events(std::span<const core::CoreEvent> events, std::vector<json::Value>& out);

private:
    // Operations on the open source are only called while one is open: a broken invariant aborts.
    void require_source(const char* operation) const;

    std::function<Instant()> monotonic_;
    std::uint64_t drafts_kept_ = 0;
};

// The "draft" event of a design (as written) and the draft made from it, as keep_design publishes it.
json::Value draft_event(const json::Written& design, const std::string& yaml);

// A radio write for one frame the core asks for; pairs that are not hex are skipped.
ble::WriteCommand write_command_from_event(const core::FrameWrite& frame);

// The service-data map of an advert as hex texts.
std::map<std::string, std::string> service_data_hex(const std::map<std::string, text::Bytes>& service_data);

// The registry, or its problems joined by line feeds.
std::expected<registry::Registry, std::string> load_registry_or_error(const std::filesystem::path& folder);

struct StudioOptions {
    std::filesystem::path registry_dir;
    std::filesystem::path captures_dir;
    Clocks clocks = Clocks::system();
    ble::CommandSender radio;  // where the commands of `act` go
    // The cache of `registry_dir` when start-up has one (the load it checked is then the first one
    // used); else the studio makes its own.
    std::shared_ptr<RegistryCache> registry = nullptr;
    // Called by long work on the source's lines (see Studio::share_source_lines) once it holds them
    // and the lock is released, before it reads them, with the work's name. Tests hold the work
    // there to show what is answered meanwhile; the program sets none.
    std::function<void(std::string_view work)> holding_lines = nullptr;
    // The demo's fleet when the program runs the demo: its recordings are listed with the person's
    // own, and its devices' packets say what their displays show.
    std::shared_ptr<const DemoFleet> demo = nullptr;
    // Whether the page asks the project's release feed for a newer version (once per start).
    bool update_check = true;
};

class Studio final : public ble::RadioHost {
public:
    // The labelling engine is made from the registry when the first advert comes; a registry that
    // does not load leaves devices unlabelled.
    static std::shared_ptr<Studio> create(StudioOptions options);

    Studio(const Studio&) = delete;
    Studio& operator=(const Studio&) = delete;

    const std::filesystem::path& registry_dir() const { return registry_dir_; }
    // The registry as its folder holds it now (reused while nothing in the folder changed).
    std::shared_ptr<const LoadedRegistry> registry() { return registry_->get(); }
    const std::filesystem::path& captures_dir() const { return captures_dir_; }
    // The demo's fleet; null unless the program runs the demo.
    const DemoFleet* demo() const { return demo_.get(); }
    // Where recordings are written, and what never is.
    WritePlaces write_places() const { return {captures_dir_, registry_dir_, demo_.get(), {}}; }
    // Whether the page asks the release feed (the state says so).
    bool update_check() const { return update_check_; }
    Instant started() const { return started_; }
    const Clocks& clocks() const { return clocks_; }
    http::EventChannel& events() { return events_; }
    // The wall clock's now: "YYYY-MM-DDTHH:MM:SSZ" for capture headers, "YYYYMMDD-HHMMSS" for
    // file names.
    std::string now_text() const;
    std::string now_stamp() const;

    // Renders the value compactly (keys in byte order) and publishes it. Never call it under the
    // studio lock.
    void emit(const json::Value& value);

    // Runs `operation(session, outbox)` under the lock, then publishes the outbox's events and
    // sends its commands, in order, and answers what the operation answered.
    template <typename F>
    auto act(F&& operation) -> std::invoke_result_t<F, Session&, Outbox&> {
        using R = std::invoke_result_t<F, Session&, Outbox&>;
        Outbox out;
        if constexpr (std::is_void_v<R>) {
            {
                std::lock_guard lock(mutex_);
                operation(session_, out);
            }
            deliver(std::move(out));
        } else {
            std::optional<R> result;
            {
                std::lock_guard lock(mutex_);
                result.emplace(operation(session_, out));
            }
            deliver(std::move(out));
            return std::move(*result);
        }
    }

    // Freezes the session time one millisecond past now and ends the recording; publishes
    // {"type":"recording","on":false} and answers the summary, also when nothing was recording.
    std::expected<json::Value, std::string> stop_recording();
    // The open source's lines as they are now, shared under the lock so that slow work on them
    // runs outside it, with the source they are of; none without a source. `work` names the work
    // for the `holding_lines` hook.
    struct SharedSource {
        std::shared_ptr<const SharedLines> lines;
        SourceId id;
    };
    std::optional<SharedSource> share_source_lines(std::string_view work);
    // Whether the source `id` is still the open one: SOURCE_CLOSED when it is not.
    std::expected<void, std::string> still_open(const SourceId& id);
    // The answer of long work on the source `id`, or SOURCE_CLOSED when that source is no longer
    // the open one.
    std::expected<json::Value, std::string> answer_for(const SourceId& id,
                                                       std::expected<json::Value, std::string> answer);
    // The hook long work calls once it holds lines shared under the lock, after releasing it.
    void holding_lines(std::string_view work) const {
        if (holding_lines_) holding_lines_(work);
    }
    // Reads the capture (before locking) and makes it the open source unless a recording runs.
    std::expected<json::Value, std::string> open_capture(const std::filesystem::path& path);
    // The same for the capture given at start, read while the service already answers: it is
    // opened (with the "session" event) only when no source was chosen meanwhile.
    std::expected<void, std::string> open_start_capture(const std::filesystem::path& path);
    // Drops the labelling engine and forgets every label: the next advert labels with the
    // registry as it is then.
    void reload_registry();
    // The devices heard in the last minute, as one picture taken under the lock. The registry is
    // looked at first: labels from a registry that changed since are gone from it.
    json::Value devices_json();

    // The radio task's side.
    void on_advert(const ble::Advert& advert) override;
    void on_connected(const std::string& device_id, const ble::Connection& connection) override;
    void on_notification(const std::string& device_id, const std::string& chr,
                         std::span<const std::uint8_t> value) override;
    bool keeps_connection() override;
    void set_radio_status(const std::string& status) override;
    void stop_recording(const std::string& device_id) override;
    void log_tx(const std::string& device_id, const std::string& chr, std::span<const std::uint8_t> data,
                const std::optional<std::string>& error) override;

private:
    explicit Studio(StudioOptions options);
    void deliver(Outbox out);
    // Drops the labelling engine and every label.
    void forget_labels();
    // Forgets the labels when the registry cache has loaded since they were made.
    void follow_registry_changes();
    // Makes the labelling engine when a reload dropped it: outside the lock, on the radio's thread.
    void prepare_labelling();
    std::int64_t wall_seconds() const;
    // The source read from the capture at `path`, counted for its summary: made before locking. A
    // recording of the captures folder that a crash cut opens without its cut line, and says so.
    std::expected<OpenSource, std::string> read_capture_source(const std::filesystem::path& path) const;

    std::filesystem::path registry_dir_;
    std::filesystem::path captures_dir_;
    std::shared_ptr<RegistryCache> registry_;
    Clocks clocks_;
    Instant started_;
    http::EventChannel events_;
    ble::CommandSender radio_;
    std::mutex mutex_;
    Session session_;
    std::atomic<bool> labelling_stale_{true};  // read without the lock by every advert
    std::atomic<std::uint64_t> labelled_load_{0};  // the registry cache's load the labels come from
    std::function<void(std::string_view)> holding_lines_;
    std::shared_ptr<const DemoFleet> demo_;
    bool update_check_ = true;
};

}  // namespace movra::studio
