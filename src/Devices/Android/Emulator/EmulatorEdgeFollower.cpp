#include "Devices/Android/Emulator/EmulatorEdgeFollower.h"

#include "Devices/Android/Emulator/EmulatorFrames.h"
#include "Devices/Android/Emulator/EmulatorMirrorView.h"
#include "Runtime/Cancellation.h"
#include "Runtime/MainExecutor.h"

#include <algorithm>

namespace obrisk {

EmulatorEdgeFollower::EmulatorEdgeFollower(Parts parts) : parts_(std::move(parts)) { }

int EmulatorEdgeFollower::open() {
    edge_ = std::min(parts_.view->wantedEdge(parts_.panel), longSide());
    return edge_;
}

void EmulatorEdgeFollower::setRecording(bool recording) {
    recording_ = recording;
    askIfNeeded();
}

void EmulatorEdgeFollower::askIfNeeded() {
    if (!parts_.live()) {
        return;
    }
    int side = longSide();
    int want = recording_ ? side : std::min(parts_.view->wantedEdge(parts_.panel), side);
    if (EmulatorStreamEdge::shouldAskAgain(want, edge_, side, recording_) && want != edge_) {
        edge_ = want;
        parts_.ask(want);
    }
}

void EmulatorEdgeFollower::follow() {
    std::weak_ptr<EmulatorEdgeFollower> weak = weak_from_this();
    parts_.view->setOnResize([weak] {
        auto self = weak.lock();
        if (!self || self->parts_.over()) {
            return;
        }
        self->quiet_.cancel();
        Clock* clock = self->parts_.clock;
        self->quiet_ = MainTask::start(
            self->parts_.main->executor(),
            [weak, clock](std::stop_token stop) { return afterQuiet(weak, clock, std::move(stop)); },
            "emulator resize");
    });
    askIfNeeded();
}

boost::asio::awaitable<void> EmulatorEdgeFollower::afterQuiet(std::weak_ptr<EmulatorEdgeFollower> weak,
                                                              Clock* clock, std::stop_token stop) {
    try {
        co_await clock->sleep(resizeQuiet, stop);
    } catch (const Cancelled&) {
        co_return;
    }
    if (auto self = weak.lock(); self && !stop.stop_requested()) {
        self->askIfNeeded();
    }
}

void EmulatorEdgeFollower::stop() {
    parts_.view->setOnResize(nullptr);
    quiet_.cancel();
    quiet_ = MainTask();
}

} // namespace obrisk
