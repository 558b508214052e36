// The emulator backend against the grpc++ stand-in emulator (its own process, found through an
// announcement file of the test's own), on a main loop run by the test and a virtual clock: making,
// starting, dropping and reconnecting on the drop budget's schedule, giving up, and teardown.
#include "App/Android/EmulatorBackend.h"

#include "App/Android/ControllerWork.h"
#include "App/Android/EmulatorFrames.h"
#include "DeviceManagement/BackendFailure.h"
#include "Runtime/MainExecutor.h"
#include "TestPeers.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

constexpr const char* emulatorSerial = "emulator-5554";

struct BackendFixture {
    LoopMainExecutor main;
    VirtualClock clock;
    std::unique_ptr<test::ServerProcess> server;
    std::filesystem::path folder;
    bool present = true;
    std::shared_ptr<ControllerWork> work = std::make_shared<ControllerWork>(clock);
    std::vector<std::string> phases;
    std::vector<std::pair<std::string, Clock::Duration>> attempts; // "reconnect n" phases and when
    std::vector<std::string> notices;
    std::vector<std::string> records;
    std::vector<std::string> ends;
    std::shared_ptr<EmulatorBackend> backend;

    explicit BackendFixture(std::vector<std::string> arguments = {})
        : server(std::make_unique<test::ServerProcess>(std::move(arguments))) {
        folder =
            std::filesystem::temp_directory_path() / ("emulator-backend-" + std::to_string(::getpid()) + "-" +
                                                      std::to_string(EmulatorFrames::randomNameNumber()));
        std::filesystem::create_directories(folder);
        announce(server->port());
        // The key shell: takes lines until its input ends.
        std::ofstream(folder / "adb") << "#!/bin/sh\nexec cat >/dev/null\n";
        std::filesystem::permissions(folder / "adb", std::filesystem::perms::owner_all);
    }
    ~BackendFixture() {
        if (backend && !backend->isEnded()) {
            try {
                run(backend->stop());
            } catch (...) { }
        }
        backend.reset();
        std::filesystem::remove_all(folder);
    }

    void announce(int port) {
        std::ofstream(folder / "pid_1.ini") << "port.serial=5554\ngrpc.port=" << port << "\n";
    }

    EmulatorBackendServices services() {
        EmulatorBackendServices services;
        services.main = &main;
        services.clock = &clock;
        services.discoveryFolder = folder;
        services.adb = folder / "adb";
        services.emulatorPresent = [this](std::string) -> boost::asio::awaitable<bool> { co_return present; };
        services.makeAgentSide = [this](std::shared_ptr<EmulatorLane>) {
            return EmulatorAgentSide{.controller = nullptr, .work = work, .shutdown = nullptr};
        };
        services.record = [this](const std::string& event, const std::string& reason) {
            records.push_back(event + ": " + reason);
        };
        services.makeOCR = [] { return nullptr; };
        return services;
    }

    void wire() {
        backend->onPhase = [this](const std::string& text) {
            phases.push_back(text);
            if (text.starts_with("reconnect ")) {
                attempts.emplace_back(text.substr(0, text.find(':')), clock.now().time_since_epoch());
            }
        };
        backend->onNotice = [this](const std::string& text) { notices.push_back(text); };
        backend->onEnd = [this](const std::string& reason) { ends.push_back(reason); };
    }

    void make(std::optional<std::string> name = "Pixel 8") {
        backend = run(EmulatorBackend::make(emulatorSerial, std::move(name), services()));
        ASSERT_TRUE(backend);
        wire();
    }

    // Runs the main loop until `done`, moving virtual time on to the waits of the reconnect
    // schedule (2 s or less) whenever nothing is ready; with `allWaits`, to every wait. The waits
    // for frames (3 s and more) pass only with `allWaits`, so a frame that takes long to arrive on
    // a loaded machine is still waited for.
    bool drive(const std::function<bool()>& done, bool allWaits = false) {
        auto giveUp = std::chrono::steady_clock::now() + 60s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > giveUp) {
                return false;
            }
            if (main.poll() > 0) {
                continue;
            }
            auto next = clock.nextDeadline();
            if (next && (allWaits || *next - clock.now() <= 2s)) {
                clock.advanceToNext();
                continue;
            }
            std::this_thread::sleep_for(1ms);
        }
        main.poll();
        return true;
    }

    template <class T>
    T run(boost::asio::awaitable<T> work, bool allWaits = false) {
        auto future = boost::asio::co_spawn(main.executor(), std::move(work), boost::asio::use_future);
        EXPECT_TRUE(drive([&] { return future.wait_for(0s) == std::future_status::ready; }, allWaits));
        return future.get();
    }
};

std::string startFailure(const std::function<void()>& call) {
    try {
        call();
    } catch (const BackendFailure& failure) {
        return failure.what();
    }
    return "no failure";
}

