#pragma once
// A studio over a registry folder written for the test, with a fake monotonic clock, an
// in-process subscriber of its events and the receiving end of its radio commands.

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "capture/line.hpp"
#include "capture/read.hpp"
#include "json/parser.hpp"
#include "json/write.hpp"
#include "os/file.hpp"
#include "registry/registry.hpp"
#include "studio/state/studio.hpp"
#include "support/files.hpp"
#include "support/registry_dir.hpp"

namespace movra::studio::test {

// An answer as one line of JSON, for whole-answer comparisons.
inline std::string text_of(const json::Value& value) { return json::to_text(value); }

// The member `key` of an object, or null for anything else.
inline const json::Value& member_at(const json::Value& value, std::string_view key) {
    static const json::Value none;
    const json::Value* found = value.is_object() ? value.as_object().find(key) : nullptr;
    return found ? *found : none;
}

// A broadcast table of company 0x0059 whose power is the first u16 after the company id.
inline std::string bike_table(const std::string& id = "bike") {
    return "id: " + id + "\nname: Bike " + id +
           "\nreader: broadcast\nversion: 1\nstatus: experimental\nprovenance: bench\nverified_on: [v1]\n"
           "match:\n  - manufacturer_id: 0x0059\nstale_after_ms: 5000\nfields:\n  power: u16le[0]\n";
}

// A table read over a connection: `chr` of service `service`, one field at `expr`; with start writes
// to 2ad3 when `start` is given.
inline std::string notify_table(const std::string& id, const std::string& service, const std::string& chr,
                                const std::string& field, const std::string& expr, const std::string& start = "") {
    std::string text = "id: " + id + "\nname: Reader " + id +
                       "\nreader: notify\nversion: 1\nstatus: experimental\nprovenance: bench\nverified_on: [v1]\n"
                       "match:\n  - service: '" + service + "'\nnotify: {service: '" + service + "', characteristic: '" + chr +
                       "'}\nstale_after_ms: 2000\nfields:\n  " + field + ": " + expr + "\n";
    if (!start.empty()) text += "start: {service: '" + service + "', characteristic: 2ad3, frames: ['" + start + "']}\n";
    return text;
}

class StudioTest : public testing::Test {
protected:
    StudioTest() {
        dir.field({});
        dir.field({.id = 2, .key = "heart_rate", .name = "Heart rate", .unit = "bpm", .max = "250"});
    }

    // Makes the studio over the registry as written so far, and subscribes.
    void make() {
        Clocks clocks{[ms = ms] { return Instant{} + std::chrono::hours(1) + std::chrono::milliseconds(ms->load()); },
                      [] { return WallTime{} + std::chrono::seconds(1765497600); }};
        studio = Studio::create(
            {dir.root(), captures.root(), std::move(clocks), channel.first, nullptr, holding_lines});
        receiver = studio->events().subscribe();
    }

    void advance(std::int64_t by_ms) { *ms += by_ms; }

    // The shipped registry's definitions of these fields in the test's registry (before make()).
    void shipped_fields(std::initializer_list<std::string_view> keys) {
        const auto shipped = std::filesystem::path(MOVRA_FIXTURES) / ".." / ".." / "data" / "registry" / "fields";
        for (const std::string_view key : keys) {
            const std::string file = std::string(key) + ".yaml";
            auto text = os::read_file(shipped / file);
            ASSERT_TRUE(text) << file;
            dir.write(std::filesystem::path("fields") / file, *text);
        }
    }

    // Every event text published since the last call.
    std::vector<std::string> events() {
        std::vector<std::string> out;
        std::string text;
        while (receiver->try_next(text) == http::EventReceiver::Poll::Item) out.push_back(text);
        return out;
    }

    // Every radio command sent since the last call.
    std::vector<ble::RadioCommand> commands() {
        std::vector<ble::RadioCommand> out;
        ble::RadioCommand command;
        while (channel.second.try_receive(command) == ble::Poll::Item) out.push_back(command);
        return out;
    }

    // Chooses a device as the source, as the session route does.
    void choose(const std::string& device_id, bool connect, std::optional<std::string> company = std::nullopt,
                std::vector<std::string> services = {}) {
        studio->act([&](Session& session, Outbox&) {
            OpenSource source;
            source.name = "Bike";
            source.device_id = device_id;
            source.connect = connect;
            source.lines.push_back(capture::make_header(capture::DeviceInfo{"Bike", company, services}));
            session.source = std::move(source);
        });
    }

    // Starts a recording into captures/rec.capture.jsonl with a live engine over the registry,
    // as the recording route does.
    std::filesystem::path start_recording() {
        auto registry = load_registry_or_error(dir.root());
        const std::filesystem::path path = captures.root() / "rec.capture.jsonl";
        auto file = movra::test::recording_file_at<RecordingFile>(path);
        if (!registry || !file) {
            ADD_FAILURE() << (registry ? "the recording file cannot be made" : registry.error());
            return path;
        }
        studio->act([&](Session& session, Outbox&) {
            OpenSource& source = *session.source;
            source.lines.resize(1);
            for (const auto& line : source.lines) EXPECT_TRUE(file->write(line));
            source.recording_file = std::move(*file);
            source.file = path;
            source.from_file = false;
            source.recording = true;
            source.base_ms = 0;
            source.clock = session.now();
            source.live_engine.emplace(registry::build_engine(*registry));
        });
        return path;
    }

    // A copy of something of the session, read under the lock.
    template <typename F>
    auto read(F&& f) {
        return studio->act([&](Session& session, Outbox&) { return f(session); });
    }

    std::vector<capture::Line> lines() {
        return read([](Session& s) { return s.source ? s.source->lines : std::vector<capture::Line>{}; });
    }

    movra::test::RegistryDir dir;
    movra::test::TempDir captures{"movra-captures"};
    std::shared_ptr<std::atomic<std::int64_t>> ms = std::make_shared<std::atomic<std::int64_t>>(0);
    std::pair<ble::CommandSender, ble::CommandReceiver> channel = ble::command_channel();
    std::shared_ptr<Studio> studio;
    std::unique_ptr<http::EventReceiver> receiver;
    // Given to the studio made next: where long work holds the lines it shared (StudioOptions).
    std::function<void(std::string_view)> holding_lines;
};

}  // namespace movra::studio::test
