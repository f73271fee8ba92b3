// The registry evidence check: over 100 connected tables, each with a one-hour capture
// (notifications at 4 per second, a note every minute), megabytes of capture text per second for
// the whole check and for its parts on the same files (reading the captures, replaying them), to
// show where the time goes; and over 100 to 800 tables checked by test vectors alone, to show the
// time growing with the tables, not with their square.
//
// Then the same bytes as few long captures and as many shorter ones, beside the time to read those
// bytes and nothing else on as many threads (what `cat` does, and `cat` itself as processes): the
// check's cost per byte should not grow with a capture's length. With the program built,
// `movra-studio check` over those registries is run as a child (its time beside `cat`'s), its peak resident memory beside the largest capture file and beside its own
// peak for a registry with no table. And one capture with a packet out of time order beside the
// same capture in order.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "capture/line.hpp"
#include "capture/read.hpp"
#include "registry/capture_check.hpp"
#include "registry/evidence.hpp"
#include "registry/load.hpp"
#include "registry/side_by_side.hpp"
#include "support/registry_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace movra;

constexpr int TABLES = 100;
constexpr std::uint64_t HOUR_MS = 3600 * 1000;
constexpr std::uint64_t NOTIFY_EVERY_MS = 250;
constexpr std::uint64_t NOTE_EVERY_MS = 60 * 1000;

std::string field_text(std::uint32_t id, const char* key, const char* unit, const char* max) {
    return fmt::format(
        "id: {}\nkey: {}\nname: {}\nunit: {}\ntype: int\nmin: 0\nmax: {}\nkind: instantaneous\ntier: experimental\n"
        "tolerance:\n  abs: 1\n  pct: 2\ndescription: {} of the rider.\n",
        id, key, key, unit, max, key);
}

// Table i reads characteristic ee{i} of its own service ff{i}: power and cadence.
std::string service_of(int i) { return fmt::format("ff{:02x}", i); }
std::string table_text(int i) {
    return fmt::format(
        "id: trainer-{0:03}\nname: Trainer {0}\nreader: notify\nversion: 1\nstatus: experimental\n"
        "provenance: measured on the bench\nverified_on:\n  - Trainer {0} fw 1.0\nmatch:\n  - service: '{1}'\n"
        "notify:\n  service: '{1}'\n  characteristic: 'ee{2:02x}'\nstale_after_ms: 5000\n"
        "fields:\n  power: u16le[0]\n  cadence: u8[2]\n",
        i, service_of(i), i);
}

// An hour of riding on trainer i: a payload every 250 ms, what the display showed every minute.
std::string capture_text(int i, std::uint64_t duration_ms = HOUR_MS) {
    capture::Header header = capture::make_header({fmt::format("Trainer {}", i), std::nullopt, {service_of(i)}});
    std::string text;
    capture::line_to_json_vec(text, header);
    const std::string chr = fmt::format("ee{:02x}", i);
    for (std::uint64_t t = 0; t <= duration_ms; t += NOTIFY_EVERY_MS) {
        const unsigned step = static_cast<unsigned>(t / NOTIFY_EVERY_MS);
        const unsigned power = 120 + step % 180;
        const unsigned cadence = 70 + step % 30;
        capture::Packet p;
        p.t = t;
        p.kind = capture::PacketKind::Notify;
        p.chr = chr;
        p.data = fmt::format("{:02x}{:02x}{:02x}", power & 0xff, power >> 8, cadence);
        capture::line_to_json_vec(text, p);
        if (t % NOTE_EVERY_MS == NOTE_EVERY_MS - NOTIFY_EVERY_MS) {
            capture::line_to_json_vec(
                text, capture::Note{t + 100, fmt::format("power={} cadence={}", power, cadence),
                                    {{"power", static_cast<double>(power)}, {"cadence", static_cast<double>(cadence)}}});
        }
    }
    return text;
}

void write_fields(const test::RegistryDir& dir) {
    dir.write("fields/power.yaml", field_text(1, "power", "W", "2000"));
    dir.write("fields/cadence.yaml", field_text(2, "cadence", "rpm", "250"));
}

class SyntheticRegistry {
public:
    SyntheticRegistry() {
        write_fields(dir_);
        for (int i = 0; i < TABLES; ++i) {
            const std::string id = fmt::format("trainer-{:03}", i);
            dir_.table(id, table_text(i));
            const std::string text = capture_text(i);
            capture_bytes_ += static_cast<std::int64_t>(text.size());
            captures_.push_back(dir_.write(fmt::format("tables/{}.capture.jsonl", id), text));
        }
    }

