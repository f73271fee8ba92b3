// GET /api/state of the real service while draft checks run: a broadcast table of 48 fields checked
// against an open capture of 60,000 adverts, several checks at once (more than the threads that
// serve requests). The state is asked for every 2 ms on a kept-alive connection until every check
// has answered:
//   p50_ms, p99_ms, max_ms  the state's latency; checks_s  the time until the last check answered;
//   gets  the answers measured; peak_MB  the process's resident memory at its peak during the work, above
//   what it was before (the service and its clients: they run in this process)
// BM_StateDuringSolves is the same while solves of the advert stream run (solves_s for checks_s).
// BM_StateDuringLongWork is the same on a capture of 600,000 adverts (with notes) while one long request runs:
// argument 0 GET /api/capture, 1 GET /api/capture/file, 2 a solve, 3 a save of the table with the
// capture (replayed, the registry checked with it, then written); work_s for checks_s.
// BM_StateDuringDesignRows is the same on a capture of 300,000 adverts while two clients at once ask for
// all the rows of a design of 40 mappings as the page asks for them (again from where the answer
// stopped), three rounds (rows_s: the time of one round of both); argument
// 0 with conditions that hold on few packets (small answers), 1 on an eighth of each packet's
// values (answers of tens of megabytes).
// BM_StateDuringLargestRows is the same for a design of 400 mappings over the 60,000 adverts (below).
// BM_StateDuringBigDesign is the same on that capture while one client keeps a design of as many
// mappings as its argument, then for two seconds after it was answered (a design is in every
// state); kept: 1 when the design was kept, 0 when it was refused.
// BM_StateBesideDesigns is the same on that capture while 40 clients at once each keep a design of
// 400 mappings of their own, three rounds.
// BM_StateDuringSaves is the same, asked 1,000 times a second, while saves of a table run one after
// another (each checks the registry with the saved files laid over it, then again as placed) over a
// registry of 100 tables whose captures hold 330 MB (saves_s: the time of one save; capture_MB).
// BM_StateAlone is the same state request with nothing else running, for comparison; argument 1
// with the capture of 600,000 adverts open.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "capture/line.hpp"
#include "json/value.hpp"
#include "shared/keep_alive_get.hpp"
#include "json/write.hpp"
#include "studio/api/backend.hpp"
#include "support/http_client.hpp"
#include "support/registry_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace movra;
using Clock = std::chrono::steady_clock;

constexpr int FIELDS = 48;
constexpr int ADVERTS = 60000;
constexpr int LONG_ADVERTS = 600000;

std::string field_key(int i) { return "field_" + std::to_string(i); }

std::string hex_byte(unsigned v) {
    static constexpr char digits[] = "0123456789abcdef";
    return {digits[(v >> 4) & 0xf], digits[v & 0xf]};
}

// The registry's fields, the capture of a bike that sends 20 changing bytes after company 0x0059,
// and a radio with no devices in range.
struct Setup {
    test::RegistryDir registry;
    test::TempDir captures{"movra-bench-captures"};
    test::TempDir devices{"movra-bench-devices"};
    fs::path capture;

    // With notes, a note with a value every 1,000 adverts, as a rider would type them from the
    // console: the solver needs them.
    explicit Setup(bool notes = false, int adverts = ADVERTS) {
        for (int i = 0; i < FIELDS; ++i)
            registry.field({.id = static_cast<std::uint32_t>(i + 1), .key = field_key(i), .name = "Field " + std::to_string(i),
                            .max = "100000"});
        capture = captures / "bike-20261201-100000.capture.jsonl";
        std::ofstream out(capture);
        out << R"({"type":"header","format":"movra-capture","version":1,"tool":"movra studio 0.2.2","host":"linux",)"
            << R"("started":"2026-12-01T10:00:00Z","device":{"name":"Bike","company_id":"0059"}})" << "\n";
        for (int n = 0; n < adverts; ++n) {
            std::string mfr = "5900";
            for (int b = 0; b < 20; ++b) mfr += hex_byte(static_cast<unsigned>(n * (b + 1) + b));
            out << R"({"type":"packet","t":)" << n * 50 << R"(,"kind":"adv","name":"Bike","rssi":-60,"mfr":")" << mfr
                << "\"}\n";
            if (notes && n % 1000 == 999)
                out << R"({"type":"note","t":)" << n * 50 + 1 << R"(,"text":"speed","values":{"speed":)"
                    << (n % 7000) / 10 << "}}\n";
        }
    }

    studio::ServerOptions options() const {
        studio::ServerOptions o{registry.root(), captures.root(), capture, 0};
        o.devices = devices.root();
        return o;
    }
};

