// What the Logs tab costs on the main thread and beside it: the message key of 100-300-byte lines
// beside the 8,000 lines a second that four full polls of 2,000 bring; one poll's append of 2,000
// lines to a buffer held at its 50,000-line capacity beside the 60 Hz frame budget; and the re-filter
// of 50,000 held lines by words, app, level and a pattern, computed away from the main thread,
// beside the 0.12 s the search field waits after the last keystroke.

#include "App/Panels/Logs/LogBuffer.h"
#include "App/Panels/Logs/LogNormalizer.h"
#include "App/Panels/Logs/LogRows.h"
#include "App/Panels/Logs/LogsTool.h"
#include "BenchTiming.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace obrisk {
namespace {

constexpr double pollLinesPerSecond = 4.0 * LogsTool::fetchLimit;
constexpr double frameBudgetMicroseconds = 1e6 / 60;
constexpr double searchDebounceMicroseconds = 120'000;

const char* const processes[] = {"Maps", "Notes", "SpringBoard", "locationd", "Safari", "backboardd"};

// A device's kind of line: words, counters, addresses and identifiers, 100 to 300 bytes long.
std::string message(std::mt19937& random) {
    static const char* const words[] = {"request", "finished", "timeout", "connection", "frame",
                                        "dropped", "retrying", "session", "cache",      "entry"};
    std::uniform_int_distribution<int> length(100, 300), pick(0, 9), number(0, 99999);
    const std::size_t wanted = static_cast<std::size_t>(length(random));
    std::string text;
    while (text.size() < wanted) {
        switch (pick(random) % 5) {
        case 0:
            text += "pid " + std::to_string(number(random)) + " ";
            break;
        case 1:
            text += "at 0x7f" + std::to_string(number(random)) + "a3c ";
            break;
        case 2:
            text += "id=deadbeef-cafe-babe-f00d-facefeedbead ";
            break;
        default:
            text += std::string(words[pick(random)]) + " ";
        }
    }
    text.resize(wanted);
    return text;
}

std::vector<ControlLogLine> lines(std::size_t count, std::int64_t from, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<ControlLogLine> made;
    made.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        made.push_back({from + static_cast<std::int64_t>(i), static_cast<ControlLogLevel>(i % 5),
                        std::string(processes[i % 6]), message(random)});
    }
    return made;
}

void NormalizingMessages(benchmark::State& state) {
    const std::vector<ControlLogLine> batch = lines(2000, 0, 7);
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(LogNormalizer::normalize(batch[next].message));
        next = (next + 1) % batch.size();
    }
    state.SetItemsProcessed(state.iterations());
    // items_per_second divided by this is how many times over one core keeps up with the polls.
    state.counters["asked_lines_per_s"] = pollLinesPerSecond;
}
BENCHMARK(NormalizingMessages);

void AppendingAPollAtCapacity(benchmark::State& state) {
    LogBuffer buffer(LogsTool::capacity);
    std::int64_t at = 0;
    // Held at capacity: the first trim has run, so every append below meets a full buffer.
    for (int i = 0; i < 28; ++i) {
        buffer.append(lines(2000, at, static_cast<std::uint32_t>(i)));
        at += 2000;
    }
    std::vector<std::vector<ControlLogLine>> polls;
    for (int i = 0; i < 16; ++i) {
        polls.push_back(lines(2000, 0, static_cast<std::uint32_t>(100 + i)));
    }
    std::size_t next = 0;
    std::vector<double> micros;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<ControlLogLine> poll = polls[next++ % polls.size()];
        for (auto& line : poll) {
            line.atMilliseconds += at;
        }
        at += 2000;
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(buffer.append(std::move(poll)));
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    reportPercentiles(state, micros);
    state.counters["held"] = static_cast<double>(buffer.all().size());
    state.counters["budget_us"] = frameBudgetMicroseconds;
}
BENCHMARK(AppendingAPollAtCapacity)->Unit(benchmark::kMicrosecond);

void RefilteringFiftyThousandLines(benchmark::State& state) {
    std::vector<LogEntry> held;
    held.reserve(LogsTool::capacity);
    for (auto& line : lines(LogsTool::capacity, 0, 3)) {
        held.push_back(LogEntry::of(std::move(line)));
    }
    LogFilter filter;
    filter.minimum = ControlLogLevel::info;
    filter.query = LogQuery("timeout -dropped app:Maps level:warning /ret(ry|rying)/");
    // As the tool does: a copy of the held lines, built into rows on a pool thread.
    timed(state, [&] {
        auto copy = std::make_shared<const std::vector<LogEntry>>(held);
        benchmark::DoNotOptimize(LogRows::build(*copy, filter));
    });
    state.counters["debounce_us"] = searchDebounceMicroseconds;
}
BENCHMARK(RefilteringFiftyThousandLines)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace obrisk
