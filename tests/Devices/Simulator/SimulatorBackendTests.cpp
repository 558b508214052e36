#include "BoundedWait.h"
#include "DeviceManagement/BackendFailure.h"
#include "Devices/Simulator/Session/SimulatorBackend.h"
#include "Runtime/Cancellation.h"
#include "SimInputFixture.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

constexpr const char* udid = "0B7E0000-0000-4000-8000-00000000AB01";

struct FakeScreen : SimulatorScreenSurface {
    std::atomic<bool> hasSurface{false};
    ControlOrientation shown = ControlOrientation::portrait;
    double width = 0, height = 0;
    void setSurface(std::shared_ptr<SimSurface> surface) override { hasSurface = surface != nullptr; }
    void setPanelSize(double w, double h) override {
        width = w;
        height = h;
    }
    ControlOrientation orientation() const override { return shown; }
};

struct FakeLive : SimulatorLive {
    std::optional<std::string> problem;
    int refreshes = 0;
    boost::asio::awaitable<std::optional<std::string>> finish() override {
        co_return std::exchange(problem, {});
    }
    void refreshOrientationSoon() override { ++refreshes; }
};

struct BackendFixture : ::testing::Test, SimInputWorld {
    VirtualClock clock;
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
    std::thread loop{[this] { io.run(); }};
    std::shared_ptr<FakeSimDevice> phone = runtimeWorld.addDevice(udid, 3);
    FakeSimDisplay display = FakeSimDisplay::install(*phone, 60, 100);
    std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>();
    std::shared_ptr<FakeLive> live = std::make_shared<FakeLive>();
    std::mutex runsMutex;
    std::vector<std::vector<std::string>> runs;
    std::vector<Clock::Duration> timeouts;
    std::vector<std::string> ended, notices, problems;
    std::optional<SimulatorLiveParts> parts;
    std::shared_ptr<SimulatorBackend> backend;
    // The boot wait lasts until its stop token ends it.
    bool holdBoot = false;
    std::atomic<bool> bootWaiting{false};

    BackendFixture() {
        phone->returns(SimDeviceMethod::lookup, SimValue(std::int64_t{digitizerPort}))
            .setLegacyHIDClient(client);
        SimulatorBackend::Options options;
        options.runtime = &runtime;
        options.main = io.get_executor();
        options.clock = &clock;
        options.screen = screen;
        options.preferIndigo = true;
        options.run = [this](std::filesystem::path tool, std::vector<std::string> arguments,
                             Clock::Duration timeout) {
            return fakeRun(std::move(tool), std::move(arguments), timeout);
        };
        options.runStoppable = [this](std::filesystem::path tool, std::vector<std::string> arguments,
                                      Clock::Duration timeout,
                                      std::stop_token stop) -> boost::asio::awaitable<std::string> {
            if (holdBoot) {
                bootWaiting = true;
                co_await clock.sleep(std::chrono::hours(1), stop);
            }
            std::string output = co_await fakeRun(std::move(tool), std::move(arguments), timeout);
            co_return output;
        };
        options.makeLive = [this](const SimulatorLiveParts& made) {
            parts = made;
            return live;
        };
        options.onCleanupUnconfirmed = [this](const std::string& device, const std::string& problem) {
            EXPECT_EQ(device, udid);
            problems.push_back(problem);
        };
        backend = SimulatorBackend::make(udid, false, options);
        backend->onEnd = [this](const std::string& reason) { ended.push_back(reason); };
        backend->onNotice = [this](const std::string& text) { notices.push_back(text); };
    }
    ~BackendFixture() override {
        backend.reset();
        guard.reset();
        loop.join();
    }

