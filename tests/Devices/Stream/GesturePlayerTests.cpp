// Agents' gestures on a live device: what the fingers receive and when (virtual time), the
// gesture's checks, and the gate's rule that a person's touch always wins.

#include "BoundedWait.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Stream/GesturePlayer.h"
#include "RunStep.h"
#include "Runtime/Cancellation.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace obrisk {
namespace gestureplayer_test {

using namespace std::chrono_literals;
using Sample = ControlGesture::Sample;
using testing::runStep;
using testing::settled;

// Notes each event as "<ms> <action><pointer> <x>,<y>", time counted from the clock's start.
class RecordingFingers final : public TouchSink {
public:
    explicit RecordingFingers(VirtualClock& clock) : clock_(clock), start_(clock.now()) { }

    void dispatch(AgentWire::TouchAction action, std::uint8_t pointer, double x, double y,
                  const std::function<void()>& afterDispatch) override {
        static const char* names[] = {"down", "up", "move", "cancel"};
        char text[96];
        std::snprintf(text, sizeof text, "%lld %s%d %g,%g", static_cast<long long>(elapsedMs()),
                      names[static_cast<int>(action)], pointer, x, y);
        note(text);
        afterDispatch();
    }
    void cancelAll() override { note(std::to_string(elapsedMs()) + " cancelAll"); }
    boost::asio::awaitable<void> flush(std::stop_token) override {
        note("flush");
        if (failFlush) {
            throw std::runtime_error("The agent's control socket closed.");
        }
        co_return;
    }

    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    bool failFlush = false;

private:
    long long elapsedMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - start_).count();
    }
    void note(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }

    VirtualClock& clock_;
    Clock::TimePoint start_;
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

struct Device {
    VirtualClock clock;
    std::shared_ptr<TouchFeedbackLog> feedback = std::make_shared<TouchFeedbackLog>();
    std::shared_ptr<InputGate> gate = std::make_shared<InputGate>(feedback);
    std::shared_ptr<RecordingFingers> fingers = std::make_shared<RecordingFingers>(clock);

    // Plays to the end, moving virtual time from one sample to the next.
    void play(ControlGesture gesture) {
        runStep(GesturePlayer::play(std::move(gesture), fingers, gate, clock), &clock);
    }
    // Tries a gesture without moving time (another one may be sleeping on the clock).
    void attempt(ControlGesture gesture) {
        runStep(GesturePlayer::play(std::move(gesture), fingers, gate, clock));
    }
};

// A gesture played on a loop of its own while the test acts as the person.
struct Running {
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
    std::future<void> done;
    std::thread runner;

    Running(Device& device, ControlGesture gesture) {
        done = boost::asio::co_spawn(
            io, GesturePlayer::play(std::move(gesture), device.fingers, device.gate, device.clock),
            boost::asio::use_future);
        runner = std::thread([this] { io.run(); });
    }
    ~Running() {
        guard.reset();
        runner.join();
    }
};

std::string errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const ControlError& error) {
        return std::string(error.kindText()) + ": " + error.reason();
    }
    return "none";
}

Sample at(double x, double y, std::int64_t ms, std::optional<UnitPoint> second = std::nullopt) {
    return Sample{{x, y}, second, ms};
}

