#pragma once

// Search keystrokes in a panel's list on the offscreen platform: each keystroke alternates between a
// search that keeps a few rows and a cleared one, and takes the layout and painting the next frame
// would do. The run reports the 16.7 ms a 60 Hz frame leaves beside them, and the keystroke's own
// target when it has one.
//
// A benchmark using these is made with `obrisk_bench(... WIDGETS)`, whose main owns the offscreen
// application for the run.
//
//   keystrokes(state, [&](const std::string& text) { tool.search.set(text); }, "app 12", 5000);

#include "BenchTiming.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <functional>
#include <optional>
#include <string>

namespace obrisk {

inline void keystrokes(benchmark::State& state, const std::function<void(const std::string&)>& search,
                       const std::string& narrowing,
                       std::optional<double> targetMicroseconds = std::nullopt) {
    bool narrow = false;
    timed(state, [&] {
        narrow = !narrow;
        search(narrow ? narrowing : std::string());
        QApplication::sendPostedEvents(); // the layout and painting the frame would do
    });
    state.counters["budget_us"] = 1e6 / 60;
    if (targetMicroseconds) {
        state.counters["target_us"] = *targetMicroseconds;
    }
}

} // namespace obrisk
