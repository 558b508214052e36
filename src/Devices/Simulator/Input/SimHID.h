#pragma once

// Touches, hardware buttons, keyboard keys and digital-crown turns into one booted simulator,
// over the direct route (the remote HID service, SimDTUHID) or the legacy route (events handed to
// the device's legacy HID client), chosen once at creation.
// A person's touches and an agent's gestures meet here, and the person always wins: a person's
// touch-down lifts an agent touch in progress and refuses the rest of that agent sequence.
//
//   SimHID hid(runtime, device, {.requireDirect = isWatch});       // throws BackendFailure
//   hid.touch(SimHID::Phase::down, 0.5, 0.5);                      // queued
//   if (auto epoch = co_await hid.agentBegin()) {
//       co_await hid.agentTouch(SimHID::Phase::down, {0.2, 0.9}, std::nullopt, SimDTUHID::Edge::none,
//       *epoch);
//   }
//   hid.press(SimKeyboard::consumerPage, 64);                      // released 100 ms later
//   bool confirmed = co_await hid.stop();
//
// Points are fractions of the screen in its portrait layout, x from the left, y from the top.
// All state lives on the input queue; person input is queued, agent calls and stop() are awaited
// behind it, their coroutine's thread free meanwhile. The object must outlive what is awaited.

#include "Devices/Contract/TouchFeedback.h"
#include "Devices/Simulator/Input/SimDTUHID.h"
#include "Devices/Simulator/Link/SimRuntime.h"
#include "Runtime/Clock.h"
#include "Runtime/SerialQueue.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace obrisk {

class SimHID {
public:
    using Phase = SimTouchPhase;
    using Point = SimDTUHID::Point;
    using Edge = SimDTUHID::Edge;
    using AfterDispatch = std::function<void()>;

    struct Options {
        // True for watch simulators: the direct route must open.
        bool requireDirect = false;
        // Use the legacy route; by default whether OBRISK_SIM_INPUT is exactly "indigo".
        std::optional<bool> preferIndigo;
        Clock* clock = nullptr;
        // The touch-feedback channel; a TouchFeedbackLog when none is given.
        std::shared_ptr<TouchFeedback> feedback;
    };

    SimHID(const SimRuntime& runtime, std::shared_ptr<SimDevice> device, Options options);
    ~SimHID();
    SimHID(const SimHID&) = delete;
    SimHID& operator=(const SimHID&) = delete;

    bool usesDTUHID() const noexcept { return usesDTUHID_; }
    TouchFeedback& touchFeedback() const noexcept { return *feedback_; }
    SerialQueue& queue() noexcept { return queue_; }

    // A person's touch phase; queued without waiting.
    void touch(Phase phase, double x, double y, std::optional<Point> second = std::nullopt,
               AfterDispatch afterDispatch = {});
    // The current agent epoch, or nothing when stopped or while a person is touching.
    boost::asio::awaitable<std::optional<std::int64_t>> agentBegin();
    // One agent touch phase; false when refused (stopped, a person touching, an old epoch).
    boost::asio::awaitable<bool> agentTouch(Phase phase, Point point, std::optional<Point> second, Edge edge,
                                            std::int64_t epoch, AfterDispatch afterDispatch = {});
    // Presses and releases a hardware button by its legacy button code (0 home, others power).
    void button(std::uint32_t code);
    // Presses a HID usage and releases it 100 ms later.
    void press(std::uint32_t page, std::uint32_t usage);
    // One press or release of a HID usage; queued.
    void usage(std::uint32_t page, std::uint32_t usage, bool isDown);
    // Presses an action now and runs its release half 100 ms later (at once when stopped first).
    void hold(std::function<void()> down, std::function<void()> up);
    // Turns the digital crown in `pieces` equal parts, 16 ms apart.
    void crown(double delta, int pieces);
    // Once everything queued so far is sent and, on the direct route, taken by the device (its
    // barrier answered within `within`): true then, also on the legacy route and once stopped; false
    // when the answer failed or did not come.
    boost::asio::awaitable<bool> delivered(Clock::Duration within);
    // Releases everything held and closes the route: true when the direct route confirmed its last
    // message in time (always true on the legacy route, and for a second stop).
    boost::asio::awaitable<bool> stop();

    // Where the legacy route's touches and usages go, and where its buttons go.
    static constexpr std::uint32_t touchTarget = 50;
    static constexpr std::uint32_t buttonTarget = 51;

private:
    void sendLegacy(const SimInput& input);
    // The current touch identity's event at `point`, held to the screen.
    void sendLegacyTouch(Point point, bool lifted);
    void sendDirect(const SimInput& input);
    // One touch phase on the chosen route: a digitizer message, or a legacy touch (a new touch
    // identity at each touch-down).
    void dispatchTouch(Phase phase, Point point, std::optional<Point> second, Edge edge);
    void liftAgent();
    void edge(std::uint32_t page, std::uint32_t usage, bool isDown);

    std::shared_ptr<TouchFeedback> feedback_;
    bool usesDTUHID_ = false;
    // Fields below are touched only on queue_.
    std::unique_ptr<SimDTUHID> dtuhid_;
    std::shared_ptr<SimHIDClient> client_;
    std::uint32_t touchID_ = 0;
    std::uint8_t edgeBit_ = 0;
    std::map<std::int64_t, std::function<void()>> held_;
    std::int64_t nextHold_ = 0;
    std::optional<Point> humanDown_, humanSecond_, agentDown_, agentSecond_;
    std::int64_t agentEpoch_ = 0;
    bool stopped_ = false;
    // Declared last: it goes first, finishing queued work while the fields it touches still exist.
    SerialQueue queue_;
};

// Trackpad scrolls as digital-crown turns.
struct SimCrown {
    // Nothing for a turn too small to count; otherwise the negated delta (lines count ten times),
    // held to -200..200.
    static std::optional<double> delta(double scrollingDeltaY, bool precise);
};

} // namespace obrisk
