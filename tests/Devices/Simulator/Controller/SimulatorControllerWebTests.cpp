#include "ControllerFixture.h"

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

} // namespace
} // namespace obrisk
