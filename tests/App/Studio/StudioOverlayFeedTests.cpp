#include "App/Studio/StudioOverlayFeed.h"

#include "App/Studio/StudioModel.h"
#include "Runtime/OneShot.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace obrisk {
namespace {

TEST(StudioOverlayFeedTests, TheOverlaysDrawTheSwitchesWithTheStudiosMetrics) {
    boost::asio::io_context main;
    StudioModel studio;
    OverlaySwitches switches;
    StudioOverlayFeed feed(studio, switches, main.get_executor());
    int changes = 0;
    Subscription watch = feed.observe([&] { ++changes; });

    switches.change([](OverlayState& state) { state.showsRulers = true; });
    main.run(); // no device: nothing to measure, and nothing fails
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(feed.overlayState().showsRulers);
    EXPECT_FALSE(feed.overlayState().metrics);

    auto metrics = studio::ScreenMetrics::guess(ControlDeviceKind::simulator, 1179, 2556);
    studio.metrics.set(metrics);
    EXPECT_EQ(changes, 2) << "new metrics redraw the overlays";
    EXPECT_EQ(feed.overlayState().metrics, metrics);

    feed.setSliderPosition(0.3);
    EXPECT_EQ(feed.overlayState().sliderPosition, 0.3);
    feed.deviceChanged();
    main.restart();
    main.run();
    EXPECT_FALSE(feed.overlayState().metrics) << "the last device's metrics are gone";
    EXPECT_FALSE(studio.metrics.get());
    EXPECT_TRUE(feed.overlayState().showsRulers) << "the switches stay";

    watch = {};
    const int before = changes;
    studio.metrics.set(metrics);
    EXPECT_EQ(changes, before) << "an ended watch hears nothing";
}

// Metrics are asked for when the grid or the rulers go on, not on every change of the switches: a
// drag of the opacity slider over an Android device would start one `adb shell wm density` a step.
// A switch that goes on while a measurement runs gets one more after it, not one each.
TEST(StudioOverlayFeedTests, MetricsAreAskedForOnceWhenASwitchGoesOn) {
    boost::asio::io_context main;
    StudioModel studio;
    OverlaySwitches switches;
    int asked = 0;
    OneShot<> answer;
    StudioOverlayFeed feed(studio, switches, main.get_executor(), [&]() -> boost::asio::awaitable<void> {
        ++asked;
        answer = OneShot<>();
        OneShot<> mine = answer;
        co_await mine.value();
    });
    auto settle = [&] {
        main.restart();
        main.poll();
    };

    switches.change([](OverlayState& state) { state.showsGrid = true; });
    settle();
    EXPECT_EQ(asked, 1);
    for (int step = 1; step <= 10; ++step) {
        switches.change([step](OverlayState& state) { state.designOpacity = step / 10.0; });
        settle();
    }
    EXPECT_EQ(asked, 1) << "the slider's steps ask nothing";
    switches.change([](OverlayState& state) { state.showsRulers = true; });
    settle();
    EXPECT_EQ(asked, 1) << "the rulers wait for the measurement under way";
    answer.settle();
    settle();
    EXPECT_EQ(asked, 2) << "then one more";
    answer.settle();
    settle();

    switches.change([](OverlayState& state) {
        state.showsGrid = false;
        state.showsRulers = false;
    });
    settle();
    EXPECT_EQ(asked, 2) << "switching off asks nothing";
    switches.change([](OverlayState& state) { state.showsGrid = true; });
    settle();
    EXPECT_EQ(asked, 3);
    answer.settle();
    settle();
    feed.deviceChanged();
    settle();
    EXPECT_EQ(asked, 4) << "a new device with the grid on is measured";
    answer.settle();
    settle();
}

} // namespace
} // namespace obrisk