    const fs::path& root() const { return dir_.root(); }
    const std::vector<fs::path>& captures() const { return captures_; }
    std::int64_t capture_bytes() const { return capture_bytes_; }

private:
    test::RegistryDir dir_;
    std::vector<fs::path> captures_;
    std::int64_t capture_bytes_ = 0;
};

const SyntheticRegistry& registry_dir() {
    static const SyntheticRegistry dir;
    return dir;
}

void BM_CheckRegistryEvidence(benchmark::State& state) {
    const auto& dir = registry_dir();
    const registry::EvidenceReport first = registry::check_registry_evidence(dir.root());
    if (!first.problems.empty() || first.lines.size() != 1 + TABLES) {
        state.SkipWithError(first.problems.empty() ? "unexpected report lines" : first.problems.front().c_str());
        return;
    }
    for (auto _ : state) {
        auto report = registry::check_registry_evidence(dir.root());
        benchmark::DoNotOptimize(report);
    }
    state.SetBytesProcessed(state.iterations() * dir.capture_bytes());
    state.counters["captures"] = TABLES;
    state.counters["capture_MB"] = static_cast<double>(dir.capture_bytes()) / 1e6;
}
BENCHMARK(BM_CheckRegistryEvidence)->Unit(benchmark::kMillisecond)->UseRealTime();

// Tables checked by their test vectors alone, five each: three that decode, one with too little
// data, one the table passes over. The time should grow linearly with the number of tables.
std::string broadcast_table_text(int i) {
    return fmt::format(
        "id: t{0:04}\nname: Bike {0}\nreader: broadcast\nversion: 1\nstatus: experimental\n"
        "provenance: measured on the bench\nverified_on:\n  - Bike {0} fw 1.0\nmatch:\n"
        "  - manufacturer_id: {1}\n    min_length: 3\nonly_when: u8[0] != 255\nstale_after_ms: 5000\n"
        "fields:\n  power: u16le[0]\n  cadence: u8[2]\n",
        i, 0x1000 + i);
}

std::string vectors_text(int i) {
    const std::string company = fmt::format("{:02x}{:02x}", (0x1000 + i) & 0xff, (0x1000 + i) >> 8);
    std::string text;
    for (int v = 0; v < 3; ++v)
        text += fmt::format(
            "- name: ride {1}\n  manufacturer_data: '{0} {2:02x}00 50'\n"
            "  expect: {{source_id: 't{3:04}:vector', fields: {{power: {2}, cadence: 80}}}}\n",
            company, v, 100 + v, i);
    text += fmt::format("- name: short\n  manufacturer_data: '{} 01'\n  expect: none\n", company);
    text += fmt::format("- name: off\n  device_name: Bike\n  manufacturer_data: '{} ff00 00'\n  expect: none\n", company);
    return text;
}

void BM_CheckVectorEvidence(benchmark::State& state) {
    const int tables = static_cast<int>(state.range(0));
    test::RegistryDir dir;
    write_fields(dir);
    for (int i = 0; i < tables; ++i) {
        dir.table(fmt::format("t{:04}", i), broadcast_table_text(i));
        dir.write(fmt::format("tables/t{:04}.vectors.yaml", i), vectors_text(i));
    }
    const registry::EvidenceReport first = registry::check_registry_evidence(dir.root());
    if (!first.problems.empty()) {
        state.SkipWithError(first.problems.front().c_str());
        return;
    }
    for (auto _ : state) {
        auto report = registry::check_registry_evidence(dir.root());
        benchmark::DoNotOptimize(report);
    }
    state.SetItemsProcessed(state.iterations() * tables * 5);
    state.SetComplexityN(tables);
}
BENCHMARK(BM_CheckVectorEvidence)
    ->Arg(100)
    ->Arg(200)
    ->Arg(400)
    ->Arg(800)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity(benchmark::oN);

// The JSON part: only reading the same capture files into lines.
void BM_ReadCaptures(benchmark::State& state) {
    const auto& dir = registry_dir();
    for (auto _ : state) {
        for (const auto& path : dir.captures()) {
            auto lines = capture::read_capture(path);
            if (!lines) {
                state.SkipWithError(lines.error().c_str());
                return;
            }
            benchmark::DoNotOptimize(lines);
        }
    }
    state.SetBytesProcessed(state.iterations() * dir.capture_bytes());
}
BENCHMARK(BM_ReadCaptures)->Unit(benchmark::kMillisecond)->UseRealTime();

