// GET /api/state on the real program, headless, against a bare Boost.Beast server sending the
// same bytes (the program's first answer, captured once):
//   BM_StateMax          4 keep-alive clients as fast as they are answered, 3 s: req_per_s, and
//                        cpu_us, the server process's CPU time per request
//   BM_StatePaced        one keep-alive client, 200 requests a second for 2 s (back to back when
//                        an answer takes longer): p50_us, p99_us
//   BM_StartToAnswer     from starting the process until its first GET /api/state is answered;
//                        its third argument 1 opens an 8-hour capture at start (--capture: 576,000
//                        adverts, 20 a second), beside the same start without it
// Arguments: the server (0 the program, 1 the bare server, 2 the program of $MOVRA_BENCH_BASELINE,
// another build to compare with in the same run; skipped when that is not set), the registry (0
// the seed registry, 1 a generated one of 200 fields and 500 tables). The program is the built
// one, or $MOVRA_BENCH_PROGRAM to measure another build.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "shared/generated_registry.hpp"
#include "shared/keep_alive_get.hpp"
#include "shared/started_program.hpp"
#include "support/child_program.hpp"
#include "support/http_client.hpp"
#include "support/registry_dir.hpp"

namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

using bench::program;

// The folders every run shares: the two registries, a captures folder, no devices.
struct Folders {
    movra::test::TempDir seed{"movra-bench-seed"};
    movra::test::RegistryDir generated;
    movra::test::TempDir captures{"movra-bench-captures"};
    movra::test::TempDir devices{"movra-bench-devices"};
    movra::test::TempDir answers{"movra-bench-answers"};
    fs::path long_capture = captures.root() / "ride-20261201-080000.capture.jsonl";

    Folders() {
        fs::copy(fs::path(MOVRA_SOURCE_DIR) / "data" / "registry", seed.root() / "registry",
                 fs::copy_options::recursive);
        movra::bench::write_generated_registry(generated);
        // Eight hours of a bike's adverts, 20 a second.
        std::ofstream out(long_capture);
        out << R"({"type":"header","format":"movra-capture","version":1,"tool":"movra studio 0.2.2","host":"linux",)"
            << R"("started":"2026-12-01T08:00:00Z","device":{"name":"Bike","company_id":"0059"}})" << "\n";
        static constexpr char digits[] = "0123456789abcdef";
        for (int n = 0; n < 8 * 3600 * 20; ++n) {
            std::string mfr = "5900";
            for (int b = 0; b < 12; ++b) {
                const unsigned v = static_cast<unsigned>(n * (b + 1) + b) & 0xff;
                mfr += digits[v >> 4];
                mfr += digits[v & 0xf];
            }
            out << R"({"type":"packet","t":)" << n * 50 << R"(,"kind":"adv","name":"Bike","rssi":-60,"mfr":")" << mfr
                << "\"}\n";
        }
    }
    fs::path registry(int which) const { return which == 0 ? seed.root() / "registry" : generated.root(); }

    static const Folders& get() {
        static const Folders folders;
        return folders;
    }
};

// A server in a child process and its port.
struct Server {
    std::unique_ptr<movra::test::ChildProgram> child;
    std::uint16_t port = 0;
    std::string error;

    ~Server() {
        if (child) child->stop(SIGTERM);
    }
};

std::unique_ptr<Server> start(movra::test::ChildOptions options) {
    auto server = std::make_unique<Server>();
    options.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
    options.set.emplace_back("MOVRA_SIMULATED_DEVICES", Folders::get().devices.root().string());
    server->child = std::make_unique<movra::test::ChildProgram>(options);
    auto line = server->child->read_line();
    auto port = line ? movra::test::loopback_port(*line) : std::nullopt;
    if (!port)
        server->error = "the server did not start: " + line.value_or(line.error());
    else
        server->port = *port;
    return server;
}

std::unique_ptr<Server> start_program(int registry, bool long_capture = false, const std::string& which = program()) {
    const Folders& f = Folders::get();
    std::vector<std::string> args = {"--registry", f.registry(registry).string(), "--captures", f.captures.root().string()};
    if (long_capture) args.insert(args.end(), {"--capture", f.long_capture.string()});
    return start({.program = which, .args = std::move(args)});
}

// The bare server over the program's own answer for that registry.
std::unique_ptr<Server> start_bare(int registry) {
    auto studio = start_program(registry);
    if (!studio->error.empty()) return studio;
    auto answer = movra::test::HttpClient(studio->port).get("/api/state");
    if (!answer || answer->status != 200) {
        studio->error = "GET /api/state was not answered";
        return studio;
    }
    const fs::path body = Folders::get().answers.root() / ("state-" + std::to_string(registry) + ".json");
    std::ofstream(body, std::ios::binary) << answer->body;
    return start({.program = MOVRA_BARE_SERVER, .args = {body.string(), answer->header("content-type")}});
}

