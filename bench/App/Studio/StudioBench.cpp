// What recording a Studio clip costs per frame of a full-size simulator screen (1170 × 2532): the
// copy of each surface frame into a pooled buffer its packet feed offers, and the encoder's work on
// the frame, each beside the
// frame interval of a 60 Hz screen ("interval_ms"), the time a frame may take before frames are
// dropped.

#include "Devices/Contract/PacketFeed.h"
#include "Devices/Stream/SurfacePackets.h"
#include "Platform/Media/VideoEncoder.h"
#include "Platform/Simulator/SimPlatform.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace obrisk;

constexpr int screenWidth = 1170;
constexpr int screenHeight = 2532;
constexpr double intervalMs = 1000.0 / 60;

class BenchSurface final : public SimSurface {
public:
    BenchSurface() : pixels_(static_cast<std::size_t>(screenWidth) * screenHeight * 4, 90) { }
    std::uint32_t surfaceID() const override { return 1; }
    std::uint32_t seed() const override { return seed_; }
    std::size_t width() const override { return screenWidth; }
    std::size_t height() const override { return screenHeight; }
    std::size_t bytesPerRow() const override { return static_cast<std::size_t>(screenWidth) * 4; }
    std::uint32_t pixelFormat() const override { return SimSurface::bgra; }
    bool lockReadOnly() override { return true; }
    void unlockReadOnly() override { }
    const std::uint8_t* baseAddress() const override { return pixels_.data(); }
    void redraw(std::uint8_t shade) {
        ++seed_;
        std::fill(pixels_.begin(), pixels_.begin() + static_cast<std::ptrdiff_t>(pixels_.size() / 8), shade);
    }

private:
    std::uint32_t seed_ = 0;
    std::vector<std::uint8_t> pixels_;
};

void BM_SurfaceFrameCopy(benchmark::State& state) {
    auto surface = std::make_shared<BenchSurface>();
    auto feed = std::make_shared<FrameFeed>(FrameCapability::sharedSurface);
    auto packets = std::make_shared<PacketFeed>();
    SurfacePackets offering(feed, packets);
    std::size_t frames = 0;
    PacketSubscription taking =
        packets->subscribe([](const EncodedSample&) {}, [&frames](const EncodedSample&, bool) { ++frames; });
    std::uint8_t shade = 0;
    for (auto _ : state) {
        surface->redraw(++shade);
        feed->publish(SurfaceFrame{surface, surface->seed()});
    }
    taking.reset();
    state.counters["interval_ms"] = intervalMs;
    state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_SurfaceFrameCopy)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_EncodeFrame(benchmark::State& state) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(screenWidth) * screenHeight * 4, 90);
    std::size_t samples = 0;
    VideoEncoder encoder({.width = screenWidth, .height = screenHeight, .framesInParallel = true},
                         [&samples](EncodedSample) { ++samples; });
    std::int64_t at = 0;
    std::uint8_t shade = 0;
    for (auto _ : state) {
        std::fill(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(pixels.size() / 8), ++shade);
        encoder.encode(pixels.data(), static_cast<std::size_t>(screenWidth) * 4,
                       std::chrono::microseconds(at));
        at += 16'667;
    }
    encoder.flush();
    state.counters["interval_ms"] = intervalMs;
    state.counters["samples"] = static_cast<double>(samples);
}
BENCHMARK(BM_EncodeFrame)->Iterations(60)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
