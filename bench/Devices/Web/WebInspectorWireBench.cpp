// Reading the simulator's web inspector socket: many small frames, and one frame of the largest
// size, arriving in 64 KiB chunks and read after each chunk, beside one plain copy of the same
// bytes in the same chunks. Reading takes frames by position and shortens the buffer once per
// read, so its time per byte stays the same however many frames a buffer holds; a reader that
// erased each frame from the front would grow with the square of the buffer.

#include "Devices/Web/WebInspectorWire.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace obrisk {
namespace {

constexpr std::size_t chunk = 64 * 1024;

// Page data frames of about 300 bytes each, as a page's console and network events come, to
// `megabytes` in all.
std::string smallFrames(std::size_t megabytes) {
    const std::string payload =
        R"({"method":"Console.messageAdded","params":{"message":{"source":"console-api","level":"log",)"
        R"("text":"cart updated","url":"https://shop.example/app.js","line":120,"timestamp":1.5}}})";
    const std::string one = WebInspectorWire::frame(
        "_rpc_applicationSentData:", {{"WIRApplicationIdentifierKey", PropertyList::string("PID:41")},
                                      {"WIRDestinationKey", PropertyList::string("sender-1")},
                                      {"WIRMessageDataKey", PropertyList::data(payload)}});
    std::string out;
    out.reserve(megabytes << 20);
    while (out.size() + one.size() <= megabytes << 20) {
        out += one;
    }
    return out;
}

// One page data frame announcing exactly the largest size.
std::string largestFrame() {
    const auto argument = [](std::size_t bytes) {
        return WebInspectorWire::Argument{{"WIRApplicationIdentifierKey", PropertyList::string("PID:41")},
                                          {"WIRDestinationKey", PropertyList::string("sender-1")},
                                          {"WIRMessageDataKey", PropertyList::data(std::string(bytes, 'x'))}};
    };
    const std::size_t overhead = WebInspectorWire::frame("_rpc_applicationSentData:", argument(0)).size() - 4;
    std::size_t bytes = WebInspectorWire::maxFrame - overhead;
    std::string out = WebInspectorWire::frame("_rpc_applicationSentData:", argument(bytes));
    // The data's length field can grow by a few bytes; settle on the size that fills the frame.
    while (out.size() - 4 > WebInspectorWire::maxFrame) {
        out = WebInspectorWire::frame("_rpc_applicationSentData:", argument(--bytes));
    }
    return out;
}

void readInChunks(benchmark::State& state, const std::string& bytes) {
    std::size_t events = 0;
    for (auto _ : state) {
        std::string buffer;
        events = 0;
        for (std::size_t at = 0; at < bytes.size(); at += chunk) {
            buffer.append(bytes, at, chunk);
            events += WebInspectorWire::events(buffer).size();
        }
        benchmark::DoNotOptimize(buffer);
    }
    state.counters["frames"] = static_cast<double>(events);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// The peer: the same bytes appended to a receive buffer in the same chunks, nothing read.
void copyInChunks(benchmark::State& state, const std::string& bytes) {
    for (auto _ : state) {
        std::string buffer;
        for (std::size_t at = 0; at < bytes.size(); at += chunk) {
            buffer.append(bytes, at, chunk);
        }
        benchmark::DoNotOptimize(buffer);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_SmallFramesIn64KiBChunks(benchmark::State& state) {
    readInChunks(state, smallFrames(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_SmallFramesIn64KiBChunks)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_PlainCopyOfSmallFrames(benchmark::State& state) {
    copyInChunks(state, smallFrames(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_PlainCopyOfSmallFrames)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_LargestFrameIn64KiBChunks(benchmark::State& state) {
    readInChunks(state, largestFrame());
}
BENCHMARK(BM_LargestFrameIn64KiBChunks)->Unit(benchmark::kMillisecond);

void BM_PlainCopyOfLargestFrame(benchmark::State& state) {
    copyInChunks(state, largestFrame());
}
BENCHMARK(BM_PlainCopyOfLargestFrame)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace obrisk
