#include "App/Status/LiveStatus.h"
#include "App/Status/LiveStatusFollower.h"

#include "App/Status/LiveTiles.h"

#include "RunStep.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <gtest/gtest.h>

#include <chrono>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

// A shown device whose backend `owner` reports `frames`.
LiveShown shownWith(const void* owner, std::optional<long long> frames, std::string id = "avd:Pixel",
                    DeviceKind kind = DeviceKind::emulator) {
    LiveShown shown;
    shown.selectedID = id;
    shown.kind = kind;
    shown.deviceID = "emulator-5554";
    StreamStatus stream;
    stream.frames = frames;
    shown.session =
        LiveShown::Session{owner, std::chrono::system_clock::time_point(10s), stream, std::nullopt};
    return shown;
}

TEST(LiveStatus, FrameRateSpansAtLeastASecondAndRestartsWithTheCounter) {
    VirtualClock clock;
    LiveStatus status(clock);
    int backend = 0;
    status.sample(shownWith(&backend, 100), 10.0);
    status.sample(shownWith(&backend, 130), 10.5);
    EXPECT_TRUE(status.history.get().points.empty()) << "half a second makes no rate";
    status.sample(shownWith(&backend, 160), 11.0);
    EXPECT_EQ(status.history.get().points, (std::vector<FrameHistory::Point>{{11.0, 60}}));
    status.sample(shownWith(&backend, 3), 12.0);
    EXPECT_EQ(status.history.get().points.size(), 1u) << "a counter that started again adds no point";
    status.sample(shownWith(&backend, 33), 13.0);
    EXPECT_EQ(status.history.get().points.back(), (FrameHistory::Point{13.0, 30}));
    status.sample(shownWith(&backend, std::nullopt), 73.0);
    EXPECT_TRUE(status.history.get().points.empty()) << "the history empties a minute after frames stop";
}

TEST(LiveStatus, ANewSessionStartsAgainAndNoSessionResets) {
    VirtualClock clock;
    LiveStatus status(clock);
    int first = 0;
    int second = 0;
    status.sample(shownWith(&first, 0), 1);
    status.sample(shownWith(&first, 60), 2);
    status.vitals.set(DeviceVitals{.model = "Pixel 9"});
    ASSERT_EQ(status.history.get().points.size(), 1u);
    LiveShown next = shownWith(&second, 500, "android:R5", DeviceKind::androidPhone);
    next.session->started = std::chrono::system_clock::time_point(99s);
    next.session->link = "Wi-Fi";
    status.sample(next, 3);
    EXPECT_TRUE(status.history.get().points.empty());
    EXPECT_TRUE(status.vitals.get().empty());
    EXPECT_EQ(status.started.get(), std::chrono::system_clock::time_point(99s));
    EXPECT_EQ(status.link.get(), "Wi-Fi");

    status.recentErrors.set({"kept"});
    LiveShown none;
    status.sample(none, 4);
    EXPECT_EQ(status.stream.get(), StreamStatus{});
    EXPECT_FALSE(status.link.get());
    EXPECT_FALSE(status.started.get());
    EXPECT_EQ(status.recentErrors.get(), std::vector<std::string>{"kept"});
}

TEST(LiveStatus, NotesAreScrubbedKeptOnceInARowAndAtMostSix) {
    ErrorLog log(50);
    LiveStatus status;
    status.attach({.log = &log});
    status.note("Stalled", ErrorEntry::Source::stream);
    status.note("Stalled", ErrorEntry::Source::stream);
    status.note(std::nullopt, ErrorEntry::Source::stream);
    status.note("", ErrorEntry::Source::stream);
    EXPECT_EQ(status.recentErrors.get(), std::vector<std::string>{"Stalled"});
    for (int i = 1; i <= 7; ++i) {
        status.note("note " + std::to_string(i), ErrorEntry::Source::device);
    }
    EXPECT_EQ(status.recentErrors.get().size(), 6u);
    EXPECT_EQ(status.recentErrors.get().front(), "note 2");
    status.note("token=abc123secret", ErrorEntry::Source::agent);
    EXPECT_EQ(status.recentErrors.get().back().find("abc123secret"), std::string::npos);
    EXPECT_GE(log.count(), 9u);
}

