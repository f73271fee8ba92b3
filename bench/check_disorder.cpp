// The evidence check of one capture of 80,000 notifications (about 14 MB, a note every minute and
// a confirmation every five), as `movra-studio check` runs it over the registry folder: in time
// order, and with one packet out of time order in three ways. One packet out of order should cost
// little beside the capture in order:
//   pattern 0  in time order
//   pattern 1  the first packet moved to the end of the file
//   pattern 2  the last packet moved to the start
//   pattern 3  two neighbouring packets in the middle swapped
// least_cpu_ms: the least CPU time of one check (all its threads); ratio: that over the least of
// the in-order ones (pattern 0 runs first, in every repetition).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "capture/line.hpp"
#include "registry/evidence.hpp"
#include "support/registry_dir.hpp"

namespace {

using namespace movra;

constexpr int PACKETS = 80000;
constexpr std::uint64_t EVERY_MS = 100;
constexpr int PAYLOAD = 56;

const char* const TABLE =
    "id: trainer\nname: Trainer\nreader: notify\nversion: 1\nstatus: experimental\n"
    "provenance: measured on the bench\nverified_on:\n  - Trainer fw 1.0\nmatch:\n  - service: 'ff00'\n"
    "notify:\n  service: 'ff00'\n  characteristic: 'ee00'\nstale_after_ms: 5000\n"
    "fields:\n  power: u16le[0]\n  cadence: u8[2]\n";

unsigned power_at(int k) { return 120 + static_cast<unsigned>(k % 180); }
unsigned cadence_at(int k) { return 70 + static_cast<unsigned>(k % 30); }

// The capture's lines after its header, in time order: each packet one line.
std::vector<std::string> capture_lines() {
    std::vector<std::string> lines;
    for (int k = 0; k < PACKETS; ++k) {
        const std::uint64_t t = static_cast<std::uint64_t>(k) * EVERY_MS;
        capture::Packet p;
        p.t = t;
        p.kind = capture::PacketKind::Notify;
        p.chr = "ee00";
        std::string data = fmt::format("{:02x}{:02x}{:02x}", power_at(k) & 0xff, power_at(k) >> 8, cadence_at(k));
        for (int b = 3; b < PAYLOAD; ++b) data += fmt::format("{:02x}", (k + b) & 0xff);
        p.data = std::move(data);
        std::string line;
        capture::line_to_json_vec(line, p);
        // A note or confirmation rides on its packet's line: moving the packet leaves it in place.
        if (k % 600 == 599)
            capture::line_to_json_vec(line, capture::Note{t + 10, fmt::format("power={}", power_at(k)),
                                                          {{"power", static_cast<double>(power_at(k))}}});
        if (k % 3000 == 2999)
            capture::line_to_json_vec(line, capture::Confirm{t + 20, "trainer:capture", "cadence",
                                                             static_cast<double>(cadence_at(k)), std::nullopt, true});
        lines.push_back(std::move(line));
    }
    return lines;
}

// The packet's own line alone (the first of a line that carries a note).
std::string packet_of(std::string& line) {
    const std::size_t end = line.find('\n') + 1;
    std::string packet = line.substr(0, end);
    line.erase(0, end);
    return packet;
}

std::string capture_text(int pattern) {
    std::vector<std::string> lines = capture_lines();
    if (pattern == 1) {
        std::string first = packet_of(lines.front());
        lines.back() += first;
    } else if (pattern == 2) {
        std::string last = packet_of(lines.back());
        lines.front() = last + lines.front();
    } else if (pattern == 3) {
        std::swap(lines[PACKETS / 2], lines[PACKETS / 2 + 1]);
    }
    std::string text;
    capture::line_to_json_vec(text, capture::make_header({"Trainer", std::nullopt, {"ff00"}}));
    for (const std::string& line : lines) text += line;
    return text;
}

// The CPU time of the whole process (every thread of the check), in milliseconds: on a busy
// machine it varies far less than the time on the clock.
double cpu_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

void BM_CheckDisorder(benchmark::State& state) {
    static double in_order_ms = 0;
    const int pattern = static_cast<int>(state.range(0));
    test::RegistryDir dir;
    dir.field({.id = 1, .key = "power"});
    dir.field({.id = 2, .key = "cadence", .name = "Cadence", .unit = "rpm", .max = "250"});
    dir.table("trainer", TABLE);
    const std::string text = capture_text(pattern);
    dir.write("tables/trainer.capture.jsonl", text);
    // In order every note and confirmation holds; out of order the confirmations see the moved
    // packet, as they should (the latest value decoded by then is the latest in the file).
    const registry::EvidenceReport first = registry::check_registry_evidence(dir.root());
    if (pattern == 0 && !first.problems.empty()) {
        state.SkipWithError(first.problems.front().c_str());
        return;
    }
    double least_ms = 0;
    for (auto _ : state) {
        const double start = cpu_ms();
        auto report = registry::check_registry_evidence(dir.root());
        benchmark::DoNotOptimize(report);
        const double ms = cpu_ms() - start;
        least_ms = least_ms == 0 ? ms : std::min(least_ms, ms);
    }
    if (pattern == 0) in_order_ms = in_order_ms == 0 ? least_ms : std::min(in_order_ms, least_ms);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.counters["capture_MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["least_cpu_ms"] = least_ms;
    if (in_order_ms > 0) state.counters["ratio"] = least_ms / in_order_ms;
}
BENCHMARK(BM_CheckDisorder)->ArgName("pattern")->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
