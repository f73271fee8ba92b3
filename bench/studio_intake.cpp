// The radio side of the studio under load: adverts of many devices in range (every one takes the
// studio lock), and notifications of a connected device during a recording (a line written to the
// recording file, a packet event, live decoding and its values event per notification).

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/files.hpp"
#include "studio/state/studio.hpp"

namespace {

namespace fs = std::filesystem;
using namespace movra;

// A registry of one field, a broadcast table of company 0x0059 and a table read over a connection.
fs::path registry_folder() {
    const fs::path root = fs::temp_directory_path() / ("movra-bench-studio-" + std::to_string(::getpid()));
    fs::create_directories(root / "fields");
    fs::create_directories(root / "tables");
    std::ofstream(root / "fields" / "power.yaml") << "id: 1\nkey: power\nname: Power\nunit: W\ntype: int\nmin: 0\n"
                                                      "max: 2000\nkind: instantaneous\ntier: experimental\n"
                                                      "description: Power.\n";
    const std::string common = "version: 1\nstatus: experimental\nprovenance: bench\nverified_on: [v1]\n";
    std::ofstream(root / "tables" / "bike.yaml") << "id: bike\nname: Bike\nreader: broadcast\n" << common
                                                 << "match:\n  - manufacturer_id: 0x0059\nstale_after_ms: 5000\n"
                                                    "fields:\n  power: u16le[0]\n";
    std::ofstream(root / "tables" / "trainer.yaml")
        << "id: trainer\nname: Trainer\nreader: notify\n" << common
        << "match:\n  - service: '1826'\nnotify: {service: '1826', characteristic: '2ad2'}\nstale_after_ms: 2000\n"
           "fields:\n  power: u16le[2]\n";
    return root;
}

std::string device_id(int n) {
    char text[18];
    std::snprintf(text, sizeof text, "AA:00:00:00:%02X:%02X", (n >> 8) & 0xff, n & 0xff);
    return text;
}

void BM_AdvertsOfDevicesInRange(benchmark::State& state) {
    const fs::path root = registry_folder();
    auto studio = studio::Studio::create({root, root, studio::Clocks::system(), {}});
    const int devices = static_cast<int>(state.range(0));
    std::vector<ble::Advert> adverts;
    for (int n = 0; n < devices; ++n)
        adverts.push_back(ble::Advert{device_id(n), {0x59, 0x00, 0x96, 0x00, 0x01}, {"1818"}, "Bike", {}, -60});
    std::size_t i = 0;
    for (auto _ : state) {
        studio->on_advert(adverts[i]);
        i = (i + 1) % adverts.size();
    }
    state.SetItemsProcessed(state.iterations());
    fs::remove_all(root);
}
BENCHMARK(BM_AdvertsOfDevicesInRange)->Arg(10)->Arg(500);

// A device that names a new service-data UUID in every advert (as advertising spam does), after
// `range(0)` of them: what the studio keeps of it, and the time each advert holds the lock, stay
// bounded however many it has sent.
void BM_AdvertsOfASpammingDevice(benchmark::State& state) {
    const fs::path root = registry_folder();
    auto studio = studio::Studio::create({root, root, studio::Clocks::system(), {}});
    auto advert = [n = 0]() mutable {
        char uuid[37];
        std::snprintf(uuid, sizeof uuid, "%08x-0000-1000-8000-00805f9b34fb", static_cast<unsigned>(n++));
        return ble::Advert{device_id(1), {}, {}, "Spam", {{uuid, {0x01}}}, -60};
    };
    for (std::int64_t i = 0; i < state.range(0); ++i) studio->on_advert(advert());
    std::vector<ble::Advert> next;
    for (int i = 0; i < 1024; ++i) next.push_back(advert());
    std::size_t i = 0;
    for (auto _ : state) {
        studio->on_advert(next[i]);
        if (++i == next.size()) {
            state.PauseTiming();
            for (auto& a : next) a = advert();
            i = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
    fs::remove_all(root);
}
BENCHMARK(BM_AdvertsOfASpammingDevice)->Arg(1000)->Arg(50000);

void BM_RecordedNotification(benchmark::State& state) {
    const fs::path root = registry_folder();
    auto studio = studio::Studio::create({root, root, studio::Clocks::system(), {}});
    auto registry = studio::load_registry_or_error(root);
    auto file = test::recording_file_at<studio::RecordingFile>(root / "rec.capture.jsonl");
    if (!registry || !file) {
        state.SkipWithError("setup failed");
        return;
    }
    const std::string device = device_id(1);
    studio->act([&](studio::Session& session, studio::Outbox&) {
        studio::OpenSource source;
        source.name = "Trainer";
        source.device_id = device;
        source.connect = true;
        source.lines.push_back(capture::make_header(capture::DeviceInfo{"Trainer", {}, {"1826"}}));
        source.recording_file = std::move(*file);
        source.recording = true;
        source.clock = session.now();
        source.live_engine.emplace(registry::build_engine(*registry));
        session.source = std::move(source);
    });
    studio->on_connected(device, ble::Connection{});
    auto receiver = studio->events().subscribe();
    std::string text;
    const std::vector<std::uint8_t> payload{0x00, 0x00, 0x96, 0x00};
    for (auto _ : state) {
        studio->on_notification(device, "2ad2", payload);
        while (receiver->try_next(text) == http::EventReceiver::Poll::Item) benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations());
    fs::remove_all(root);
}
BENCHMARK(BM_RecordedNotification);

}  // namespace
