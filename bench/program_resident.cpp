// The real program, headless: started in a home of its own (the registry seeded there, no devices),
// timed until it has answered a first GET /api/state, and then its resident memory:
//   rss_mb   VmRSS, all it has resident
//   file_mb  RssFile, of it the mapped files (the program and its libraries)
//   anon_mb  RssAnon, of it the memory it allocated
#include <benchmark/benchmark.h>

#include <signal.h>

#include <string>

#include "shared/started_program.hpp"
#include "support/child_program.hpp"
#include "support/http_client.hpp"
#include "support/registry_dir.hpp"

namespace {

using bench::status_mb;

void BM_HeadlessResident(benchmark::State& state) {
    // Empty folders: a home, and a simulated radio without devices.
    movra::test::RegistryDir home;
    movra::test::RegistryDir devices;
    for (auto _ : state) {
        movra::test::ChildProgram program({.program = MOVRA_PROGRAM,
                                           .unset = {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME"},
                                           .set = {{"HOME", home.root().string()},
                                                   {"MOVRA_SIMULATED_DEVICES", devices.root().string()}}});
        auto line = program.read_line();
        auto port = line ? movra::test::loopback_port(*line) : std::nullopt;
        if (!port) {
            state.SkipWithError(("the program did not start: " + line.value_or("no output")).c_str());
            return;
        }
        auto answer = movra::test::HttpClient(*port).get("/api/state");
        if (!answer || answer->status != 200) {
            state.SkipWithError("GET /api/state was not answered");
            return;
        }
        state.PauseTiming();
        state.counters["rss_mb"] = status_mb(program.pid(), "VmRSS");
        state.counters["file_mb"] = status_mb(program.pid(), "RssFile");
        state.counters["anon_mb"] = status_mb(program.pid(), "RssAnon");
        program.stop(SIGTERM);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HeadlessResident)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
