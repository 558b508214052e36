// The Android video path at a phone's size (1080 × 2400):
// - decoding: the frame decoder's pictures per second beside the ffmpeg command decoding the same
//   stream to nothing (its default threads, and one thread), and the decoder with the conversion to
//   the view's pixels that every shown frame also costs;
// - the live agent's frames from the moment it sent them to the paint of the view that shows them,
//   over loopback (median and 99th percentile), beside the frame interval of 60 frames a second;
//   quiet and beside a hog of half the cores, with the frames arrived, decoded and painted (each
//   picture counted once) per second beside the target of 55 painted.
// Mirroring tools of this kind quote 35-70 ms glass to glass and 30-120 frames per second.

#include "AndroidPhone/AgentHarness.h"
#include "App/Kit/StreamVideoView.h"
#include "BenchTiming.h"
#include "CPUHog.h"
#include "Devices/Android/Stream/AgentVideoReader.h"
#include "Devices/Common/Metrics.h"
#include "SpawnedChild.h"
#include "VideoFixtures.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using namespace obrisk;
using namespace obrisk::videofixture;

constexpr int phoneWidth = 1080;
constexpr int phoneHeight = 2400;
constexpr int streamFrames = 120;

// One phone-sized stream, encoded as the agent encodes (fastest preset, no look-ahead, slices).
const EncodedStream& phoneStream() {
    static EncodedStream stream =
        EncodedStream::make({.width = phoneWidth,
                             .height = phoneHeight,
                             .frames = streamFrames,
                             .keyInterval = 60,
                             .encoder = {"-preset", "ultrafast", "-tune", "zerolatency"}});
    return stream;
}

// The same stream as a file, for the ffmpeg command.
const std::filesystem::path& phoneStreamFile() {
    static PrivateFolder folder("android-video-bench");
    static std::filesystem::path file = [] {
        std::filesystem::path path = folder.path() / "phone.h264";
        std::ofstream out(path, std::ios::binary);
        const EncodedStream& stream = phoneStream();
        out.write(reinterpret_cast<const char*>(stream.config.data()),
                  static_cast<std::streamsize>(stream.config.size()));
        for (const EncodedFrame& frame : stream.frames) {
            out.write(reinterpret_cast<const char*>(frame.data.data()),
                      static_cast<std::streamsize>(frame.data.size()));
        }
        return path;
    }();
    return file;
}

