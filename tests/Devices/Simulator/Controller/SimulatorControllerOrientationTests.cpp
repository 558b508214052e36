#include "ControllerFixture.h"
#include "Devices/Simulator/Controller/SimGeometry.h"
#include "Devices/Simulator/Controller/SimOrientationRefresh.h"
#include "Runtime/OneShot.h"

#include <gtest/gtest.h>

#include <atomic>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using controllertest::ControllerFixture;
using controllertest::udid;

TEST(SimGeometry, OrientationsFromTheRootsShapeAndPanelsAsShown) {
    using O = ControlOrientation;
    EXPECT_FALSE(SimGeometry::isSideways(O::portrait));
    EXPECT_FALSE(SimGeometry::isSideways(O::portraitUpsideDown));
    EXPECT_TRUE(SimGeometry::isSideways(O::landscapeLeft));
    EXPECT_TRUE(SimGeometry::isSideways(O::landscapeRight));
    struct Case {
        SimSize root;
        O requested;
        O shown;
    };
    const Case cases[] = {
        {{390, 844}, O::landscapeLeft, O::portrait},
        {{390, 844}, O::portraitUpsideDown, O::portraitUpsideDown},
        {{844, 390}, O::portraitUpsideDown, O::landscapeLeft},
        {{844, 390}, O::landscapeRight, O::landscapeRight},
        {{500, 500}, O::landscapeRight, O::portrait},
        {{0, 844}, O::landscapeRight, O::landscapeRight},
        {{844, -1}, O::portrait, O::portrait},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SimGeometry::interface(c.root, c.requested), c.shown)
            << c.root.width << "x" << c.root.height << " " << rawValue(c.requested);
    }
    EXPECT_EQ(SimGeometry::displaySize({390, 844}, O::landscapeRight), (SimSize{844, 390}));
    EXPECT_EQ(SimGeometry::displaySize({390, 844}, O::portraitUpsideDown), (SimSize{390, 844}));
}

TEST(SimGeometry, PermissionNamesMapExactlyToPrivacyServices) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"contacts", "kTCCServiceAddressBook"},
        {"contacts-limited", "kTCCServiceContactsLimited"},
        {"photos", "kTCCServicePhotos"},
        {"photos-add", "kTCCServicePhotosAdd"},
        {"siri", "kTCCServiceSiri"},
        {"Camera", std::nullopt},
        {"location", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [name, service] : cases) {
        EXPECT_EQ(SimGeometry::tccService(name), service) << name;
    }
}

// A re-read that lasts until the test lets it end.
struct RefreshFixture : ::testing::Test {
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
    std::thread loop{[this] { io.run(); }};
    std::shared_ptr<SimOrientationRefresh> refresh = SimOrientationRefresh::make(io.get_executor());
    OneShot<> release;
    std::atomic<int> started{0};
    std::atomic<int> cancelled{0};
    Clock::TimePoint zero{};

    ~RefreshFixture() override {
        release.settle();
        guard.reset();
        loop.join();
    }
    std::shared_ptr<SimOrientationRefresh::Task> start(Clock::Duration at, Clock::Duration every) {
        return refresh->start(zero + at, every, [this](CallContext context) -> boost::asio::awaitable<void> {
            ++started;
            while (!release.isSettled()) {
                if (context.isCancelled()) {
                    ++cancelled;
                    co_return;
                }
                co_await Clock::live().sleep(1ms);
            }
        });
    }
    void finishRunning(const std::shared_ptr<SimOrientationRefresh::Task>& task) {
        release.settle();
        task->ended.wait();
        release = OneShot<>();
    }
};

TEST_F(RefreshFixture, OneReReadAtATimeAndNoneSoonerThanAsked) {
    auto first = start(0ms, 1s);
    ASSERT_TRUE(first);
    EXPECT_FALSE(start(500ms, 1s)) << "one runs";
    finishRunning(first);
    EXPECT_FALSE(start(1000ms, 1s)) << "exactly `every` after the last start is too soon";
    auto second = start(1500ms, 1s);
    ASSERT_TRUE(second);
    finishRunning(second);
    auto third = start(1501ms, 0s);
    ASSERT_TRUE(third) << "with no interval only a running re-read holds the next back";
    finishRunning(third);
    EXPECT_FALSE(start(1501ms, 0s)) << "the same instant is not later";
    EXPECT_EQ(started, 3);
}

TEST_F(RefreshFixture, ClosingCancelsTheRunningReReadAndStartsNoneAfter) {
    auto running = start(0ms, 0s);
    ASSERT_TRUE(running);
    while (started == 0) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(refresh->close(), running);
    running->ended.wait();
    EXPECT_EQ(cancelled, 1);
    EXPECT_FALSE(refresh->isRunning());
    EXPECT_FALSE(start(10s, 0s));
}

SimAccessibilityReply rootReply(double width, double height) {
    SimAccessibilityReply reply;
    reply.rootFrame = SimAXRect{0, 0, width, height};
    return reply;
}

