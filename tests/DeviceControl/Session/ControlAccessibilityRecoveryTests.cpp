#include "DeviceControl/Session/ControlAccessibilityRecovery.h"

#include "FakeDeviceController.h"
#include "RunToEnd.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using testing::FakeDeviceController;
using testing::FakeRecoveringController;

class AccessibilityRecoveryTest : public ::testing::Test {
protected:
    AccessibilityRecoveryTest() { device->screens = {ControlNode{.role = "window"}}; }

    // "recovered window" / "plain window", or the failure as "<kind>: <message>".
    std::string readOnce(std::shared_ptr<DeviceController> controller = nullptr) {
        ControlAccessibilityRecovery::ReadOnce<ControlNode> readTree = [](DeviceController& c) {
            return c.snapshot();
        };
        ControlAccessibilityRecovery::Hook hook = [this]() -> boost::asio::awaitable<void> {
            ++hooks;
            co_return;
        };
        try {
            auto read = runToEnd(recovery.read(controller ? controller : device, readTree, hook));
            return (read.recovered ? "recovered " : "plain ") + read.value.role;
        } catch (const ControlError& error) {
            return std::string(error.kindText()) + ": " + error.reason();
        } catch (const Cancelled&) {
            return "cancelled";
        } catch (const std::exception& error) {
            return std::string("other: ") + error.what();
        }
    }

    VirtualClock clock;
    std::shared_ptr<FakeRecoveringController> device = std::make_shared<FakeRecoveringController>();
    ControlAccessibilityRecovery recovery{clock};
    int hooks = 0;
};

TEST_F(AccessibilityRecoveryTest, AReadThatSucceedsNeedsNoRestart) {
    EXPECT_EQ(readOnce(), "plain window");
    EXPECT_EQ(hooks, 0);
    EXPECT_EQ(device->count("restartAccessibilityReader"), 0u);
}

TEST_F(AccessibilityRecoveryTest, OnlyUnavailableTimedOutAndFailedAreWorthARestart) {
    struct Case {
        ControlError::Kind kind;
        bool restarts;
    } cases[] = {
        {ControlError::Kind::unsupported, false}, {ControlError::Kind::unavailable, true},
        {ControlError::Kind::notGranted, false},  {ControlError::Kind::busy, false},
        {ControlError::Kind::notFound, false},    {ControlError::Kind::timedOut, true},
        {ControlError::Kind::failed, true},
    };
    for (const auto& c : cases) {
        ControlError error(c.kind, "reader said no");
        EXPECT_EQ(ControlAccessibilityRecovery::isRecoverable(std::make_exception_ptr(error)), c.restarts)
            << error.kindText();
        auto fresh = std::make_shared<FakeRecoveringController>();
        fresh->screens = {ControlNode{.role = "window"}};
        fresh->failNext("snapshot", error);
        ControlAccessibilityRecovery own(clock);
        ControlAccessibilityRecovery::ReadOnce<ControlNode> readTree = [](DeviceController& d) {
            return d.snapshot();
        };
        auto read = [&] { return runToEnd(own.read(fresh, readTree)); };
        if (c.restarts) {
            EXPECT_TRUE(read().recovered) << error.kindText();
        } else {
            EXPECT_THROW(read(), ControlError) << error.kindText();
        }
        EXPECT_EQ(fresh->count("restartAccessibilityReader"), c.restarts ? 1u : 0u) << error.kindText();
    }
    EXPECT_FALSE(
        ControlAccessibilityRecovery::isRecoverable(std::make_exception_ptr(std::runtime_error("x"))));
}

TEST_F(AccessibilityRecoveryTest, RestartsOnceAndRetriesOnce) {
    device->failNext("snapshot", ControlError::timedOut("The tree read timed out."));
    EXPECT_EQ(readOnce(), "recovered window");
    EXPECT_EQ(hooks, 1);
    EXPECT_EQ(device->calls,
              (std::vector<std::string>{"snapshot", "restartAccessibilityReader", "snapshot"}));
    EXPECT_FALSE(recovery.lastFailure());
}

TEST_F(AccessibilityRecoveryTest, AFailedRetryStartsATenSecondCooldown) {
    device->failAlways("snapshot", ControlError::timedOut("The tree read timed out."));
    EXPECT_EQ(readOnce(),
              "timedOut: The tree read timed out. Obrisk restarted the accessibility reader once and the "
              "read still failed.");
    EXPECT_EQ(device->count("snapshot"), 2u);

    clock.advance(5s);
    EXPECT_EQ(readOnce(), "timedOut: The tree read timed out.");
    EXPECT_EQ(device->count("restartAccessibilityReader"), 1u);

    clock.advance(5s); // exactly ten seconds after the failed retry
    device->succeedAgain("snapshot");
    device->failNext("snapshot", ControlError::failed("Reader gone."));
    EXPECT_EQ(readOnce(), "recovered window");
    EXPECT_EQ(device->count("restartAccessibilityReader"), 2u);
    EXPECT_FALSE(recovery.lastFailure()) << "a recovery clears the cooldown";
}

TEST_F(AccessibilityRecoveryTest, WhatCannotBeRecoveredPassesThroughUnchanged) {
    auto plain = std::make_shared<FakeDeviceController>();
    plain->failNext("snapshot", ControlError::timedOut("slow"));
    EXPECT_EQ(readOnce(plain), "timedOut: slow") << "no restart capability";

    device->failNext("snapshot", ControlError::notFound("Nothing there."));
    EXPECT_EQ(readOnce(), "notFound: Nothing there.");

    device->failNext("snapshot", std::runtime_error("decoder broke"));
    EXPECT_EQ(readOnce(), "other: decoder broke");

    device->failNext("snapshot", ControlError::failed("first"));
    device->failNext("snapshot", std::runtime_error("second"));
    EXPECT_EQ(readOnce(), "other: second") << "a retry's non-control error comes back as it is";
    EXPECT_FALSE(recovery.lastFailure()) << "and starts no cooldown";
    EXPECT_EQ(hooks, 1);
}

TEST_F(AccessibilityRecoveryTest, AFailedRestartReportsTheReadAndStartsNoCooldown) {
    device->failNext("snapshot", ControlError::unavailable("Reader hung."));
    device->failNext("restartAccessibilityReader", ControlError::failed("Could not restart."));
    EXPECT_EQ(readOnce(), "unavailable: Reader hung.");
    EXPECT_EQ(device->count("snapshot"), 1u);

    device->failNext("snapshot", ControlError::unavailable("Reader hung."));
    EXPECT_EQ(readOnce(), "recovered window") << "the next failure restarts again at once";
}

TEST_F(AccessibilityRecoveryTest, CancellationIsNeverReportedAsTheReadsError) {
    device->failNext("snapshot", ControlError::timedOut("slow"));
    device->failNext("restartAccessibilityReader", Cancelled());
    EXPECT_EQ(readOnce(), "cancelled");

    std::stop_source stop;
    stop.request_stop();
    device->failNext("snapshot", ControlError::timedOut("slow"));
    ControlAccessibilityRecovery::ReadOnce<ControlNode> readTree = [](DeviceController& d) {
        return d.snapshot();
    };
    ControlAccessibilityRecovery::Hook none;
    EXPECT_THROW(runToEnd(recovery.read(device, readTree, none, CallContext(stop.get_token()))), Cancelled);
    EXPECT_EQ(device->count("restartAccessibilityReader"), 1u) << "a cancelled caller restarts nothing";
}

} // namespace
} // namespace obrisk
