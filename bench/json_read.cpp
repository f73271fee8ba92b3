// Reading capture-like JSON lines: one value per line, as a recording is read back.
// BM_ObjectSet: an object of as many members as its argument built by set, keys in an order that is
// not their byte order (as a design's fields come), then written.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "json/parser.hpp"
#include "json/write.hpp"

namespace {

// Builds a header line and then `lines` record lines, each ending in a newline. Every fiftieth
// line (i % 50 == 49) is a note, any other line whose i is a multiple of 5 is an advert packet,
// and the rest are notify packets. For example, i = 49 gives a note, i = 50 an advert and i = 51 a
// notify packet.
std::string capture_text(int lines) {
    std::string text =
        R"({"type":"header","format":"movra-capture","version":1,"tool":"movra studio 0.2.2","host":"linux",)"
        R"("started":"2025-03-07T14:05:09Z","device":{"name":"Trainer X1","company_id":"0059","services":["1826"]}})"
        "\n";
    // snprintf cuts any line longer than 255 characters rather than writing past this buffer.
    char line[256];
    for (int i = 0; i < lines; ++i) {
        // Times step by 250 from 1520, so i = 2 gives t = 2020.
        unsigned t = 1520u + static_cast<unsigned>(i) * 250u;
        if (i % 50 == 49)
            std::snprintf(line, sizeof line,
                          R"({"type":"note","t":%u,"text":"power=%d cadence=82","values":{"cadence":82.0,"power":%d.0}})",
                          t, 100 + i % 200, 100 + i % 200);
        else if (i % 5 == 0)
            std::snprintf(line, sizeof line,
                          R"({"type":"packet","t":%u,"kind":"adv","name":"Trainer X1","rssi":-%d,"mfr":"5900010203%02x"})", t,
                          40 + i % 50, i % 256);
        else
            std::snprintf(line, sizeof line,
                          R"({"type":"packet","t":%u,"kind":"notify","chr":"2ad2","data":"4402a0001e%02x"})", t, i % 256);
        text += line;
        text += '\n';
    }
    return text;
}

// Parses every line on each iteration, so the timing covers the line splitting as well as the
// parsing.
void BM_ReadCaptureLines(benchmark::State& state) {
    const std::string text = capture_text(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::size_t values = 0;
        std::string_view rest = text;
        while (!rest.empty()) {
            std::size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            // Since the text ends in a newline, the last find leaves rest empty and no empty
            // trailing line is parsed.
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
            auto value = movra::json::parse(line);
            if (!value) state.SkipWithError("a line did not read");
            // The bool adds 0 or 1, counting the lines that read as objects.
            values += value->is_object();
        }
        benchmark::DoNotOptimize(values);
    }
    // Each iteration reads the whole text, so throughput is reported in bytes of JSON read.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadCaptureLines)->Arg(50000);

void BM_ObjectSet(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    std::vector<std::string> keys;
    // For a count of 400, i = 1 gives 7919 % 400 = 319, so "field_319" follows "field_0". Since
    // 7919 shares no factor with 400 or 60000, each key is distinct.
    for (std::size_t i = 0; i < count; ++i) keys.push_back("field_" + std::to_string((i * 7919) % count));
    for (auto _ : state) {
        movra::json::Object object;
        for (std::size_t i = 0; i < count; ++i) object.set(keys[i], static_cast<double>(i));
        // Each iteration builds a fresh object, moves it into a Value and writes it out, so
        // building and writing are timed together.
        benchmark::DoNotOptimize(movra::json::to_text(movra::json::Value(std::move(object))));
    }
    // One item is each member set.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ObjectSet)->Arg(400)->Arg(60000);

}  // namespace

BENCHMARK_MAIN();
