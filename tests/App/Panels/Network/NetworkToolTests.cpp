// The app's capture sessions per device: reuse, the minute of grace after the panel leaves a device,
// the stop at the end of a device's use with its sweep of a reverse an earlier relay left, the rail's
// running question, and the relay set-up each kind of device gets.

#include "App/Panels/Network/NetworkTool.h"
#include "NetworkDoubles.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using testing::NetworkWorld;
using Kind = NetworkSession::State::Kind;

// Checks how one tool keeps sessions by device id as the shown device changes and as use of a
// device ends. Opening and closing take effect during the call, while stops run as coroutines on
// the world's main executor, so the tests move the virtual clock and then wait for the result. A
// stop that cannot be confirmed leaves its session with the tool for another try. The running map
// records what the tool reports to its listener, next to what it answers when asked.
NetworkTarget second() {
    return {"sim:B", "B-UDID", DeviceKind::simulator, "iPad"};
}

struct NetworkToolTest : ::testing::Test {
    NetworkWorld world;
    // Built from the world, which therefore has to be declared before it.
    std::shared_ptr<NetworkTool> tool = std::make_shared<NetworkTool>(world.main, world.deps());
    std::map<std::string, bool> running;

    NetworkToolTest() {
        // Keeps the latest report for each id, which is what the tests compare with isRunning.
        tool->onRunningChange = [this](const std::string& id, bool now) { running[id] = now; };
    }

    // Runs the tool's finish to its end and returns its answer; a wait that times out counts as
    // not confirmed.
    bool finish(const std::string& id, ManagedPlatform platform) {
        std::optional<bool> result;
        // The lambda captures nothing: a coroutine's parameters are copied into its frame, whereas
        // captures would stay in the closure object and be lost with it.
        auto call = [](std::shared_ptr<NetworkTool> held, std::string device, ManagedPlatform where,
                       std::optional<bool>& into) -> boost::asio::awaitable<void> {
            into = co_await held->finish(std::move(device), std::move(where));
        };
        spawnDetached(world.main.executor(), call(tool, id, std::move(platform), result), "test finish");
        EXPECT_TRUE(world.waitFor([&] { return result.has_value(); }));
        return result.value_or(false);
    }
};

TEST_F(NetworkToolTest, ADeviceShownAgainWithinTheGraceKeepsItsSessionAndLaterLosesIt) {
    tool->open(testing::simulatorTarget());
    auto first = tool->session("sim:A");
    ASSERT_TRUE(first);
    world.tick(2);
    // Marks the session's store, so that the row count later shows the traffic was kept as well as
    // the session.
    first->store()->add(NetworkRecord{.id = "1", .url = "https://a.example/", .method = "GET"});
    tool->open(testing::simulatorTarget());
    EXPECT_EQ(tool->session("sim:A"), first) << "opening the shown device again keeps its session";

    // Showing B starts A's minute. A is shown again at 59 seconds, which ends its countdown and
    // starts B's; the 120 seconds after that are twice B's grace.
    tool->open(second());
    world.advance(std::chrono::seconds(59));
    tool->open(testing::simulatorTarget());
    world.advance(std::chrono::seconds(120));
    EXPECT_EQ(tool->session("sim:A"), first) << "back within the grace";
    EXPECT_EQ(first->store()->rows().rows.size(), 1u);
    EXPECT_FALSE(tool->session("sim:B")) << "B's grace ran out while A was shown";
    EXPECT_FALSE(running["sim:B"]);

    tool->close();
    tool->close(); // nothing is shown any more: nothing happens
    world.advance(std::chrono::seconds(60));
    // The grace running out starts the stop, and the session leaves the tool when that has ended,
    // hence the wait.
    ASSERT_TRUE(world.waitFor([&] { return !tool->session("sim:A"); }));
    EXPECT_EQ(first->state.get().kind, Kind::stopped);
    EXPECT_TRUE(tool->sessions.get().empty());
}

TEST_F(NetworkToolTest, AnUnconfirmedGraceStopKeepsTheSessionAndSaysSo) {
    tool->open(testing::phoneTarget());
    // The reverse has to be in place before the device stops keeping changes, or there would be
    // nothing whose removal could fail.
    ASSERT_TRUE(world.tickUntil([&] { return world.device.target.has_value(); }));
    world.device.keepsChanges = false;
    tool->close();
    world.advance(std::chrono::seconds(60));
    ASSERT_TRUE(world.waitFor([&] { return tool->problem.get().has_value(); }));
    // The tool names the device as the person knows it, Pixel 8, where the session's own text uses
    // the serial.
    EXPECT_EQ(tool->problem.get(),
              std::optional<std::string>("adb reverse on Pixel 8 couldn't be confirmed removed."));
    EXPECT_TRUE(tool->session("android:R58N"));

    world.device.keepsChanges = true;
    // Finish tries the kept session's stop again. This time the removal sticks, so the problem,
    // the session and the reverse all go.
    EXPECT_TRUE(finish("android:R58N", ManagedPlatform::android("R58N")));
    EXPECT_EQ(tool->problem.get(), std::nullopt);
    EXPECT_FALSE(tool->session("android:R58N"));
    EXPECT_EQ(world.device.target, std::nullopt);
}

