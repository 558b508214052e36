#pragma once

// Keeps the shown device's own input quiet while the person inspects it, and tells the inspector
// when the person used the device otherwise. This base does neither (an app without windows); the
// windowed app's one pauses the Android input view under the picture, swallows plain typing that
// no view takes, turns Escape into the end of inspecting, and watches mouse-ups, scrolls and keys
// that reach the device's picture.
//
//   std::int64_t token = input.watch(surfaceNow, [&] { tool.screenChanged(); });
//   input.unwatch(token);        // only removes the watch that token installed
//
// Main thread only. Light header.

#include <cstdint>
#include <functional>
#include <memory>

namespace obrisk {

class DeviceSurface;

class InspectInput {
public:
    using SurfaceNow = std::function<std::shared_ptr<DeviceSurface>()>;

    virtual ~InspectInput() = default;
    // Resumes first, so pauses never stack.
    virtual void pause(std::shared_ptr<DeviceSurface> surface, std::function<void()> leave) {
        (void)surface;
        (void)leave;
    }
    virtual void resume() { }
    // Replaces any watch; `surface` is asked at every event. Returns the watch's number.
    virtual std::int64_t watch(SurfaceNow surface, std::function<void()> onInput) {
        (void)surface;
        (void)onInput;
        return ++watchID_;
    }
    // Removes the watch only when `id` is the current one: a run ending late leaves the next alone.
    virtual void unwatch(std::int64_t id) { (void)id; }

protected:
    std::int64_t watchID_ = 0;
};

} // namespace obrisk
