// The real program's resident memory around long work: started headless on a registry with a
// capture open, with an event stream open, it checks the longest table text a check takes 100 times
// (POST /api/table/check, one after another); then the stream is closed and the state asked for once:
//   idle_MB   VmRSS once the capture is open, before any check
//   peak_MB   VmHWM, the most it had resident
//   after_MB  VmRSS after the checks
//   kept_MB   what the service keeps of the work by design: the last table text as the source's
//             draft, and the "checked" events that carry it, as many as the event channel's 64 MiB
//             holds
//   after_over_idle_and_kept  after_MB / (idle_MB + kept_MB): memory given back comes near 1
// The program is the built one, or $MOVRA_BENCH_PROGRAM to measure another build.

#include <benchmark/benchmark.h>

#include <signal.h>

#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "shared/started_program.hpp"
#include "studio/workbench/draft_check.hpp"
#include "support/child_program.hpp"
#include "support/http_client.hpp"
#include "support/registry_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace movra;

constexpr int CHECKS = 100;
// (a little room below the limit for the lines of the last device)
constexpr std::size_t TABLE_BYTES = studio::DRAFT_MOST_BYTES - 1024;

using bench::status_mb;

const char* const TABLE =
    "id: trainer\nname: Trainer\nreader: notify\nversion: 1\nstatus: experimental\n"
    "provenance: measured on the bench\nmatch:\n  - service: 'ff00'\n"
    "notify:\n  service: 'ff00'\n  characteristic: 'ee00'\nstale_after_ms: 5000\n"
    "fields:\n  power: u8[0]\nverified_on:\n";

// The table as a check's body: `bytes` long, the devices it was verified on making up the length.
std::string table_request(std::size_t bytes) {
    std::string yaml = TABLE;
    for (int i = 0; yaml.size() < bytes || i == 0; ++i) yaml += fmt::format("  - Trainer fw 1.{:07}\n", i);
    std::string body = "{\"yaml\":\"";
    for (char c : yaml) {
        if (c == '\n')
            body += "\\n";
        else
            body += c;
    }
    return body + "\"}";
}

// Ten minutes of a trainer, four notifications a second.
void write_capture(const fs::path& path) {
    std::ofstream out(path);
    out << R"({"type":"header","format":"movra-capture","version":1,"tool":"movra studio 0.2.2","host":"linux",)"
        << R"("started":"2026-12-01T10:00:00Z","device":{"name":"Trainer","services":["ff00"]},)"
        << R"("gatt":[{"uuid":"ff00","characteristics":[{"uuid":"ee00","properties":["notify"]}]}]})" << "\n";
    for (int k = 0; k < 2400; ++k)
        out << fmt::format(R"({{"type":"packet","t":{},"kind":"notify","chr":"ee00","data":"{:02x}{:02x}"}})", k * 250,
                           100 + k % 100, 70 + k % 30)
            << "\n";
}

// The draft, and the events that carry it (each about as long as the request) that the channel's
// 64 MiB holds, in MiB.
double kept_mb(std::size_t request) {
    constexpr std::size_t EVENT_BYTES = 64 * 1024 * 1024;
    const std::size_t events = std::min<std::size_t>(CHECKS, EVENT_BYTES / request);
    return static_cast<double>(request * (1 + events)) / (1024.0 * 1024.0);
}

void BM_ResidentAfterChecks(benchmark::State& state) {
    test::RegistryDir registry;
    registry.field({.id = 1, .key = "power"});
    test::TempDir captures{"movra-bench-captures"};
    test::TempDir devices{"movra-bench-devices"};
    const fs::path capture = captures.root() / "trainer-20261201-100000.capture.jsonl";
    write_capture(capture);
    const std::string request = table_request(TABLE_BYTES);
    for (auto _ : state) {
        auto started = bench::start_program(registry.root(), captures.root(), devices.root(), {"--capture", capture.string()});
        if (!started) {
            state.SkipWithError(started.error().c_str());
            return;
        }
        test::ChildProgram& child = *started->child;
        const std::uint16_t port = started->port;
        test::HttpClient client(port, std::chrono::seconds(300));
        // The capture given at start is open once a check has it to check against.
        const std::string small = table_request(0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            auto answer = client.post_json("/api/table/check", small);
            if (answer && answer->status == 200) break;
            if (std::chrono::steady_clock::now() > deadline) {
                state.SkipWithError("the capture did not open");
                return;
            }
        }
        const double idle = status_mb(child.pid(), "VmRSS");
        std::optional<test::EventClient> events(std::in_place, port);
        for (int i = 0; i < CHECKS; ++i) {
            auto answer = client.post_json("/api/table/check", request);
            if (!answer || answer->status != 200) {
                state.SkipWithError(fmt::format("check {} answered {}", i, answer ? answer->status : 0).c_str());
                return;
            }
        }
        events.reset();
        // Asked on the same connection: the last check's request is gone once this is answered.
        (void)client.get("/api/state");
        state.PauseTiming();
        state.counters["idle_MB"] = idle;
        state.counters["peak_MB"] = status_mb(child.pid(), "VmHWM");
        const double after = status_mb(child.pid(), "VmRSS");
        state.counters["after_MB"] = after;
        state.counters["kept_MB"] = kept_mb(request.size());
        state.counters["after_over_idle_and_kept"] = after / (idle + kept_mb(request.size()));
        child.stop(SIGTERM);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ResidentAfterChecks)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
