// The real program's resident memory under slow readers of the capture: started headless, it opens
// one capture file again and again (each opening a new version of the parsed lines), and after each
// opening READERS clients ask GET /api/capture (argument 0) or GET /api/capture/file (1) and then
// read nothing, so that every answer stays in flight (its text is more than the socket buffers
// take). Bounded: VERSIONS openings, one loopback connection a reader, each waited for 30 s at most.
//   idle_MB      VmRSS once the first version is open, before any reader
//   rss_MB       VmRSS with every reader in flight
//   peak_MB      VmHWM, the most it had resident
//   answered     readers answered 200 (their answers in flight)
//   busy         readers answered 503 SERVICE_BUSY
// The program is the built one, or $MOVRA_BENCH_PROGRAM to measure another build.

#include <benchmark/benchmark.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/child_program.hpp"
#include "support/http_client.hpp"
#include "support/raw_client.hpp"
#include "support/registry_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace movra;

constexpr int VERSIONS = 12;
constexpr int READERS = 4;
constexpr int PACKETS = 200000;

std::string program() {
    const char* other = std::getenv("MOVRA_BENCH_PROGRAM");
    return other && *other ? other : MOVRA_PROGRAM;
}

double status_mb(pid_t pid, const char* name) {
    return static_cast<double>(test::process_status_kb(pid, name).value_or(0)) / 1024.0;
}

// A trainer's notifications, ten a second, each a hundred bytes.
void write_capture(const fs::path& path) {
    std::ofstream out(path);
    out << R"({"type":"header","format":"movra-capture","version":1,"tool":"movra studio 0.2.2","host":"linux",)"
        << R"("started":"2026-12-01T10:00:00Z","device":{"name":"Trainer","services":["ff00"]},)"
        << R"("gatt":[{"uuid":"ff00","characteristics":[{"uuid":"ee00","properties":["notify"]}]}]})"
        << "\n";
    for (int k = 0; k < PACKETS; ++k)
        out << fmt::format(R"({{"type":"packet","t":{},"kind":"notify","chr":"ee00","data":"{:08x}{:0192x}"}})",
                           k * 100, k, k)
            << "\n";
}

void BM_SlowCaptureReaders(benchmark::State& state) {
    test::RegistryDir registry;
    test::TempDir captures{"movra-bench-captures"};
    test::TempDir devices{"movra-bench-devices"};
    const fs::path capture = captures.root() / "trainer-20261201-100000.capture.jsonl";
    write_capture(capture);
    const std::string open_body = fmt::format(R"({{"capture":"{}"}})", capture.string());
    for (auto _ : state) {
        test::ChildProgram child(
            {.program = program(),
             .args = {"--registry", registry.root().string(), "--captures", captures.root().string()},
             .unset = {"DISPLAY", "WAYLAND_DISPLAY"},
             .set = {{"MOVRA_SIMULATED_DEVICES", devices.root().string()}}});
        auto line = child.read_line();
        auto port = line ? test::loopback_port(*line) : std::nullopt;
        if (!port) {
            state.SkipWithError(("the program did not start: " + line.value_or(line.error())).c_str());
            return;
        }
        test::HttpClient client(*port, std::chrono::seconds(120));
        const std::string request = fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n",
                                                state.range(0) == 0 ? "/api/capture" : "/api/capture/file", *port);
        std::vector<std::unique_ptr<test::RawClient>> readers;
        double idle = 0;
        int answered = 0;
        int busy = 0;
        for (int v = 0; v < VERSIONS; ++v) {
            auto opened = client.post_json("/api/session", open_body);
            if (!opened || opened->status != 200) {
                state.SkipWithError(fmt::format("opening {} answered {}", v, opened ? opened->status : 0).c_str());
                return;
            }
            if (v == 0) idle = status_mb(child.pid(), "VmRSS");
            for (int r = 0; r < READERS; ++r) {
                auto reader = std::make_unique<test::RawClient>(*port);
                reader->send(request);
                // Its head and no more: the rest of the answer waits in flight.
                reader->wait_for("\r\n\r\n", std::chrono::seconds(30));
                answered += reader->received().rfind("HTTP/1.1 200", 0) == 0;
                busy += reader->received().rfind("HTTP/1.1 503", 0) == 0;
                readers.push_back(std::move(reader));
            }
        }
        state.PauseTiming();
        state.counters["idle_MB"] = idle;
        state.counters["rss_MB"] = status_mb(child.pid(), "VmRSS");
        state.counters["peak_MB"] = status_mb(child.pid(), "VmHWM");
        state.counters["answered"] = answered;
        state.counters["busy"] = busy;
        readers.clear();
        child.stop(SIGTERM);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SlowCaptureReaders)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
