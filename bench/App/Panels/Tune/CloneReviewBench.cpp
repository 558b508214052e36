// The clone repair section decodes a preview on the main thread as it arrives: perfprobe's audit of a
// clone that still links to its source in 5,000 places, with 200 generated registries. Each iteration
// decodes it as the section does and works out the review's first item and its rows' lines. Its
// peers: parsing the same bytes into the product's JSON value alone (the floor every decoding pays),
// and the 16.7 ms of a 60 Hz frame, which the section must leave to the window.

#include "App/Panels/Tune/Clone/SimulatorCloneState.h"
#include "BenchTiming.h"
#include "Runtime/JSONValue.h"

#include <benchmark/benchmark.h>

#include <string>

namespace obrisk {
namespace {

std::string bigPreview() {
    JSONArray findings;
    for (int i = 0; i < 5000; ++i) {
        const std::string path = "data/Containers/Data/Application/" + std::to_string(i) + "/Library/link";
        findings.push_back(JSONValue::object({{"path", path},
                                              {"kind", "symlink"},
                                              {"target", "/devices/SOURCE/" + path},
                                              {"replacement", "/devices/CLONE/" + path}}));
    }
    JSONArray registries;
    for (int i = 0; i < 200; ++i) {
        registries.push_back("data/Library/Registry/" + std::to_string(i) + ".plist");
    }
    return JSONValue::object({{"audit", JSONValue::object({{"findings", JSONValue(std::move(findings))}})},
                              {"expect", "sha256:" + std::string(64, 'a')},
                              {"recovery_pending", false},
                              {"recovery_source_matches", false},
                              {"registry_files", JSONValue(std::move(registries))},
                              {"finalize_expect", nullptr},
                              {"finalization_pending", false}})
        .encoded();
}

void BM_DecodeCloneReview(benchmark::State& state) {
    const std::string reply = bigPreview();
    timed(state, [&] {
        SimulatorCloneState::Preview preview = SimulatorCloneState::decode(reply);
        benchmark::DoNotOptimize(SimulatorCloneState::lead(preview));
        std::size_t lines = 0;
        for (const SimulatorCloneState::Finding& finding : preview.findings) {
            lines += SimulatorCloneState::findingLines(finding).size();
        }
        benchmark::DoNotOptimize(lines);
    });
    state.counters["frame_us"] = 1e6 / 60;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_DecodeCloneReview)->Unit(benchmark::kMicrosecond);

void BM_ParseOnly(benchmark::State& state) {
    const std::string reply = bigPreview();
    timed(state, [&] { benchmark::DoNotOptimize(JSONValue::parse(reply)); });
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace obrisk
