// The studio: made once with its registry, it publishes events and runs every change of the
// session under its one lock.

#include <utility>

#include "capture/read.hpp"
#include "json/write.hpp"
#include "registry/write_journal.hpp"
#include "studio/state/studio.hpp"
#include "os/file.hpp"
#include "os/folder.hpp"
#include "text/time.hpp"

namespace movra::studio {

Studio::Studio(StudioOptions options)
    : registry_dir_(std::move(options.registry_dir)),
      captures_dir_(std::move(options.captures_dir)),
      registry_(options.registry ? std::move(options.registry) : std::make_shared<RegistryCache>(registry_dir_)),
      clocks_(std::move(options.clocks)),
      started_(clocks_.monotonic()),
      radio_(std::move(options.radio)),
      session_(clocks_.monotonic),
      holding_lines_(std::move(options.holding_lines)),
      demo_(std::move(options.demo)),
      update_check_(options.update_check) {
    session_.demo_devices = demo_ != nullptr;
}

std::shared_ptr<Studio> Studio::create(StudioOptions options) {
    std::shared_ptr<Studio> studio(new Studio(std::move(options)));
    // A save killed while it placed its files is undone, and a temporary file a killed write left
    // goes: neither held a change that was answered. Both only while no other program writes
    // there (what is there is then its own); a start whose registry cannot be written loads it
    // as it is.
    (void)registry::recover_cut_write(studio->registry_dir_, std::chrono::milliseconds(0));
    // An upload or a recording's rewrite killed before its rename left one in the captures folder.
    os::remove_temporary_files(studio->captures_dir_);
    studio->reload_registry();
    return studio;
}

std::string Studio::now_text() const { return text::utc_text(wall_seconds()); }

std::string Studio::now_stamp() const { return text::utc_stamp(wall_seconds()); }

std::int64_t Studio::wall_seconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clocks_.wall().time_since_epoch()).count();
}

void Studio::emit(const json::Value& value) { events_.publish(json::to_text(value)); }

void Studio::deliver(Outbox out) {
    for (const json::Value& event : out.events) emit(event);
    for (ble::RadioCommand& command : out.commands) radio_.send(std::move(command));
}

std::expected<json::Value, std::string> Studio::stop_recording() {
    return act([](Session& session, Outbox& out) { return session.stop_recording(out.events); });
}

std::expected<OpenSource, std::string> Studio::read_capture_source(const std::filesystem::path& path) const {
    // Only a recording of the captures folder can have been cut by a crash of its recorder; any
    // other capture is read whole or not at all.
    capture::Recording read;
    if (os::in_folder(path, captures_dir_)) {
        auto recording = capture::read_recording(path);
        if (!recording) return std::unexpected(std::move(recording.error()));
        read = std::move(*recording);
    } else {
        auto lines = capture::read_capture(path);
        if (!lines) return std::unexpected(std::move(lines.error()));
        read.lines = std::move(*lines);
    }
    OpenSource source;
    source.name = "device";
    const auto* header = read.lines.empty() ? nullptr : std::get_if<capture::Header>(&read.lines.front());
    if (header && header->device.name) source.name = *header->device.name;
    source.file = path;
    source.lines = std::move(read.lines);
    source.from_file = true;
    source.cut_line_left_out = read.cut_line_left_out;
    // Counted here, so that the first summary under the lock costs nothing for a long capture.
    source.summary_counts.update(source.lines);
    return source;
}

std::expected<json::Value, std::string> Studio::open_capture(const std::filesystem::path& path) {
    auto read = read_capture_source(path);
    if (!read) return std::unexpected(std::move(read.error()));
    OpenSource& source = *read;
    source.provenance = capture_provenance(path, demo_.get(), captures_dir_, registry_dir_);
    return act([&](Session& session, Outbox& out) -> std::expected<json::Value, std::string> {
        if (session.source && session.source->recording) return std::unexpected(std::string(STOP_RECORDING_FIRST));
        session.source = std::move(source);
        out.events.push_back(json::object({{"type", "session"}}));
        return session.summary_json();
    });
}

std::expected<void, std::string> Studio::open_start_capture(const std::filesystem::path& path) {
    auto read = read_capture_source(path);
    if (!read) return std::unexpected(std::move(read.error()));
    OpenSource& source = *read;
    source.provenance = capture_provenance(path, demo_.get(), captures_dir_, registry_dir_);
    act([&](Session& session, Outbox& out) {
        if (session.source) return;
        session.source = std::move(source);
        out.events.push_back(json::object({{"type", "session"}}));
    });
    return {};
}

void Studio::reload_registry() { forget_labels(); }

void Studio::forget_labels() {
    act([&](Session& session, Outbox&) {
        session.labelling_engine.reset();
        ++session.labelling_generation;
        labelling_stale_.store(true, std::memory_order_release);
        for (auto& [id, device] : session.devices) device.known.reset();
    });
}

void Studio::follow_registry_changes() {
    if (registry_->loads() != labelled_load_.load(std::memory_order_acquire)) forget_labels();
}

void Studio::prepare_labelling() {
    // The cache loaded again since the labels were made: a change by hand or by another program
    // counts as the program's own save does. Where the kernel watches the folders, asking the
    // cache costs two system calls, so every advert asks; else the folders' pictures are compared
    // at the reads (GET /api/devices and the page's) and not a hundred times a second.
    if (registry_->watching()) (void)registry();
    follow_registry_changes();
    if (!labelling_stale_.load(std::memory_order_acquire)) return;
    const std::uint64_t generation = act([](Session& session, Outbox&) { return session.labelling_generation; });
    // Made before locking: a large registry takes a while.
    const std::shared_ptr<const LoadedRegistry> loaded = registry();
    std::optional<core::Core> engine;
    if (auto checked = loaded->checked()) engine.emplace(std::move(checked));
    act([&](Session& session, Outbox&) {
        if (session.labelling_generation != generation) return;  // a reload came: the next advert makes it
        session.labelling_engine = std::move(engine);
        labelled_load_.store(loaded->number(), std::memory_order_release);
        labelling_stale_.store(false, std::memory_order_release);
    });
}

std::optional<Studio::SharedSource> Studio::share_source_lines(std::string_view work) {
    auto shared = act([](Session& session, Outbox&) -> std::optional<SharedSource> {
        if (!session.source) return std::nullopt;
        return SharedSource{session.source->lines.share(), session.source->id};
    });
    if (shared) holding_lines(work);
    return shared;
}

std::expected<void, std::string> Studio::still_open(const SourceId& id) {
    const bool open = act([&](Session& session, Outbox&) { return session.source && session.source->id == id; });
    if (!open) return std::unexpected(std::string(SOURCE_CLOSED));
    return {};
}

std::expected<json::Value, std::string> Studio::answer_for(const SourceId& id,
                                                           std::expected<json::Value, std::string> answer) {
    if (auto open = still_open(id); !open) return std::unexpected(open.error());
    return answer;
}

}  // namespace movra::studio
