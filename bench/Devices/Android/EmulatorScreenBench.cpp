// An emulator's screen: how long a frame takes from the stand-in emulator's write into the shared
// memory to the screen view's paint while the emulator streams 60 frames a second (median and 99th
// percentile, beside the frame interval), and what the copy into a display surface costs per
// full-panel frame, upright and turned, beside a plain copy of the same bytes.

#include "App/Shell/Views/MirrorScreenView.h"
#include "BenchTiming.h"
#include "Devices/Android/Emulator/EmulatorFrameStream.h"
#include "Devices/Android/Emulator/EmulatorFrames.h"
#include "FakeEmulatorService.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QMetaObject>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr int panelWidth = 1080;
constexpr int panelHeight = 2400;

QApplication& application() {
    static int argc = 1;
    static char name[] = "emulator_screen_bench";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Each frame is timed from the emulator's write (its event) to the end of the view's paint of the
// frame carrying that sequence number in its first pixel.
void BM_WriteToPaint(benchmark::State& state) {
    application();
    std::signal(SIGPIPE, SIG_IGN);
    std::array<std::atomic<std::int64_t>, 65536> writtenAt{};
    obrisk::testbed::FakeEmulatorOptions options;
    options.panelWidth = panelWidth;
    options.panelHeight = panelHeight;
    options.frameInterval = std::chrono::microseconds(16667);
    options.onEvent = [&](const std::string& line) {
        if (line.starts_with("frame ")) {
            auto sequence = std::stoul(line.substr(6)) & 0xFFFF;
            writtenAt[sequence] = Steady::now().time_since_epoch().count();
        }
    };
    obrisk::testbed::FakeEmulatorServer server(options);

    obrisk::MirrorScreenView view;
    view.resize(460, 900);
    view.show();
    auto layer = std::make_shared<obrisk::ScreenLayer>();
    std::atomic<std::int64_t> painted{0};
    std::vector<double> micros;
    std::int64_t unattributed = 0;
    std::shared_ptr<const obrisk::FrameSurface> shown;
    bool measuring = false;
    layer->setOnChange([&] {
        QMetaObject::invokeMethod(
            &view,
            [&] {
                auto surface = layer->contents();
                if (!surface) {
                    return;
                }
                auto reading = surface->lockForReading();
                view.setPicture(QImage(surface->pixels(), surface->width(), surface->height(),
                                       static_cast<qsizetype>(surface->bytesPerRow()),
                                       QImage::Format_RGBA8888));
                view.repaint();
                shown = surface; // the picture points into it
                auto sequence = surface->pixels()[0] | surface->pixels()[1] << 8;
                // The stand-in writes a frame's pixels before it reports the write, so a copy made late
                // can hold the next frame before its write time is known: such a frame is counted apart
                // rather than timed from no time at all.
                auto written = writtenAt[static_cast<std::size_t>(sequence)].load();
                if (measuring && written == 0) {
                    ++unattributed;
                } else if (measuring) {
                    micros.push_back(static_cast<double>(Steady::now().time_since_epoch().count() - written) /
                                     1000.0);
                }
                ++painted;
            },
            Qt::QueuedConnection);
    });
    auto frames = std::make_shared<obrisk::EmulatorFrames>(std::max(panelWidth, panelHeight), layer,
                                                           obrisk::EmulatorFrames::OnSize{});
    auto stream = std::make_shared<obrisk::EmulatorFrameStream>(
        frames, [](std::function<void()> work) { work(); }, [](std::string) {});
    auto connection = obrisk::GRPCConnection::connect(server.port(), std::nullopt);
    stream->setConnection(connection);
    if (!stream->open(panelHeight)) {
        state.SkipWithError("no stream");
        return;
    }
    auto wait = [&](std::int64_t after) {
        auto deadline = Steady::now() + 2s;
        while (painted.load() <= after && Steady::now() < deadline) {
            QApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        return painted.load() > after;
    };
    // Warm up: the first frames make the surfaces.
    for (int i = 0; i < 10; ++i) {
        wait(painted.load());
    }
    measuring = true;
    auto began = Steady::now();
    std::int64_t start = painted.load();
    for (auto _ : state) {
        if (!wait(painted.load())) {
            state.SkipWithError("no frame within 2 s");
            break;
        }
    }
    double seconds = std::chrono::duration<double>(Steady::now() - began).count();
    measuring = false;
    connection->close();
    view.setPicture(QImage());
    server.shutdown();
    if (!micros.empty()) {
        obrisk::reportPercentiles(state, micros);
    }
    state.counters["painted_fps"] = static_cast<double>(painted.load() - start) / seconds;
    state.counters["frame_interval_us"] = 1e6 / 60;
    state.counters["unattributed"] = static_cast<double>(unattributed);
}
BENCHMARK(BM_WriteToPaint)->Iterations(300)->UseRealTime()->Unit(benchmark::kMillisecond);

// One full-panel frame taken from the region into a display surface (rows padded, so row by row),
// upright (guest turns 0) or turned a quarter (guest turns 1).
void BM_PresentFrame(benchmark::State& state) {
    auto layer = std::make_shared<obrisk::ScreenLayer>();
    obrisk::EmulatorFrames frames(panelHeight, layer, {});
    std::memset(frames.memory(), 0x5A, static_cast<std::size_t>(panelWidth) * panelHeight * 4);
    frames.setGuestTurns(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        frames.present({panelWidth, panelHeight, 0, 1});
    }
    state.SetBytesProcessed(state.iterations() * panelWidth * panelHeight * 4);
}
BENCHMARK(BM_PresentFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The peer: the same bytes copied once, as any frame source must.
void BM_PlainCopy(benchmark::State& state) {
    std::vector<std::uint8_t> from(static_cast<std::size_t>(panelWidth) * panelHeight * 4, 0x5A);
    std::vector<std::uint8_t> to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(from.size()));
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);

} // namespace
