// Reading a 1170×2532 frame: at full size and at maxEdge 960, at both levels, beside the cache's
// answer for an unchanged frame, which is what repeated questions about a still screen cost.

#include "DeviceControl/Screen/FrameOCR.h"
#include "DrawnText.h"
#include "Platform/OCR/TextRecognizer.h"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <string>

namespace obrisk {
namespace {

const testing::DrawnPicture& benchScreen() {
    static const testing::DrawnPicture drawn = testing::drawWords(1170, 2532,
                                                                  {{"Cancel", 60, 200, 48},
                                                                   {"Done", 930, 200, 48},
                                                                   {"Settings", 100, 800, 64},
                                                                   {"Bluetooth devices", 100, 1500, 44},
                                                                   {"Wi-Fi", 100, 1700, 44},
                                                                   {"Notifications", 100, 1900, 44},
                                                                   {"Airplane", 300, 2150, 48, true}});
    return drawn;
}

ControlOCRResult readOnce(FrameOCR& ocr, const ControlOCROptions& options, const std::string& frame) {
    boost::asio::io_context io;
    auto future = boost::asio::co_spawn(io,
                                        ocr.read(
                                            options, [frame] { return frame; },
                                            [frame] {
                                                return FrameOCR::Snapshot{frame, benchScreen().picture};
                                            }),
                                        boost::asio::use_future);
    io.run();
    return future.get();
}

// Every iteration shows a new frame, so each one recognises.
void recognise(benchmark::State& state, ControlOCROptions options) {
    FrameOCR ocr(std::make_unique<TesseractRecognizer>());
    readOnce(ocr, options, "warm-up"); // the engine loads its language once
    int frame = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(readOnce(ocr, options, std::to_string(++frame)));
    }
}

void BM_AccurateFullSize(benchmark::State& state) {
    recognise(state, {.accurate = true});
}
void BM_AccurateMaxEdge960(benchmark::State& state) {
    recognise(state, {.accurate = true, .maxEdge = 960});
}
void BM_FastFullSize(benchmark::State& state) {
    recognise(state, {});
}
void BM_FastMaxEdge960(benchmark::State& state) {
    recognise(state, {.maxEdge = 960});
}

void BM_CacheHit(benchmark::State& state) {
    FrameOCR ocr(std::make_unique<TesseractRecognizer>());
    ControlOCROptions options{.accurate = true};
    readOnce(ocr, options, "still");
    for (auto _ : state) {
        benchmark::DoNotOptimize(readOnce(ocr, options, "still"));
    }
}

BENCHMARK(BM_AccurateFullSize)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AccurateMaxEdge960)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FastFullSize)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FastMaxEdge960)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CacheHit)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
} // namespace obrisk
