#include "App/Model/Apps/FakeAppServices.h"
#include "App/Model/ModelHarness.h"

#include "App/Model/Apps/AppsTool.h"
#include "DeviceManagement/BackendFailure.h"
#include "DeviceManagement/DeviceManagementError.h"

#include <boost/asio/detached.hpp>

#include <gtest/gtest.h>

#include <system_error>

namespace obrisk {
namespace {

using namespace modeltest;
using namespace std::chrono_literals;

// The apps tool's tracked operations as a device's teardown sees them.
struct AppsToolTest : ::testing::Test {
    ModelHarness harness;
    std::shared_ptr<appstest::FakeAppsService> service = std::make_shared<appstest::FakeAppsService>();
    std::shared_ptr<appstest::FakeIconService> iconService = std::make_shared<appstest::FakeIconService>();
    AppsTool tool{harness.clock, service, iconService};
    ManagedPlatform simulator = ManagedPlatform::iOSSimulator("SIM-1");
    ManagedPlatform phone = ManagedPlatform::android("R5");
    OneShot<> quitting;

    AppsToolTest() {
        tool.holdsLease = [](const ManagedPlatform&) { return true; };
    }
    // An operation that runs until it is cancelled.
    AppsTool::Work running() {
        return [this](std::stop_token stop) -> boost::asio::awaitable<void> {
            co_await harness.clock.sleep(1h, stop);
        };
    }
    AppsTool::Work held(OneShot<> release) {
        return [release](std::stop_token) -> boost::asio::awaitable<void> { co_await release.value(); };
    }
    AppsTool::Work failing(std::exception_ptr failure) {
        return [failure](std::stop_token) -> boost::asio::awaitable<void> {
            std::rethrow_exception(failure);
            co_return;
        };
    }

