// Redaction of a report's largest texts beside a plain copy of the same bytes: a 1.5 MB log of
// realistic lines (paths, addresses, keys) and a 1 MB run of word characters with no separator.

#include "App/Feedback/ReportRedaction.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

std::string realisticLog() {
    std::string log;
    for (int index = 0; log.size() < 1'500'000; ++index) {
        log += "2025-03-07T13:05:09.482Z info [local.obrisk.devices:pool] leased 4F2A-77B1 for client " +
               std::to_string(index) +
               " from /home/ann/Projects/app/build/app.apk via https://example.com/p?token=abc\n";
        log += "2025-03-07T13:05:09.483Z error [local.obrisk.devices:session] tap failed on Ann's phone: "
               "element "
               "not found, retrying in 250 ms; api_key: sk-abc123DEF\n";
    }
    return log;
}

const obrisk::ReportRedaction& redaction() {
    static const obrisk::ReportRedaction value(std::vector<std::string>{"Ann's phone", "Pixel of Bo"},
                                               "/home/ann", {"ann", "Ann Lee", "ann-laptop"});
    return value;
}

void copyPeer(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        std::string copy(text);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void redact(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        std::string clean = redaction().apply(text);
        benchmark::DoNotOptimize(clean.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void copyLog(benchmark::State& state) {
    copyPeer(state, realisticLog());
}
void redactLog(benchmark::State& state) {
    redact(state, realisticLog());
}
void copyWordRun(benchmark::State& state) {
    copyPeer(state, std::string(1'000'000, 'a'));
}
void redactWordRun(benchmark::State& state) {
    redact(state, std::string(1'000'000, 'a'));
}

BENCHMARK(copyLog)->Unit(benchmark::kMillisecond);
BENCHMARK(redactLog)->Unit(benchmark::kMillisecond);
BENCHMARK(copyWordRun)->Unit(benchmark::kMillisecond);
BENCHMARK(redactWordRun)->Unit(benchmark::kMillisecond);

} // namespace
