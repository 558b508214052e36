// The Performance card's Tune tab beside the live testbed phone on a real X server (Xvfb): it reads the
// phone's memory and shuts it down, moves a shut-down phone's caches through recovery, an archive on
// another volume and back, and repairs a clone's link into its source. The tab's own steps are in
// TuneTabOnScreen.h.

#include "BoundedWait.h"
#include "ControlPresses.h"
#include "OtherVolume.h"
#include "TestbedClone.h"
#include "TuneTabOnScreen.h"
#include "WindowAppOnXvfb.h"
#include "XvfbScreen.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The Performance card's Tune tab over the live phone: it tunes the phone, reads its memory, and its
// Shut down shuts the simulator down through the fleet, after which the tab offers Boot. Each state
// is photographed into $OBRISK_KEEP_SNAPSHOTS when set.
TEST_F(DevicePanesOnXvfb, TheTuneTabReadsThePhonesMemoryAndShutsItDown) {
    tuneTabBesideThePhone();
    testing::TuneTabOnScreen tune{screen, phone.data()};
    auto shutDown = [&] {
        std::istringstream listed(simctl({"list", "devices"}).out);
        for (std::string line; std::getline(listed, line);) {
            if (line.find(phone.udid) != std::string::npos) {
                return line.find("(Shutdown)") != std::string::npos;
            }
        }
        return false;
    };
    auto started = launchShowingThePhone();
    ASSERT_TRUE(started);
    const fs::path kept = keptFolder();

    // The memory section reads what the simulator's processes hold.
    EXPECT_TRUE(controls().waitFor(
        [](const testing::Control& control) {
            return control.name.starts_with("Simulator processes, ") && control.name.ends_with("B");
        },
        90s))
        << "the Tune tab reads no memory of the phone:\n"
        << controls().lastRead();
    std::optional<testing::Control> button = tune.shutDownButton();
    ASSERT_TRUE(button);
    screen.photograph(kept / "window-tune-simulator.png");

    screen.click(button->centre());
    EXPECT_TRUE(testing::eventually(shutDown, 120s)) << "the simulator still runs";
    EXPECT_TRUE(controls().waitFor(testing::named("Boot", "push button"), 60s)) << "no Boot:\n"
                                                                                << controls().lastRead();
    screen.photograph(kept / "window-tune-simulator-shut-down.png");

    EXPECT_EQ(quitWith(*started, SIGINT), 0) << log;
}

// The Tune tab's storage section for the phone once the tab has shut it down: a scan reports its
// storage, a preview of the standard categories is confirmed inline, and the fleet moves the phone's
// caches out of its data folder into recovery. External Recovery archives that recovery to a folder
// on another volume typed into the folder dialog, reclaims the local copy once the archive is
// verified, and imports it back; the recovery's Restore Storage then brings the caches back. The
// review and the archive section are photographed into $OBRISK_KEEP_SNAPSHOTS when set.
TEST_F(DevicePanesOnXvfb, TheTuneTabMovesAShutDownPhonesCachesThroughAnArchiveAndBack) {
    tuneTabBesideThePhone();
    testing::TuneTabOnScreen tune{screen, phone.data()};
    const fs::path caches = phone.data() / "Library/Caches/com.apple.mobilesafari/Cache.db";
    ASSERT_TRUE(fs::exists(caches));
    auto started = launchShowingThePhone();
    ASSERT_TRUE(started);
    const fs::path kept = keptFolder();

    std::optional<testing::Control> shut = tune.shutDownButton();
    ASSERT_TRUE(shut);
    screen.click(shut->centre());

    // Shut down, the phone gets a storage section of its own.
    ASSERT_NO_FATAL_FAILURE(tune.pressButtonInCard("Scan storage"));
    EXPECT_TRUE(tune.scrolledTo(testing::showing("Allocated storage", "label"), "storage report"));
    ASSERT_NO_FATAL_FAILURE(tune.pressButtonInCard("Preview Cleanup"));
    ASSERT_NO_FATAL_FAILURE(
        tune.answerBesideCancel("Move to Recovery", kept / "window-tune-storage-review.png"));
    EXPECT_TRUE(testing::eventually([&] { return !fs::exists(caches); }, 120s))
        << "the caches are still there";
    EXPECT_TRUE(testing::eventually([&] { return tune.recoverySets() == 1; }, 60s)) << "no recovery set";

    // The recovery goes to another volume and back; without one that part is left out (and said so
    // at the end), the rest of the road still runs.
    std::optional<PrivateFolder> volume = testing::otherVolume("window-archive", phone.data());
    if (volume) {
        ASSERT_NO_FATAL_FAILURE(tune.throughExternalRecovery(volume->path(), kept));
    }

    // The recovery's row ends with its Restore Storage.
    std::optional<testing::Control> restore = tune.scrolledTo(
        [](const testing::ControlTree& reading) -> std::optional<testing::Control> {
            const int row = reading.indexOf(testing::showing("entries in recovery", "label"));
            if (row < 0) {
                return std::nullopt;
            }
            return reading.find(
                [](const testing::Control& control) {
                    return control.name == "Restore Storage" && control.role == "push button" &&
                           control.is("enabled");
                },
                reading.controls[static_cast<std::size_t>(row)].parent);
        },
        "recovery row");
    ASSERT_TRUE(restore);
    screen.click(restore->centre());
    EXPECT_TRUE(testing::eventually([&] { return fs::exists(caches); }, 120s))
        << "the caches did not come back";
    EXPECT_TRUE(tune.scrolledTo(testing::named("Preview Cleanup", "push button"), "categories again"));

    EXPECT_EQ(quitWith(*started, SIGINT), 0) << log;
    if (!volume) {
        GTEST_SKIP()
            << "/dev/shm is not a tmpfs apart from the phone's data: the archive steps were left out";
    }
}

// Beside the live phone, the Tune tab's device menu turns to a shut-down clone of another simulator
// (clone repair needs iOS 27.2, which the phone lacks): its Clone Repair section, told which simulator
// is the source, previews the clone's link into the source's data and repairs it. The preview and the
// outcome are photographed into $OBRISK_KEEP_SNAPSHOTS when set.
TEST_F(DevicePanesOnXvfb, TheTuneTabRepairsAClonesLinkIntoItsSource) {
    tuneTabBesideThePhone();
    testing::TuneTabOnScreen tune{screen, phone.data()};
    const TestbedDevice source = testbed.create("Lab Phone", "com.apple.CoreSimulator.SimRuntime.iOS-27-2");
    const TestbedDevice clone = obrisk::testbed::cloneDevice(testbed.set(), source, "Lab Clone");
    auto started = launchShowingThePhone();
    ASSERT_TRUE(started);
    ASSERT_TRUE(controls().waitFor(testing::named("Running", "label"), 90s)) << "no Tune tab:\n"
                                                                             << controls().lastRead();
    ASSERT_NO_FATAL_FAILURE(tune.repairAClone(clone, source.name, keptFolder()));
    EXPECT_EQ(quitWith(*started, SIGINT), 0) << log;
}

} // namespace
} // namespace obrisk
