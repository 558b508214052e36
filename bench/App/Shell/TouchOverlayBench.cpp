// The show-touches overlay's frame cost while ten rings animate (two devices side by side, five
// fingers each: a channel keeps at most eight), beside the 60 Hz budget of 16.7 ms and beside the
// same frame drawn without rings (the picture alone), on the offscreen platform at the stage's size.

#include "App/Shell/Views/TouchFeedbackOverlay.h"
#include "BenchTiming.h"
#include "Devices/Contract/TouchFeedbackChannel.h"
#include "Runtime/MainExecutor.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

namespace obrisk {
namespace {

class BenchMain final : public MainExecutor {
public:
    void post(std::function<void()> work) override {
        QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection);
    }
    bool isMainThread() const override { return true; }
};

QApplication& benchApplication() {
    static int argc = 1;
    static char name[] = "touch_overlay_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *app;
}

constexpr int benchWidth = 396;
constexpr int benchHeight = 794;

struct TwoDevices {
    TwoDevices() {
        for (int device = 0; device < 2; ++device) {
            channels[device] = TouchFeedbackChannel::create(main, [this] { return clock; });
            channels[device]->setEnabled(true);
            overlays[device] = new TouchFeedbackOverlay(
                channels[device], [] { return QRectF(7, 7, benchWidth - 14, benchHeight - 14); }, &host);
            overlays[device]->resize(benchWidth, benchHeight);
        }
        picture = QImage(benchWidth, benchHeight, QImage::Format_ARGB32_Premultiplied);
        picture.fill(QColor(242, 242, 247));
        frame = QImage(benchWidth * 2, benchHeight, QImage::Format_ARGB32_Premultiplied);
    }

    // Five fingers per device that went down 0.1 s ago and keep moving: rings and trails both draw.
    void fingers() {
        for (int device = 0; device < 2; ++device) {
            std::uint64_t generation = channels[device]->generation();
            TouchSource source = device == 0 ? TouchSource::human : TouchSource::agent;
            for (int finger = 0; finger < 5; ++finger) {
                double x = 0.2 + 0.15 * finger;
                channels[device]->record(TouchPhase::down, source, finger, x, 0.3, generation);
                for (int step = 1; step <= 6; ++step) {
                    clock += 1.0 / 60 / 5;
                    channels[device]->record(TouchPhase::move, source, finger, x + 0.01 * step,
                                             0.3 + 0.02 * step, generation);
                }
            }
            overlays[device]->refresh();
        }
    }

    void drawFrame(bool rings) {
        QPainter painter(&frame);
        for (int device = 0; device < 2; ++device) {
            painter.save();
            painter.translate(device * benchWidth, 0);
            painter.drawImage(QPoint(0, 0), picture);
            if (rings) {
                overlays[device]->paintMarks(painter, clock + 0.05);
            }
            painter.restore();
        }
    }

    QApplication& app = benchApplication(); // before any widget
    BenchMain main;
    double clock = 1000;
    QWidget host;
    std::shared_ptr<TouchFeedbackChannel> channels[2];
    TouchFeedbackOverlay* overlays[2] = {};
    QImage picture;
    QImage frame;
};

void OverlayFrameWithTenRings(benchmark::State& state) {
    TwoDevices devices;
    devices.fingers();
    timed(state, [&] { devices.drawFrame(true); });
    state.counters["budget_us"] = 1e6 / 60;
}
BENCHMARK(OverlayFrameWithTenRings)->Unit(benchmark::kMicrosecond);

void FrameWithoutRings(benchmark::State& state) {
    TwoDevices devices;
    timed(state, [&] { devices.drawFrame(false); });
    state.counters["budget_us"] = 1e6 / 60;
}
BENCHMARK(FrameWithoutRings)->Unit(benchmark::kMicrosecond);

// The channel side of one frame: ten fingers moving once each and the snapshots the overlays take.
void RecordAndSnapshotTenFingers(benchmark::State& state) {
    TwoDevices devices;
    devices.fingers();
    timed(state, [&] {
        for (int device = 0; device < 2; ++device) {
            std::uint64_t generation = devices.channels[device]->generation();
            for (int finger = 0; finger < 5; ++finger) {
                devices.channels[device]->record(TouchPhase::move, TouchSource::human, finger, 0.5, 0.5,
                                                 generation);
            }
            benchmark::DoNotOptimize(devices.channels[device]->snapshot());
        }
    });
}
BENCHMARK(RecordAndSnapshotTenFingers)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace obrisk