std::string table_text() {
    std::string text =
        "id: bike\nname: Bike\nreader: broadcast\nversion: 1\nstatus: experimental\nprovenance: bench\n"
        "verified_on: [v1]\nmatch:\n  - manufacturer_id: 0x0059\nstale_after_ms: 5000\nfields:\n";
    for (int i = 0; i < FIELDS; ++i)
        text += "  " + field_key(i) + ": (u16le[" + std::to_string(i % 19) + "] / 10 + u8[" + std::to_string(i % 20) +
                "] * 3 - u8[" + std::to_string((i + 7) % 20) + "] / 4) * 2 + u16le[" + std::to_string((i + 3) % 19) + "] / 100\n";
    return text;
}

using bench::percentile;

void report(benchmark::State& state, const std::vector<double>& latencies_ms) {
    state.counters["p50_ms"] = percentile(latencies_ms, 0.50);
    state.counters["p99_ms"] = percentile(latencies_ms, 0.99);
    state.counters["max_ms"] = percentile(latencies_ms, 1.0);
    state.counters["gets"] = static_cast<double>(latencies_ms.size());
}

// Asks for the state every `period` until `done`; the latency of each answer in milliseconds.
std::vector<double> poll_state(std::uint16_t port, const std::atomic<bool>& done, benchmark::State& state,
                               std::chrono::microseconds period = std::chrono::milliseconds(2)) {
    test::HttpClient client(port, std::chrono::seconds(120));
    std::vector<double> latencies_ms;
    auto next = Clock::now();
    while (!done.load()) {
        std::this_thread::sleep_until(next);
        const auto start = Clock::now();
        auto answer = client.get("/api/state");
        if (!answer || answer->status != 200) {
            state.SkipWithError("GET /api/state failed");
            break;
        }
        latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        next = std::max(next + period, Clock::now());
    }
    return latencies_ms;
}

