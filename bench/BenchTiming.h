#pragma once

// Per-iteration timing for benchmarks whose spread matters as much as their mean: each iteration is
// timed on its own and the run reports the median and the 99th percentile in microseconds.
//
//   timed(state, [&] { roundTrip(); });   // counters p50_us and p99_us

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace obrisk {

inline void reportPercentiles(benchmark::State& state, std::vector<double>& micros) {
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

template <class F>
void timed(benchmark::State& state, F iteration) {
    std::vector<double> micros;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        iteration();
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    reportPercentiles(state, micros);
}

} // namespace obrisk
