// The network feed's parser on what the helper writes in one second on a busy machine: a header and
// 2,000 process lines through a terminal (each line ending in "\r\n"), in the pieces a terminal
// hands over. Its limit is one such sample a second; its peer reads the same text the plain way,
// line by line from a string stream. Memory must not grow with the samples read: rss_growth_kb is
// how much the process grew over the run, after a warm-up.
#include "App/Status/NettopParser.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace obrisk {
namespace {

constexpr std::size_t rows = 2000;
constexpr std::size_t piece = 4095; // what one read of a terminal gives at most

std::string sample() {
    std::string text = ",bytes_in,bytes_out,\r\n";
    for (std::size_t row = 0; row < rows; ++row) {
        text += "process-" + std::to_string(row) + "." + std::to_string(1000 + row) + "," +
                std::to_string(row * 7919) + "," + std::to_string(row * 104729) + ",\r\n";
    }
    return text;
}

long residentKilobytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE) / 1024;
}

void BM_NettopParserSample(benchmark::State& state) {
    const std::string text = sample();
    NettopParser parser;
    std::size_t delivered = 0;
    auto feedOnce = [&] {
        for (std::size_t at = 0; at < text.size(); at += piece) {
            delivered += parser.feed(std::string_view(text).substr(at, piece)).size();
        }
    };
    for (int warm = 0; warm < 50; ++warm) {
        feedOnce();
    }
    const long before = residentKilobytes();
    for (auto _ : state) {
        feedOnce();
    }
    benchmark::DoNotOptimize(delivered);
    state.counters["rss_growth_kb"] = static_cast<double>(residentKilobytes() - before);
    state.counters["rows_per_s"] =
        benchmark::Counter(static_cast<double>(rows * state.iterations()), benchmark::Counter::kIsRate);
    // The share of its one-second budget a sample takes.
    state.counters["budget_share"] = benchmark::Counter(
        static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetBytesProcessed(static_cast<std::int64_t>(text.size() * state.iterations()));
}
BENCHMARK(BM_NettopParserSample);

// The peer: every line of the same text taken from a string stream and read as a row.
void BM_LineByLinePeer(benchmark::State& state) {
    const std::string text = sample();
    std::size_t read = 0;
    for (auto _ : state) {
        std::istringstream stream(text);
        NetworkBlock block;
        for (std::string line; std::getline(stream, line);) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (auto row = NettopParser::row(line)) {
                block[row->first] = row->second;
            }
        }
        read += block.size();
    }
    benchmark::DoNotOptimize(read);
    state.SetBytesProcessed(static_cast<std::int64_t>(text.size() * state.iterations()));
}
BENCHMARK(BM_LineByLinePeer);

} // namespace
} // namespace obrisk
