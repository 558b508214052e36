#include "App/Status/LiveReadings.h"

#include "App/Status/LiveStatus.h"
#include "BoundedWait.h"
#include "MainLoop.h"

#include <gtest/gtest.h>

#include <atomic>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

TEST(LiveReadings, FollowTheShownDeviceWhileThePanelIsOpen) {
    VirtualClock clock;
    std::atomic<int> listings{0};
    auto metrics = std::make_shared<LiveMetrics>(clock, [&] {
        return std::make_shared<HostSampler>(HostProcesses{
            .runtime =
                [&](DeviceKind, const std::string&) {
                    ++listings;
                    return std::optional(std::set<std::int32_t>{7});
                },
            .counters =
                [](std::int32_t) {
                    return std::optional(ProcessCounters{1, 0, 0, 1 << 20});
                },
        });
    });
    LiveStatus status(clock, metrics);
    LiveShown shown;
    shown.selectedID = "avd:Pixel";
    shown.kind = DeviceKind::emulator;
    shown.deviceID = "emulator-5554";
    shown.session = LiveShown::Session{&shown, {}, {}, std::nullopt, false};
    std::atomic<int> vitalsReads{0};
    status.attach({.shown = [&] { return shown; },
                   .bridge = [&](std::vector<std::string> arguments,
                                 Clock::Duration) -> boost::asio::awaitable<std::string> {
                       if (arguments.at(4) == "ro.product.model") {
                           ++vitalsReads;
                       }
                       co_return "x";
                   }});
    status.showsLive.set(true);
    testing::MainLoop main;
    LiveReadings readings(status, main.io.get_executor());

    main.onMain([&] { readings.follow(true); });
    ASSERT_TRUE(testing::eventually([&] { return vitalsReads == 1; })) << "vitals are read at once";
    EXPECT_TRUE(metrics->sampling().empty()) << "no host sampling before the device is live";

    main.onMain([&] {
        shown.live = true;
        readings.follow(true);
    });
    ASSERT_TRUE(testing::eventually([&] { return listings == 1; }));
    main.onMain([&] { EXPECT_EQ(metrics->sampling(), std::vector<std::string>{"emulator#emulator-5554"}); });
    EXPECT_EQ(vitalsReads, 1) << "the same device's vitals loop goes on";

    main.onMain([&] { readings.follow(false); });
    ASSERT_TRUE(testing::eventually([&] {
        std::vector<std::string> sampling{"unread"};
        main.onMain([&] { sampling = metrics->sampling(); });
        return sampling.empty();
    })) << "closing the panel ends the sampling";
}

} // namespace
} // namespace obrisk