// A model stand-in: the shown device, and a bridge that counts reads.
struct Shown {
    LiveShown now = shownWith(nullptr, std::nullopt, "android:R5", DeviceKind::androidPhone);
    int reads = 0;
};

LiveStatus::Source sourceOf(Shown& shown, VirtualClock& clock, Clock::Duration readTime = 0s) {
    return LiveStatus::Source{
        .shown = [&shown] { return shown.now; },
        .bridge = [&shown, &clock, readTime](std::vector<std::string> arguments,
                                             Clock::Duration) -> boost::asio::awaitable<std::string> {
            if (arguments.at(3) == "getprop" && arguments.at(4) == "ro.product.model") {
                ++shown.reads;
                if (readTime > 0s) {
                    co_await clock.sleep(readTime);
                }
                co_return "Model " + std::to_string(shown.reads);
            }
            co_return "";
        },
    };
}

TEST(LiveStatus, VitalsAreReadOnceAndReusedForThirtySeconds) {
    VirtualClock clock;
    LiveStatus status(clock);
    Shown shown;
    int backend = 0;
    shown.now.session->owner = &backend;
    status.attach(sourceOf(shown, clock));
    testing::runStep(status.readVitals());
    EXPECT_EQ(shown.reads, 0) << "nothing is read while the live panel is closed";

    status.showsLive.set(true);
    testing::runStep(status.readVitals());
    EXPECT_EQ(status.vitals.get().model, "Model 1");
    clock.advance(10s);
    status.vitals.set({});
    testing::runStep(status.readVitals());
    EXPECT_EQ(shown.reads, 1);
    EXPECT_EQ(status.vitals.get().model, "Model 1") << "the stored result is shown again";
    clock.advance(21s);
    testing::runStep(status.readVitals());
    EXPECT_EQ(shown.reads, 2);
    EXPECT_EQ(status.vitals.get().model, "Model 2");

    shown.now.isTerminating = true;
    clock.advance(31s);
    testing::runStep(status.readVitals());
    EXPECT_EQ(shown.reads, 2) << "no read while the app quits";
}

TEST(LiveStatus, AReadThatEndsAfterTheDeviceChangedLeavesTheVitalsAlone) {
    VirtualClock clock;
    LiveStatus status(clock);
    Shown shown;
    int backend = 0;
    shown.now.session->owner = &backend;
    status.attach(sourceOf(shown, clock, 2s));
    status.showsLive.set(true);
    auto readAndSwitch = [&]() -> boost::asio::awaitable<void> {
        auto executor = co_await boost::asio::this_coro::executor;
        boost::asio::co_spawn(
            executor,
            [&]() -> boost::asio::awaitable<void> {
                co_await clock.sleep(1s);
                shown.now.selectedID = "android:OTHER";
            },
            boost::asio::detached);
        co_await status.readVitals();
    };
    testing::runStep(readAndSwitch(), &clock);
    EXPECT_EQ(shown.reads, 1);
    EXPECT_TRUE(status.vitals.get().empty()) << "a late result never lands on another device";
}

TEST(LiveStatus, ObserveSamplesAtOnceAndThenEverySecondUntilStopped) {
    VirtualClock clock;
    LiveStatus status(clock);
    std::stop_source stop;
    std::vector<double> samples;
    int backend = 0;
    status.attach({.shown = [&] {
        samples.push_back(status.uptime());
        if (samples.size() == 3) {
            stop.request_stop();
        }
        return shownWith(&backend, static_cast<long long>(samples.size()) * 30);
    }});
    const double start = status.uptime();
    testing::runStep(status.observe(stop.get_token()), &clock);
    EXPECT_EQ(samples, (std::vector<double>{start, start + 1, start + 2}));
    EXPECT_EQ(status.history.get().points.size(), 2u) << "30 frames a second";
}

