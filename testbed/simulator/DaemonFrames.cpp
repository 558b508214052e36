/*
 * Draws the phone into a private buffer, publishes it to the screen and announces its frame
 * number, surface and seed. The loop asks due how long it may sleep, then calls refreshIfDue; both
 * keep the chosen refresh until the frame is drawn, so asking again doesn't move it.
 */
#include "DaemonFrames.h"

#include "Platform/Simulator/TestbedScreen.h"
#include "Platform/Simulator/TestbedWire.h"
#include "phone/Phone.h"

#include <thread>

namespace obrisk::testbed {

DaemonFrames::DaemonFrames(Phone& phone, const std::string& screenName, std::uint32_t surfaceID,
                           std::chrono::duration<double> drawDelay, Announce announce)
    : phone_(phone), screen_(std::make_unique<TestbedScreenWriter>(screenName, 1170, 2532, surfaceID)),
      back_(screen_->bytesPerRow() * screen_->height(), 0), drawDelay_(drawDelay),
      announce_(std::move(announce)) { }

DaemonFrames::~DaemonFrames() = default;

void DaemonFrames::start() {
    refreshes_ = testbed::RefreshGrid(Clock::now(), interval);
    render();
}

std::optional<DaemonFrames::Clock::time_point> DaemonFrames::due(Clock::time_point now) {
    if (!phone_.needsRender()) {
        return std::nullopt;
    }
    if (!refreshDue_) {
        refreshDue_ = refreshes_.dueAtOrAfter(now);
    }
    return refreshDue_;
}

void DaemonFrames::called(bool changedBefore) {
    // Stays set until the next frame. A change already waiting before the call doesn't count.
    calledChange_ = calledChange_ || (!changedBefore && phone_.needsRender());
}

void DaemonFrames::refreshIfDue() {
    if (!phone_.needsRender()) {
        return;
    }
    auto now = Clock::now();
    if (calledChange_ && refreshes_.quietAt(now)) {
        // The grid restarts here: a change 5 ms later waits until 16 ms after this frame.
        refreshes_ = testbed::RefreshGrid(now, interval);
    } else {
        if (!refreshDue_) {
            refreshDue_ = refreshes_.dueAtOrAfter(now);
        }
        if (now < *refreshDue_) {
            return;
        }
        // Records the refresh, not the time of drawing: one due at 32 ms but drawn at 35 leaves
        // the next at 48.
        refreshes_.drew(*refreshDue_);
    }
    refreshDue_.reset();
    calledChange_ = false;
    render();
}

void DaemonFrames::render() {
    phone_.render(back_.data(), screen_->width(), screen_->height(), screen_->bytesPerRow());
    if (drawDelay_.count() > 0) {
        std::this_thread::sleep_for(drawDelay_);
    }
    screen_->publish(back_.data());
    std::vector<std::uint8_t> payload;
    TestbedWire::putLong(payload, screen_->frame());
    TestbedWire::putWord(payload, screen_->surfaceID());
    TestbedWire::putWord(payload, screen_->seed());
    announce_(TestbedWire::frame(TestbedFrameKind::frame, payload));
}

} // namespace obrisk::testbed
