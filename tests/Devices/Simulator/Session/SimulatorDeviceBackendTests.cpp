/*
 * Runs a simulator session's backend over a fake device and display and checks what the model gets
 * back from it. The fixture hands the backend a ScriptedLive through makeLive, so a test changes
 * the orientation or the stop problem there and then reads the effect on the backend. Awaited work
 * and callbacks arrive only while the main loop runs, hence the await and runUntil calls. Each
 * test that starts the session also stops it before the fixture is destroyed.
 */
#include "DeviceManagement/BackendFailure.h"
#include "Devices/Common/ConnectionLog.h"
#include "Devices/Common/Metrics.h"
#include "Devices/Contract/TouchFeedbackChannel.h"
#include "Devices/Simulator/Session/SimulatorDeviceBackend.h"

#include "App/Model/ModelFixture.h"
#include "SimInputFixture.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using namespace modeltest;
using namespace std::chrono_literals;

constexpr const char* phoneUDID = "0B7E0000-0000-4000-8000-00000000AB02";

// Answers from plain fields that a test may change in mid-session. No test here sets
// agentController, so controller() gives null.
struct ScriptedLive : SimulatorLive {
    std::optional<std::string> problem;
    std::shared_ptr<DeviceController> agentController;
    std::optional<ControlOrientation> reported;
    std::vector<Clock::Duration> rereads;
    // Mutable because screenScale() is const; the count lets a test tell a remembered scale from a
    // fresh read.
    mutable int scaleReads = 0;
    // A text here makes the backend's stop() fail with that text; an empty optional lets it
    // succeed.
    boost::asio::awaitable<std::optional<std::string>> finish() override { co_return problem; }
    std::shared_ptr<DeviceController> controller() const override { return agentController; }
    std::optional<ControlOrientation> orientation() const override { return reported; }
    // Notes the interval asked for and reads nothing, so reported changes only when a test sets
    // it.
    void refreshOrientation(Clock::Duration every) override { rereads.push_back(every); }
    std::optional<double> screenScale() const override {
        ++scaleReads;
        return 3;
    }
};

// The backend the app's factory makes, over the scripted runtime: a booted phone of 60 x 100
// pixels, tools that are not installed, a metrics file and a connection log of the test's own.
struct SimulatorDeviceBackendTest : ::testing::Test, SimInputWorld {
    VirtualClock clock;
    LoopMainExecutor main;
    FakeTools fake;
    Tools tools{fake.paths(), clock};
    std::shared_ptr<ConnectionLog> log = std::make_shared<ConnectionLog>(clock);
    Metrics metrics{fake.root / "metrics.jsonl", clock};
    std::shared_ptr<FakeSimDevice> phone = runtimeWorld.addDevice(phoneUDID, 3);
    FakeSimDisplay display = FakeSimDisplay::install(*phone, 60, 100);
    std::shared_ptr<ScriptedLive> live = std::make_shared<ScriptedLive>();
    // Works with raw pointers to main, tools, metrics and clock, so it must be gone before they
    // are.
    std::shared_ptr<SimulatorScreenBackend> backend;
    std::vector<std::string> notices;

    SimulatorDeviceBackendTest() {
        // The lookup answers with the port under which the fake platform keeps its input
        // connection.
        phone->returns(SimDeviceMethod::lookup, SimValue(std::int64_t{digitizerPort}))
            .setLegacyHIDClient(client);
        SimulatorBackendServices services;
        services.main = &main;
        services.runtime = &runtime;
        services.tools = &tools;
        services.connectionLog = log;
        services.metrics = &metrics;
        services.clock = &clock;
        services.preferIndigo = true;
        // Returns the fixture's own object, so the test and the backend share one ScriptedLive.
        services.makeLive = [this](const SimulatorLiveParts&) { return live; };
        backend = simulatorBackendMaker(services)(phoneUDID, false);
        backend->onNotice = [this](const std::string& text) { notices.push_back(text); };
    }

    ~SimulatorDeviceBackendTest() override {
        // Dropped by hand because notices, declared after the backend, would otherwise be
        // destroyed first while onNotice still refers to it. The loop then runs for 50 ms, its
        // condition never being true, to let work already queued finish while the members exist.
        backend.reset();
        main.runUntil([] { return false; }, 50ms);
    }
};