TEST(EmulatorBackend, TurnsAndDeviceListsAreReadAsTheBridgeAndHelperWriteThem) {
    const std::vector<std::pair<std::int64_t, int>> turns{{0, 0},   {90, 1},  {180, 2}, {270, 3},
                                                          {360, 0}, {-90, 3}, {450, 1}, {89, 0}};
    for (auto [degrees, quarter] : turns) {
        EXPECT_EQ(EmulatorBackend::guestTurns(degrees), quarter) << degrees;
    }
    EXPECT_TRUE(
        EmulatorBackend::listsSerial("List of devices attached\nemulator-5554\tdevice\n\n", emulatorSerial));
    EXPECT_TRUE(EmulatorBackend::listsSerial("emulator-5554\toffline\n", emulatorSerial));
    EXPECT_FALSE(
        EmulatorBackend::listsSerial("List of devices attached\nemulator-5556\tdevice\n", emulatorSerial));
    EXPECT_FALSE(EmulatorBackend::listsSerial("List of devices attached\n\n", emulatorSerial));
}

TEST(EmulatorBackend, IsMadeOnlyForAnAnnouncedEmulatorWithAPanel) {
    {
        BackendFixture fixture;
        auto backend = fixture.run(EmulatorBackend::make(emulatorSerial, std::nullopt, fixture.services()));
        ASSERT_TRUE(backend);
        EXPECT_EQ(backend->displayName(), emulatorSerial)
            << "an emulator without a name goes by its emulatorSerial";
        EXPECT_EQ(backend->panel(), std::pair(1080, 2400));
        EXPECT_EQ(fixture.run(EmulatorBackend::make("emulator-5556", "Other", fixture.services())), nullptr)
            << "not announced";
        fixture.announce(1);
        EXPECT_EQ(fixture.run(EmulatorBackend::make(emulatorSerial, "Pixel", fixture.services())), nullptr)
            << "nothing listens";
    }
    {
        BackendFixture fixture({"--panel", "0x2400"});
        EXPECT_EQ(fixture.run(EmulatorBackend::make(emulatorSerial, "Pixel", fixture.services())), nullptr);
    }
}

TEST(EmulatorBackend, StartsOnTheFirstFrameAndTearsDownConfirmed) {
    BackendFixture fixture;
    fixture.make();
    auto& backend = *fixture.backend;
    EXPECT_EQ(backend.controller(), nullptr);
    fixture.run(backend.start());
    EXPECT_EQ(fixture.phases, (std::vector<std::string>{"live: fresh frame received"}));
    auto* view = dynamic_cast<HeadlessEmulatorView*>(backend.view().get());
    ASSERT_TRUE(view);
    EXPECT_DOUBLE_EQ(view->radiusFraction(), 0.13) << "no measured corners";
    // The stand-in streams square frames of the asked edge.
    ASSERT_TRUE(fixture.drive([&] { return view->videoSize().has_value(); }));
    EXPECT_EQ(*view->videoSize(), (PictureSize{2400, 2400}));
    EXPECT_TRUE(backend.lane());
    EXPECT_GT(backend.frames()->frameVersion(), 0);

    fixture.run(backend.stop());
    EXPECT_EQ(fixture.phases.back(), "stopped: teardown confirmed");
    EXPECT_FALSE(backend.deviceConfirmedGone());
    EXPECT_EQ(backend.controller(), nullptr);
    EXPECT_EQ(fixture.work->suspension(), "The emulator session is ending.");
    EXPECT_TRUE(fixture.ends.empty());
}

TEST(EmulatorBackend, StartWithoutFramesFailsAfterTearingDown) {
    BackendFixture fixture({"--stall", "streamScreenshot"});
    fixture.make();
    fixture.present = false;
    EXPECT_EQ(startFailure([&] { fixture.run(fixture.backend->start(), true); }), "Frames stopped arriving");
    EXPECT_EQ(fixture.phases, (std::vector<std::string>{"stopped: teardown confirmed"}));
    EXPECT_TRUE(fixture.backend->deviceConfirmedGone());
    EXPECT_TRUE(fixture.backend->isEnded());
}

