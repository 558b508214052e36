#include "App/Studio/StudioOverlayFeed.h"

#include "App/Studio/StudioModel.h"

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

} // namespace
} // namespace obrisk