    boost::asio::awaitable<std::string> fakeRun(std::filesystem::path tool,
                                                std::vector<std::string> arguments, Clock::Duration timeout) {
        arguments.insert(arguments.begin(), tool.filename().string());
        {
            std::lock_guard lock(runsMutex);
            runs.push_back(arguments);
            timeouts.push_back(timeout);
        }
        if (arguments.size() > 2 && arguments[2] == "bootstatus") {
            phone->setState(3);
        }
        if (arguments.back() == "com.apple.UIKit.SimulatorShake") {
            throw std::runtime_error("simctl exited 1");
        }
        co_return "com.apple.coredevice.dtuhidd.active 0\n";
    }
    std::size_t runCount(const std::string& word) {
        std::lock_guard lock(runsMutex);
        std::size_t count = 0;
        for (const auto& run : runs) {
            count += std::find(run.begin(), run.end(), word) != run.end();
        }
        return count;
    }
    // The route checks ("-g") seen once `count` have arrived (bounded), after a settle that would
    // let any extra one arrive too.
    std::size_t checksReach(std::size_t count) {
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
             runCount("-g") < count && std::chrono::steady_clock::now() < until;) {
            settle();
        }
        settle();
        return runCount("-g");
    }
    template <class T>
    T onMain(boost::asio::awaitable<T> call) {
        auto result = boost::asio::co_spawn(io, std::move(call), boost::asio::use_future);
        while (result.wait_for(1ms) != std::future_status::ready) {
            clock.advanceToNext();
        }
        return result.get();
    }
    // For the teardown: its bounded stop runs on a real thread, so virtual time must not run ahead.
    void stopOnMain() {
        auto result = boost::asio::co_spawn(io, backend->stop(), boost::asio::use_future);
        ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
        result.get();
    }
    // Plain work on the loop needs no virtual time; moving the clock here would let time-based
    // rules (the touch route throttle) see seconds pass whenever the machine is slow.
    void onMain(std::function<void()> work) {
        auto result = boost::asio::co_spawn(
            io,
            [work]() -> boost::asio::awaitable<void> {
                work();
                co_return;
            },
            boost::asio::use_future);
        ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
        result.get();
    }
    void settle() {
        for (int i = 0; i < 20; ++i) {
            onMain([] {});
            std::this_thread::sleep_for(1ms);
        }
    }
};

TEST_F(BackendFixture, StartsABootedSimulatorAndStopsInOrder) {
    try {
        onMain(backend->screenshot());
        FAIL() << "a screenshot before start must fail";
    } catch (const BackendFailure& failure) {
        EXPECT_EQ(failure.message(), "No device is connected.");
    }
    onMain([this] { backend->press(SimulatorButton::home); }); // before start: nothing

    onMain(backend->start());
    EXPECT_EQ(runCount("bootstatus"), 0U);
    ASSERT_TRUE(backend->framebuffer());
    ASSERT_TRUE(backend->hid());
    EXPECT_FALSE(backend->hid()->usesDTUHID());
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->route, backend->route());
    EXPECT_EQ(live->refreshes, 1);
    EXPECT_TRUE(screen->hasSurface) << "the screen view subscribes to the backend's frames";
    auto shown = backend->frameFeed()->current();
    ASSERT_TRUE(shown && shown->surface()) << "the frames carry the shared surface";
    EXPECT_EQ(shown->surface()->surface, backend->framebuffer()->currentSurface());
    EXPECT_EQ(checksReach(1), 1U); // focus reads the takeover flag on the legacy route
    EXPECT_EQ(screen->width, 60);

    screen->shown = ControlOrientation::landscapeLeft;
    SimFrameImage shot = onMain(backend->screenshot());
    EXPECT_EQ(shot.width, 100U);
    EXPECT_EQ(shot.height, 60U);

    onMain([this] {
        backend->press(SimulatorButton::home);
        backend->press(SimulatorButton::back);
    });
    stopOnMain();
    EXPECT_FALSE(backend->framebuffer());
    EXPECT_FALSE(backend->hid());
    EXPECT_FALSE(backend->live());
    EXPECT_TRUE(problems.empty());
}

TEST_F(BackendFixture, AShutDownSimulatorIsBootedFirstAndFoundAgain) {
    phone->setState(1);
    onMain(backend->start());
    ASSERT_EQ(runCount("bootstatus"), 1U);
    std::lock_guard lock(runsMutex);
    EXPECT_EQ(runs.front(), (std::vector<std::string>{"xcrun", "simctl", "bootstatus", udid, "-b"}));
    EXPECT_EQ(timeouts.front(), 180s);
}