TEST_F(SimulatorDeviceBackendTest, AStartedSessionAnswersTheModelInItsOwnTypes) {
    EXPECT_EQ(backend->controller(), nullptr);
    EXPECT_EQ(backend->reportedOrientation(), std::nullopt);
    await(main, backend->start());
    metrics.flush();
    // The text searched for ends before the number, so any duration matches.
    EXPECT_NE(
        readFile(fake.root / "metrics.jsonl").find(R"({"metric":"sim-attach","lane":"simulator","ms":)"),
        std::string::npos);

    // The size is unknown until a first picture has arrived.
    ASSERT_TRUE(main.runUntil([&] { return backend->surface()->videoSize().has_value(); }, 5s));
    EXPECT_EQ(backend->surface()->videoSize(), (PictureSize{60, 100}));
    EXPECT_TRUE(backend->surface()->touchFeedback()) << "the overlay's channel is the input's";

    live->reported = ControlOrientation::landscapeRight;
    EXPECT_EQ(backend->reportedOrientation(), ControlOrientation::landscapeRight);

    // The alpha written is 0, yet the screenshot must give 255 while the three colour bytes stay
    // as they are.
    display.surface->fill(10, 20, 30, 0);
    RasterImage picture = await(main, backend->screenshot());
    EXPECT_EQ(picture.format, PixelFormat::bgra8);
    ASSERT_EQ(picture.width, 60);
    ASSERT_EQ(picture.height, 100);
    // The last pixel of the 60 x 100 picture: row 99, byte offset 59 * 4 = 236. A wrong row length
    // or a cropped picture would show here.
    const std::uint8_t* pixel = picture.row(99) + 59 * 4;
    EXPECT_EQ(std::vector<int>(pixel, pixel + 4), (std::vector<int>{10, 20, 30, 255}))
        << "a screen is opaque";

    // shake() gives nothing to await; its failure comes later through onNotice.
    backend->shake();
    ASSERT_TRUE(main.runUntil([&] { return !notices.empty(); }, 5s));
    EXPECT_EQ(notices, std::vector<std::string>{"The shake didn't reach the simulator."});

    await(main, backend->stop());
    EXPECT_TRUE(log->events().empty());
}

// The view, the person's input and the window's screenshot turn with what the controller last read
// of the simulator's orientation; the simulator is asked again at most once a second.
TEST_F(SimulatorDeviceBackendTest, TheScreenFollowsTheOrientationTheControllerRead) {
    auto& device = dynamic_cast<SimulatorDeviceBackend&>(*backend);
    live->reported = ControlOrientation::landscapeLeft;
    // Before start this must change nothing, although a landscape reading is already waiting.
    backend->followOrientation();
    EXPECT_EQ(device.view()->orientation(), ControlOrientation::portrait) << "no controller before start";
    EXPECT_EQ(backend->pointScale(), std::nullopt);

    await(main, backend->start());
    ASSERT_TRUE(main.runUntil([&] { return backend->surface()->videoSize().has_value(); }, 5s));
    backend->followOrientation();
    // One entry for two calls: the one made before start did not ask for a reading.
    EXPECT_EQ(live->rereads, std::vector<Clock::Duration>{std::chrono::seconds(1)});
    EXPECT_EQ(device.view()->orientation(), ControlOrientation::landscapeLeft);
    EXPECT_EQ(backend->surface()->videoSize(), (PictureSize{100, 60})) << "the picture as the person sees it";
    RasterImage turned = await(main, backend->screenshot());
    EXPECT_EQ(std::pair(turned.width, turned.height), std::pair(100, 60));

    // A lost reading returns the view to portrait instead of keeping the last landscape.
    live->reported.reset();
    backend->followOrientation();
    EXPECT_EQ(device.view()->orientation(), ControlOrientation::portrait) << "nothing read yet: upright";
    EXPECT_EQ(backend->surface()->videoSize(), (PictureSize{60, 100}));

    EXPECT_EQ(backend->pointScale(), 3.0);
    EXPECT_EQ(backend->pointScale(), 3.0);
    // Three calls to pointScale() but one read: the call before start never got as far as the
    // scale, and the third used the remembered value.
    EXPECT_EQ(live->scaleReads, 1) << "the scale is read once";
    await(main, backend->stop());
}

TEST_F(SimulatorDeviceBackendTest, AnUnconfirmedStopIsLoggedAndReportedToTheModel) {
    await(main, backend->start());
    live->problem = "The simulator log stream process did not exit.";
    EXPECT_EQ(failureOf([&] { await(main, backend->stop()); }),
              "The simulator log stream process did not exit.");
    EXPECT_EQ(log->events(), std::vector<std::string>{std::string(phoneUDID) +
                                                      " cleanup unconfirmed: The simulator log stream "
                                                      "process did not exit."});
    // A stop that failed can be tried again, and it succeeds once finish() reports no problem.
    live->problem.reset();
    await(main, backend->stop());
}

TEST_F(SimulatorDeviceBackendTest, TakeoverReportsFollowTheCallbackTheModelHoldsNow) {
    std::vector<bool> reports;
    backend->onInputTakenOver = [&](bool taken) { reports.push_back(taken); };
    // The reference outlives the temporary pointer from the cast because the fixture's backend
    // still owns the object.
    auto& core = std::dynamic_pointer_cast<SimulatorDeviceBackend>(backend)->core();
    core.onInputTakenOver(true);
    // The core's callback has to look up the backend's at each report and skip an empty one: a
    // copy taken earlier would add false to reports, and calling an empty std::function throws.
    backend->onInputTakenOver = nullptr; // a take-back silences the old session
    core.onInputTakenOver(false);
    EXPECT_EQ(reports, std::vector<bool>{true});
}

} // namespace
} // namespace obrisk
