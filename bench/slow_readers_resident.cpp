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
//
// BM_LongCaptureAnswer/<n>: the program opens a capture of n lines of every kind (adverts,
// notifications, reads, writes, notes, confirmations) and answers GET /api/capture once (timed):
//   answer_MB    the answer's size
//   entries      the entries of its lists
//   lines_MB     VmRSS once the capture is open
//   answer_peak_MB  VmHWM while it answers (reset just before) less lines_MB: what the answer took
// The program is the built one, or $MOVRA_BENCH_PROGRAM to measure another build.

#include <benchmark/benchmark.h>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "shared/started_program.hpp"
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

using bench::status_mb;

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
        auto started = bench::start_program(registry.root(), captures.root(), devices.root());
        if (!started) {
            state.SkipWithError(started.error().c_str());
            return;
        }
        test::ChildProgram& child = *started->child;
        const std::uint16_t port = started->port;
        test::HttpClient client(port, std::chrono::seconds(120));
        const std::string request = fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n",
                                                state.range(0) == 0 ? "/api/capture" : "/api/capture/file", port);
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
                auto reader = std::make_unique<test::RawClient>(port);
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

// `n` lines of every kind, in rounds of one each, as a trainer's recording with a person at it.
void write_every_kind(const fs::path& path, int n) {
    std::ofstream out(path);
    out << R"({"type":"header","format":"movra-capture","version":1,"tool":"movra studio 0.2.2","host":"linux",)"
        << R"("started":"2026-12-01T10:00:00Z","device":{"name":"Trainer","company_id":"0059","services":["ff00"]},)"
        << R"("gatt":[{"uuid":"ff00","characteristics":[{"uuid":"ee00","properties":["read","write","notify"]}]}]})"
        << "\n";
    for (int k = 0; k < n; ++k) {
        const int t = k * 10;
        out << fmt::format(R"({{"type":"packet","t":{},"kind":"adv","mfr":"5900{:08x}"}})", t, k) << "\n"
            << fmt::format(R"({{"type":"packet","t":{},"kind":"notify","chr":"ee00","data":"{:08x}"}})", t + 1, k) << "\n"
            << fmt::format(R"({{"type":"packet","t":{},"kind":"read","chr":"ee00","data":"{:08x}"}})", t + 2, k) << "\n"
            << fmt::format(R"({{"type":"packet","t":{},"kind":"write","chr":"ee00","data":"{:08x}"}})", t + 3, k) << "\n"
            << fmt::format(R"({{"type":"note","t":{},"text":"power={}","values":{{"power":{}.0}}}})", t + 4, k % 900, k % 900)
            << "\n"
            << fmt::format(R"({{"type":"confirm","t":{},"source_id":"trainer","field":"power","shown":{}.0,"ok":true}})",
                           t + 5, k % 900)
            << "\n";
    }
}

void BM_LongCaptureAnswer(benchmark::State& state) {
    test::RegistryDir registry;
    test::TempDir captures{"movra-bench-captures"};
    test::TempDir devices{"movra-bench-devices"};
    const fs::path capture = captures.root() / "trainer-20261201-100000.capture.jsonl";
    write_every_kind(capture, static_cast<int>(state.range(0)));
    const std::string open_body = fmt::format(R"({{"capture":"{}"}})", capture.string());
    for (auto _ : state) {
        state.PauseTiming();
        auto started = bench::start_program(registry.root(), captures.root(), devices.root());
        if (!started) {
            state.SkipWithError(started.error().c_str());
            return;
        }
        test::ChildProgram& child = *started->child;
        const std::uint16_t port = started->port;
        test::HttpClient client(port, std::chrono::seconds(600));
        auto opened = client.post_json("/api/session", open_body);
        if (!opened || opened->status != 200) {
            state.SkipWithError(fmt::format("opening answered {}", opened ? opened->status : 0).c_str());
            return;
        }
        const double lines = status_mb(child.pid(), "VmRSS");
        // The peak from here on is the answer's.
        std::ofstream(fmt::format("/proc/{}/clear_refs", child.pid())) << "5\n";
        state.ResumeTiming();
        auto answer = client.get("/api/capture");
        state.PauseTiming();
        if (!answer || answer->status != 200) {
            state.SkipWithError(fmt::format("the capture answered {}", answer ? answer->status : 0).c_str());
            return;
        }
        std::size_t entries = 0;
        for (const char* list : {"\"packets\":[", "\"io\":[", "\"notes\":[", "\"confirms\":["}) {
            // A list's entries are what opens at its first depth: arrays (packets, io), objects (the rest).
            const std::size_t from = answer->body.find(list);
            if (from == std::string::npos) continue;
            int depth = 0;
            for (std::size_t i = from + std::strlen(list) - 1; i < answer->body.size(); ++i) {
                const char c = answer->body[i];
                if (c == '"') i = answer->body.find('"', i + 1);
                else if (c == '[' || c == '{') entries += depth++ == 1;
                else if ((c == ']' || c == '}') && --depth == 0) break;
            }
        }
        state.counters["answer_MB"] = static_cast<double>(answer->body.size()) / (1024.0 * 1024.0);
        state.counters["entries"] = static_cast<double>(entries);
        state.counters["lines_MB"] = lines;
        state.counters["answer_peak_MB"] = status_mb(child.pid(), "VmHWM") - lines;
        child.stop(SIGTERM);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LongCaptureAnswer)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