    void start(ManagedPlatform platform, AppsTool::Work work) {
        boost::asio::co_spawn(harness.main.executor(), tool.perform("com.example", platform, std::move(work)),
                              boost::asio::detached);
        harness.settle();
    }
    std::shared_ptr<std::optional<bool>> finish(ManagedPlatform platform) {
        auto answer = std::make_shared<std::optional<bool>>();
        boost::asio::co_spawn(
            harness.main.executor(),
            [this, platform, answer]() -> boost::asio::awaitable<void> {
                *answer = co_await tool.finish(platform, 120s, quitting);
            },
            boost::asio::detached);
        harness.settle();
        return answer;
    }
    bool finishNow(ManagedPlatform platform) { return harness.run(tool.finish(platform, 120s, quitting)); }
};

TEST_F(AppsToolTest, AnOperationThatOutlastsThePatienceIsCancelledAwaitedAndCountsAsCutOff) {
    start(simulator, running());
    EXPECT_EQ(tool.busyID.get(), "com.example");
    auto answer = finish(simulator);
    harness.advance(119s);
    EXPECT_EQ(*answer, std::nullopt);
    harness.advance(1s);
    EXPECT_EQ(*answer, false);
    EXPECT_EQ(tool.inFlight(simulator), 0u);
    EXPECT_EQ(tool.busyID.get(), std::nullopt);
    // The cut-off was answered once; the next teardown starts clean.
    EXPECT_TRUE(finishNow(simulator));
}

TEST_F(AppsToolTest, QuittingCutsTheWaitToTheGrace) {
    start(simulator, running());
    auto answer = finish(simulator);
    harness.advance(10s);
    quitting.settle();
    harness.advance(4s);
    EXPECT_EQ(*answer, std::nullopt);
    harness.advance(1s);
    EXPECT_EQ(*answer, false);
    EXPECT_EQ(tool.inFlight(simulator), 0u);
}

TEST_F(AppsToolTest, FinishWaitsOnlyForTheDevicesOwnOperations) {
    OneShot<> release;
    OneShot<> phoneRelease;
    start(phone, held(phoneRelease));
    start(simulator, held(release));
    auto answer = finish(simulator);
    harness.advance(60s);
    EXPECT_EQ(*answer, std::nullopt);
    release.settle();
    harness.settle();
    EXPECT_EQ(*answer, true);
    EXPECT_EQ(tool.inFlight(phone), 1u);
    EXPECT_EQ(tool.error.get(), std::nullopt);
    phoneRelease.settle();
    harness.settle();
    EXPECT_EQ(tool.inFlight(phone), 0u);
}

TEST_F(AppsToolTest, AFailureThatLeavesTheDeviceUnknownFailsTheNextFinishOnce) {
    struct Case {
        const char* name;
        std::exception_ptr failure;
        std::string error;
        bool finished;
    };
    const Case cases[] = {
        {"time-out", std::make_exception_ptr(DeviceManagementError::timeout()), "The command timed out.",
         false},
        {"system error", std::make_exception_ptr(std::system_error(EIO, std::generic_category(), "read")), "",
         false},
        {"refused input", std::make_exception_ptr(DeviceManagementError::invalidInput("Not an app.")),
         "Not an app.", true},
        {"backend", std::make_exception_ptr(BackendFailure::unavailable("No simulator.")), "No simulator.",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(simulator, failing(c.failure));
        ASSERT_TRUE(tool.error.get());
        if (!c.error.empty()) {
            EXPECT_EQ(*tool.error.get(), c.error);
        }
        EXPECT_EQ(finishNow(phone), true);
        EXPECT_EQ(finishNow(simulator), c.finished);
        EXPECT_TRUE(finishNow(simulator));
    }
    // A later success clears the error line.
    OneShot<> done;
    done.settle();
    start(simulator, held(done));
    EXPECT_EQ(tool.error.get(), std::nullopt);
}

TEST_F(AppsToolTest, ADeviceNoLongerHeldRunsNothing) {
    int runs = 0;
    tool.holdsLease = [](const ManagedPlatform&) { return false; };
    start(simulator, [&runs](std::stop_token) -> boost::asio::awaitable<void> {
        ++runs;
        co_return;
    });
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(tool.error.get(), "This device was disconnected.");
    EXPECT_EQ(tool.busyID.get(), std::nullopt);
}

// Starts an operation of the tool on the main loop and lets it run as far as it can.
template <class Operation>
void spawn(ModelHarness& harness, Operation operation) {
    boost::asio::co_spawn(harness.main.executor(), std::move(operation), boost::asio::detached);
    harness.settle();
}

std::vector<std::string> names(const std::vector<InstalledApp>& apps) {
    std::vector<std::string> out;
    for (const InstalledApp& app : apps) {
        out.push_back(app.name);
    }
    return out;
}

TEST_F(AppsToolTest, ListingSortsByNameStablyAndTheSearchFindsNamesOrIds) {
    using appstest::app;
    service->lists[simulator] = {app("com.b.zebra", "Zebra"),
                                 app("com.example.Maps2", "maps"),
                                 app("com.apple.settings", "Settings", true),
                                 app("com.example.maps", "Maps"),
                                 app("com.a.apple", "apple"),
                                 app("com.c.eclair", "Éclair")};
    harness.run(tool.load(simulator));
    // An accented initial reads with its letter, not after the whole alphabet.
    EXPECT_EQ(names(tool.apps.get()),
              (std::vector<std::string>{"apple", "Éclair", "maps", "Maps", "Settings", "Zebra"}));
    EXPECT_FALSE(tool.isLoading.get());

    struct Case {
        std::string search;
        bool system;
        std::vector<std::string> visible;
    };
    const Case cases[] = {
        {"", false, {"apple", "Éclair", "maps", "Maps", "Zebra"}},
        {"", true, {"apple", "Éclair", "maps", "Maps", "Settings", "Zebra"}},
        {"EXAMPLE.MAP", false, {"maps", "Maps"}},
        {"APPLE", false, {"apple"}}, // the system app's id holds it too, but it stays hidden
        {"APPLE", true, {"apple", "Settings"}},
        {" ", false, {}}, // as typed: no name or id holds a blank
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("search '" + c.search + "'");
        tool.search.set(c.search);
        tool.showsSystem.set(c.system);
        EXPECT_EQ(names(tool.visible()), c.visible);
    }
}

TEST_F(AppsToolTest, AnotherDeviceEmptiesTheListAtOnceAndALateListingForTheFirstIsDropped) {
    using appstest::app;
    ManagedPlatform second = ManagedPlatform::iOSSimulator("SIM-2");
    service->lists[simulator] = {app("com.first", "First")};
    service->lists[second] = {app("com.second", "Second")};
    harness.run(tool.load(simulator));
    tool.confirming.set(AppsTool::Confirming{"com.first", false});

    service->heldLists[simulator] = OneShot<>();
    service->heldLists[second] = OneShot<>();
    spawn(harness, tool.load(simulator)); // a Reload that is slow to answer
    spawn(harness, tool.load(second));
    EXPECT_TRUE(tool.apps.get().empty());
    EXPECT_EQ(tool.confirming.get(), std::nullopt);
    EXPECT_TRUE(tool.isLoading.get());
    service->heldLists[second].settle();
    harness.settle();
    EXPECT_EQ(names(tool.apps.get()), std::vector<std::string>{"Second"});
    service->heldLists[simulator].settle();
    harness.settle();
    EXPECT_EQ(names(tool.apps.get()), std::vector<std::string>{"Second"});
    EXPECT_FALSE(tool.isLoading.get());

    // A failed listing keeps what was listed and says why.
    service->heldLists.clear();
    service->listFailure = "No such device.";
    harness.run(tool.load(second));
    EXPECT_EQ(names(tool.apps.get()), std::vector<std::string>{"Second"});
    EXPECT_EQ(tool.error.get(), "No such device.");
}

// The app lets its model go while a listing is still out: the listing ends on the tool, which goes
// after it instead of before.
TEST_F(AppsToolTest, AToolLetGoWhileAListingIsOutLastsUntilTheListingEnds) {
    auto owned = std::make_shared<AppsTool>(harness.clock, service, iconService);
    std::weak_ptr<AppsTool> watched = owned;
    service->lists[simulator] = {appstest::app("com.first", "First")};
    service->heldLists[simulator] = OneShot<>();
    spawn(harness, owned->load(simulator));
    owned.reset();
    EXPECT_FALSE(watched.expired()) << "the listing holds the tool";
    service->heldLists[simulator].settle();
    harness.settle();
    EXPECT_TRUE(watched.expired()) << "the tool outlived its listing";
}

TEST_F(AppsToolTest, ConfirmRunsWhatWaitsAndOnlyAnUninstallReloads) {
    using appstest::app;
    InstalledApp demo = app("com.example.demo", "Demo");
    service->lists[phone] = {demo};
    struct Case {
        std::optional<AppsTool::Confirming> pending;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {AppsTool::Confirming{"com.example.demo", true}, {"clear com.example.demo"}},
        {AppsTool::Confirming{"com.example.demo", false}, {"uninstall com.example.demo", "list R5"}},
        {std::nullopt, {"uninstall com.example.demo", "list R5"}},
    };
    for (const Case& c : cases) {
        service->calls.clear();
        tool.confirming.set(c.pending);
        harness.run(tool.confirm(demo, phone));
        EXPECT_EQ(service->calls, c.calls);
        EXPECT_EQ(tool.confirming.get(), std::nullopt);
    }
}

// The open dialog answers what the test says.
struct ScriptedPicker : FilePicker {
    std::optional<std::filesystem::path> answer;
    std::vector<FileOpenRequest> asked;
    boost::asio::awaitable<std::optional<std::filesystem::path>>
    chooseToOpen(FileOpenRequest request) override {
        asked.push_back(request);
        co_return answer;
    }
};

TEST_F(AppsToolTest, ChoosingAFileInstallsItUnderItsNameAndReloadsWhileCancellingDoesNothing) {
    auto picker = std::make_shared<ScriptedPicker>();
    tool.picker = picker;
    harness.run(tool.chooseAndInstall(phone));
    ASSERT_EQ(picker->asked.size(), 1u);
    EXPECT_EQ(picker->asked[0].message, "Choose an .app, .ipa or .apk to install.");
    EXPECT_TRUE(picker->asked[0].files && picker->asked[0].folders);
    EXPECT_TRUE(service->calls.empty());

    picker->answer = std::filesystem::path("/builds/My Apps/Demo.ipa");
    OneShot<> release;
    service->heldOperations["file:///builds/My%20Apps/Demo.ipa"] = release;
    spawn(harness, tool.chooseAndInstall(phone));
    EXPECT_EQ(tool.busyID.get(), "Demo.ipa");
    release.settle();
    harness.settle();
    EXPECT_EQ(service->calls,
              (std::vector<std::string>{"install file:///builds/My%20Apps/Demo.ipa", "list R5"}));
    EXPECT_EQ(tool.busyID.get(), std::nullopt);
}

TEST_F(AppsToolTest, BeforeTheModelHoldsDevicesEveryOperationIsRefused) {
    AppsTool fresh{harness.clock, service, iconService};
    InstalledApp demo = appstest::app("com.example.demo", "Demo");
    harness.run(fresh.launch(demo, phone));
    harness.run(fresh.terminate(demo, phone));
    harness.run(fresh.installFile("/builds/Demo.apk", phone));
    fresh.confirming.set(AppsTool::Confirming{"com.example.demo", true});
    harness.run(fresh.confirm(demo, phone));
    EXPECT_EQ(fresh.error.get(), "This device was disconnected.");
    EXPECT_EQ(service->calls, std::vector<std::string>{});
    // A launch on a held device goes through and clears the line.
    harness.run(tool.launch(demo, phone));
    EXPECT_EQ(service->calls, std::vector<std::string>{"launch com.example.demo"});
}

} // namespace
} // namespace obrisk
