#include "App/Studio/TouchRecorder.h"

namespace obrisk {

TouchRecorder::TouchRecorder(std::function<double()> clock,
                             std::function<std::optional<LocatedScreen>()> locate)
    : clock_(std::move(clock)), locate_(std::move(locate)) { }

void TouchRecorder::start() {
    origin_ = clock_();
    if (monitor_.active()) {
        return;
    }
    if (auto screen = locate_(); screen && screen->watchPointer) {
        monitor_ = screen->watchPointer([this](const PointerEvent& event) { handle(event); });
    }
}

void TouchRecorder::handle(const PointerEvent& event) {
    if (!locate_()) {
        return;
    }
    switch (event.phase) {
    case PointerEvent::Phase::down:
        if (!event.inside) {
            return;
        }
        isDown_ = true;
        events_.push_back({clock_(), TouchEvent::Phase::down, *event.inside});
        break;
    case PointerEvent::Phase::dragged:
        if (isDown_) {
            events_.push_back({clock_(), TouchEvent::Phase::move, event.clamped});
        }
        break;
    case PointerEvent::Phase::up:
        if (isDown_) {
            isDown_ = false;
            events_.push_back({clock_(), TouchEvent::Phase::up, event.clamped});
        }
        break;
    }
}

TouchTrack TouchRecorder::stop() {
    monitor_.reset();
    double base = origin_ ? *origin_ : (events_.empty() ? 0 : events_.front().time);
    TouchTrack track;
    for (const Raw& raw : events_) {
        track.events.push_back({raw.time - base, 0, raw.phase, raw.point});
    }
    if (isDown_ && !track.events.empty()) {
        TouchEvent last = track.events.back();
        track.events.push_back({last.time + 0.001, 0, TouchEvent::Phase::up, last.point});
    }
    isDown_ = false;
    return track;
}

} // namespace obrisk
