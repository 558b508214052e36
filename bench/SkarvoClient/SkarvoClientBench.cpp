// What the capture's store and body cleaning cost where their bounds bite.
//
// StoreAdds: adds into a store already at its limits, so that evictions run all along; the record
// limit binds for small records, the byte limit for records with 8 KiB bodies. The cost of an add
// (per_add) at 100,000 adds stands beside the cost at 1,000: it stays flat, as eviction takes a tenth
// of the records at a time. RecordCopies is the peer: making the same records without storing them.
//
// BodyCut: cleaning a body to the 262,144-byte limit. A 100 MiB body beside a 256 KiB one: the cut
// is made before any scan, so both cost the same.
#include "SkarvoClient/NetworkStore.h"
#include "SkarvoClient/NetworkText.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using namespace obrisk;

NetworkRecord shape(bool withBody) {
    NetworkRecord record{.url = "https://api.example.com/v1/items?page=2",
                         .method = "GET",
                         .status = 200,
                         .startTime = 1,
                         .durationMs = 12,
                         .requestHeaders = {{"Accept", "application/json"}, {"User-Agent", "okhttp/4.12.0"}},
                         .responseHeaders = {{"Content-Type", "application/json"}}};
    if (withBody) {
        record.responseBody = std::string(8192, 'b');
    }
    return record;
}

// A store past its first eviction: from here on every add is at the limits.
std::unique_ptr<NetworkStore> fullStore(const NetworkRecord& shaped) {
    auto store = std::make_unique<NetworkStore>();
    for (int i = 0; i == 0 || store->record("fill0"); ++i) {
        NetworkRecord record = shaped;
        record.id = "fill" + std::to_string(i);
        store->add(std::move(record));
    }
    return store;
}

// The time of one add, which the benchmark's per-iteration time spreads over `adds`.
void reportPerAdd(benchmark::State& state, std::int64_t adds) {
    state.counters["per_add"] =
        benchmark::Counter(static_cast<double>(adds),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void StoreAdds(benchmark::State& state) {
    const auto adds = state.range(0);
    const NetworkRecord shaped = shape(state.range(1) != 0);
    for (auto _ : state) {
        state.PauseTiming();
        auto store = fullStore(shaped);
        state.ResumeTiming();
        for (std::int64_t i = 0; i < adds; ++i) {
            NetworkRecord record = shaped;
            record.id = "r" + std::to_string(i);
            store->add(std::move(record));
        }
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    reportPerAdd(state, adds);
}
BENCHMARK(StoreAdds)
    ->ArgNames({"adds", "bodies"})
    ->ArgsProduct({{1000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

void RecordCopies(benchmark::State& state) {
    const auto adds = state.range(0);
    const NetworkRecord shaped = shape(state.range(1) != 0);
    for (auto _ : state) {
        for (std::int64_t i = 0; i < adds; ++i) {
            NetworkRecord record = shaped;
            record.id = "r" + std::to_string(i);
            benchmark::DoNotOptimize(record);
        }
    }
    reportPerAdd(state, adds);
}
BENCHMARK(RecordCopies)
    ->ArgNames({"adds", "bodies"})
    ->ArgsProduct({{1000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// JSON-like text with a multi-byte character and a line end now and then, as bodies are.
std::string body(std::size_t bytes) {
    const std::string piece = "{\"name\":\"caf\u00E9\",\"items\":[1,2,3],\"note\":\"a\\tb\"}\r\n";
    std::string out;
    out.reserve(bytes + piece.size());
    while (out.size() < bytes) {
        out += piece;
    }
    out.resize(bytes);
    return out;
}

void BodyCut(benchmark::State& state) {
    const std::string text = body(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto block = NetworkText::block(text, 262144);
        benchmark::DoNotOptimize(block);
    }
}
BENCHMARK(BodyCut)->ArgName("bytes")->Arg(256 << 10)->Arg(100 << 20)->Unit(benchmark::kMicrosecond);

} // namespace
