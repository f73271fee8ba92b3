#include "studio/api/routes_session.hpp"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "capture/helpers.hpp"
#include "registry/compile.hpp"
#include "registry/registry.hpp"
#include "studio/api/note_withdrawal.hpp"
#include "studio/workbench/note_values.hpp"
#include "studio/workbench/series.hpp"
#include "studio/workbench/verdict.hpp"
#include "text/file.hpp"
#include "text/hex.hpp"
#include "text/unicode.hpp"

namespace movra::studio {

namespace {

constexpr std::string_view CHOOSE_DEVICE = "Choose a device first.";

RouteResult refuse(std::string_view message) { return std::unexpected(std::string(message)); }

json::Value session_event() { return json::object({{"type", "session"}}); }

// The new live source of a device in range, its header started now.
OpenSource device_source(const Studio& studio, const std::string& device_id, const DeviceSeen& device) {
    capture::DeviceInfo info;
    info.name = device.name;
    if (!device.companies.empty()) info.company_id = device.companies.front();
    info.services = device.services;
    capture::Header header = capture::make_header(std::move(info));
    header.started = studio.now_text();

    OpenSource source;
    source.name = device.name.value_or("device");
    source.device_id = device_id;
    source.connect = !device.has_data;
    source.lines.emplace_back(std::move(header));
    return source;
}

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
void restart_from_header(const Studio& studio, OpenSource& source) {
    source.lines.resize(1);
    source.summary_counts.reset();
    if (capture::Header* header = source.edit_header()) {
        header->started = studio.now_text();
        header->gatt.clear();
    }
    source.recording_file.reset();
    source.file.reset();
    source.base_ms = 0;
}

// Creates the recording file and writes the source's lines into it.
std::expected<RecordingFile, std::string> new_recording_file(const Studio& studio, const OpenSource& source) {
    std::error_code error;
    std::filesystem::create_directories(studio.captures_dir(), error);
    if (error) return std::unexpected(text::os_error_text(error.value()));
    const std::string stem = capture::device_slug(source.name) + "-" + studio.now_stamp();
    auto file = RecordingFile::create_unique(studio.captures_dir(), stem, capture::FILE_SUFFIX);
    if (!file) {
        // Appended rather than joined with +, which trips GCC 12's -O3 -Wrestrict false positive.
        const auto path = studio.captures_dir() / std::string(stem).append(capture::FILE_SUFFIX);
        return std::unexpected(text::path_error(path, file.error().code));
    }
    for (const capture::Line& line : source.lines) {
        if (auto written = file->write(line); !written) {
            // A recording whose header is not there would be listed and not open.
            ::unlink(file->path().c_str());
            return std::unexpected(written.error().text());
        }
    }
    return std::move(*file);
}

// Keeps the line in the recording and answers it as JSON; the event follows the lock.
RouteResult record_and_publish(Session& session, Outbox& out, capture::Line line) {
    json::Value value = capture::line_to_value(line);
    if (auto recorded = session.record_line(std::move(line), out.events); !recorded) return std::unexpected(recorded.error());
    out.events.push_back(value);
    return value;
}

}  // namespace

RouteResult api_session(Studio& studio, const SessionReq& req) {
    // Choosing always starts from a quiet radio, whatever the request then finds.
    studio.act([](Session&, Outbox& out) { out.commands.emplace_back(ble::DisconnectCommand{}); });
    (void)studio.stop_recording();

    if (req.device_id) {
        return studio.act([&](Session& session, Outbox& out) -> RouteResult {
            if (session.source && session.source->recording) return refuse(STOP_RECORDING_FIRST);
            auto device = session.devices.find(*req.device_id);
            if (device == session.devices.end()) return refuse("That device is no longer in range.");
            session.source = device_source(studio, *req.device_id, device->second);
            out.events.push_back(session_event());
            return session.summary_json();
        });
    }
    if (req.capture) return studio.open_capture(*req.capture);
    return studio.act([](Session& session, Outbox& out) -> RouteResult {
        if (session.source && session.source->recording) return refuse(STOP_RECORDING_FIRST);
        session.source.reset();
        out.events.push_back(session_event());
        return json::Value(json::Object{});
    });
}

RouteResult api_record_start(Studio& studio, const RecordReq& req) {
    const std::shared_ptr<const LoadedRegistry> cached = studio.registry();
    return studio.act([&](Session& session, Outbox& out) -> RouteResult {
        if (!session.source) return refuse(CHOOSE_DEVICE);
        OpenSource& source = *session.source;
        if (source.from_file) return refuse("This is a capture file. Choose the device in Devices to record more.");
        if (source.recording) return refuse("Already recording.");

        if (req.connect) source.connect = *req.connect;
        if (source.file) restart_from_header(studio, source);
        // A write queued for an earlier recording must not reach the device in this one.
        source.pending.clear();

        auto file = new_recording_file(studio, source);
        if (!file) return std::unexpected(std::move(file.error()));
        source.file = file->path();
        source.recording_file = std::move(*file);
        source.recording = true;
        source.base_ms = 0;
        source.clock = session.now();

        source.live_engine = recording_engine(*cached, source.draft);
        source.live_source_id.reset();
        source.live_source.reset();
        source.live_values.clear();
        source.appearances.clear();

        out.events.push_back(json::object({{"type", "recording"}, {"on", true}}));
        if (source.connect && source.device_id) out.commands.emplace_back(ble::ConnectCommand{*source.device_id});
        return session.summary_json();
    });
}

RouteResult api_write(Studio& studio, const WriteReq& req) {
    // Decoding needs no session; its refusal still comes after the connection check.
    auto bytes = text::hex_decode(req.hex);
    return studio.act([&](Session& session, Outbox& out) -> RouteResult {
        if (!session.source || !session.source->recording || !session.source->connect)
            return refuse("Connect to the device first (Tester \u2192 Connect).");
        if (!bytes) return std::unexpected(bytes.error());
        out.commands.emplace_back(ble::WriteCommand{req.chr, std::move(*bytes), req.with_response()});
        return json::Value(json::object({{"sent", true}}));
    });
}

RouteResult api_note(Studio& studio, const TextReq& req) {
    const std::string_view text = text::trim(req.text);
    if (text.empty()) return refuse("The note is empty.");
    auto values = note_values(text);
    return studio.act([&](Session& session, Outbox& out) -> RouteResult {
        if (!session.source) return refuse(CHOOSE_DEVICE);
        if (!session.source->recording)
            return refuse("Notes are saved while recording: they say what the display showed at that moment.");
        capture::Note note{session.elapsed_ms(), std::string(text), std::move(values)};
        return record_and_publish(session, out, std::move(note));
    });
}

RouteResult api_confirm(Studio& studio, const ConfirmReq& req) {
    return studio.act([&](Session& session, Outbox& out) -> RouteResult {
        if (!session.source) return refuse(CHOOSE_DEVICE);
        const OpenSource& source = *session.source;
        if (!source.recording) return refuse("Confirming is done while recording, with the device in front of you.");
        auto live = source.live_values.find(req.field);
        if (live == source.live_values.end())
            return std::unexpected("No value for '" + req.field + "' has been decoded yet.");
        const Verdict verdict = confirm_verdict(req.wrong, req.console, live->second);
        capture::Confirm confirm{session.elapsed_ms(), source.live_source_id.value_or(""), req.field, live->second,
                                 verdict.console, verdict.ok};
        return record_and_publish(session, out, std::move(confirm));
    });
}

RouteResult api_series(Studio& studio, const SeriesReq& req) {
    // The lines are shared under the lock and the expression evaluated outside it, so a long
    // recording never holds up the radio task and the ticks.
    auto lines = studio.share_source_lines("series");
    if (!lines) return refuse(NO_SOURCE);
    return series_json(*lines, req.stream, req.expr);
}

}  // namespace movra::studio
