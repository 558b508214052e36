#include "ControllerFixture.h"
#include "Devices/Simulator/Controller/ControllerGate.h"
#include "Devices/Simulator/Controller/SimulatorWebController.h"
#include "Runtime/Cancellation.h"

#include <boost/asio/executor_work_guard.hpp>

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using controllertest::ControllerFixture;
using controllertest::udid;

TEST_F(ControllerFixture, ASimulatorOffersPagesOpenAndConsoleAndRefusesTheRestWithoutAdmission) {
    withRefresh = true; // the web inspector needs the controller's executor
    make();
    EXPECT_EQ(
        controller->supportedWebTools(),
        (std::set<std::string, std::less<>>{"device_web_console", "device_web_open", "device_web_pages"}));
    auto hanging = controller->gate().enter("perform(_:)");
    EXPECT_EQ(failure(controller->webNetwork(std::nullopt, std::nullopt, 10)),
              "unsupported: simulator has no verified device_web_network implementation.");
    EXPECT_EQ(failure(controller->webEvaluate(std::nullopt, "1", std::chrono::seconds(1))),
              "unsupported: simulator has no verified device_web_eval implementation.");
    EXPECT_EQ(
        failure(controller->webScreenshot(std::nullopt, ControlImageFormat::png, std::nullopt, 0.8, false)),
        "unsupported: simulator has no verified device_web_screenshot implementation.");
    EXPECT_EQ(controller->gate().runningNames(), std::vector<std::string>{"perform(_:)"});
}

TEST_F(ControllerFixture, TheSocketIsAskedOfSimctlThenOfLsofAndAnEndedSessionListsNothing) {
    withRefresh = true;
    // simctl names a path that is not there; lsof lists no socket of this simulator.
    script = [](const std::vector<std::string>& arguments) -> std::string {
        return arguments[0] == "getenv" ? "/nowhere/webinspectord.socket\n" : "launchd_s 77 user 4u unix\n";
    };
    make();
    EXPECT_EQ(
        failure(controller->webPages()),
        "unavailable: This simulator's Web Inspector socket wasn't found. It appears once the simulator "
        "has booted.");
    EXPECT_EQ(runsFrom(), (std::vector<std::string>{"5s getenv " + std::string(udid) + " RWI_LISTEN_SOCKET",
                                                    "5s -aUc launchd_sim"}));
    EXPECT_EQ(call(controller->finish()), std::nullopt);
    EXPECT_EQ(failure(controller->webConsole(std::nullopt, std::nullopt, 10)),
              "unavailable: This device's session has ended.");
}

// After opening the address the web tools wait for Safari to list a page: twelve page lists 0.4 s
// apart, then the call ends without one; a cancelled call stops at its first pause.
TEST(SimulatorWebOpenTest, WaitsTwelveListsForSafariUnlessTheCallIsCancelled) {
    VirtualClock clock;
    boost::asio::io_context io;
    auto guard = boost::asio::make_work_guard(io);
    std::thread loop([&io] { io.run(); });
    std::atomic<int> opened{0};
    std::atomic<int> searches{0};
    ControllerGate gate;
    // No inspector socket: every page list fails, which the wait passes over.
    SimulatorWebInspector::Host host{
        [&searches]() -> boost::asio::awaitable<std::string> {
            ++searches;
            throw ControlError::unavailable("no socket");
            co_return std::string();
        },
        [](std::string) -> std::shared_ptr<WebInspectorLink> { return nullptr; }};
    auto inspector = SimulatorWebInspector::make(io.get_executor(), host, clock);
    SimulatorWebController web(
        gate,
        [&opened](std::string) -> boost::asio::awaitable<void> {
            ++opened;
            co_return;
        },
        inspector, clock);
    auto run = [&](CallContext context) {
        auto done = boost::asio::co_spawn(io, web.open("https://shop.test/", std::move(context)),
                                          boost::asio::use_future);
        while (done.wait_for(1ms) != std::future_status::ready) {
            clock.advanceToNext();
        }
        done.get();
    };

    const auto began = clock.now();
    run({});
    EXPECT_EQ(clock.now() - began, 12 * SimulatorWebController::openPause);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(searches, 1) << "the socket search rests 20 s after it fails";

    std::stop_source stop;
    stop.request_stop();
    const auto again = clock.now();
    EXPECT_THROW(run(CallContext(stop.get_token())), Cancelled);
    EXPECT_EQ(clock.now(), again) << "no pause was waited out";
    EXPECT_EQ(opened, 2);

    guard.reset();
    loop.join();
}

} // namespace
} // namespace obrisk
