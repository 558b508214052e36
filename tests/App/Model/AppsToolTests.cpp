#include "App/Model/ModelHarness.h"

#include "App/Model/DeviceWorkTools.h"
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
    AppsTool tool{harness.clock};
    ManagedPlatform simulator = ManagedPlatform::iOSSimulator("SIM-1");
    ManagedPlatform phone = ManagedPlatform::android("R5");
    OneShot<> quitting;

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

} // namespace
} // namespace obrisk