TEST(GesturePlayer, RefusesGesturesItCannotPlay) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::string points = "failed: A gesture's points must be fractions of the screen, from 0 to 1.";
    const std::string times = "failed: A gesture's times must rise, and stay within two minutes.";
    struct Case {
        const char* name;
        std::vector<Sample> samples;
        std::string error;
    };
    const Case cases[] = {
        {"no samples", {}, "failed: A gesture needs at least one point."},
        {"edges", {at(0, 0, 0), at(1, 1, 5)}, "none"},
        {"x past 1", {at(0.5, 0.5, 0), at(1.0001, 0.5, 5)}, points},
        {"y below 0", {at(0.5, -0.01, 0)}, points},
        {"not a number", {at(nan, 0.5, 0)}, points},
        {"second finger outside", {at(0.5, 0.5, 0, UnitPoint{0.5, 2})}, points},
        {"points checked before times", {at(0.5, 0.5, 10), at(2, 0.5, 5)}, points},
        {"equal times", {at(0.5, 0.5, 7), at(0.5, 0.5, 7)}, "none"},
        {"falling times", {at(0.5, 0.5, 10), at(0.5, 0.5, 9)}, times},
        {"first below 0 though rising", {at(0.5, 0.5, -1), at(0.5, 0.5, 5)}, times},
        {"ends at two minutes", {at(0.5, 0.5, 0), at(0.5, 0.5, 120'000)}, "none"},
        {"ends a millisecond later", {at(0.5, 0.5, 0), at(0.5, 0.5, 120'001)}, times},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf([&] { GesturePlayer::validate({c.samples}); }), c.error);
    }

    Device device;
    EXPECT_EQ(errorOf([&] { device.play({}); }), "failed: A gesture needs at least one point.");
    EXPECT_TRUE(device.fingers->events().empty());
    EXPECT_FALSE(device.gate->gestureInProgress());
}

TEST(GesturePlayer, SendsOneEventPerFingerPerSampleAtItsDueTime) {
    struct Case {
        const char* name;
        std::vector<Sample> samples;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"a tap", {at(0.25, 0.5, 0)}, {"0 down0 0.25,0.5", "0 up0 0.25,0.5"}},
        {"a swipe counted from its first sample",
         {at(0.1, 0.5, 100), at(0.5, 0.5, 250), at(0.9, 0.5, 400)},
         {"0 down0 0.1,0.5", "150 move0 0.5,0.5", "300 move0 0.9,0.5", "300 up0 0.9,0.5"}},
        {"samples at one time play at once, in order",
         {at(0.1, 0.1, 40), at(0.2, 0.2, 40), at(0.3, 0.3, 40)},
         {"0 down0 0.1,0.1", "0 move0 0.2,0.2", "0 move0 0.3,0.3", "0 up0 0.3,0.3"}},
        {"a single sample with two fingers",
         {at(0.4, 0.5, 0, UnitPoint{0.6, 0.5})},
         {"0 down0 0.4,0.5", "0 down1 0.6,0.5", "0 up1 0.6,0.5", "0 up0 0.4,0.5"}},
        {"a pinch lifts both fingers at its last sample",
         {at(0.4, 0.5, 0, UnitPoint{0.6, 0.5}), at(0.3, 0.5, 200, UnitPoint{0.7, 0.5})},
         {"0 down0 0.4,0.5", "0 down1 0.6,0.5", "200 move0 0.3,0.5", "200 move1 0.7,0.5", "200 up1 0.7,0.5",
          "200 up0 0.3,0.5"}},
        {"the second finger lifts where it was when a sample has none",
         {at(0.4, 0.5, 0, UnitPoint{0.6, 0.5}), at(0.45, 0.5, 50), at(0.5, 0.5, 100)},
         {"0 down0 0.4,0.5", "0 down1 0.6,0.5", "50 move0 0.45,0.5", "50 up1 0.6,0.5", "100 move0 0.5,0.5",
          "100 up0 0.5,0.5"}},
        {"a second finger joining in the middle",
         {at(0.2, 0.2, 0), at(0.3, 0.3, 10, UnitPoint{0.8, 0.8}), at(0.4, 0.4, 20)},
         {"0 down0 0.2,0.2", "10 move0 0.3,0.3", "10 down1 0.8,0.8", "20 move0 0.4,0.4", "20 up1 0.8,0.8",
          "20 up0 0.4,0.4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Device device;
        device.play({c.samples});
        std::vector<std::string> expected = c.events;
        expected.push_back("flush");
        EXPECT_EQ(device.fingers->events(), expected);
        EXPECT_FALSE(device.gate->gestureInProgress());
    }
}

TEST(GesturePlayer, RecordsTheAgentsContactsForTheOverlay) {
    Device device;
    device.feedback->clear(); // generation 1
    device.play({{at(0.4, 0.5, 0, UnitPoint{0.6, 0.5}), at(0.3, 0.5, 20, UnitPoint{0.7, 0.5})}});
    using E = TouchFeedbackLog::Entry;
    const auto agent = TouchSource::agent;
    EXPECT_EQ(device.feedback->entries(), (std::vector<E>{{TouchPhase::down, agent, 0, 0.4, 0.5},
                                                          {TouchPhase::down, agent, 1, 0.6, 0.5},
                                                          {TouchPhase::move, agent, 0, 0.3, 0.5},
                                                          {TouchPhase::move, agent, 1, 0.7, 0.5},
                                                          {TouchPhase::up, agent, 1, 0.7, 0.5},
                                                          {TouchPhase::up, agent, 0, 0.3, 0.5}}));
}

TEST(GesturePlayer, OneGestureAtATimeAndNoneWhileAPersonTouches) {
    Device device;
    {
        Running first(device, {{at(0.1, 0.5, 0), at(0.9, 0.5, 300)}});
        device.clock.waitForSleepers(1);
        EXPECT_EQ(errorOf([&] {
                      device.attempt(ControlGesture::tap({0.5, 0.5}));
                  }),
                  "busy: Another gesture is in progress on this device.");
        device.clock.advance(300ms);
        settled(std::move(first.done), "the first gesture");
    }
    EXPECT_EQ(device.fingers->events(),
              (std::vector<std::string>{"0 down0 0.1,0.5", "300 move0 0.9,0.5", "300 up0 0.9,0.5", "flush"}))
        << "the first played on";

    device.gate->personDown();
    EXPECT_EQ(errorOf([&] {
                  device.play(ControlGesture::tap({0.5, 0.5}));
              }),
              "busy: A person is touching this device's screen.");
    device.gate->personUp();
    EXPECT_EQ(errorOf([&] { device.play(ControlGesture::tap({0.5, 0.5})); }), "none");
}

TEST(GesturePlayer, APersonsTouchTakesOverAtOnce) {
    Device device;
    const std::uint64_t generation = device.feedback->generation();
    Running running(device, {{at(0.1, 0.5, 0), at(0.5, 0.5, 100), at(0.9, 0.5, 200)}});
    device.clock.waitForSleepers(1);
    device.clock.advance(100ms);
    device.clock.waitForSleepers(1); // the move is out, the thread sleeps toward the last sample
    device.gate->personDown();
    EXPECT_EQ(errorOf([&] { settled(std::move(running.done), "the interrupted gesture"); }),
              "busy: A person's touch took over from this gesture.");
    EXPECT_EQ(device.fingers->events(),
              (std::vector<std::string>{"0 down0 0.1,0.5", "100 move0 0.5,0.5", "100 cancelAll"}))
        << "no final up and no flush: the cancel ended the touch";
    EXPECT_GT(device.feedback->generation(), generation) << "the overlay drops the gesture's contacts";
    EXPECT_TRUE(device.feedback->entries().empty());
    EXPECT_FALSE(device.gate->gestureInProgress());

    EXPECT_EQ(errorOf([&] {
                  device.play(ControlGesture::tap({0.5, 0.5}));
              }),
              "busy: A person is touching this device's screen.");
    device.gate->personUp();
    EXPECT_EQ(errorOf([&] { device.play(ControlGesture::tap({0.5, 0.5})); }), "none");
}

// The call behind a gesture may go while it plays (its agent left, its time ran out): the finger
// lifts at once, nothing more is sent and the gate is free; a call already stopped sends nothing.
TEST(GesturePlayer, AStoppedCallEndsItsGestureAtOnce) {
    Device device;
    std::stop_source leaving;
    {
        boost::asio::io_context io;
        auto done = boost::asio::co_spawn(io,
                                          GesturePlayer::play(ControlGesture::longPress({0.5, 0.5}, 120'000),
                                                              device.fingers, device.gate, device.clock,
                                                              leaving.get_token()),
                                          boost::asio::use_future);
        std::thread runner([&io] { io.run(); });
        device.clock.waitForSleepers(1);
        device.clock.advance(1s);
        device.clock.waitForSleepers(1);
        leaving.request_stop();
        runner.join();
        EXPECT_THROW(done.get(), Cancelled);
    }
    EXPECT_EQ(device.fingers->events(), (std::vector<std::string>{"0 down0 0.5,0.5", "1000 cancelAll"}))
        << "no up and no flush after the cancel";
    EXPECT_TRUE(device.feedback->entries().empty()) << "the overlay drops the lifted finger";
    EXPECT_FALSE(device.gate->gestureInProgress());

    EXPECT_THROW(runStep(GesturePlayer::play(ControlGesture::tap({0.5, 0.5}), device.fingers, device.gate,
                                             device.clock, leaving.get_token())),
                 Cancelled);
    EXPECT_EQ(device.fingers->events().size(), 2u);
    EXPECT_FALSE(device.gate->gestureInProgress());
}

// A gesture that a person stopped may end after the next one began: its end must not free the
// gate for a third gesture, nor keep the person's next touch from stopping the second.
TEST(GesturePlayer, AStoppedGestureCannotEndTheNextOne) {
    InputGate gate;
    int secondCancelled = 0;
    const std::uint64_t first = gate.begin([] {});
    gate.personDown();
    gate.personUp();
    const std::uint64_t second = gate.begin([&] { ++secondCancelled; });
    gate.finish(first);
    EXPECT_TRUE(gate.gestureInProgress());
    EXPECT_EQ(errorOf([&] { gate.begin([] {}); }), "busy: Another gesture is in progress on this device.");
    gate.personDown();
    EXPECT_EQ(secondCancelled, 1);
    gate.personUp();
    gate.finish(second);
    EXPECT_FALSE(gate.gestureInProgress());
}

TEST(GesturePlayer, AFlushFailureReachesTheCallerAndFreesTheGate) {
    Device device;
    device.fingers->failFlush = true;
    try {
        device.play(ControlGesture::tap({0.5, 0.5}));
        ADD_FAILURE() << "the flush failure was lost";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "The agent's control socket closed.");
    }
    device.fingers->failFlush = false;
    EXPECT_EQ(errorOf([&] { device.play(ControlGesture::tap({0.5, 0.5})); }), "none");
}

} // namespace gestureplayer_test
} // namespace obrisk