TEST(EmulatorBackend, ADropWhileLiveReconnectsOnceWithInputPaused) {
    BackendFixture fixture;
    fixture.make();
    auto& backend = *fixture.backend;
    fixture.run(backend.start());
    auto* view = dynamic_cast<HeadlessEmulatorView*>(backend.view().get());
    fixture.phases.clear();
    auto dropped = fixture.clock.now().time_since_epoch();

    backend.streamClosed("Frames stopped arriving");
    backend.streamClosed("The gRPC connection stopped responding");
    EXPECT_TRUE(backend.isRecovering());
    EXPECT_TRUE(view->reconnecting());
    EXPECT_EQ(fixture.work->suspension(),
              "The emulator is reconnecting. Input is paused until a fresh frame arrives.");
    EXPECT_FALSE(view->input().touches) << "the person's touches are paused";
    ASSERT_TRUE(fixture.drive([&] { return !backend.isRecovering(); }));

    EXPECT_EQ(fixture.phases, (std::vector<std::string>{"reconnecting: Frames stopped arriving",
                                                        "reconnect 1: reopening gRPC streams",
                                                        "live: fresh frame after reconnect 1"}));
    EXPECT_EQ(fixture.notices, (std::vector<std::string>{"Reconnecting to Pixel 8. Input is paused.",
                                                         "Reconnected to Pixel 8."}));
    EXPECT_EQ(fixture.records, (std::vector<std::string>{"drop: Frames stopped arriving",
                                                         "drop: The gRPC connection stopped responding"}));
    EXPECT_EQ(fixture.attempts.at(0).second - dropped, 250ms) << "the first attempt waits a quarter second";
    EXPECT_FALSE(view->reconnecting());
    EXPECT_EQ(fixture.work->suspension(), std::nullopt);
    EXPECT_TRUE(view->input().touches) << "touches go to the new input stream";
    EXPECT_TRUE(view->input().keys);

    // The mirror runs on: a later drop reconnects again.
    backend.requestReconnect();
    ASSERT_TRUE(fixture.drive([&] { return !backend.isRecovering(); }));
    EXPECT_EQ(fixture.phases.back(), "live: fresh frame after reconnect 1");
    EXPECT_TRUE(fixture.ends.empty());
}

TEST(EmulatorBackend, GivesUpAfterFiveFailedAttemptsOnTheSchedule) {
    BackendFixture fixture;
    fixture.make();
    auto& backend = *fixture.backend;
    fixture.run(backend.start());
    auto dropped = fixture.clock.now().time_since_epoch();
    std::filesystem::remove(fixture.folder / "pid_1.ini");

    backend.streamClosed("Frames stopped arriving");
    ASSERT_TRUE(fixture.drive([&] { return !fixture.ends.empty(); }));
    const std::string failure = "The emulator's gRPC port is unavailable";
    EXPECT_EQ(fixture.ends, (std::vector<std::string>{
                                "The emulator's gRPC stream stopped and 5 reconnects failed: " + failure}));
    EXPECT_EQ(fixture.phases.back(), "ended: " + fixture.ends[0]);
    ASSERT_EQ(fixture.attempts.size(), 5u);
    // 0.25 s after the drop, then 0.5, 1, 2 and 2 s after each failure.
    const std::vector<Clock::Duration> schedule{250ms, 750ms, 1750ms, 3750ms, 5750ms};
    for (std::size_t n = 0; n < 5; ++n) {
        EXPECT_EQ(fixture.attempts[n].first, "reconnect " + std::to_string(n + 1));
        EXPECT_EQ(fixture.attempts[n].second - dropped, schedule[n]) << n;
        EXPECT_EQ(fixture.records[n + 1], "retry " + std::to_string(n + 1) + " failed: " + failure);
    }
    EXPECT_TRUE(backend.isEnded());
    EXPECT_TRUE(backend.isRecovering()) << "the pause stays until the model tears the backend down";
    fixture.run(backend.stop());
    EXPECT_EQ(fixture.phases.back(), "stopped: teardown confirmed");
}

TEST(EmulatorBackend, AnEmulatorShutDownWhileRecoveringEndsTheSession) {
    BackendFixture fixture;
    fixture.make();
    fixture.run(fixture.backend->start());
    fixture.present = false;
    fixture.backend->streamClosed("The gRPC connection stopped responding");
    ASSERT_TRUE(fixture.drive([&] { return !fixture.ends.empty(); }));
    EXPECT_EQ(fixture.ends, (std::vector<std::string>{"Pixel 8 was shut down"}));
    EXPECT_TRUE(fixture.attempts.empty());
}

TEST(EmulatorBackend, TeardownDuringTheSequenceEndsItSilently) {
    BackendFixture fixture;
    fixture.make();
    auto& backend = *fixture.backend;
    fixture.run(backend.start());
    std::filesystem::remove(fixture.folder / "pid_1.ini");
    backend.streamClosed("Frames stopped arriving");
    // Let the first attempt fail, then tear down while the sequence waits for the second.
    ASSERT_TRUE(fixture.drive([&] { return fixture.records.size() >= 2; }));
    fixture.run(backend.stop());
    EXPECT_TRUE(fixture.ends.empty());
    for (const auto& text : fixture.phases) {
        EXPECT_FALSE(text.starts_with("ended: ")) << text;
    }
    EXPECT_EQ(fixture.phases.back(), "stopped: teardown confirmed");
    EXPECT_EQ(fixture.attempts.size(), 1u);
}

} // namespace
} // namespace obrisk