// The controller answering geometry queries with the root the test sets: upright until `turnsAt`
// (virtual time), wide from then on; `failuresLeft` queries fail first.
struct OrientationFixture : ControllerFixture {
    std::mutex rootMutex;
    std::optional<SimSize> root = SimSize{393, 852};
    std::optional<Clock::TimePoint> turnsAt;
    std::atomic<int> failuresLeft{0};

    void showRoot(std::optional<SimSize> size) {
        std::lock_guard lock(rootMutex);
        root = size;
        turnsAt.reset();
    }
    void make() {
        answer = [this](SimAccessibilityQuery::Kind) -> SimAccessibilityReply {
            if (failuresLeft > 0) {
                --failuresLeft;
                throw ControlError::timedOut("The simulator's accessibility service didn't answer.");
            }
            std::lock_guard lock(rootMutex);
            if (turnsAt && clock.now() >= *turnsAt) {
                return rootReply(852, 393);
            }
            return root ? rootReply(root->width, root->height) : SimAccessibilityReply{};
        };
        ControllerFixture::make();
        began = clock.now();
    }
    // The orientation codes sent to the simulator so far.
    std::vector<std::uint8_t> rotations() {
        std::vector<std::uint8_t> codes;
        for (const auto& message : platform.portMessages()) {
            codes.push_back(message.at(76));
        }
        return codes;
    }
    // Turns the device with the app following, then lets the rotation's quiet time pass.
    void turn(ControlOrientation orientation) {
        showRoot(SimGeometry::displaySize({393, 852}, orientation));
        call(controller->setOrientation(orientation));
        clock.advance(2s);
    }
    // Waits (moving virtual time on) until no re-read runs and at least `count` queries were asked.
    void settle(std::size_t count) {
        advancing([&] {
            while (controller->interfaceReader().isRefreshingOrientation() || queriesSoFar().size() < count) {
                std::this_thread::sleep_for(1ms);
            }
            return true;
        });
    }
};

TEST_F(OrientationFixture, TheRootsShapeSetsTheInterfaceOrientationAndTurnsAnUprightDevice) {
    using O = ControlOrientation;
    make();
    // A landscape-only app on an upright device: the device is turned to match.
    call(controller->interfaceReader().noteOrientation({852, 393}, clock.now()));
    EXPECT_EQ(controller->interfaceReader().orientationState().requested(), O::landscapeLeft);
    EXPECT_EQ(controller->interfaceReader().orientationState().current(), O::landscapeLeft);
    EXPECT_EQ(rotations(), (std::vector<std::uint8_t>{3}));

    turn(O::landscapeRight);
    std::size_t sentBefore = rotations().size();
    call(controller->interfaceReader().noteOrientation({852, 393}, clock.now()));
    EXPECT_EQ(controller->interfaceReader().orientationState().current(), O::landscapeRight);
    call(controller->interfaceReader().noteOrientation({393, 852}, clock.now()));
    EXPECT_EQ(controller->interfaceReader().orientationState().current(), O::portrait)
        << "the app stayed upright";
    EXPECT_EQ(controller->interfaceReader().orientationState().requested(), O::landscapeRight);
    call(controller->interfaceReader().noteOrientation({0, 0}, clock.now()));
    EXPECT_EQ(controller->interfaceReader().orientationState().current(), O::landscapeRight)
        << "no root: the requested orientation";
    EXPECT_EQ(rotations().size(), sentBefore) << "a sideways device is not turned again";

    turn(O::portraitUpsideDown);
    call(controller->interfaceReader().noteOrientation({500, 500}, clock.now()));
    EXPECT_EQ(controller->interfaceReader().orientationState().current(), O::portraitUpsideDown)
        << "a square root is upright";
}

TEST_F(OrientationFixture, ReadingsBegunWithinTwoSecondsOfARotationAreIgnored) {
    make();
    showRoot(SimSize{852, 393});
    call(controller->setOrientation(ControlOrientation::landscapeLeft));
    Clock::TimePoint rotated = clock.now();
    EXPECT_EQ(controller->interfaceReader().orientationState().current(), ControlOrientation::landscapeLeft);
    call(controller->interfaceReader().noteOrientation({393, 852}, rotated + 1900ms));
    EXPECT_EQ(controller->interfaceReader().orientationState().current(), ControlOrientation::landscapeLeft);
    call(controller->interfaceReader().noteOrientation({393, 852}, rotated + 2000ms));
    EXPECT_EQ(controller->interfaceReader().orientationState().current(), ControlOrientation::portrait);
}

