// Pointing a device's port 8989 at the relay: the listing parser, and install, remove and sweep
// against a device's reverse table kept by a stand-in debug bridge (which can fail, drop the change,
// or lose the device).

#include "DeviceManagement/BackendFailure.h"
#include "Devices/Android/Network/ADBReverse.h"
#include "ReverseTable.h"
#include "Runtime/Executors.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace obrisk {
namespace {

TEST(ADBReverse, ParsesTheListingsFirstReverseOfPort8989) {
    const struct {
        const char* listing;
        std::optional<std::uint16_t> target;
    } cases[] = {
        {"emulator-5554 tcp:8989 tcp:28990\n", 28990},
        {"tcp:8989 tcp:28990", 28990},
        {"host-19 tcp:8988 tcp:28990\n", std::nullopt},
        {"UsbFfs tcp:8988 tcp:1\r\nUsbFfs tcp:8989\ttcp:8989\r\n", 8989},
        {"x tcp:8989 tcp:abc\nx tcp:8989 tcp:28990\n", std::nullopt},
        {"x tcp:8989 tcp:\n", std::nullopt},
        {"x tcp:8989 tcp:65536\n", std::nullopt},
        {"x tcp:8989 tcp:65535\n", 65535},
        {"x tcp:8989 localabstract:hub\nx tcp:8989 tcp:29000\n", 29000},
        {"x tcp:8989 tcp:28990 extra\n", std::nullopt},
        {"x tcp:8989 tcp:2\xe2\x80\xa8y tcp:8989 tcp:3", 2},
        {"", std::nullopt},
        {"\n\n", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ADBReverse::parseBridgeTarget(c.listing), c.target) << c.listing;
    }
}

struct ADBReverseTest : ::testing::Test {
    ExecutorPool pool{2};
    ReverseTable device;

    ADBReverse make() { return ADBReverse(pool.executor(), "R58N", device.runner()); }
    static void call(ADBReverse& reverse, boost::asio::awaitable<void> step) {
        reverse.callSync(std::move(step));
    }
};

TEST_F(ADBReverseTest, AForeignReverseIsPutBackAndARelaysOwnIsRemoved) {
    const struct {
        std::optional<std::uint16_t> before;
        std::optional<std::uint16_t> previous;
        const char* removal;
    } cases[] = {
        {8989, 8989, "-s R58N reverse tcp:8989 tcp:8989"},
        {28995, std::nullopt, "-s R58N reverse --remove tcp:8989"},
        {std::nullopt, std::nullopt, "-s R58N reverse --remove tcp:8989"},
    };
    for (const auto& c : cases) {
        device = {};
        device.target = c.before;
        ADBReverse reverse = make();
        call(reverse, reverse.install(29001));
        EXPECT_EQ(device.target, 29001);
        EXPECT_EQ(reverse.previous(), c.previous);
        // A second install over the relay's own reverse keeps what the first one saw.
        call(reverse, reverse.install(29002));
        EXPECT_EQ(reverse.previous(), c.previous);
        device.ran.clear();
        call(reverse, reverse.remove());
        EXPECT_EQ(device.target, c.before && *c.before == 8989 ? c.before : std::nullopt);
        EXPECT_NE(std::find(device.ran.begin(), device.ran.end(), c.removal), device.ran.end());
    }
}

TEST_F(ADBReverseTest, FailuresAndAGoneDevice) {
    auto failure = [](const std::exception_ptr& error) -> std::optional<BackendFailure> {
        try {
            std::rethrow_exception(error);
        } catch (const BackendFailure& f) {
            return f;
        } catch (...) {
            return std::nullopt;
        }
    };
    {
        device.keepsChanges = false;
        ADBReverse reverse = make();
        try {
            call(reverse, reverse.install(29001));
            ADD_FAILURE() << "a change that did not take was reported as done";
        } catch (...) {
            EXPECT_EQ(failure(std::current_exception()),
                      BackendFailure::unavailable("adb reverse didn't take effect on R58N."));
        }
    }
    {
        // The reverse stays while the device is still listed: the removal is not confirmed.
        device = {};
        ADBReverse reverse = make();
        call(reverse, reverse.install(29001));
        device.keepsChanges = false;
        try {
            call(reverse, reverse.remove());
            ADD_FAILURE() << "a reverse still in place was reported removed";
        } catch (...) {
            EXPECT_EQ(
                failure(std::current_exception()),
                BackendFailure::cleanupUnconfirmed("adb reverse on R58N couldn't be confirmed removed."));
        }
        // Unplugged, the device holds no reverse any more.
        device.plugged = false;
        call(reverse, reverse.remove());
    }
    {
        // A listing that fails with the device still there is no confirmation either.
        device = {};
        ADBReverse reverse = make();
        call(reverse, reverse.install(29001));
        device.failing = {"-s R58N reverse --list"};
        EXPECT_THROW(call(reverse, reverse.remove()), BackendFailure);
    }
}

TEST_F(ADBReverseTest, TheSweepRemovesOnlyARelaysLeftover) {
    device.target = 8989;
    ADBReverse foreign = make();
    call(foreign, foreign.sweepLeftover());
    EXPECT_EQ(device.ran, std::vector<std::string>{"-s R58N reverse --list"});
    EXPECT_EQ(device.target, 8989);

    device = {};
    device.target = 29088;
    ADBReverse leftover = make();
    call(leftover, leftover.sweepLeftover());
    EXPECT_EQ(device.target, std::nullopt);

    // An unreadable listing leaves nothing known to sweep.
    device = {};
    device.target = 29000;
    device.failing = {"-s R58N reverse --list"};
    ADBReverse unreadable = make();
    call(unreadable, unreadable.sweepLeftover());
    EXPECT_EQ(device.target, 29000);
}

} // namespace
} // namespace obrisk