TEST_F(NetworkToolTest, AStoppedSessionIsReplacedByAFreshOneOnTheNextOpen) {
    tool->open(testing::simulatorTarget());
    auto first = tool->session("sim:A");
    world.drain();
    tool->close();
    world.advance(std::chrono::seconds(60));
    tool->open(testing::simulatorTarget()); // the grace stop ran: a fresh session
    // The test's own pointer keeps the old session readable after the tool has let go of it.
    ASSERT_TRUE(world.waitFor([&] { return first->state.get().kind == Kind::stopped; }));
    tool->open(testing::simulatorTarget());
    EXPECT_NE(tool->session("sim:A"), first);
    EXPECT_TRUE(tool->isRunning("sim:A"));
}

// The relay ports are 28989 to 29088, both ends included. 28990 is swept; 29088 is tried too but
// does not go, so the answer is false. 8989 and 30000 lie outside and stay. When the listing
// fails, no reverse is known, so none is removed and the answer is still true.
TEST_F(NetworkToolTest, FinishSweepsOnlyAReverseIntoTheRelayPorts) {
    const struct {
        std::optional<std::uint16_t> before;
        bool listingFails;
        bool removalSticks;
        bool confirmed;
        std::optional<std::uint16_t> after;
    } cases[] = {
        {28990, false, true, true, std::nullopt},
        {29088, false, false, false, 29088},
        {8989, false, true, true, 8989},
        {30000, false, true, true, 30000},
        {std::nullopt, false, true, true, std::nullopt},
        {28990, true, true, true, 28990},
    };
    for (const auto& c : cases) {
        NetworkWorld world;
        // Nothing is opened on this tool, so finish finds no session to stop and goes by the
        // device's own listing.
        auto tool = std::make_shared<NetworkTool>(world.main, world.deps());
        world.device.target = c.before;
        world.device.keepsChanges = c.removalSticks;
        if (c.listingFails) {
            world.device.failing = {"-s R58N reverse --list"};
        }
        std::optional<bool> result;
        auto call = [](std::shared_ptr<NetworkTool> held,
                       std::optional<bool>& into) -> boost::asio::awaitable<void> {
            into = co_await held->finish("android:R58N", ManagedPlatform::android("R58N"));
        };
        spawnDetached(world.main.executor(), call(tool, result), "test finish");
        ASSERT_TRUE(world.waitFor([&] { return result.has_value(); }));
        // The earlier target labels the failing case, with 0 for no reverse.
        EXPECT_EQ(*result, c.confirmed) << c.before.value_or(0);
        EXPECT_EQ(world.device.target, c.after) << c.before.value_or(0);
    }
}

TEST_F(NetworkToolTest, FinishOfAnAppleDeviceWithoutASessionIsConfirmedAtOnce) {
    EXPECT_TRUE(finish("sim:A", ManagedPlatform::iOSSimulator("5A1B-UDID")));
    EXPECT_TRUE(finish("iphone:1", ManagedPlatform::iPhone("00008")));
    // Apple devices have no reverse to sweep, so no command is run for them.
    EXPECT_TRUE(world.device.ran.empty());
}

TEST_F(NetworkToolTest, TheRailSeesACaptureRunningInEveryStateButStopped) {
    EXPECT_FALSE(tool->isRunning(std::nullopt));
    EXPECT_FALSE(tool->isRunning("sim:A"));
    // Without a hub nothing can be captured, yet the session goes on checking for one, and that
    // counts as running.
    world.statuses = {SkarvoHubStatus::absent()};
    tool->open(testing::simulatorTarget());
    world.drain();
    EXPECT_EQ(tool->session("sim:A")->state.get().kind, Kind::skarvoMissing);
    EXPECT_TRUE(tool->isRunning("sim:A"));
    EXPECT_TRUE(running["sim:A"]);
    tool->open(testing::iPhoneTarget());
    EXPECT_FALSE(tool->isRunning("iphone:00008")) << "a refused iPhone never runs";
    // Opening the iPhone only started the simulator's grace; finish ends the session without
    // waiting for it.
    EXPECT_TRUE(finish("sim:A", ManagedPlatform::iOSSimulator("5A1B-UDID")));
    EXPECT_FALSE(tool->isRunning("sim:A"));
    EXPECT_FALSE(running["sim:A"]);
}

// The two flags are independent: an emulator is expected to say it is a simulator, like the iOS
// one, but only the iOS simulator must also match in identity.
TEST(NetworkDependencies, EachKindOfDeviceGetsItsRelaySetUp) {
    const struct {
        DeviceKind kind;
        const char* platform;
        bool simulator;
        bool matching;
    } cases[] = {
        {DeviceKind::simulator, "ios", true, true},
        {DeviceKind::emulator, "android", true, false},
        {DeviceKind::androidPhone, "android", false, false},
        {DeviceKind::iPhone, "ios", false, false},
    };
    for (const auto& c : cases) {
        const auto configuration = NetworkDependencies::relayConfiguration({"id", "serial", c.kind, "name"});
        EXPECT_EQ(configuration.hubPort, 8989);
        EXPECT_EQ(configuration.ports, (PortRange{28989, 29088}));
        EXPECT_EQ(configuration.expectedPlatform, std::optional<std::string>(c.platform));
        EXPECT_EQ(configuration.expectsSimulator, std::optional<bool>(c.simulator));
        EXPECT_EQ(configuration.requiresMatchingIdentity, c.matching);
    }
}

} // namespace
} // namespace obrisk
