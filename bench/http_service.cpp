// The HTTP layer under load, over loopback:
//   BM_PacedGet      GET of a small JSON answer at 1,000 requests a second for 10 s: p50, p99
//   BM_MaxGet        as many GETs as 4 keep-alive clients get answered: requests a second
//   BM_StreamFanOut  100 open event streams: from a publish until all 100 have the frame
//   BM_IdleResident  resident memory of the process with an idle server and nothing open
//   BM_UnreadCapture 300 clients that never read GET /api/capture/file of a 26 MB capture:
//                    resident memory before and once every answer is under way
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "http/event_channel.hpp"
#include "http/server.hpp"
#include "shared/keep_alive_get.hpp"
#include "support/routes.hpp"

namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using movra::http::EventChannel;
namespace http = movra::http;

struct BenchServer {
    // The channel is declared before the server, so it is built first and destroyed last: the
    // server, whose event route reaches the channel through `this`, is torn down while the channel
    // still exists. A BenchServer must therefore stay where it was built, since a copy or move
    // would leave the route pointing at the old object.
    EventChannel channel;
    std::unique_ptr<http::Server> server;

    BenchServer() {
        http::Router router;
        router.add("GET", "/api/state", http::plain_route([] {
                       return http::Answer(http::reply_json(movra::json::Value(movra::json::object(
                           {{"captures", "/home/ann/Documents/Movra Studio/captures"},
                            {"radio", "scanning"},
                            {"recording", false},
                            {"version", "0.2.2"}}))));
                   }));
        router.add("GET", "/api/events", http::plain_route([this] { return http::Answer(http::event_stream(channel)); }));
        // Port 0 lets the system pick a free port, which the benchmarks read back through
        // server->port() before connecting.
        server = std::move(*http::Server::start(std::move(router), http::ServeOptions{0, std::chrono::seconds(15), 2}));
    }
};

using bench::Getter;
using bench::percentile;