// A newly selected device is sampled at once; the once-a-second rhythm starts again from there.
TEST(LiveStatus, TheFollowerSamplesAtOnceWhenTheSelectionChanges) {
    VirtualClock clock;
    LiveStatus status(clock);
    std::vector<double> samples;
    int backend = 0;
    status.attach({.shown = [&] {
        samples.push_back(status.uptime());
        return shownWith(&backend, 0);
    }});
    boost::asio::io_context main;
    const double start = status.uptime();
    {
        LiveStatusFollower follower(status, main.get_executor());
        main.poll();
        EXPECT_EQ(samples, (std::vector<double>{start}));
        clock.advance(500ms);
        main.poll();
        follower.restart(); // another device was selected
        main.poll();
        EXPECT_EQ(samples, (std::vector<double>{start, start + 0.5})) << "at once";
        clock.advance(500ms);
        main.poll();
        EXPECT_EQ(samples.size(), 2u) << "the earlier rhythm is gone";
        clock.advance(500ms);
        main.poll();
        EXPECT_EQ(samples, (std::vector<double>{start, start + 0.5, start + 1.5}));
    }
    main.poll();
    clock.advance(5s);
    main.poll();
    EXPECT_EQ(samples.size(), 3u) << "no sampling once the follower is gone";
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

// A status that follows a shown emulator whose frame counter starts at 0.
struct FollowedEmulator {
    FollowedEmulator() {
        shown.now = shownWith(&backend, 0);
        status.attach(sourceOf(shown, clock));
    }
    VirtualClock clock;
    LiveStatus status{clock};
    Shown shown;
    int backend = 0;
};

TEST(LiveStatus, DiagnosticsNameTheLaneAndTheLastFrameRate) {
    FollowedEmulator followed;
    VirtualClock& clock = followed.clock;
    LiveStatus& status = followed.status;
    Shown& shown = followed.shown;
    shown.now.session->stream.codec = "H.264";
    status.sample();
    clock.advance(1s);
    shown.now.session->stream.frames = 30;
    status.sample();
    std::string text = status.diagnostics();
    EXPECT_NE(text.find("Lane: emulator"), std::string::npos) << text;
    EXPECT_NE(text.find("Codec: H.264"), std::string::npos) << text;
    EXPECT_NE(text.find("Recent frame rate: 30.0 fps"), std::string::npos) << text;
    EXPECT_NE(text.find("None recorded"), std::string::npos) << text;
}

// The panel's tile and Copy Diagnostics at one moment, on an idle screen whose once-a-second
// sampling runs a little early now and then (a timer re-armed from its deadline after a late tick).
TEST(LiveStatus, ThePanelAndCopyDiagnosticsReadOneFrameRate) {
    FollowedEmulator followed;
    VirtualClock& clock = followed.clock;
    LiveStatus& status = followed.status;
    Shown& shown = followed.shown;
    auto panel = [&] { return LiveTilesContent::of(status).tiles.at(0).value; };
    auto copied = [&] {
        std::string text = status.diagnostics();
        std::string head = "Recent frame rate: ";
        std::size_t at = text.find(head);
        return at == std::string::npos
                   ? text
                   : text.substr(at + head.size(), text.find('\n', at) - at - head.size());
    };
    status.sample();
    clock.advance(1s);
    status.sample();
    EXPECT_EQ(panel(), "0.0 fps");
    clock.advance(980ms); // an early tick still makes its reading
    status.sample();
    EXPECT_EQ(status.history.get().points.size(), 2u);
    clock.advance(500ms);
    shown.now.session->stream.frames = 1; // the idle screen changes once
    clock.advance(300ms);
    std::string shownRate = panel();
    EXPECT_EQ(copied(), shownRate);
    EXPECT_EQ(panel(), shownRate) << "copying adds no reading of its own";
    clock.advance(200ms); // the next tick, a second after the early one
    status.sample();
    EXPECT_EQ(panel(), "1.0 fps");
    EXPECT_EQ(copied(), "1.0 fps");
}

} // namespace
} // namespace obrisk