const char* baseline() {
    const char* other = std::getenv("MOVRA_BENCH_BASELINE");
    return other && *other ? other : nullptr;
}

std::unique_ptr<Server> start_server(const benchmark::State& state) {
    const int registry = static_cast<int>(state.range(1));
    if (state.range(0) == 2) {
        if (!baseline()) {
            auto none = std::make_unique<Server>();
            none->error = "no MOVRA_BENCH_BASELINE";
            return none;
        }
        return start_program(registry, false, baseline());
    }
    return state.range(0) == 0 ? start_program(registry) : start_bare(registry);
}

// User and system CPU time of a process, in microseconds.
double cpu_us(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    // After the name: state is field 3, utime 14, stime 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14) ticks += std::stod(field);
    }
    return ticks * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

using bench::Getter;
using bench::percentile;

void label(benchmark::State& state) {
    const char* servers[] = {"program", "bare", "baseline"};
    state.SetLabel(std::string(servers[state.range(0)]) + ", " +
                   (state.range(1) == 0 ? "seed registry" : "500 tables"));
}

void BM_StateMax(benchmark::State& state) {
    auto server = start_server(state);
    if (!server->error.empty()) return state.SkipWithError(server->error.c_str());
    label(state);
    std::atomic<long> answered{0};
    double cpu = 0;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::atomic<bool> failed{false};
        const double cpu_before = cpu_us(server->child->pid());
        std::vector<std::thread> threads;
        for (int c = 0; c < 4; ++c) {
            threads.emplace_back([&] {
                Getter client(server->port);
                while (!done.load(std::memory_order_relaxed)) {
                    if (!client.get()) {
                        failed = true;
                        return;
                    }
                    answered.fetch_add(1, std::memory_order_relaxed);
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::seconds(3));
        done = true;
        for (auto& t : threads) t.join();
        cpu = cpu_us(server->child->pid()) - cpu_before;
        if (failed) state.SkipWithError("a request failed");
    }
    state.counters["req_per_s"] = benchmark::Counter(static_cast<double>(answered.load()), benchmark::Counter::kIsRate);
    state.counters["cpu_us"] = answered.load() ? cpu / static_cast<double>(answered.load()) : 0;
}
BENCHMARK(BM_StateMax)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->ArgNames({"server", "tables500"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_StatePaced(benchmark::State& state) {
    auto server = start_server(state);
    if (!server->error.empty()) return state.SkipWithError(server->error.c_str());
    label(state);
    Getter client(server->port);
    std::vector<double> latencies_us;
    for (auto _ : state) {
        const auto period = std::chrono::milliseconds(5);
        auto next = Clock::now();
        const auto end = next + std::chrono::seconds(2);
        while (Clock::now() < end) {
            std::this_thread::sleep_until(next);
            const auto begin = Clock::now();
            if (!client.get()) return state.SkipWithError("a request failed");
            const auto done = Clock::now();
            latencies_us.push_back(std::chrono::duration<double, std::micro>(done - begin).count());
            next = std::max(next + period, done);
        }
    }
    state.counters["p50_us"] = percentile(latencies_us, 0.50);
    state.counters["p99_us"] = percentile(latencies_us, 0.99);
    state.counters["requests"] = static_cast<double>(latencies_us.size());
}
BENCHMARK(BM_StatePaced)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->ArgNames({"server", "tables500"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_StartToAnswer(benchmark::State& state) {
    label(state);
    std::optional<std::string> body_file;
    if (state.range(0) == 1) {
        // The bare server's answer is made before the clock starts.
        auto bare = start_bare(static_cast<int>(state.range(1)));
        if (!bare->error.empty()) return state.SkipWithError(bare->error.c_str());
        body_file = (Folders::get().answers.root() / ("state-" + std::to_string(state.range(1)) + ".json")).string();
    }
    for (auto _ : state) {
        auto server = body_file ? start({.program = MOVRA_BARE_SERVER, .args = {*body_file, "application/json"}})
                                : start_program(static_cast<int>(state.range(1)), state.range(2) == 1);
        if (!server->error.empty()) return state.SkipWithError(server->error.c_str());
        auto answer = movra::test::HttpClient(server->port).get("/api/state");
        if (!answer || answer->status != 200) return state.SkipWithError("GET /api/state was not answered");
        state.PauseTiming();
        server.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartToAnswer)
    ->ArgsProduct({{0, 1}, {0, 1}, {0}})
    ->Args({0, 0, 1})
    ->ArgNames({"bare", "tables500", "capture8h"})
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
