#pragma once

// When the device draws the phone into its shared-memory screen, and who hears of each frame. Frames
// are drawn on the display's refresh grid (RefreshGrid.h) when a change waits for its refresh; but a
// call (not input) that makes the first change since the last frame on a quiet screen is drawn at
// once, so the call's answer comes after the frame that shows it. A call made while input's change
// waits leaves that change to its refresh.

#include "phone/RefreshGrid.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {
class TestbedScreenWriter;
}

namespace obrisk::testbed {

class Phone;

class DaemonFrames {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds interval{16};
    // Each frame's message, for the connections that follow the screen.
    using Announce = std::function<void(const std::vector<std::uint8_t>& frame)>;

    // The screen `screenName` of `phone`; each frame stands the daemon still `drawDelay` more (a slow
    // machine, for tests).
    DaemonFrames(Phone& phone, const std::string& screenName, std::uint32_t surfaceID,
                 std::chrono::duration<double> drawDelay, Announce announce);
    ~DaemonFrames();

    // The grid starts now, with the first frame.
    void start();
    // Draws a frame when a change waits and its refresh has come.
    void refreshIfDue();
    // When the frame of a waiting change is due; nothing while none waits.
    std::optional<Clock::time_point> due(Clock::time_point now);
    // A call was answered; `changedBefore` says whether a change waited before it.
    void called(bool changedBefore);

private:
    void render();

    Phone& phone_;
    std::unique_ptr<TestbedScreenWriter> screen_;
    std::vector<std::uint8_t> back_;
    std::chrono::duration<double> drawDelay_;
    Announce announce_;
    testbed::RefreshGrid refreshes_{Clock::now(), interval};
    std::optional<Clock::time_point> refreshDue_;
    bool calledChange_ = false;
};

} // namespace obrisk::testbed
