// An emulator's screen: how long a frame takes from the stand-in emulator's write into the shared
// memory to the screen view's paint while the emulator streams 60 frames a second (median and 99th
// percentile, beside the frame interval); how many frames a second the mirror presents from that
// stream while the lane records them at the panel's full size, beside the same stream not recorded;
// and what the copy into a display surface costs per full-panel frame, upright and turned, beside a
// plain copy of the same bytes.

#include "App/Android/Views/EmulatorScreenView.h"
#include "App/Shell/Views/MirrorScreenView.h"
#include "BenchTiming.h"
#include "CPUHog.h"
#include "DeviceControl/Screen/FrameOCR.h"
#include "Devices/Android/Emulator/EmulatorFrameStream.h"
#include "Devices/Android/Emulator/EmulatorFrames.h"
#include "Devices/Android/Emulator/EmulatorLane.h"
#include "FakeEmulatorService.h"
#include "Platform/OCR/TextRecognizer.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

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
#include <filesystem>
#include <optional>
#include <thread>
#include <unistd.h>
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

// The stand-in's stream at the panel's full edge into a frame surface that shows it on `layer`.
struct Mirror {
    std::shared_ptr<obrisk::EmulatorFrames> frames;
    std::shared_ptr<obrisk::EmulatorFrameStream> stream;
    std::shared_ptr<obrisk::GRPCConnection> connection;
    bool opened = false;

    Mirror(const obrisk::testbed::FakeEmulatorServer& server, std::shared_ptr<obrisk::ScreenLayer> layer)
        : frames(std::make_shared<obrisk::EmulatorFrames>(std::max(panelWidth, panelHeight), std::move(layer),
                                                          obrisk::EmulatorFrames::OnSize{})),
          stream(std::make_shared<obrisk::EmulatorFrameStream>(
              frames, [](std::function<void()> work) { work(); }, [](std::string) {})),
          connection(obrisk::GRPCConnection::connect(server.port(), std::nullopt)) {
        stream->setConnection(connection);
        opened = stream->open(panelHeight);
    }
};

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
    Mirror mirror(server, layer);
    if (!mirror.opened) {
        state.SkipWithError("no stream");
        return;
    }
    auto& connection = mirror.connection;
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

// Frames presented a second, over one second per iteration, from a stream of 60 full-panel frames a
// second; with `recording` the emulator lane records every presented frame into a movie at the
// panel's size, without it (the peer) nothing records; with `loaded` every core this process may use
// is kept busy by other processes, as on a loaded machine, where the encoder is slow. Recording costs
// the mirror frames only when the recorder holds up the thread that presents them.
void BM_PresentedWhileRecording(benchmark::State& state) {
    std::signal(SIGPIPE, SIG_IGN);
    std::optional<obrisk::CPUHog> hog;
    if (state.range(1) == 1) {
        hog.emplace();
    }
    obrisk::testbed::FakeEmulatorOptions options;
    options.panelWidth = panelWidth;
    options.panelHeight = panelHeight;
    options.frameInterval = std::chrono::microseconds(16667);
    obrisk::testbed::FakeEmulatorServer server(options);
    Mirror mirror(server, std::make_shared<obrisk::ScreenLayer>());
    if (!mirror.opened) {
        state.SkipWithError("no stream");
        return;
    }
    auto& frames = mirror.frames;
    auto& connection = mirror.connection;
    auto presentedAfter = [&](std::int64_t count) {
        auto deadline = Steady::now() + 5s;
        while (frames->frameVersion() < count && Steady::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        return frames->frameVersion() >= count;
    };
    if (!presentedAfter(10)) {
        state.SkipWithError("no frames");
        return;
    }
    auto lane = std::make_shared<obrisk::EmulatorLane>(
        std::make_shared<obrisk::FrameOCR>(std::make_unique<obrisk::TesseractRecognizer>()), nullptr, frames,
        connection, std::pair{panelWidth, panelHeight}, [](bool) {});
    const bool recording = state.range(0) == 1;
    const std::filesystem::path movie = std::filesystem::temp_directory_path() /
                                        ("emulator-screen-bench-" + std::to_string(::getpid()) + ".mp4");
    auto run = [](auto work) {
        boost::asio::io_context io;
        auto done = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
        io.run();
        return done.get();
    };
    if (recording) {
        run(lane->startRecording(movie));
    }
    double presented = 0;
    double seconds = 0;
    for (auto _ : state) {
        const std::int64_t before = frames->frameVersion();
        const auto began = Steady::now();
        std::this_thread::sleep_for(1s);
        presented += static_cast<double>(frames->frameVersion() - before);
        seconds += std::chrono::duration<double>(Steady::now() - began).count();
    }
    if (recording) {
        run(lane->stopRecording());
        std::filesystem::remove(movie);
    }
    connection->close();
    server.shutdown();
    state.counters["presented_fps"] = presented / seconds;
    state.counters["streamed_fps"] = 60;
}
BENCHMARK(BM_PresentedWhileRecording)
    ->ArgNames({"recording", "loaded"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One paint of the emulator's screen view, 420 x 860 points at one pixel a point: of a frame the
// stream sent at the picture's size (the peer), and of the whole panel, as while recording, which
// the view scales down by averaging before it draws it.
void BM_PaintScreenView(benchmark::State& state) {
    application();
    const bool whole = state.range(0) == 1;
    const int width = whole ? panelWidth : 387;
    const int height = whole ? panelHeight : 860;
    auto layer = std::make_shared<obrisk::ScreenLayer>();
    obrisk::EmulatorScreenView view(layer);
    view.resize(420, 860);
    view.setVideoSize(QSize(width, height));
    obrisk::EmulatorFrames frames(std::max(width, height), layer, {});
    std::memset(frames.memory(), 0x5A, static_cast<std::size_t>(width) * height * 4);
    frames.present({width, height, 0, 1});
    QImage canvas(view.size(), QImage::Format_RGB32);
    for (auto _ : state) {
        view.render(&canvas);
        benchmark::DoNotOptimize(canvas.bits());
    }
    state.counters["frame_interval_ms"] = 1000.0 / 60;
    state.counters["painted"] = static_cast<double>(view.paintedFrames());
}
BENCHMARK(BM_PaintScreenView)->ArgName("wholePanel")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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