// The replay part: the capture check over lines already read.
void BM_ReplayCaptures(benchmark::State& state) {
    const auto& dir = registry_dir();
    auto loaded = registry::load_registry(dir.root());
    if (!loaded) {
        state.SkipWithError(loaded.error().front().c_str());
        return;
    }
    std::vector<std::vector<capture::Line>> all;
    for (const auto& path : dir.captures()) all.push_back(*capture::read_capture(path));
    for (auto _ : state) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            auto report = registry::check_capture(*loaded, loaded->bundle.tables[i].id, "bench", all[i]);
            benchmark::DoNotOptimize(report);
        }
    }
    state.SetBytesProcessed(state.iterations() * dir.capture_bytes());
}
BENCHMARK(BM_ReplayCaptures)->Unit(benchmark::kMillisecond)->UseRealTime();

// The replay as the evidence check runs it: the bundle checked once, the report without its list
// of values events (the check reads only the summary and the problems).
void BM_ReplayCapturesAsChecked(benchmark::State& state) {
    const auto& dir = registry_dir();
    auto loaded = registry::load_registry(dir.root());
    if (!loaded) {
        state.SkipWithError(loaded.error().front().c_str());
        return;
    }
    const auto bundle = registry::checked_bundle(*loaded);
    std::vector<std::vector<capture::Line>> all;
    for (const auto& path : dir.captures()) all.push_back(*capture::read_capture(path));
    for (auto _ : state) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            auto report = registry::check_capture(*loaded, bundle, loaded->bundle.tables[i].id, "bench", all[i],
                                                  registry::Records::Dropped);
            benchmark::DoNotOptimize(report);
        }
    }
    state.SetBytesProcessed(state.iterations() * dir.capture_bytes());
}
BENCHMARK(BM_ReplayCapturesAsChecked)->Unit(benchmark::kMillisecond)->UseRealTime();

// About the same bytes of capture text as `tables` captures of `hours` each: 10 captures of 10
// hours, or 25 of 4.
class LongCaptures {
public:
    LongCaptures(int tables, std::uint64_t hours) {
        write_fields(dir_);
        for (int i = 0; i < tables; ++i) {
            const std::string id = fmt::format("trainer-{:03}", i);
            dir_.table(id, table_text(i));
            const std::string text = capture_text(i, hours * HOUR_MS);
            bytes_ += static_cast<std::int64_t>(text.size());
            largest_ = std::max(largest_, static_cast<std::int64_t>(text.size()));
            captures_.push_back(dir_.write(fmt::format("tables/{}.capture.jsonl", id), text));
        }
    }
    const fs::path& root() const { return dir_.root(); }
    const std::vector<fs::path>& captures() const { return captures_; }
    std::int64_t bytes() const { return bytes_; }
    std::int64_t largest() const { return largest_; }

private:
    test::RegistryDir dir_;
    std::vector<fs::path> captures_;
    std::int64_t bytes_ = 0;
    std::int64_t largest_ = 0;
};

const LongCaptures& long_captures(std::uint64_t hours) {
    static std::map<std::uint64_t, std::unique_ptr<LongCaptures>> made;
    auto& slot = made[hours];
    // 100 hours of riding in all.
    if (!slot) slot = std::make_unique<LongCaptures>(static_cast<int>(100 / hours), hours);
    return *slot;
}

// The CPU time so far (user and system), in seconds, of the whole process (RUSAGE_SELF: every
// thread; the benchmark's own CPU time counts only the thread that runs it) or of the children
// waited for (RUSAGE_CHILDREN).
double cpu_s(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    const auto seconds = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}
double process_cpu_s() { return cpu_s(RUSAGE_SELF); }