TEST_F(OrientationFixture, SettingAnOrientationWaitsUpToTwoSecondsForTheAppToTakeItsShape) {
    make();
    // The app turns after 300 ms; until then the upright root does not answer a sideways request.
    {
        std::lock_guard lock(rootMutex);
        turnsAt = clock.now() + 300ms;
    }
    call(controller->setOrientation(ControlOrientation::landscapeLeft));
    EXPECT_EQ(elapsedMilliseconds(), 300);
    EXPECT_EQ(controller->interfaceReader().orientationState().current(), ControlOrientation::landscapeLeft);
    EXPECT_EQ(rotations(), (std::vector<std::uint8_t>{3}));
    ASSERT_EQ(queriesSoFar().size(), 11U) << "every 30 ms";
    EXPECT_EQ(queriesSoFar().front(), "1 prepare 2000ms") << "a geometry query within the time left";
    EXPECT_EQ(queriesSoFar().back(), "1 prepare 1700ms");

    // An app that stays upright.
    showRoot(SimSize{393, 852});
    began = clock.now();
    EXPECT_EQ(failure(controller->setOrientation(ControlOrientation::landscapeRight)),
              "failed: The app in front stayed landscapeLeft. It may not support landscapeRight.");
    EXPECT_GE(elapsedMilliseconds(), 2000);
    EXPECT_LT(elapsedMilliseconds(), 2040);
    EXPECT_EQ(controller->interfaceReader().orientationState().requested(),
              ControlOrientation::landscapeRight);
    EXPECT_EQ(rotations(), (std::vector<std::uint8_t>{3, 4}));

    showRoot(std::nullopt);
    EXPECT_EQ(failure(controller->setOrientation(ControlOrientation::portrait)),
              "failed: The app in front stayed landscapeLeft. It may not support portrait.")
        << "no root frame counts as not turned";

    showRoot(SimSize{393, 852});
    call(controller->setOrientation(ControlOrientation::portraitUpsideDown));
    EXPECT_EQ(controller->interfaceReader().orientationState().current(),
              ControlOrientation::portraitUpsideDown)
        << "the first upright root is taken; the shape cannot tell the two upright turns apart";

    platform.setPortSendResult(5);
    std::size_t asked = queriesSoFar().size();
    EXPECT_NE(
        failure(controller->setOrientation(ControlOrientation::portrait)).find("failed: Rotating failed"),
        std::string::npos);
    EXPECT_EQ(queriesSoFar().size(), asked) << "no wait follows a refused rotation";
}

TEST_F(OrientationFixture, ReReadsRunInTheBackgroundRetriedOnlyWhileAccessibilityIsPrepared) {
    withRefresh = true;
    make();
    showRoot(SimSize{852, 393});
    failuresLeft = 3;
    // The session's first re-read prepares accessibility and keeps trying.
    controller->refreshOrientationSoon();
    settle(4);
    EXPECT_EQ(queriesSoFar(), (std::vector<std::string>(4, "1 prepare 8000ms")));
    EXPECT_EQ(elapsedMilliseconds(), 750) << "0.25 s between tries";
    EXPECT_EQ(controller->interfaceReader().orientationState().current(), ControlOrientation::landscapeLeft);

    // After a gesture: one quick try, not repeated.
    failuresLeft = 5;
    {
        std::lock_guard lock(queriesMutex);
        queries.clear();
    }
    call(controller->perform(ControlGesture::tap({0.5, 0.5})));
    settle(1);
    EXPECT_EQ(queriesSoFar(), (std::vector<std::string>{"1 - 500ms"}));

    EXPECT_EQ(call(controller->finish()), std::nullopt);
    controller->refreshOrientationSoon();
    EXPECT_FALSE(controller->interfaceReader().isRefreshingOrientation()) << "nothing starts once finished";
}

// The quick re-read after a gesture when no worker runs yet, with a real worker that takes a second to
// start: the re-read waits for the start instead of killing the worker at half a second, over and over.
TEST_F(ControllerFixture, AQuickReReadThatMustStartTheWorkerWaitsForItsStart) {
    withRefresh = true;
    configure = [](SimulatorController::Options& options) {
        options.accessibilityWorker = SimAccessibilityProcess::Command{
            std::string(OBRISK_BIN_DIR) + "/sim-ax-standin", {"--script", "slow-wide"}};
    };
    make();
    controller->refreshOrientation(1s);
    advancing([&] {
        while (controller->interfaceReader().isRefreshingOrientation()) {
            std::this_thread::sleep_for(1ms);
        }
        return true;
    });
    EXPECT_EQ(controller->interfaceReader().orientationState().current(), ControlOrientation::landscapeLeft)
        << "the wide root the started worker read turns the device";
}

TEST_F(OrientationFixture, APermissionGoesToThePrivacyServiceOrElseToTheControlTool) {
    make();
    device->returns(SimDeviceMethod::setPrivacy, SimValue(true));
    call(controller->setPermission("camera", "com.example.app", true));
    auto calls = device->argumentsOf(SimDeviceMethod::setPrivacy);
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(*calls[0].at(0).asText(), "kTCCServiceCamera");
    EXPECT_EQ(*calls[0].at(1).asText(), "com.example.app");
    EXPECT_TRUE(toolRuns.empty());

    call(controller->setPermission("location", "com.example.app", false));
    EXPECT_EQ(toolRuns, (std::vector<std::string>{std::string("/Dev/usr/bin/simctl 15s privacy ") + udid +
                                                  " revoke location com.example.app"}));
}

} // namespace
} // namespace obrisk
