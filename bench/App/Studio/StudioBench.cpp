// What recording a Studio clip costs per frame of a full-size simulator screen (1170 × 2532): the
// copy of each surface frame into a pooled buffer its packet feed offers, and the encoder's work on
// the frame, each beside the frame interval of a 60 Hz screen ("interval_ms"), the time a frame may
// take before frames are dropped; and a paced clip's kept frames and memory, quiet and loaded, beside
// the share the encoder alone could keep on the same cores. Where the encoder's threads may run and at
// what priority is counted against the process's own ("threads_off_cores", "threads_lowered": both 0
// while the encoder keeps to the cores a taskset gives and to the process's priority).

#include "App/Studio/EncoderPipeline.h"
#include "App/Studio/RawWriter.h"
#include "CPUHog.h"
#include "Devices/Contract/PacketFeed.h"
#include "Devices/Stream/SurfacePackets.h"
#include "Platform/Media/VideoEncoder.h"
#include "Platform/Simulator/SimPlatform.h"
#include "ProcessUsage.h"
#include "Runtime/MemoryTuning.h"
#include "Runtime/Paths.h"
#include "ThreadPlacement.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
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

// The resident memory once what earlier cases freed has gone back, with the heap set up as the app's
// main sets it up (picture buffers kept when freed).
double settledResidentMB() {
    keepLargeBuffers();
    giveBackFreedMemory();
    return residentMB();
}

void countPlacement(benchmark::State& state, const ThreadPlacement& seen) {
    state.counters["threads"] = seen.threads;
    state.counters["threads_off_cores"] = seen.offCores;
    state.counters["threads_lowered"] = seen.lowered;
}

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

// One full-size frame handed to a clip's encoder (HEVC, several frames at once) in a steady stream:
// a clip keeps the screen's 60 Hz while this stays below the interval. Beside it the processor time
// of the whole process per frame, and the memory the encoder took for its pictures.
void BM_EncodeFrame(benchmark::State& state) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(screenWidth) * screenHeight * 4, 90);
    std::size_t samples = 0;
    const double residentBefore = settledResidentMB();
    VideoEncoder encoder(EncoderPipeline::encoderSettings(screenWidth, screenHeight),
                         [&samples](EncodedSample) { ++samples; });
    std::int64_t at = 0;
    std::uint8_t shade = 0;
    double mostResident = residentBefore;
    const double cpuBefore = processCPUMillis();
    for (auto _ : state) {
        std::fill(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(pixels.size() / 8), ++shade);
        encoder.encode(pixels.data(), static_cast<std::size_t>(screenWidth) * 4,
                       std::chrono::microseconds(at));
        at += 16'667;
        mostResident = std::max(mostResident, residentMB());
    }
    const double cpu = processCPUMillis() - cpuBefore;
    // Every thread of the encoder has worked by now.
    const ThreadPlacement placement = ThreadPlacement::now();
    encoder.flush();
    state.counters["interval_ms"] = intervalMs;
    state.counters["samples"] = static_cast<double>(samples);
    state.counters["cpu_ms_per_frame"] = cpu / static_cast<double>(state.iterations());
    state.counters["encoder_mb"] = mostResident - residentBefore;
    state.counters["cores"] = static_cast<double>(CPUHog::usableCores());
    countPlacement(state, placement);
}
BENCHMARK(BM_EncodeFrame)->Iterations(240)->UseRealTime()->Unit(benchmark::kMillisecond);

// Three seconds of a clip of the full-size screen changing 60 times a second, on the path a recording
// takes: each frame copied from the surface into the packet feed's pooled buffer, handed to the clip's
// encoder pipeline and its samples written into a raw movie. The share of frames the clip kept beside
// the 95% it should where the encoder keeps up, and the most memory the clip took beside what waits
// at most: the encoder's own (as BM_EncodeFrame took it) and the frames the pipeline lets wait. On a
// quiet machine and beside a hog of every core; where the encoder cannot keep up (a taskset of one
// core), the clip skips frames instead of holding more of them. Its floor, in the same run beside the
// same hog: the share of the clip the encoder alone could keep ("encoder_alone_share"), the same frames
// handed to an encoder of the pipeline's settings as fast as it takes them, straight from the surface.
// A paced clip keeps at most the frames its encoder gets through in the clip's three seconds.
double encoderAloneShare(BenchSurface& surface, int frames, std::chrono::microseconds interval) {
    VideoEncoder encoder(EncoderPipeline::encoderSettings(screenWidth, screenHeight), [](EncodedSample) {});
    const auto start = std::chrono::steady_clock::now();
    for (int frame = 0; frame < frames; ++frame) {
        surface.redraw(static_cast<std::uint8_t>(frame));
        encoder.encode(surface.baseAddress(), surface.bytesPerRow(), interval * frame);
    }
    encoder.flush();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const std::chrono::duration<double> clip = interval * frames;
    return std::min(1.0, clip / took);
}

void BM_PacedClip(benchmark::State& state) {
    std::optional<CPUHog> hog;
    if (state.range(0) == 1) {
        hog.emplace();
    }
    constexpr int frames = 180;
    constexpr auto interval = std::chrono::microseconds(16'667);
    PrivateFolder folder("studio-bench");
    RawWriter::Counts counts;
    std::int64_t dropped = 0;
    double most = 0;
    double aloneShare = 0;
    ThreadPlacement placement;
    for (auto _ : state) {
        auto surface = std::make_shared<BenchSurface>();
        auto feed = std::make_shared<FrameFeed>(FrameCapability::sharedSurface);
        auto packets = std::make_shared<PacketFeed>();
        SurfacePackets offering(feed, packets);
        const double residentBefore = settledResidentMB();
        auto writer = std::make_shared<RawWriter>(folder.path() / "raw.mov");
        auto pipeline = std::make_shared<EncoderPipeline>(writer);
        PacketSubscription taking = packets->subscribe(
            [&pipeline](const EncodedSample& sample) { pipeline->take(sample, true); },
            [&pipeline](const EncodedSample& sample, bool kept) { pipeline->take(sample, kept); });
        double mostResident = residentBefore;
        auto next = std::chrono::steady_clock::now();
        for (int frame = 0; frame < frames; ++frame) {
            surface->redraw(static_cast<std::uint8_t>(frame));
            feed->publish(SurfaceFrame{surface, surface->seed()});
            mostResident = std::max(mostResident, residentMB());
            next += interval;
            std::this_thread::sleep_until(next);
        }
        placement = ThreadPlacement::now();
        taking.reset();
        pipeline->finish();
        counts = writer->finish(pipeline->shownUntil(PacketFeed::hostTime(Clock::live())));
        dropped = pipeline->droppedFrames();
        most = mostResident - residentBefore;
        state.PauseTiming();
        aloneShare = encoderAloneShare(*surface, frames, interval);
        state.ResumeTiming();
    }
    const double frameMB = static_cast<double>(screenWidth) * screenHeight * 4 / (1024.0 * 1024.0);
    state.counters["kept_share"] = static_cast<double>(counts.written) / frames;
    state.counters["kept_limit"] = 0.95;
    state.counters["encoder_alone_share"] = aloneShare;
    state.counters["dropped"] = static_cast<double>(dropped);
    state.counters["clip_mb"] = most;
    state.counters["waiting_limit_mb"] = static_cast<double>(EncoderPipeline::maxInFlight) * frameMB;
    state.counters["cores"] = static_cast<double>(CPUHog::usableCores());
    countPlacement(state, placement);
}
BENCHMARK(BM_PacedClip)
    ->ArgName("loaded")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
