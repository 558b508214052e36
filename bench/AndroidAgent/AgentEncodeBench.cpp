// The host build's encoder at a phone's full resolution: how many frames per second it turns into
// H.264, how long a fresh encoder takes to its first frame (what a rebuild costs the viewer), and
// the whole agent's time from the app's connect to the first picture packet.

#include "AndroidPhone/AgentHarness.h"
#include "codec.h"
#include "device/media_codec.h"
#include "device/native_window.h"
#include "device/screen.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

using namespace obrisk::agent;

namespace {

constexpr int width = 1080;
constexpr int height = 2400;
constexpr int fps = 60;

// Owns a started encoder together with its input window. Copying is disabled because two owners
// would stop the codec and release the window twice.
struct Running {
    std::unique_ptr<device::MediaCodec> codec;
    device::NativeWindow* window = nullptr;

    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    Running() {
        codec = device::MediaCodec::createEncoderByType("video/avc");
        auto format = codec::encoderFormat(width, height, fps, codec::initialBitrate(width, height, fps, 0));
        // The order matters: MediaCodec hands out an input surface only after configure and before
        // start.
        codec->configure(*format, nullptr, nullptr, device::configureFlagEncode);
        codec->createInputSurface(&window);
        codec->start();
    }
    ~Running() {
        // The codec is stopped and destroyed before the window it reads from is released.
        codec->stop();
        codec.reset();
        window->release();
    }

    // Waits for the next picture buffer (configuration and format changes are skipped).
    bool nextFrame() {
        // Bounds the wait: 1000 tries of 10000 microseconds each come to about 10 seconds when
        // nothing arrives. Timeouts and format changes both return a negative index and use up a
        // try.
        for (int i = 0; i < 1000; ++i) {
            device::BufferInfo info;
            const ssize_t index = codec->dequeueOutputBuffer(&info, 10'000);
            if (index < 0) {
                continue;
            }
            // Released before the flags are examined, so configuration buffers go back to the
            // codec too. The flags stay readable because info is a local copy.
            codec->releaseOutputBuffer(static_cast<std::size_t>(index), false);
            if (!(info.flags & device::bufferFlagCodecConfig)) {
                return true;
            }
        }
        return false;
    }
};

std::vector<device::VideoFrame> screens(int count) {
    std::vector<device::VideoFrame> frames;
    for (int i = 0; i < count; ++i) {
        device::VideoFrame f{width, height, 0, std::vector<std::uint8_t>(device::frameBytes(width, height))};
        device::syntheticFrame(static_cast<std::uint32_t>(i), width, height, f.yuv.data());
        frames.push_back(std::move(f));
    }
    return frames;
}

void EncodeThroughput1080x2400(benchmark::State& state) {
    // Pictures are made before the timed loop, so drawing them does not count as encoding time.
    const auto frames = screens(16);
    Running encoder;
    std::uint32_t index = 0;
    for (auto _ : state) {
        device::VideoFrame f = frames[index % frames.size()];
        // Pictures repeat after 16 frames, but timestamps follow the running index: frame 16
        // reuses picture 0 with a later time.
        f.ptsMicros = device::syntheticPts(index++, fps);
        encoder.window->post(std::move(f));
        // Waits for each output before posting the next frame, so frames do not queue up and the
        // rate reflects one picture at a time.
        if (!encoder.nextFrame()) {
            state.SkipWithError("no output");
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(EncodeThroughput1080x2400)->Unit(benchmark::kMillisecond)->UseRealTime();

void FirstFrameLatency1080x2400(benchmark::State& state) {
    const auto frames = screens(1);
    for (auto _ : state) {
        auto encoder = std::make_unique<Running>();
        device::VideoFrame f = frames[0];
        encoder->window->post(std::move(f));
        if (!encoder->nextFrame()) {
            state.SkipWithError("no output");
        }
        // Tearing the encoder down is left out of the figure; creating it, copying the frame and
        // encoding it are included.
        state.PauseTiming();
        encoder.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(FirstFrameLatency1080x2400)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace

namespace {

// The whole agent at 1080x2400: from the app's connect to the first picture packet on the video
// socket (bridge display query, encoder creation, Java capture, first encode, socket write).
void AgentFirstFramePacket1080x2400(benchmark::State& state) {
    using namespace obrisk::testing;
    // Must match the Iterations count at the registration, since the agent is started with one
    // session spec for each iteration.
    constexpr int sessions = 10;
    std::vector<std::string> ids, specs;
    for (int i = 0; i < sessions; ++i) {
        ids.push_back(uniqueSid("bench"));
        specs.push_back(ids.back() + ":2400:60:1080,2400,0");
    }
    AgentProcess agent(specs, {"-Dobrisk.screen.fps=60"});
    int next = 0;
    for (auto _ : state) {
        // The session count is tested first, so the loop neither waits for a ready line that has
        // no session nor indexes past ids.
        if (next == sessions || agent.line() != "obrisk-agent ready 2") {
            state.SkipWithError("agent not ready");
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        AgentLink link(ids[static_cast<std::size_t>(next++)]);
        // The opening hello has no packet header, so it is read on its own before the packet loop,
        // which then skips configuration and repeated hellos.
        bool framed = link.hello().has_value();
        while (framed) {
            auto p = link.packet();
            if (!p) {
                framed = false;
                break;
            }
            if (!(p->header.flags & (obrisk::AgentWire::flagConfig | obrisk::AgentWire::flagHello))) {
                break;
            }
        }
        // The clock stops before the shutdown exchange, so ending the session is not measured.
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (!framed) {
            state.SkipWithError("no frame");
        }
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        link.send(obrisk::AgentWire::shutdown());
        // Reads the agent's output through to the session's end, so that the next iteration starts
        // at the following ready line.
        agent.linesToSessionEnd();
    }
}
BENCHMARK(AgentFirstFramePacket1080x2400)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

} // namespace