void BM_CheckCapturesOfHours(benchmark::State& state) {
    const auto& dir = long_captures(static_cast<std::uint64_t>(state.range(0)));
    const registry::EvidenceReport first = registry::check_registry_evidence(dir.root());
    if (!first.problems.empty()) {
        state.SkipWithError(first.problems.front().c_str());
        return;
    }
    const double cpu_before = process_cpu_s();
    for (auto _ : state) {
        auto report = registry::check_registry_evidence(dir.root());
        benchmark::DoNotOptimize(report);
    }
    state.counters["process_cpu_ms"] = (process_cpu_s() - cpu_before) * 1e3 / static_cast<double>(state.iterations());
    state.SetBytesProcessed(state.iterations() * dir.bytes());
    state.counters["captures"] = static_cast<double>(dir.captures().size());
    state.counters["capture_MB"] = static_cast<double>(dir.bytes()) / 1e6;
}
BENCHMARK(BM_CheckCapturesOfHours)->ArgName("hours")->Arg(10)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline: the same files read whole through a buffer, on as many threads as a check may take,
// and nothing else done with them.
void BM_ReadBytesOfHours(benchmark::State& state) {
    const auto& dir = long_captures(static_cast<std::uint64_t>(state.range(0)));
    const double cpu_before = process_cpu_s();
    for (auto _ : state) {
        std::atomic<std::uint64_t> read{0};
        registry::side_by_side(dir.captures().size(), [&](std::size_t i) {
            const int fd = ::open(dir.captures()[i].c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return;
            std::vector<char> buffer(64 * 1024);
            for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) read += static_cast<std::uint64_t>(n);
            ::close(fd);
        });
        if (read != static_cast<std::uint64_t>(dir.bytes())) {
            state.SkipWithError("a capture could not be read");
            return;
        }
    }
    state.counters["process_cpu_ms"] = (process_cpu_s() - cpu_before) * 1e3 / static_cast<double>(state.iterations());
    state.SetBytesProcessed(state.iterations() * dir.bytes());
}
BENCHMARK(BM_ReadBytesOfHours)->ArgName("hours")->Arg(10)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline for the program's own check: `cat` of the same files into /dev/null, as many
// processes side by side as the CPUs this one may use (at most one a file), the files dealt out
// in turn. Run pinned to the CPUs the check is given (taskset), it is reading the bytes on the
// same cores, start of the processes included as the program's own start is.
void BM_CatOfHours(benchmark::State& state) {
    constexpr const char* CAT = "/bin/cat";
    const auto& dir = long_captures(static_cast<std::uint64_t>(state.range(0)));
    const std::size_t count = std::min<std::size_t>(registry::usable_cpus(), dir.captures().size());
    std::vector<std::vector<std::string>> shares(count);
    for (std::size_t i = 0; i < dir.captures().size(); ++i) shares[i % count].push_back(dir.captures()[i].string());
    const double cpu_before = cpu_s(RUSAGE_CHILDREN);
    for (auto _ : state) {
        std::vector<pid_t> children;
        for (const auto& files : shares) {
            std::vector<char*> argv{const_cast<char*>(CAT)};
            for (const auto& f : files) argv.push_back(const_cast<char*>(f.c_str()));
            argv.push_back(nullptr);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            pid_t pid = 0;
            const int spawned = posix_spawn(&pid, CAT, &actions, nullptr, argv.data(), environ);
            posix_spawn_file_actions_destroy(&actions);
            if (spawned == 0) children.push_back(pid);
        }
        bool ok = children.size() == shares.size();
        for (pid_t pid : children) {
            int status = 0;
            ok = ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
        }
        if (!ok) {
            state.SkipWithError("cat could not read the captures");
            return;
        }
    }
    state.counters["cpu_ms"] = (cpu_s(RUSAGE_CHILDREN) - cpu_before) * 1e3 / static_cast<double>(state.iterations());
    state.counters["processes"] = static_cast<double>(count);
    state.SetBytesProcessed(state.iterations() * dir.bytes());
}
BENCHMARK(BM_CatOfHours)->ArgName("hours")->Arg(10)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef MOVRA_PROGRAM
// `movra-studio check` over the registry at `root` as its own process, started through
// /usr/bin/time: the peak resident memory it reports in KiB (of the program alone: a child spawned
// straight from this large process would count this one's pages too) and the CPU time the check
// took in seconds (all its threads); none when the check could not be run or did not pass.
struct ProgramFigures {
    double peak_kb = 0;
    double cpu_s = 0;
};
std::optional<ProgramFigures> run_program_check(const fs::path& root, std::string& error) {
    constexpr const char* TIME = "/usr/bin/time";
    if (::access(TIME, X_OK) != 0) {
        error = "no /usr/bin/time";
        return std::nullopt;
    }
    const std::string registry = root.string();
    const std::string figures = (root / "figures.txt").string();
    const char* argv[] = {TIME,         "-f",  "%M %U %S", "-o", figures.c_str(), MOVRA_PROGRAM, "check",
                          "--registry", registry.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, TIME, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        error = "the program could not be started";
        return std::nullopt;
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "the check did not pass";
        return std::nullopt;
    }
    double kb = 0, user = 0, system = 0;
    if (FILE* f = std::fopen(figures.c_str(), "r")) {
        if (std::fscanf(f, "%lf %lf %lf", &kb, &user, &system) != 3) kb = 0;
        std::fclose(f);
    }
    return ProgramFigures{kb, user + system};
}

