// The Network tab beside the live testbed phone on a real X server (Xvfb): it guides the person to
// this session's relay and lists the request the network demo makes. The tab's own steps are in
// NetworkTabOnScreen.h.

#include "BoundedWait.h"
#include "ControlPresses.h"
#include "NetworkTabOnScreen.h"
#include "WindowAppOnXvfb.h"
#include "XvfbScreen.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The Network tab beside the live phone, with the stand-in hub on the hub's port: while it waits for an
// app, the tab guides the person to this session's relay, and its "Copy step" puts the step on the
// clipboard with the relay's URL. The network demo, launched on the phone with that URL in its launch
// environment, reports the request a click on its button in the phone's picture makes: its row shows in
// the tab with its status, the row opens its detail, and "Copy as cURL" copies a command that makes the
// same request. The guide, the list and the detail are photographed into $OBRISK_KEEP_SNAPSHOTS when set.
TEST_F(WindowAppOnXvfb, TheNetworkTabGuidesToTheRelayAndListsTheDemosRequest) {
    testing::CaptureHubOnItsPort hub;
    if (hub.taken()) {
        GTEST_SKIP() << "something else listens on 127.0.0.1:8989, the capture hub's port";
    }
    ASSERT_TRUE(hub.started()) << hub.printed();
    if (!screen.clipboardReadable()) {
        GTEST_SKIP() << "xclip is needed to read what the tab copies";
    }
    cardBesideThePhone("network", R"("devicePaneTab.network": "network", )");
    auto started = launchShowingThePhone();
    ASSERT_TRUE(started);
    const fs::path kept = keptFolder();
    const testing::AccessibilityTree& controls = screen.controls();

    ASSERT_TRUE(controls.waitFor(testing::showing("this session's relay", "label"), 90s))
        << "the tab shows no guide:\n"
        << controls.lastRead();
    // The guide slides in under the waiting message: its copy button is pressed once it stands still.
    std::optional<testing::Control> copyStep =
        testing::waitForSteady(controls, testing::named("Copy step", "push button"), 30s);
    ASSERT_TRUE(copyStep) << controls.lastRead();
    screen.photograph(kept / "window-simulator-network-guide.png");
    screen.click(copyStep->centre());
    const std::string marker = "--bridge-url ";
    std::string step;
    ASSERT_TRUE(testing::eventually(
        [&] { return (step = screen.clipboard()).find(marker) != std::string::npos; }, 20s))
        << "the clipboard holds " << step;
    const std::string relay = step.substr(step.find(marker) + marker.size());
    ASSERT_EQ(relay.rfind("ws://127.0.0.1:", 0), 0u) << relay;
    EXPECT_TRUE(controls.waitFor(testing::named("Copied", "push button"), 30s)) << controls.lastRead();
    EXPECT_TRUE(controls.find(testing::named(relay, "label"))) << "the guide shows another relay:\n"
                                                               << controls.lastRead();

    // The person's own launch of the app, as the guide's step sets it up.
    std::vector<std::string> launching = environment;
    launching.push_back("SIMCTL_CHILD_SKARVO_BRIDGE_URL=" + relay);
    testing::ChildResult launched =
        testing::runChild((obrisk::testbed::TestbedHarness::developerFolder() / "usr/bin/simctl").string(),
                          {"launch", phone.udid, "local.obrisk.testbed.network"}, {}, &launching);
    ASSERT_EQ(launched.status, 0) << launched.out << launched.err;
    testing::openTheDemosRequest(screen, scratch, kept, "window-simulator-network");

    EXPECT_EQ(quitWith(*started, SIGINT), 0) << log;
}

} // namespace
} // namespace obrisk