// Waits until the capture given at start is open (it is read while the service answers).
bool wait_open(std::uint16_t port) {
    test::HttpClient client(port, std::chrono::seconds(120));
    const auto end = Clock::now() + std::chrono::seconds(120);
    while (Clock::now() < end) {
        auto answer = client.get("/api/state");
        if (answer && answer->body.find("\"session\":{") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// A long request the state is asked for while it runs, and what its answer must hold.
struct LongRequest {
    const char* path;
    bool get = false;
    std::string body;
    std::string_view answered_with;  // a text the answer must hold, if any
    const char* counter;             // of the seconds they all took
    const char* failure;
};

LongRequest draft_check() {
    return {"/api/table/check", false, "{\"yaml\":" + json::to_text(json::Value(table_text())) + "}",
            "\"compiled\":true", "checks_s", "a check failed"};
}

LongRequest solve() { return {"/api/solve", false, R"({"stream":"adv"})", "", "solves_s", "a solve failed"}; }

// The long requests of BM_StateDuringLongWork.
LongRequest long_work(std::int64_t which) {
    switch (which) {
        case 0: return {"/api/capture", true, "", "\"packets\"", "work_s", "the capture was not answered"};
        case 1: return {"/api/capture/file", true, "", "\"header\"", "work_s", "the capture file was not answered"};
        case 2: return {"/api/solve", false, R"({"stream":"adv"})", "", "work_s", "a solve failed"};
        default:
            return {"/api/save", false, "{\"overwrite\":true,\"yaml\":" + json::to_text(json::Value(table_text())) + "}",
                    "\"ok\"", "work_s", "a save was not answered"};
    }
}

// `count` of `request` at once, each on its own connection. Whether every answer was as it must be.
bool run_long(std::uint16_t port, int count, const LongRequest& request) {
    std::atomic<bool> failed{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < count; ++c) {
        clients.emplace_back([&] {
            test::HttpClient client(port, std::chrono::seconds(300));
            auto answer = request.get ? client.get(request.path) : client.post_json(request.path, request.body);
            if (!answer || answer->status != 200 || answer->body.find(request.answered_with) == std::string::npos)
                failed = true;
        });
    }
    for (auto& t : clients) t.join();
    return !failed;
}

// The process's peak resident memory since the last reset, and the reset (Linux: writing 5 to
// clear_refs starts the peak again from what is resident now).
std::size_t resident_peak_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
    return 0;
}
void reset_resident_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// What a run of `work` looked like from beside it: the latencies of `/api/state` asked for every
// `period` meanwhile, the seconds `work` took, and the service's resident memory at its peak above
// what it was before.
struct Beside {
    std::vector<double> latencies_ms;
    double seconds = 0;
    double peak_mb = 0;
};
template <typename Work>
Beside state_beside(benchmark::State& state, std::uint16_t port, Work work,
                    std::chrono::microseconds period = std::chrono::milliseconds(2)) {
    Beside seen;
    reset_resident_peak();
    const std::size_t before = resident_peak_bytes();
    std::atomic<bool> done{false};
    std::thread poller([&] { seen.latencies_ms = poll_state(port, done, state, period); });
    const auto start = Clock::now();
    work();
    seen.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    done = true;
    poller.join();
    const std::size_t peak = resident_peak_bytes();
    seen.peak_mb = static_cast<double>(peak - std::min(before, peak)) / 1e6;
    return seen;
}

// `/api/state` asked for every 2 ms while `count` of `request` run at once, after `warm` of them
// run unmeasured.
void state_during(benchmark::State& state, const Setup& setup, const LongRequest& request, int count, int warm) {
    auto running = studio::start_backend(setup.options());
    if (!running) {
        state.SkipWithError(running.error().c_str());
        return;
    }
    if (!wait_open(running->port())) return state.SkipWithError("the capture did not open");
    // Unmeasured first: a thread's first long request is many times slower than later ones (the
    // allocator grows that thread's heap), and the figures are of the service as it runs, not of
    // its first minute.
    if (!run_long(running->port(), warm, request)) state.SkipWithError(request.failure);
    Beside seen;
    for (auto _ : state) {
        seen = state_beside(state, running->port(), [&] {
            if (!run_long(running->port(), count, request)) state.SkipWithError(request.failure);
        });
    }
    report(state, seen.latencies_ms);
    state.counters[request.counter] = seen.seconds;
    state.counters["peak_MB"] = seen.peak_mb;
    (void)running->stop();
}

void BM_StateDuringChecks(benchmark::State& state) {
    Setup setup;
    state_during(state, setup, draft_check(), static_cast<int>(state.range(0)), 2);
}
BENCHMARK(BM_StateDuringChecks)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The same while solves run over the capture with notes: the solver's work, unlike the state, grows
// with the capture.
void BM_StateDuringSolves(benchmark::State& state) {
    Setup setup(true);
    state_during(state, setup, solve(), static_cast<int>(state.range(0)), 2);
}
BENCHMARK(BM_StateDuringSolves)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The same for one long request at a time on a capture ten times as long: the capture's answers,
// a solve and a save.
void BM_StateDuringLongWork(benchmark::State& state) {
    static const Setup setup(true, LONG_ADVERTS);
    const LongRequest request = long_work(state.range(0));
    state.SetLabel(request.path);
    // One at a time: the figure is of the state while one long request works.
    state_during(state, setup, request, 1, 1);
}
BENCHMARK(BM_StateDuringLongWork)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A design of 40 mappings over the advert stream, as the page keeps it. Each mapping's condition is
// worked out on every packet but holds on few of them, so that the answers (of every packet's
// values, they would be hundreds of megabytes) stay small while the work is the whole source's;
// `large`, on an eighth of them.
std::string design_body(bool large) {
    json::Array mappings;
    for (int i = 0; i < 40; ++i)
        mappings.push_back(json::object(
            {{"expr", "u16le[" + std::to_string(i % 19) + "] / 10 + u8[" + std::to_string((i + 5) % 20) + "] * 2"},
             {"field", field_key(i)},
             {"only_when", "u8[" + std::to_string(i % 20) + (large ? "] < 32" : "] == 7")}}));
    return json::to_text(json::object({{"mappings", std::move(mappings)}, {"stream", "adv"}}));
}

// All the design's rows as the page asks for them: again from "done" until it stays the same. Two
// clients at once; whether every answer was one.
bool ask_all_rows(std::uint16_t port) {
    std::atomic<bool> failed{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < 2; ++c) {
        clients.emplace_back([&] {
            test::HttpClient client(port, std::chrono::seconds(300));
            std::string done = "0";
            for (;;) {
                auto answer = client.get("/api/design/rows?since=" + done);
                const std::size_t at = answer ? answer->body.find("\"done\":") : std::string::npos;
                if (!answer || answer->status != 200 || at == std::string::npos) {
                    failed = true;
                    return;
                }
                const std::size_t from = at + 7;
                const std::string now = answer->body.substr(from, answer->body.find(',', from) - from);
                if (now == done) return;
                done = now;
            }
        });
    }
    for (auto& t : clients) t.join();
    return !failed;
}

void BM_StateDuringDesignRows(benchmark::State& state) {
    static const Setup setup(false, 300000);
    auto running = studio::start_backend(setup.options());
    if (!running) {
        state.SkipWithError(running.error().c_str());
        return;
    }
    if (!wait_open(running->port())) return state.SkipWithError("the capture did not open");
    {
        test::HttpClient client(running->port(), std::chrono::seconds(120));
        auto kept = client.post_json("/api/table/design", design_body(state.range(0) != 0));
        if (!kept || kept->status != 200) return state.SkipWithError("the design was not kept");
    }
    constexpr const char* failure = "the rows were not answered";
    // Unmeasured first, as for the other long requests.
    if (!ask_all_rows(running->port())) state.SkipWithError(failure);
    Beside seen;
    for (auto _ : state) {
        // Two clients ask, three rounds, while the state is asked for every 2 ms.
        seen = state_beside(state, running->port(), [&] {
            for (int round = 0; round < 3; ++round)
                if (!ask_all_rows(running->port())) state.SkipWithError(failure);
        });
    }
    report(state, seen.latencies_ms);
    state.counters["rows_s"] = seen.seconds / 3;
    (void)running->stop();
}
BENCHMARK(BM_StateDuringDesignRows)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A design of as many mappings as a design may hold, none with a condition: every frame gives a
// value for each, the largest rows a design can ask for.
std::string largest_design_body() {
    json::Array mappings;
    for (int i = 0; i < 400; ++i)
        mappings.push_back(json::object({{"expr", "u16le[" + std::to_string(i % 19) + "] / 10 + u8[" +
                                                      std::to_string((i + 5) % 20) + "] * 2"},
                                         {"field", field_key(i)},
                                         {"only_when", nullptr}}));
    return json::to_text(json::object({{"mappings", std::move(mappings)}, {"stream", "adv"}}));
}


// BM_StateDuringLargestRows: the state asked for every 2 ms on the capture of 60,000 adverts while
// two clients at once ask for all the rows of a design of 400 mappings with no condition (each
// frame a value of each), one round after an unmeasured one; rows_s the round's time, peak_MB the
// service's resident memory at its peak above what it was before the round.
void BM_StateDuringLargestRows(benchmark::State& state) {
    static const Setup setup;
    auto running = studio::start_backend(setup.options());
    if (!running) return state.SkipWithError(running.error().c_str());
    if (!wait_open(running->port())) return state.SkipWithError("the capture did not open");
    {
        test::HttpClient client(running->port(), std::chrono::seconds(120));
        auto kept = client.post_json("/api/table/design", largest_design_body());
        if (!kept || kept->status != 200) return state.SkipWithError("the design was not kept");
    }
    constexpr const char* failure = "the rows were not answered";
    if (!ask_all_rows(running->port())) state.SkipWithError(failure);
    Beside seen;
    for (auto _ : state) {
        seen = state_beside(state, running->port(), [&] {
            if (!ask_all_rows(running->port())) state.SkipWithError(failure);
        });
    }
    report(state, seen.latencies_ms);
    state.counters["rows_s"] = seen.seconds;
    state.counters["peak_MB"] = seen.peak_mb;
    (void)running->stop();
}
BENCHMARK(BM_StateDuringLargestRows)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A design of `count` mappings, each with a field of its own.
std::string big_design_body(int count) {
    json::Array mappings;
    for (int i = 0; i < count; ++i)
        mappings.push_back(json::object({{"expr", "u16le[" + std::to_string(i % 19) + "] / 10"},
                                         {"field", "field_" + std::to_string(i)},
                                         {"only_when", nullptr}}));
    return json::to_text(json::object({{"mappings", std::move(mappings)}, {"stream", "adv"}}));
}

void BM_StateDuringBigDesign(benchmark::State& state) {
    static const Setup setup(false, 300000);
    auto running = studio::start_backend(setup.options());
    if (!running) {
        state.SkipWithError(running.error().c_str());
        return;
    }
    if (!wait_open(running->port())) return state.SkipWithError("the capture did not open");
    const std::string body = big_design_body(static_cast<int>(state.range(0)));
    Beside seen;
    bool kept = false;
    for (auto _ : state) {
        seen = state_beside(state, running->port(), [&] {
            test::HttpClient client(running->port(), std::chrono::seconds(300));
            auto answer = client.post_json("/api/table/design", body);
            if (!answer) state.SkipWithError("the design was not answered");
            kept = answer && answer->status == 200;
            std::this_thread::sleep_for(std::chrono::seconds(2));
        });
    }
    report(state, seen.latencies_ms);
    state.counters["kept"] = kept ? 1 : 0;
    (void)running->stop();
}
BENCHMARK(BM_StateDuringBigDesign)->Arg(400)->Arg(100000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// BM_StateBesideDesigns: the state asked for every 2 ms on the capture of 60,000 adverts while
// designs of 400 mappings (the most a design holds) are kept, as many at once as the argument,
// each on its own connection and each another design, three rounds; a design is in every state.
// designs_s: the time of one round.
std::string numbered_design_body(int number) {
    json::Array mappings;
    for (int i = 0; i < 400; ++i)
        mappings.push_back(json::object({{"expr", "u16le[" + std::to_string((i + number) % 19) + "] / 10 + u8[" +
                                                      std::to_string((i + 5) % 20) + "] * 2"},
                                         {"field", field_key(i)},
                                         {"only_when", i % 4 ? json::Value(nullptr) : json::Value("u8[3] != 7")}}));
    return json::to_text(json::object({{"mappings", std::move(mappings)},
                                       {"name", "Bike " + std::to_string(number)},
                                       {"stream", "adv"}}));
}

void BM_StateBesideDesigns(benchmark::State& state) {
    static const Setup setup;
    auto running = studio::start_backend(setup.options());
    if (!running) return state.SkipWithError(running.error().c_str());
    if (!wait_open(running->port())) return state.SkipWithError("the capture did not open");
    const int count = static_cast<int>(state.range(0));
    std::vector<std::string> bodies;
    for (int n = 0; n < count; ++n) bodies.push_back(numbered_design_body(n));
    std::atomic<bool> failed{false};
    auto keep_all = [&] {
        std::vector<std::thread> clients;
        for (int n = 0; n < count; ++n) {
            clients.emplace_back([&, n] {
                test::HttpClient client(running->port(), std::chrono::seconds(120));
                auto kept = client.post_json("/api/table/design", bodies[static_cast<std::size_t>(n)]);
                if (!kept || kept->status != 200) failed = true;
            });
        }
        for (auto& t : clients) t.join();
    };
    // Unmeasured first, as for the long requests.
    keep_all();
    Beside seen;
    for (auto _ : state) {
        seen = state_beside(state, running->port(), [&] {
            for (int round = 0; round < 3; ++round) keep_all();
        });
    }
    if (failed) state.SkipWithError("a design was not kept");
    report(state, seen.latencies_ms);
    state.counters["designs_s"] = seen.seconds / 3;
    (void)running->stop();
}
BENCHMARK(BM_StateBesideDesigns)->Arg(40)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A registry of trainers, each read from its own characteristic: table i decodes power and cadence
// from notifications of ee{i}, and its capture is `hours` of riding, a payload every 250 ms and a
// note of what the display showed every minute.
std::string trainer_table(int i) {
    return fmt::format(
        "id: trainer-{0:03}\nname: Trainer {0}\nreader: notify\nversion: 1\nstatus: experimental\n"
        "provenance: measured on the bench\nverified_on:\n  - Trainer {0} fw 1.0\nmatch:\n  - service: 'ff{1:02x}'\n"
        "notify:\n  service: 'ff{1:02x}'\n  characteristic: 'ee{1:02x}'\nstale_after_ms: 5000\n"
        "fields:\n  power: u16le[0]\n  cadence: u8[2]\n",
        i, i);
}

std::string trainer_capture(int i, std::uint64_t duration_ms) {
    std::string text;
    capture::line_to_json_vec(text, capture::make_header({fmt::format("Trainer {}", i), std::nullopt, {fmt::format("ff{:02x}", i)}}));
    const std::string chr = fmt::format("ee{:02x}", i);
    for (std::uint64_t t = 0; t <= duration_ms; t += 250) {
        const unsigned step = static_cast<unsigned>(t / 250);
        const unsigned power = 120 + step % 180;
        const unsigned cadence = 70 + step % 30;
        capture::Packet p;
        p.t = t;
        p.kind = capture::PacketKind::Notify;
        p.chr = chr;
        p.data = fmt::format("{:02x}{:02x}{:02x}", power & 0xff, power >> 8, cadence);
        capture::line_to_json_vec(text, p);
        if (t % 60000 == 59750)
            capture::line_to_json_vec(text, capture::Note{t + 100, fmt::format("power={} cadence={}", power, cadence),
                                                          {{"power", static_cast<double>(power)}, {"cadence", static_cast<double>(cadence)}}});
    }
    return text;
}

struct SaveSetup {
    static constexpr int TABLES = 100;
    static constexpr std::uint64_t CAPTURE_MS = 3 * 3600 * 1000;
    static constexpr int SAVED = 200;  // the table saved: a trainer of its own characteristic

    test::RegistryDir registry;
    test::TempDir captures{"movra-bench-captures"};
    test::TempDir devices{"movra-bench-devices"};
    fs::path capture;
    std::size_t capture_bytes = 0;

    SaveSetup() {
        registry.field({});
        registry.field({.id = 2, .key = "cadence", .name = "Cadence", .unit = "rpm", .max = "250"});
        for (int i = 0; i < TABLES; ++i) {
            const std::string id = fmt::format("trainer-{:03}", i);
            registry.table(id, trainer_table(i));
            const std::string text = trainer_capture(i, CAPTURE_MS);
            capture_bytes += text.size();
            registry.write(fmt::format("tables/{}.capture.jsonl", id), text);
        }
        capture = captures.write("trainer-20261201-100000.capture.jsonl", trainer_capture(SAVED, 10 * 60 * 1000));
    }

    studio::ServerOptions options() const {
        studio::ServerOptions o{registry.root(), captures.root(), capture, 0};
        o.devices = devices.root();
        return o;
    }
};

void BM_StateDuringSaves(benchmark::State& state) {
    static const SaveSetup setup;
    auto running = studio::start_backend(setup.options());
    if (!running) return state.SkipWithError(running.error().c_str());
    if (!wait_open(running->port())) return state.SkipWithError("the capture did not open");
    const LongRequest save{"/api/save", false,
                           "{\"overwrite\":true,\"yaml\":" + json::to_text(json::Value(trainer_table(SaveSetup::SAVED))) + "}",
                           "\"ok\":true", "saves_s", "a save was not answered"};
    constexpr int SAVES = 10;
    // Unmeasured first, as for the other long requests: this one places the table and its capture.
    if (!run_long(running->port(), 1, save)) return state.SkipWithError(save.failure);
    Beside seen;
    for (auto _ : state) {
        seen = state_beside(
            state, running->port(),
            [&] {
                for (int n = 0; n < SAVES; ++n)
                    if (!run_long(running->port(), 1, save)) state.SkipWithError(save.failure);
            },
            std::chrono::milliseconds(1));
    }
    report(state, seen.latencies_ms);
    state.counters[save.counter] = seen.seconds / SAVES;
    state.counters["capture_MB"] = static_cast<double>(setup.capture_bytes) / 1e6;
    (void)running->stop();
}
BENCHMARK(BM_StateDuringSaves)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_StateAlone(benchmark::State& state) {
    Setup setup(false, state.range(0) ? LONG_ADVERTS : ADVERTS);
    auto running = studio::start_backend(setup.options());
    if (!running) {
        state.SkipWithError(running.error().c_str());
        return;
    }
    if (!wait_open(running->port())) return state.SkipWithError("the capture did not open");
    std::vector<double> latencies_ms;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::thread timer([&] {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            done = true;
        });
        latencies_ms = poll_state(running->port(), done, state);
        timer.join();
    }
    report(state, latencies_ms);
    (void)running->stop();
}
BENCHMARK(BM_StateAlone)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