TEST_F(BackendFixture, AStartGivenUpWhileTheSimulatorBootsEndsTheBootWaitAndMakesNothing) {
    phone->setState(1);
    holdBoot = true;
    auto started = boost::asio::co_spawn(io, backend->start(), boost::asio::use_future);
    for (int i = 0; i < 10000 && !bootWaiting; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(bootWaiting);
    backend->cancelStart();
    ASSERT_EQ(started.wait_for(30s), std::future_status::ready);
    EXPECT_THROW(started.get(), Cancelled);
    EXPECT_EQ(runCount("bootstatus"), 0U) << "the boot wait ended before it finished";
    EXPECT_FALSE(backend->framebuffer());
    EXPECT_FALSE(parts) << "no controller was made";
    stopOnMain();
}

// A start given up while the screen and input were being set up takes them down again off the main
// thread: the framebuffer's stop may hang in the simulator's daemon.
TEST_F(BackendFixture, AStartGivenUpDuringItsSetUpUndoesItOffTheMainThread) {
    phone->holdStateReads(true);
    auto started = boost::asio::co_spawn(io, backend->start(), boost::asio::use_future);
    ASSERT_TRUE(testing::eventually([&] { return phone->heldStateReads() == 1; }))
        << "the set-up never began";
    backend->cancelStart();
    display.screen->holdUnregistering(true);
    phone->holdStateReads(false);
    ASSERT_TRUE(testing::eventually([&] { return display.screen->heldUnregisterings() == 1; }));
    onMain([] {}); // the main thread takes other work while the set-up is undone
    EXPECT_EQ(started.wait_for(0s), std::future_status::timeout);
    display.screen->holdUnregistering(false);
    ASSERT_EQ(started.wait_for(30s), std::future_status::ready);
    EXPECT_THROW(started.get(), Cancelled);
    EXPECT_FALSE(backend->framebuffer());
    EXPECT_FALSE(parts) << "no controller was made";
}

TEST_F(BackendFixture, AnUnconfirmedStopKeepsTheServicesUntilALaterStopConfirms) {
    onMain(backend->start());
    live->problem = "The simulator log stream process did not exit.";
    try {
        stopOnMain();
        FAIL() << "the stop must not be confirmed";
    } catch (const BackendFailure& failure) {
        EXPECT_EQ(failure.kind(), BackendFailure::Kind::cleanupUnconfirmed);
        EXPECT_EQ(failure.message(), "The simulator log stream process did not exit.");
    }
    EXPECT_EQ(problems.size(), 1U);
    EXPECT_TRUE(backend->framebuffer());
    EXPECT_TRUE(backend->live());
    stopOnMain();
    EXPECT_FALSE(backend->framebuffer());
}

// The watch of the booted state may hang in the simulator's daemon: the stop keeps the main thread
// free meanwhile, and ends once the watch has, the services stopped behind it.
TEST_F(BackendFixture, AStopKeepsTheMainThreadFreeWhileTheWatchHangs) {
    onMain(backend->start());
    phone->holdStateReads(true);
    clock.waitForSleepers(1);
    clock.advance(1s);
    ASSERT_TRUE(testing::eventually([&] { return phone->heldStateReads() == 1; }))
        << "the watch never checked";
    auto stopped = boost::asio::co_spawn(io, backend->stop(), boost::asio::use_future);
    onMain([] {}); // the main thread takes other work while the stop waits
    EXPECT_EQ(stopped.wait_for(0s), std::future_status::timeout);
    phone->holdStateReads(false);
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
    EXPECT_NO_THROW(stopped.get());
    EXPECT_FALSE(backend->framebuffer());
    EXPECT_TRUE(ended.empty()) << "a stopped watch reports no end";
}

TEST_F(BackendFixture, TheSessionEndsWhenTheSimulatorLeavesTheBootedState) {
    onMain(backend->start());
    clock.advance(1s);
    clock.advance(1s);
    settle();
    EXPECT_TRUE(ended.empty());
    phone->setState(1);
    clock.waitForSleepers(1);
    clock.advance(1s);
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
         ended.empty() && std::chrono::steady_clock::now() < until;) {
        settle();
    }
    EXPECT_EQ(ended, (std::vector<std::string>{"The simulator shut down."}));
}

TEST_F(BackendFixture, TouchesCheckTheRouteAtMostEveryThreeSeconds) {
    onMain(backend->start());
    // Start's own focus check runs on its own time; counting must begin after it.
    std::size_t before = checksReach(1);
    ASSERT_EQ(before, 1U);
    auto touch = [this] {
        onMain([this] {
            backend->input().sendTouch(SimInputView::Action::down, 0.5, 0.5);
            backend->input().sendTouch(SimInputView::Action::up, 0.5, 0.5);
        });
        settle();
    };
    touch();
    clock.advance(2s);
    touch();
    EXPECT_EQ(checksReach(before + 1), before + 1);
    clock.advance(2s);
    touch();
    EXPECT_EQ(checksReach(before + 2), before + 2);
}

TEST_F(BackendFixture, AShakeThatDoesNotArriveIsANotice) {
    onMain(backend->start());
    onMain([this] { backend->shake(); });
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
         notices.empty() && std::chrono::steady_clock::now() < until;) {
        settle();
    }
    EXPECT_EQ(notices, (std::vector<std::string>{"The shake didn't reach the simulator."}));
    std::lock_guard lock(runsMutex);
    EXPECT_EQ(runs.back(), (std::vector<std::string>{"simctl", "spawn", udid, "notifyutil", "-p",
                                                     "com.apple.UIKit.SimulatorShake"}));
}

} // namespace
} // namespace obrisk
