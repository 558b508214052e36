// A capture session on real parts: the relay on a loopback port, the stand-in hub on a port of its
// own (never 8989), and the real debug bridge against the testbed Android device. The session reaches
// the device through a reverse of its port 8989 into the relay, and its stop takes the reverse away.

#include "AdbdHarness.h"
#include "AdbdRunner.h"
#include "App/Panels/Network/NetworkSession.h"
#include "Devices/Android/Network/ADBReverse.h"
#include "Runtime/Actor.h"
#include "Runtime/Executors.h"
#include "SkarvoClient/SkarvoHub.h"
#include "SkarvoClient/SkarvoRelay.h"
#include "SkarvoClient/StandInHub.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <stdexcept>

namespace obrisk::testbed {
namespace {

boost::asio::awaitable<void> stopInto(std::shared_ptr<NetworkSession> session, std::optional<bool>& into) {
    into = co_await session->stop();
}

TEST(NetworkSessionTestbed, ReachesTheDeviceThroughTheRelayAndItsStopRemovesTheReverse) {
    AdbdHarness device{"TBNET" + std::to_string(::getpid())};
    obrisk::testing::StandInHub hub("hub");
    ASSERT_NE(hub.port(), 0);
    // The pool goes first: work ending on it can still hold on to the main executor it resumes on.
    LoopMainExecutor main;
    ExecutorPool pool{2};
    const Executor executor = pool.executor();
    const std::uint16_t hubPort = hub.port();

    NetworkDependencies deps;
    deps.hubStatus = [executor, hubPort] { return SkarvoHub::check(executor, hubPort); };
    deps.hubListening = [executor, hubPort] { return SkarvoHub::isListening(executor, hubPort); };
    deps.studioInstalled = [] { return false; };
    deps.makeFeed = [executor, hubPort](std::shared_ptr<NetworkStore> store, const NetworkTarget& target) {
        SkarvoRelay::Configuration configuration = NetworkDependencies::relayConfiguration(target);
        configuration.hubPort = hubPort;
        return std::static_pointer_cast<SkarvoFeed>(
            std::make_shared<SkarvoRelay>(executor, configuration, std::move(store)));
    };
    deps.adb = adbdRunner(device, ADBReverse::commandLimit.count());
    deps.executor = executor;

    auto session = std::make_shared<NetworkSession>(
        main,
        NetworkTarget{"android:" + device.serial(), device.token(), DeviceKind::androidPhone, "Testbed"},
        deps);
    session->start();
    using Kind = NetworkSession::State::Kind;
    ASSERT_TRUE(main.runUntil([&] {
        const Kind kind = session->state.get().kind;
        return kind == Kind::waitingForApp || kind == Kind::failed;
    }));
    ASSERT_EQ(session->state.get().kind, Kind::waitingForApp) << session->state.get().text;
    const auto listing = device.adb({"-s", device.token(), "reverse", "--list"}).out;
    EXPECT_EQ(ADBReverse::parseBridgeTarget(listing), session->relayPort.get()) << listing;

    std::optional<bool> stopped;
    spawnDetached(main.executor(), stopInto(session, stopped), "stop");
    ASSERT_TRUE(main.runUntil([&] { return stopped.has_value(); }));
    EXPECT_TRUE(*stopped);
    EXPECT_EQ(session->state.get().kind, Kind::stopped);
    EXPECT_EQ(ADBReverse::parseBridgeTarget(device.adb({"-s", device.token(), "reverse", "--list"}).out),
              std::nullopt);
}

} // namespace
} // namespace obrisk::testbed