void decodeStream(benchmark::State& state, int viewWidth) {
    const EncodedStream& stream = phoneStream();
    AnnexBPacker packer(stream.hello());
    packer.configure(stream.config);
    std::vector<VideoSample> samples;
    for (const EncodedFrame& frame : stream.frames) {
        samples.push_back(*packer.sample(frame.data, 0));
    }
    std::int64_t pictures = 0;
    for (auto _ : state) {
        FrameDecoder decoder;
        for (const VideoSample& sample : samples) {
            auto picture = decoder.decode(sample);
            if (picture && viewWidth > 0) {
                RasterImage shown = picture->image(viewWidth, viewWidth * phoneHeight / phoneWidth);
                benchmark::DoNotOptimize(shown.pixels.data());
            }
            pictures += picture ? 1 : 0;
        }
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
}

void BM_FrameDecoder(benchmark::State& state) {
    decodeStream(state, 0);
}
BENCHMARK(BM_FrameDecoder)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a shown frame costs in all: decoding and the conversion to a 2× view 400 points wide.
void BM_FrameDecoderWithViewPixels(benchmark::State& state) {
    decodeStream(state, 800);
}
BENCHMARK(BM_FrameDecoderWithViewPixels)->Unit(benchmark::kMillisecond)->UseRealTime();

void ffmpegNull(benchmark::State& state, std::vector<std::string> threads) {
    std::vector<std::string> arguments = threads;
    arguments.insert(arguments.end(),
                     {"-v", "error", "-f", "h264", "-i", phoneStreamFile().string(), "-f", "null", "-"});
    for (auto _ : state) {
        obrisk::testing::ChildResult result = obrisk::testing::runChild("/usr/bin/ffmpeg", arguments);
        if (result.status != 0) {
            state.SkipWithError(result.err.c_str());
            return;
        }
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(streamFrames * state.iterations()),
                                               benchmark::Counter::kIsRate);
}

// The peer: the ffmpeg command (a process start included, about 30 ms) on the same stream.
void BM_FfmpegNull(benchmark::State& state) {
    ffmpegNull(state, {});
}
BENCHMARK(BM_FfmpegNull)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_FfmpegNullOneThread(benchmark::State& state) {
    ffmpegNull(state, {"-threads", "1"});
}
BENCHMARK(BM_FfmpegNullOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

QApplication& application() {
    static int argc = 1;
    static char name[] = "android_video_bench";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

std::uint64_t monotonicNanos() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL +
           static_cast<std::uint64_t>(now.tv_nsec);
}

// Passes the agent's stream on to the reader and notes when the agent sent each frame.
struct SendTimes {
    std::mutex mutex;
    std::vector<std::uint64_t> sent; // frame packets since the last hello, in order
    std::atomic<std::int64_t> arrived{0}; // frame packets passed on to the reader
};

void relay(int from, int to, SendTimes& times) {
    auto copy = [&](std::size_t size, AgentWire::Bytes& into) {
        into.resize(size);
        if (!obrisk::testing::readExact(from, into.data(), size, 30s)) {
            return false;
        }
        return ::write(to, into.data(), size) == static_cast<ssize_t>(size);
    };
    AgentWire::Bytes header;
    AgentWire::Bytes payload;
    if (!copy(AgentWire::helloSize, header)) {
        return;
    }
    for (;;) {
        if (!copy(AgentWire::packetHeaderSize, header)) {
            return;
        }
        AgentWire::PacketHeader packet = AgentWire::parsePacketHeader(header);
        {
            std::lock_guard lock(times.mutex);
            if (packet.flags & AgentWire::flagHello) {
                times.sent.clear();
            } else if (!(packet.flags & AgentWire::flagConfig)) {
                times.sent.push_back(packet.sentNanos);
                times.arrived.fetch_add(1);
            }
        }
        if (!copy(packet.size, payload)) {
            return;
        }
    }
}

// Counts the pictures on their way to the view (it subscribes to the feed first, so it is handed
// each picture just before the view): the n-th shown is the n-th frame sent.
struct CountingDisplay {
    std::atomic<std::int64_t> shown{-1};
    FrameSubscription watching;
};

// The view, noting each paint that showed a picture no paint showed before (a paint that draws
// the same picture again, or one that draws two frames' worth of arrivals, counts once), and its
// time since the send of the newest frame decoded by then (a picture painted later than that frame
// arrived counts from the newer send, so the times are at most the true ones).
struct PaintClockView : StreamVideoView {
    CountingDisplay* display = nullptr;
    SendTimes* times = nullptr;
    qint64 lastPicture = 0;
    std::vector<double> micros;

protected:
    void paintEvent(QPaintEvent* event) override {
        StreamVideoView::paintEvent(event);
        const QImage shown = shownPicture();
        if (shown.isNull() || shown.cacheKey() == lastPicture) {
            return;
        }
        lastPicture = shown.cacheKey();
        std::int64_t index = display->shown.load();
        std::lock_guard lock(times->mutex);
        if (index >= 0 && static_cast<std::size_t>(index) < times->sent.size()) {
            micros.push_back(
                static_cast<double>(monotonicNanos() - times->sent[static_cast<std::size_t>(index)]) / 1000);
        }
    }
};

// Runs the main thread's event loop for `span`, waiting on its events (never spinning), as the app's
// window does.
void runEventsFor(std::chrono::milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

// Beside a hog of half the cores when the argument is 1, as when a build runs beside the app.
void BM_AgentFrameToPaint(benchmark::State& state) {
    application();
    std::optional<CPUHog> hog;
    if (state.range(0) != 0) {
        hog.emplace(obrisk::CPUHog::halfTheCores());
    }
    const std::string sid = obrisk::testing::uniqueSid("bench");
    obrisk::testing::AgentProcess agent(
        {sid + ":2400:60:" + std::to_string(phoneWidth) + "," + std::to_string(phoneHeight) + ",0"},
        {"-Dobrisk.screen.fps=60"});
    if (agent.line() != "obrisk-agent ready 2") {
        state.SkipWithError("the agent did not start");
        return;
    }
    int video = obrisk::testing::connectAbstract("obrisk_" + sid + "_video");
    int control = obrisk::testing::connectAbstract("obrisk_" + sid + "_control");
    int pair[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    SendTimes times;
    std::thread relaying([&] { relay(video, pair[0], times); });

    PaintClockView view;
    view.resize(420, 900);
    view.setVideoSize({phoneWidth, phoneHeight});
    view.show();
    auto feed = std::make_shared<FrameFeed>(FrameCapability::decodedPicture);
    auto counting = std::make_shared<CountingDisplay>();
    counting->watching =
        feed->subscribe([shown = &counting->shown](const DeviceFrame&) { shown->fetch_add(1); });
    view.watch(feed, {.forgetsOnClear = true});
    view.display = counting.get();
    view.times = &times;
    std::vector<double>& painted = view.micros;
    Metrics metrics{std::nullopt};
    std::atomic<bool> ended{false};
    auto reader = AgentVideoReader::make(
        {.video = pair[1], .frames = feed, .ended = [&] { ended = true; }, .metrics = &metrics});
    reader->start();

    // Warm up (the first key frame, the view's first paints), then measure.
    runEventsFor(2s);
    painted.clear();
    const std::int64_t arrivedBefore = times.arrived.load(), decodedBefore = counting->shown.load();
    for (auto _ : state) {
        runEventsFor(1s);
    }
    const auto arrived = static_cast<double>(times.arrived.load() - arrivedBefore);
    const auto decoded = static_cast<double>(counting->shown.load() - decodedBefore);
    if (painted.size() > 10) {
        reportPercentiles(state, painted);
        state.counters["arrived_per_s"] = benchmark::Counter(arrived, benchmark::Counter::kIsRate);
        state.counters["decoded_per_s"] = benchmark::Counter(decoded, benchmark::Counter::kIsRate);
        state.counters["painted_per_s"] =
            benchmark::Counter(static_cast<double>(painted.size()), benchmark::Counter::kIsRate);
        state.counters["painted_per_s_target"] = 55;
        state.counters["limit_frame_interval_us"] = 1'000'000.0 / 60;
        state.counters["hog_processes"] = hog ? static_cast<double>(hog->count()) : 0;
    } else {
        state.SkipWithError("too few paints");
    }

    AgentWire::Bytes stop = AgentWire::shutdown();
    (void)!::write(control, stop.data(), stop.size());
    agent.linesToSessionEnd();
    ::shutdown(pair[0], SHUT_RDWR);
    relaying.join();
    ::close(pair[0]);
    while (!ended) {
        std::this_thread::sleep_for(10ms);
    }
    reader.reset();
    ::close(pair[1]);
    ::close(video);
    ::close(control);
}
BENCHMARK(BM_AgentFrameToPaint)
    ->ArgName("hog")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

} // namespace