// Runs once (Iterations(1)) and sends 10,000 requests on one keep-alive connection, each one timed
// from its own send until its answer.
void BM_PacedGet(benchmark::State& state) {
    BenchServer service;
    Getter client(service.server->port());
    std::vector<double> latencies_us;
    for (auto _ : state) {
        const auto period = std::chrono::microseconds(1000);
        const int count = 10000;  // 10 s at 1,000 a second
        latencies_us.reserve(count);
        // Each send is scheduled 1 ms after the previous scheduled time, not after the previous
        // answer. If request 5 takes 3 ms, requests 6 and 7 are already due and go out at once, so
        // the rate stays at 1,000 a second overall.
        auto next = Clock::now();
        for (int i = 0; i < count; ++i) {
            std::this_thread::sleep_until(next);
            auto start = Clock::now();
            if (!client.get()) state.SkipWithError("request failed");
            latencies_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            next += period;
        }
    }
    state.counters["p50_us"] = percentile(latencies_us, 0.50);
    state.counters["p99_us"] = percentile(latencies_us, 0.99);
    state.counters["max_us"] = percentile(latencies_us, 1.0);
}
BENCHMARK(BM_PacedGet)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Each client thread holds its own connection and loops on GETs until `done` is set after 3 s. The
// kIsRate counter divides the total answered by the elapsed real time, giving requests per second.
void BM_MaxGet(benchmark::State& state) {
    BenchServer service;
    const int clients = static_cast<int>(state.range(0));
    std::atomic<long> answered{0};
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c) {
            // The lambda captures `done`, `answered` and `service` by reference, which is sound
            // only because all threads are joined before those go out of scope.
            threads.emplace_back([&] {
                Getter client(service.server->port());
                while (!done.load(std::memory_order_relaxed)) {
                    if (!client.get()) return;
                    answered.fetch_add(1, std::memory_order_relaxed);
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::seconds(3));
        done = true;
        for (auto& t : threads) t.join();
    }
    state.counters["req_per_s"] = benchmark::Counter(static_cast<double>(answered.load()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MaxGet)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Event stream clients read on one thread; each counts the frames it has had.
struct StreamReaders {
    asio::io_context ioc;
    struct Reader {
        tcp::socket socket;
        std::array<char, 8192> data{};
        // The last byte seen is carried across reads, so a blank line split between two reads is
        // still counted: a read ending in '\n' followed by one starting with '\n' gives one frame.
        char last = 0;
        explicit Reader(asio::io_context& ioc) : socket(ioc) {}
    };
    std::vector<std::unique_ptr<Reader>> readers;
    // Counts frames across all readers. The release increment pairs with the acquire load in
    // BM_StreamFanOut.
    std::atomic<long> frames{0};
    std::thread thread;

    StreamReaders(std::uint16_t port, int count) {
        std::string request = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
        for (int i = 0; i < count; ++i) {
            auto reader = std::make_unique<Reader>(ioc);
            reader->socket.connect({asio::ip::address_v4::loopback(), port});
            reader->socket.set_option(tcp::no_delay(true));
            asio::write(reader->socket, asio::buffer(request));
            // The header block ends in a blank line; frames are counted after it.
            std::string head;
            char c = 0;
            // The header is read one byte at a time so that no byte past the blank line is
            // consumed. A larger read could swallow the start of a frame before counting begins.
            while (!head.ends_with("\r\n\r\n")) {
                asio::read(reader->socket, asio::buffer(&c, 1));
                head += c;
            }
            readers.push_back(std::move(reader));
        }
        // Reads are armed before the thread calls ioc.run(). If run() found no work, it would
        // return at once and the thread would end.
        for (auto& reader : readers) read(*reader);
        thread = std::thread([this] { ioc.run(); });
    }
    // Closing is posted to the io_context thread so the sockets are only touched there. Each
    // pending read then fails, its handler returns without re-arming, run() runs out of work, and
    // join() returns.
    ~StreamReaders() {
        for (auto& reader : readers) {
            asio::post(ioc, [&reader] {
                boost::system::error_code e;
                reader->socket.close(e);
            });
        }
        thread.join();
    }
    void read(Reader& reader) {
        reader.socket.async_read_some(asio::buffer(reader.data), [this, &reader](boost::system::error_code ec, std::size_t n) {
            if (ec) return;
            for (std::size_t i = 0; i < n; ++i) {
                if (reader.data[i] == '\n' && reader.last == '\n') frames.fetch_add(1, std::memory_order_release);
                reader.last = reader.data[i];
            }
            read(reader);
        });
    }
};

// Every iteration publishes one frame and busy-waits until the running total reaches `expected`,
// which grows by `streams` per iteration: after 3 iterations with 100 streams, it is 300. Spinning
// rather than sleeping keeps wake-up delay out of the latency.
void BM_StreamFanOut(benchmark::State& state) {
    BenchServer service;
    const int streams = static_cast<int>(state.range(0));
    StreamReaders readers(service.server->port(), streams);
    while (service.channel.receiver_count() < static_cast<std::size_t>(streams)) std::this_thread::yield();
    std::vector<double> latencies_us;
    long expected = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        service.channel.publish(R"({"fields":{"cadence":82.5,"power":150},"out_of_range":[],"stale":false,"t":1200,"type":"values"})");
        expected += streams;
        while (readers.frames.load(std::memory_order_acquire) < expected) {
        }
        latencies_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    state.counters["p50_us"] = percentile(latencies_us, 0.50);
    state.counters["p99_us"] = percentile(latencies_us, 0.99);
}
BENCHMARK(BM_StreamFanOut)->Arg(100)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Parses the VmRSS line, given in kB: "VmRSS:   123456 kB" has stod skip the spaces and stop at "
// kB", giving 123456 / 1024 ≈ 120.6 MB. It returns 0 when no such line is found.
double resident_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// The reading covers the whole benchmark process, library included, after 200 ms with the server
// up and no connection open.
void BM_IdleResident(benchmark::State& state) {
    BenchServer service;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    state.counters["rss_mb"] = resident_mb();
}
BENCHMARK(BM_IdleResident)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnreadCapture(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    // 26 << 20 is 27,262,976 bytes, held once behind a shared pointer that every handler call
    // copies into its reply.
    auto capture = std::make_shared<const std::string>(std::size_t{26} << 20, 'c');
    std::atomic<int> asked{0};
    http::Router router;
    // The handler runs on server threads; `asked` is atomic because the benchmark thread polls it.
    router.add("GET", "/api/capture/file", [capture, &asked](const http::Request&) -> http::Answer {
        http::Reply reply = http::attachment("ride.capture.jsonl", "application/x-ndjson", "");
        reply.after = {capture};
        ++asked;
        return reply;
    });
    auto server = std::move(*http::Server::start(std::move(router), http::ServeOptions{.port = 0}));
    const double before = resident_mb();
    asio::io_context ioc;
    std::vector<tcp::socket> sockets;
    const std::string request =
        "GET /api/capture/file HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) + "\r\n\r\n";
    for (auto _ : state) {
        for (int i = 0; i < clients; ++i) {
            // The sockets send their request but are never read, and they stay in `sockets` until
            // the function ends. The connections therefore remain open, with their answers unread,
            // when the final resident figure is taken.
            tcp::socket& socket = sockets.emplace_back(ioc);
            socket.connect({asio::ip::address_v4::loopback(), server->port()});
            asio::write(socket, asio::buffer(request));
        }
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (asked.load() < clients && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (asked.load() < clients) state.SkipWithError("not every request was answered");
    }
    state.counters["rss_before_mb"] = before;
    state.counters["rss_unread_mb"] = resident_mb();
}
BENCHMARK(BM_UnreadCapture)->Arg(300)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
