#pragma once

// Records the person's mouse presses on the mirrored screen during a clip as a touch track with
// one finger: a press that starts on the screen opens a contact, drags move it (clamped to the
// screen) and the release ends it. Events are watched, never consumed.
//
//   TouchRecorder touches([&] { return hostSeconds(); }, [&] { return screen; });
//   touches.start();
//   TouchTrack track = touches.stop();   // times from start(); a press still held ends 1 ms later
//
// Main thread only.

#include "App/Studio/LocatedScreen.h"
#include "App/Studio/TouchTrack.h"

#include <functional>
#include <optional>
#include <vector>

namespace obrisk {

class TouchRecorder {
public:
    TouchRecorder(std::function<double()> clock, std::function<std::optional<LocatedScreen>()> locate);

    void start();
    // Each event the monitor delivers; public so the pointer's path can be replayed in tests.
    void handle(const PointerEvent& event);
    TouchTrack stop();

private:
    struct Raw {
        double time;
        TouchEvent::Phase phase;
        UnitPoint point;
    };
    std::function<double()> clock_;
    std::function<std::optional<LocatedScreen>()> locate_;
    Subscription monitor_;
    bool isDown_ = false;
    std::optional<double> origin_;
    std::vector<Raw> events_;
};

} // namespace obrisk