// The same registries checked by the program: its peak beside the largest capture file
// (largest_MB), and their ratio, to be kept within 2.
// Runs the program's check of `root` once per iteration: its highest peak and its CPU seconds in all,
// or nothing when a run failed (the benchmark is then skipped with the reason).
std::optional<std::pair<double, double>> peak_and_cpu(benchmark::State& state, const fs::path& root) {
    double peak_mb = 0;
    double cpu_s = 0;
    for (auto _ : state) {
        std::string error;
        const auto figures = run_program_check(root, error);
        if (!figures) {
            state.SkipWithError(error.c_str());
            return std::nullopt;
        }
        peak_mb = std::max(peak_mb, figures->peak_kb / 1024.0);
        cpu_s += figures->cpu_s;
    }
    return std::pair{peak_mb, cpu_s};
}

void BM_ProgramCheckOfHours(benchmark::State& state) {
    const auto& dir = long_captures(static_cast<std::uint64_t>(state.range(0)));
    const auto figures = peak_and_cpu(state, dir.root());
    if (!figures) return;
    const auto [peak_mb, cpu_s] = *figures;
    const double largest_mb = static_cast<double>(dir.largest()) / (1024.0 * 1024.0);
    state.SetBytesProcessed(state.iterations() * dir.bytes());
    state.counters["peak_MB"] = peak_mb;
    state.counters["largest_MB"] = largest_mb;
    state.counters["peak_per_largest"] = peak_mb / largest_mb;
    state.counters["cpu_ms"] = cpu_s * 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ProgramCheckOfHours)->ArgName("hours")->Arg(10)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline: the program's own peak for a check of a registry with its fields and no table,
// what any check costs before the first capture.
class FieldsOnly {
public:
    FieldsOnly() { write_fields(dir_); }
    const fs::path& root() const { return dir_.root(); }

private:
    test::RegistryDir dir_;
};

void BM_ProgramCheckNoTables(benchmark::State& state) {
    static const FieldsOnly dir;
    const auto figures = peak_and_cpu(state, dir.root());
    if (!figures) return;
    state.counters["peak_MB"] = figures->first;
}
BENCHMARK(BM_ProgramCheckNoTables)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// One two-hour capture checked over its lines in memory, in time order (0) and with one packet
// moved to the end of the file (1): the second should cost at most 1.2 times the first
// (bench_check_disorder holds the whole check to the same).
void BM_CaptureOutOfOrder(benchmark::State& state) {
    static const auto lines = [] {
        auto read = capture::read_capture_text(capture_text(0, 2 * HOUR_MS), "bench.capture.jsonl");
        return read ? *read : std::vector<capture::Line>{};
    }();
    std::vector<capture::Line> replayed = lines;
    if (state.range(0) == 1) {
        // The first packet after the header, moved to the end.
        auto first = std::find_if(replayed.begin(), replayed.end(),
                                  [](const capture::Line& l) { return std::holds_alternative<capture::Packet>(l); });
        std::rotate(first, first + 1, replayed.end());
    }
    static const auto loaded = [] {
        test::RegistryDir dir;
        write_fields(dir);
        dir.table("trainer-000", table_text(0));
        return registry::load_registry(dir.root());
    }();
    if (!loaded || lines.empty()) {
        state.SkipWithError("no registry or no capture");
        return;
    }
    const auto bundle = registry::checked_bundle(*loaded);
    std::int64_t bytes = 0;
    for (const auto& line : lines) {
        std::string text;
        capture::line_to_json_vec(text, line);
        bytes += static_cast<std::int64_t>(text.size());
    }
    for (auto _ : state) {
        auto report = registry::check_capture(*loaded, bundle, loaded->bundle.tables[0].id, "bench", replayed,
                                              registry::Records::Dropped);
        benchmark::DoNotOptimize(report);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_CaptureOutOfOrder)->ArgName("moved")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
