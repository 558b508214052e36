#include "App/Control/AgentPresence.h"
#include "App/Control/AppControlHost.h"
#include "App/Control/AppPerformanceServices.h"
#include "App/Control/ControlPlane.h"
#include "App/Control/ControlPrompts.h"
#include "App/Control/FakeAgentModel.h"
#include "App/Control/MainLoop.h"
#include "App/Control/PersonRequests.h"
#include "App/Control/ScriptedPresenter.h"
#include "App/Shared/PoolClaims.h"
#include "DeviceControl/Protocol/ControlMeter.h"
#include "DeviceControl/Session/ControlFlowStore.h"
#include "DeviceControl/Session/ControlSession.h"
#include "DeviceControl/Socket/ControlServer.h"
#include "DeviceControl/Socket/ControlSocket.h"
#include "Runtime/Log.h"

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <unistd.h>

namespace obrisk::testing {
namespace {

TEST(ControlPlaneSettings, LingerAndPoolPolicyFromTheStoredValues) {
    MemorySettings settings;
    EXPECT_EQ(ControlPlane::lingerSetting(settings), 30s);
    DevicePoolPolicy defaults = ControlPlane::poolSettings(settings);
    EXPECT_EQ(defaults.reserveBytes, 2'500'000'000u);
    EXPECT_EQ(defaults.idleTimeout, std::optional<std::chrono::nanoseconds>(600s));

    struct Case {
        std::int64_t stored;
        Clock::Duration linger;
        std::uint64_t reserve;
        std::optional<Clock::Duration> idle;
    } cases[] = {
        {-5, 0s, 0, std::nullopt}, {0, 0s, 0, std::nullopt}, {-1, 0s, 0, std::nullopt}, {45, 45s, 45, 45s}};
    for (const Case& c : cases) {
        settings.setValue(ControlPlane::lingerKey, c.stored);
        settings.setValue(ControlPlane::reserveKey, c.stored);
        settings.setValue(ControlPlane::idleKey, c.stored);
        EXPECT_EQ(ControlPlane::lingerSetting(settings), c.linger) << c.stored;
        EXPECT_EQ(ControlPlane::poolSettings(settings).reserveBytes, c.reserve) << c.stored;
        EXPECT_EQ(ControlPlane::poolSettings(settings).idleTimeout, c.idle) << c.stored;
    }
}

TEST(AgentCallRecords, EventsBecomeDisplaySafeRecords) {
    ControlCallEvent event{"id-1", std::string(300, 'd'), "device_tap", {}, "lease-1", -3.0, "teapot"};
    AgentCallRecord record = AgentCallRecord::from(event);
    EXPECT_EQ(record.device, std::string(256, 'd'));
    EXPECT_EQ(record.duration, 0.0);
    EXPECT_EQ(record.error, "error");
    EXPECT_TRUE(record.failed);
    EXPECT_EQ(record.leaseID, "lease-1");

    event.error = "notGranted";
    event.duration = std::nullopt;
    EXPECT_EQ(AgentCallRecord::from(event).error, "notGranted");
    EXPECT_FALSE(AgentCallRecord::from(event).duration);
    event.error.reset();
    EXPECT_FALSE(AgentCallRecord::from(event).failed);

    struct Tool {
        std::string given;
        std::string shown;
    } tools[] = {
        {"device_tap", "device_tap"},
        {"perfprobe", "perfprobe"},
        {"perfprobe_fleet", "perfprobe_fleet"},
        {"perfprobe_other", "Device call"},
        {"hello", "Device call"},
        {"device_tap\r\n", "Device call"},
        {"device_t\xc3\xa4p", "Device call"},
        {"device-tap", "Device call"},
        {"device_" + std::string(100, 'a'), "device_" + std::string(73, 'a')},
    };
    for (const Tool& tool : tools) {
        EXPECT_EQ(AgentCallRecord::safeTool(tool.given), tool.shown) << tool.given;
    }
}

class ControlPlaneTest : public ::testing::Test {
protected:
    ControlPlaneTest() {
        model.rows = {
            FakeAgentModel::row("sim:A", ControlDeviceKind::simulator, ControlDeviceState::ready, "AAAA")};
        settings.setValue(ControlPlane::allowAllKey, true);
    }
    ~ControlPlaneTest() override { setLogSink({}); }

    ControlPlane::Environment environment(bool headless) {
        ControlPlane::Environment environment;
        environment.main = loop.main.executor();
        environment.pool = loop.main.executor();
        environment.clock = &loop.clock;
        environment.socketPath = (folder.path() / "devices.sock").string();
        environment.build = "build-1";
        environment.headless = headless;
        environment.presenter = &presenter;
        environment.sessions = ControlSession::factory(loop.main.executor(), flows);
        environment.quit = [this] { ++quits; };
        environment.anyWindowVisible = [this] { return windowVisible; };
        environment.recordCall = [this](const AgentCallRecord& record) { calls.push_back(record); };
        return environment;
    }

    JSONValue call(ControlPlane& plane, ControlClientID client, std::string method, JSONObject params = {}) {
        return loop
            .await(plane.core()->handle(client, std::move(method), JSONValue(std::move(params)), meter))
            .json;
    }

    // Runs the loop until the check holds; the server's threads change what it reads without
    // telling the loop, so it looks again every millisecond.
    void until(const std::function<bool()>& check) {
        auto limit = std::chrono::steady_clock::now() + 30s;
        while (!check() && std::chrono::steady_clock::now() < limit) {
            loop.main.poll();
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_TRUE(check());
    }

    // Control threads of the test's own, for a plane whose socket is served off the loop; made
    // before the loop, so the strands of a core that the loop's unfinished work still holds
    // outlive it.
    boost::asio::thread_pool controlThreads{1};
    MainLoop loop;
    FakeAgentModel model{loop.main.executor()};
    MemorySettings settings;
    ScriptedPresenter presenter;
    PrivateFolder folder{"plane"};
    std::shared_ptr<ControlFlowStore> flows = std::make_shared<ControlFlowStore>(folder.path() / "flows");
    ControlMeter meter;
    int quits = 0;
    bool windowVisible = false;
    std::vector<AgentCallRecord> calls;
};

TEST_F(ControlPlaneTest, StartsOnceServesTheSocketAndWiresTheApp) {
    ControlPlane plane(model, settings, environment(false));
    ASSERT_TRUE(plane.start());
    auto core = plane.core();
    EXPECT_TRUE(plane.start());
    EXPECT_EQ(plane.core(), core) << "a second start makes nothing new";
    ASSERT_TRUE(plane.prompts());
    ASSERT_TRUE(presenter.item);
    EXPECT_TRUE(presenter.item->checked);
    EXPECT_EQ(PersonRequests::shared(), plane.personRequests());

    int descriptor = ControlSocket::connect(plane.server()->path());
    ASSERT_GE(descriptor, 0);
    until([&] { return plane.server()->clientCount() == 1; });
    ::close(descriptor);
    // The connection is served on this test's loop: it ends only while the loop turns, and the
    // server waits for it when it goes.
    until([&] { return plane.server()->connectionCount() == 0; });

    loop.main.poll(); // the wiring
    auto client = loop.await(plane.core()->addClient());
    EXPECT_EQ(*call(plane, client, "hello")["build"], JSONValue("build-1"));
    EXPECT_EQ(*call(plane, client, "control_replace")["reason"],
              JSONValue("It was opened by a person, so it stays open. Quit it and retry."));
    loop.main.poll();
    ASSERT_EQ(calls.size(), 4u) << "a start and an end record per call";
    EXPECT_EQ(calls[3].tool, "Device call");
    EXPECT_TRUE(calls[3].duration);
    EXPECT_FALSE(calls[2].duration);
    EXPECT_EQ(quits, 0);

    // The app's own menu switches allow-all: the setting and the check mark follow the grants.
    EXPECT_TRUE(plane.mayUseAllVirtualDevices());
    plane.toggleMayUseAllVirtualDevices();
    until([&] { return !plane.mayUseAllVirtualDevices(); });
    EXPECT_FALSE(presenter.item->checked);
    EXPECT_FALSE(loop.await(plane.grants()->allowsAllVirtual()));
    plane.toggleMayUseAllVirtualDevices();
    until([&] { return plane.mayUseAllVirtualDevices(); });
    EXPECT_TRUE(presenter.item->checked);
}

TEST_F(ControlPlaneTest, ThePerformanceToolsReachTheHostThePlaneMakes) {
    // An emulator reached over the network: the guest readers refuse its serial before running anything.
    model.rows.push_back(FakeAgentModel::row("avd:Pixel_8", ControlDeviceKind::emulator,
                                             ControlDeviceState::ready, "127.0.0.1:5555"));
    auto outcome = [&](ControlPlane& plane, JSONObject params) {
        auto client = loop.await(plane.core()->addClient());
        try {
            return call(plane, client, "perfprobe", std::move(params)).encoded();
        } catch (const ControlError& error) {
            return std::string(error.what());
        }
    };
    JSONObject profile{{"deviceId", JSONValue("avd:Pixel_8")}, {"action", JSONValue("status")}};
    ControlPlane::Environment withPerformance = environment(false);
    PerformanceHostMaker maker = appPerformanceHostMaker();
    std::shared_ptr<AgentSessions> given;
    withPerformance.performance = [&](AgentModel& agents, Executor main, Clock& clock,
                                      std::shared_ptr<AgentSessions> sessions, std::stop_token quitting) {
        given = sessions;
        return maker(agents, std::move(main), clock, std::move(sessions), std::move(quitting));
    };
    ControlPlane plane(model, settings, std::move(withPerformance));
    ASSERT_TRUE(plane.start());
    EXPECT_EQ(given, plane.host()->sessions());
    // Emulators are read as the standard profile; their guest is read behind its identity checks.
    EXPECT_EQ(outcome(plane, profile),
              R"({"deviceId":"avd:Pixel_8","profile":"standard","profileName":"Standard"})");
    JSONObject memory{{"deviceId", JSONValue("avd:Pixel_8")}, {"action", JSONValue("guest-memory")}};
    EXPECT_EQ(outcome(plane, memory), "Guest diagnostics require a running Android emulator.");
}

TEST_F(ControlPlaneTest, CriticalMemoryPressureMarksTheHostsMemoryUntilAMilderEvent) {
    MemoryPressureWatch::Handler pressure;
    ControlPlane::Environment given = environment(false);
    given.watchMemory = [&pressure](MemoryPressureWatch::Handler handler) {
        pressure = std::move(handler);
        return std::make_shared<int>(0);
    };
    ControlPlane plane(model, settings, std::move(given));
    ASSERT_TRUE(plane.start());
    loop.main.poll();
    ASSERT_TRUE(pressure) << "the plane watches the memory pressure once wired";
    HostMemory& memory = plane.host()->poolState().memory;

    struct Step {
        MemoryPressure level;
        bool critical;
    } steps[] = {{MemoryPressure::critical, true},
                 {MemoryPressure::warning, false},
                 {MemoryPressure::critical, true},
                 {MemoryPressure::normal, false}};
    for (const Step& step : steps) {
        pressure(step.level);
        loop.main.poll();
        EXPECT_EQ(memory.critical, step.critical) << static_cast<int>(step.level);
    }
}

TEST_F(ControlPlaneTest, ALeaseKeptAfterAFailedLetGoIsShownInTheNoticeLine) {
    ControlPlane plane(model, settings, environment(false));
    ASSERT_TRUE(plane.start());
    loop.main.poll();
    auto client = loop.await(plane.core()->addClient());
    EXPECT_EQ(*call(plane, client, "device_open", {{"deviceId", JSONValue("sim:A")}})["open"],
              JSONValue(true));
    model.scripts["sim:A"].stopFailure = std::make_exception_ptr(std::runtime_error("the stream hangs on"));
    EXPECT_THROW(call(plane, client, "device_close", {{"deviceId", JSONValue("sim:A")}}), ControlError);
    loop.main.poll();
    EXPECT_EQ(model.notice,
              "sim:A couldn't be let go of cleanly, so its lease was kept: The device's teardown "
              "couldn't be confirmed.");
}

TEST_F(ControlPlaneTest, ThePresenceFollowsTheLeasesAndTakesControlBack) {
    auto presence = std::make_shared<AgentPresence>(loop.main.executor());
    ControlPlane::Environment given = environment(false);
    given.presence = presence;
    ControlPlane plane(model, settings, given);
    ASSERT_TRUE(plane.start());
    loop.main.poll();
    auto client = loop.await(plane.core()->addClient());
    call(plane, client, "hello", {{"client", JSONValue("Codex")}});
    call(plane, client, "device_open", {{"deviceId", JSONValue("sim:A")}});
    loop.main.poll();
    auto driving = presence->activityOn("sim:A", "AAAA");
    ASSERT_TRUE(driving);
    EXPECT_NE(driving->client.find("Codex"), std::string::npos) << driving->client;
    ASSERT_EQ(presence->calls().records.size(), 2u) << "hello and open, each replaced by its end";
    EXPECT_EQ(presence->calls().records[1].tool, "device_open");
    EXPECT_TRUE(presence->calls().records[1].duration);

    presence->stop(*driving);
    until([&] { return presence->activity().empty(); });
    EXPECT_THROW(call(plane, client, "device_tap",
                      {{"deviceId", JSONValue("sim:A")}, {"x", JSONValue(1)}, {"y", JSONValue(1)}}),
                 ControlError);
    // Taking control back lets go of the device's claim on the blocking pool. The store goes with the
    // test, so the test waits for the claim to go, then for the release to leave the store: a call
    // of the store's own waits for its lock.
    until([&] { return PoolClaims::read(model.store.path()).empty(); });
    EXPECT_FALSE(model.store.pendingEmulatorOperation("none"));
}

TEST_F(ControlPlaneTest, SocketThatCannotBeServed) {
    std::vector<std::string> logged;
    setLogSink([&](LogLevel, std::string_view, std::string_view message) { logged.emplace_back(message); });
    // The second plane's probe is a real client of the first: its registration runs on the first's
    // control threads, as in the app, and not on the test's loop, which nothing runs at the end.
    ControlPlane::Environment serving = environment(false);
    serving.pool = controlThreads.get_executor();
    ControlPlane first(model, settings, serving);
    ASSERT_TRUE(first.start());

    // Another app serves it: a headless app quits without a word.
    ControlPlane second(model, settings, environment(true));
    EXPECT_FALSE(second.start());
    EXPECT_FALSE(second.core());
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(logged.empty());

    // Something else stands at the path: a windowed app says so and runs on without agent control.
    ControlPlane::Environment blocked = environment(false);
    blocked.socketPath = (folder.path() / "not-a-socket").string();
    std::ofstream(blocked.socketPath) << "x";
    ControlPlane third(model, settings, blocked);
    EXPECT_FALSE(third.start());
    EXPECT_EQ(quits, 1);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "Obrisk Devices: agent control is off: unsafePath(\"" + blocked.socketPath +
                             " exists and isn't a socket.\")");

    // The second plane's look at the socket was a connection to the first's server, which
    // registers it through this loop: the loop turns until it is gone, or the server would wait
    // for it for ever.
    first.server()->stop();
    until([&] { return first.server()->connectionCount() == 0; });
}

TEST_F(ControlPlaneTest, HeadlessAppQuitsAfterFiveIdleMinutes) {
    ControlPlane plane(model, settings, environment(true));
    ASSERT_TRUE(plane.start());
    auto checks = [&](int count) {
        for (int i = 0; i < count; ++i) {
            loop.step(15s);
        }
    };
    checks(14);
    // A client connected at a check, a live device, a visible window: each sets the count back.
    int descriptor = ControlSocket::connect(plane.server()->path());
    until([&] { return plane.server()->clientCount() == 1; });
    checks(1);
    ::close(descriptor);
    until([&] { return plane.server()->connectionCount() == 0; });
    checks(10);
    model.live.insert("sim:A");
    checks(1);
    model.live.clear();
    windowVisible = true;
    checks(1);
    windowVisible = false;
    checks(19);
    EXPECT_EQ(quits, 0);
    checks(1);
    EXPECT_EQ(quits, 1) << "300 s after the last busy check";
    checks(1);
    EXPECT_EQ(quits, 2) << "asks again while it stays idle";
}

// A device the pool booted is clean-up work while it runs: the pool may still shut it down when its
// own idle limit (ten minutes) is up, and the app stays awake for it, well past five idle minutes.
// The five minutes count from the last check that found work: the pool's shutdown.
TEST_F(ControlPlaneTest, HeadlessAppWaitsForThePoolsCleanUpThenQuitsFiveMinutesAfterIt) {
    model.rows.push_back(
        FakeAgentModel::row("sim:B", ControlDeviceKind::simulator, ControlDeviceState::stopped, "BBBB"));
    ControlPlane plane(model, settings, environment(true));
    ASSERT_TRUE(plane.start());
    loop.main.poll();
    model.afterRefresh.push_back([this] { model.setState("sim:B", ControlDeviceState::ready); });
    EXPECT_EQ(loop.await(plane.host()->poolBoot(model.record("sim:B"))).state, ControlDeviceState::ready);
    // Every pass runs tools; the shutdown's own takes the device down.
    const std::string shutdown = "/usr/bin/xcrun simctl shutdown BBBB (60 s)";
    std::function<void()> onTool = [&] {
        if (model.toolRuns.back() == shutdown) {
            model.setState("sim:B", ControlDeviceState::stopped);
        } else {
            model.afterTool.push_back(onTool);
        }
    };
    model.afterTool.push_back(onTool);
    const auto shutDown = [&] {
        return std::find(model.toolRuns.begin(), model.toolRuns.end(), shutdown) != model.toolRuns.end();
    };
    // One check 15 s on, with the pool's pass of that round run to its end (it reads the device
    // reservations off the loop).
    const auto round = [&] {
        loop.step(15s);
        until([&] { return !loop.await(plane.core()->isPoolAdmitting()); });
    };
    int rounds = 0;
    while (!shutDown() && rounds < 60) {
        round();
        ++rounds;
        ASSERT_EQ(quits, 0) << "quit while the pool still had its device to shut down, at round " << rounds;
    }
    ASSERT_TRUE(shutDown()) << ::testing::PrintToString(model.toolRuns);
    EXPECT_GT(rounds * 15s, 600s) << "the pool's own idle limit came first";
    EXPECT_FALSE(loop.await(plane.core()->hasPoolCleanupWork()));

    // The check of the shutdown's own round may come before or after it: one check either way.
    for (int i = 0; i < 18; ++i) {
        round();
    }
    EXPECT_EQ(quits, 0);
    round();
    round();
    EXPECT_EQ(quits, 1) << "300 s after the pool's work was done";
}

TEST_F(ControlPlaneTest, HeadlessAppStepsAsideForAnotherBuild) {
    ControlPlane plane(model, settings, environment(true));
    ASSERT_TRUE(plane.start());
    loop.main.poll();
    auto client = loop.await(plane.core()->addClient());
    EXPECT_EQ(call(plane, client, "control_replace"), JSONValue(JSONObject{{"replaced", JSONValue(true)}}));
    loop.main.poll();
    EXPECT_TRUE(std::filesystem::exists(plane.server()->path()));
    EXPECT_EQ(quits, 0);
    loop.step(100ms);
    EXPECT_FALSE(std::filesystem::exists(plane.server()->path()));
    EXPECT_EQ(quits, 1);
}

} // namespace
} // namespace obrisk::testing
