// The fleet tool over the real reservation store, real child processes (a scripted simctl behind
// xcrun, a scripted process list) and a starter whose launch is scripted.

#include "App/Emulator/EmulatorStarter.h"
#include "App/Model/Coordinator/FleetTool.h"
#include "App/Shared/DeviceOwnership.h"
#include "DeviceManagement/BackendFailure.h"
#include "DeviceManagement/FleetService.h"
#include "Devices/Common/Tools.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Paths.h"

#include "../ModelFixture.h"

#include <boost/asio/co_spawn.hpp>
#include <gtest/gtest.h>

#include <thread>

#include <unistd.h>

namespace obrisk {
namespace fleetToolTests {

using namespace std::chrono_literals;
using modeltest::emulatorRow;
using modeltest::FakeTools;
using modeltest::readFile;
using modeltest::simulatorRow;
using modeltest::writeFile;
using modeltest::writeScript;

struct LaunchRecorder : EmulatorStarter {
    using EmulatorStarter::EmulatorStarter;
    std::vector<std::string> free{"emulator-5554", "emulator-5556"};
    std::vector<std::string> launched;
    boost::asio::awaitable<std::vector<std::string>> freeSerials() override { co_return free; }
    boost::asio::awaitable<void> launch(std::string, std::string serial, std::optional<EmulatorProfile>,
                                        std::optional<std::string>, bool, std::stop_token) override {
        launched.push_back(serial);
        co_return;
    }
};

struct FleetFixture {
    FakeTools fake;
    LoopMainExecutor main;
    Tools tools{fake.paths()};
    PrivateFolder storeFolder{"fleet-store"};
    DeviceOwnership store{storeFolder.path() / "claims.sqlite"};
    std::shared_ptr<LaunchRecorder> starter = std::make_shared<LaunchRecorder>(tools, store);
    std::unique_ptr<FleetTool> fleet;

    FleetFixture() {
        // simctl: logs its arguments, waits while "hold" exists, then exits as "exit" says ("kill":
        // ends by a signal, so nobody knows what it did).
        writeScript(fake.xcrun,
                    "echo \"$*\" >> '" + file("xcrun.log") + "'\nwhile [ -f '" + file("hold") +
                        "' ]; do sleep 0.01; done\ncode=$(cat '" + file("exit") +
                        "' 2>/dev/null || echo 0)\n[ \"$code\" = kill ] && kill -KILL $$\nexit $code\n");
        writeScript(file("ps"), "cat '" + file("ps.txt") + "'\n");
        FleetService::Setup setup = FleetService::processSetup();
        setup.tools = fake.paths();
        setup.avdHome = fake.root / "avd";
        setup.systemJava = fake.root / "java"; // found only where a test puts a java there
        fleet = std::make_unique<FleetTool>(FleetTool::Services{
            .main = &main,
            .ownership = &store,
            .emulators = starter,
            .tools = &tools,
            .service = std::make_shared<FleetService>(setup),
            .ps = file("ps"),
        });
    }

    std::string file(const std::string& name) const { return (fake.root / name).string(); }

    bool runUntil(const std::function<bool()>& done) { return modeltest::pollUntil(main, done); }
    // Runs until every operation the tool started has ended.
    void finish() {
        ASSERT_TRUE(runUntil([this] { return fleet->inFlight.empty(); }));
    }

    // True when another holder can claim the resource now (the claim is let go again).
    bool claimable(const std::string& resource) {
        try {
            store.release(store.claim(resource, "Other"));
            return true;
        } catch (const DeviceOwnershipFailure&) {
            return false;
        }
    }
    static std::string ios(const std::string& udid) {
        return DeviceOwnership::resource(ControlPlatform::iOS, udid);
    }
    static std::string android(const std::string& id) {
        return DeviceOwnership::resource(ControlPlatform::android, id);
    }
};

DeviceTarget stoppedSimulator() {
    return simulatorRow("AAAA-1111", "Test Phone", DeviceAvailability::stopped());
}

TEST(FleetToolClaims, ABootReleasesItsClaimUnlessItsOutcomeIsUnknown) {
    struct Case {
        std::string exit;
        bool claimKept;
        bool failed;
    };
    for (const Case& c : std::vector<Case>{{"0", false, false}, {"1", false, true}, {"kill", true, true}}) {
        SCOPED_TRACE(c.exit);
        FleetFixture f;
        writeFile(f.file("exit"), c.exit);
        f.fleet->boot(stoppedSimulator());
        EXPECT_EQ(f.fleet->activity("sim:AAAA-1111"), "booting");
        f.finish();
        EXPECT_EQ(readFile(f.file("xcrun.log")), "simctl boot AAAA-1111\n");
        EXPECT_EQ(f.fleet->error.get().has_value(), c.failed);
        EXPECT_TRUE(f.fleet->busy.get().empty());
        EXPECT_EQ(f.claimable(FleetFixture::ios("AAAA-1111")), !c.claimKept);
        if (c.claimKept) {
            // A later operation on the half-changed device fails at its claim and runs nothing.
            writeFile(f.file("exit"), "0");
            f.fleet->erase(stoppedSimulator());
            f.finish();
            EXPECT_EQ(readFile(f.file("xcrun.log")), "simctl boot AAAA-1111\n");
            EXPECT_TRUE(f.fleet->error.get().has_value());
        }
    }
}

TEST(FleetToolClaims, ADeviceHeldElsewhereIsNotTouched) {
    FleetFixture f;
    DeviceReservation held = f.store.claim(FleetFixture::ios("AAAA-1111"), "Obrisk Devices (agent)");
    f.fleet->boot(stoppedSimulator());
    f.finish();
    EXPECT_EQ(readFile(f.file("xcrun.log")), "");
    ASSERT_TRUE(f.fleet->error.get());
    EXPECT_NE(f.fleet->error.get()->find("Obrisk Devices (agent)"), std::string::npos);
    f.store.release(held);
}

TEST(FleetToolRunner, ASecondOperationWhileOneRunsIsRefusedAndQuittingCanWaitForIt) {
    FleetFixture f;
    writeFile(f.file("hold"), "");
    f.fleet->boot(stoppedSimulator());
    ASSERT_TRUE(f.runUntil([&] { return readFile(f.file("xcrun.log")) == "simctl boot AAAA-1111\n"; }));
    f.fleet->erase(stoppedSimulator());
    EXPECT_EQ(f.fleet->error.get(), "Test Phone is busy.");
    EXPECT_EQ(f.fleet->busy.get(), (std::map<std::string, std::string>{{"sim:AAAA-1111", "booting"}}));

    std::vector<OneShot<>> running = f.fleet->runningOperations();
    ASSERT_EQ(running.size(), 1U);
    EXPECT_FALSE(running[0].isSettled());
    std::filesystem::remove(f.file("hold"));
    ASSERT_TRUE(f.runUntil([&] { return running[0].isSettled(); }));
    f.finish();
    // The refusal stays until the next accepted operation clears it.
    EXPECT_EQ(f.fleet->error.get(), "Test Phone is busy.");
    EXPECT_TRUE(f.fleet->busy.get().empty());
}

TEST(FleetToolRunner, OperationsThatDoNotFitTheDeviceDoNothing) {
    FleetFixture f;
    DeviceTarget running = simulatorRow("AAAA-1111", "Test Phone");
    f.fleet->boot(running);
    f.fleet->shutDown(stoppedSimulator());
    f.fleet->boot(modeltest::phoneRow("R58M", DeviceAvailability::stopped()));
    EXPECT_TRUE(f.fleet->inFlight.empty());
    EXPECT_FALSE(f.fleet->error.get());

    for (const DeviceTarget& notStopped :
         {running, simulatorRow("AAAA-1111", "Test Phone", DeviceAvailability::blocked("Updating"))}) {
        f.fleet->confirmingErase.set("sim:AAAA-1111");
        f.fleet->erase(notStopped);
        EXPECT_EQ(f.fleet->error.get(), "Shut Test Phone down before erasing it.");
        EXPECT_FALSE(f.fleet->confirmingErase.get());
        EXPECT_TRUE(f.fleet->inFlight.empty());
    }
    EXPECT_FALSE(FleetTool::canManage(modeltest::phoneRow("R58M")));
    EXPECT_TRUE(FleetTool::canManage(emulatorRow("Pixel", "emulator-5554")));
}

// An emulator told to quit stays in the bridge's list, offline, for a moment; until it has gone its
// row is still "shutting down", so no read in between lists it as an emulator still starting.
TEST(FleetToolShutDown, AnEmulatorIsShuttingDownUntilTheBridgeNoLongerListsIt) {
    FleetFixture f;
    writeFile(f.file("listed"), "");
    writeScript(f.fake.adb, "echo \"$*\" >> '" + f.file("adb.log") +
                                "'\ncase \"$*\" in\n*'emu kill'*) echo 'OK: killing emulator, bye bye' ;;\n"
                                "devices) echo 'List of devices attached'; [ -f '" +
                                f.file("listed") +
                                "' ] && printf 'emulator-5554\\toffline\\n' ;;\nesac\nexit 0\n");
    f.fleet->shutDown(emulatorRow("Pixel_8", "emulator-5554"));
    ASSERT_TRUE(f.runUntil([&] { return readFile(f.file("adb.log")).find("devices") != std::string::npos; }));
    const std::string asked = readFile(f.file("adb.log"));
    EXPECT_EQ(asked.substr(0, asked.find('\n')), "-s emulator-5554 emu kill");
    EXPECT_EQ(f.fleet->busy.get(), (std::map<std::string, std::string>{{"avd:Pixel_8", "shutting down"}}))
        << "killed but still listed";
    std::filesystem::remove(f.file("listed"));
    f.finish();
    EXPECT_TRUE(f.fleet->busy.get().empty());
    EXPECT_FALSE(f.fleet->error.get());
    EXPECT_TRUE(f.claimable(FleetFixture::android("emulator-5554")));
}

TEST(FleetToolEmulatorBoot, AClaimedSerialMovesTheBootToTheNextFreeOne) {
    FleetFixture f;
    DeviceTarget avd = emulatorRow("Pixel_8", "Pixel_8", DeviceAvailability::stopped());
    DeviceReservation first = f.store.claim(FleetFixture::android("emulator-5554"), "Other app");
    f.fleet->boot(avd);
    f.finish();
    EXPECT_EQ(f.starter->launched, std::vector<std::string>{"emulator-5556"});
    EXPECT_FALSE(f.fleet->error.get());
    EXPECT_TRUE(f.claimable(FleetFixture::android("emulator-5556")));
    EXPECT_TRUE(f.claimable(FleetFixture::android("Pixel_8")));

    // Every free serial claimed: the last refusal is shown and nothing is launched.
    DeviceReservation second = f.store.claim(FleetFixture::android("emulator-5556"), "Other app");
    f.fleet->boot(avd);
    f.finish();
    EXPECT_EQ(f.starter->launched.size(), 1U);
    ASSERT_TRUE(f.fleet->error.get());
    EXPECT_NE(f.fleet->error.get()->find("Other app"), std::string::npos);

    f.starter->free.clear();
    f.fleet->boot(avd);
    f.finish();
    EXPECT_EQ(f.fleet->error.get(), "Too many emulators are running.");
    f.store.release(first);
    f.store.release(second);
}

TEST(FleetToolHoldingEmulator, HoldsTheOneEmulatorProcessAndKeepsTheHoldWhenCleanUpIsUnconfirmed) {
    struct Case {
        std::string listing;
        std::exception_ptr workFailure;
        std::string failure; // empty: none
        bool ran;
        bool kept;
    };
    // Processes of this network stand for the emulators: this test's own and its parent.
    const std::string one = std::to_string(::getpid()) +
                            " /sdk/emulator/qemu/linux-x86_64/qemu-system-x86_64 -avd Pixel -port 5554\n"
                            "900 /usr/bin/bash\n";
    const std::string two =
        one + std::to_string(::getppid()) + " /sdk/emulator/emulator -avd Other -port 5554\n";
    auto unconfirmed = std::make_exception_ptr(BackendFailure::cleanupUnconfirmed("Snapshot still running."));
    auto ordinary = std::make_exception_ptr(BackendFailure::unavailable("Guest refused."));
    std::vector<Case> cases{
        {one, nullptr, "", true, false},
        {one, ordinary, "Guest refused.", true, false},
        {one, unconfirmed, "Snapshot still running.", true, true},
        {"", nullptr, "Could not identify the exact emulator process.", false, false},
        {two, nullptr, "Could not identify the exact emulator process.", false, false},
    };
    for (const Case& c : cases) {
        FleetFixture f;
        writeFile(f.file("ps.txt"), c.listing);
        bool ran = false;
        std::exception_ptr failure = c.workFailure;
        std::function<boost::asio::awaitable<void>()> work = [&ran,
                                                              failure]() -> boost::asio::awaitable<void> {
            ran = true;
            if (failure) {
                std::rethrow_exception(failure);
            }
            co_return;
        };
        std::string message = modeltest::failureOf([&] {
            modeltest::await(f.main, f.fleet->holdingEmulator(emulatorRow("Pixel", "emulator-5554"), work));
        });
        EXPECT_EQ(message, c.failure.empty() ? "no error" : c.failure);
        EXPECT_EQ(ran, c.ran);
        EXPECT_EQ(f.store.pendingEmulatorOperation("Pixel").has_value(), c.kept);
    }
    FleetFixture f;
    EXPECT_EQ(modeltest::failureOf([&] {
                  modeltest::await(f.main,
                                   f.fleet->holdingEmulator(
                                       emulatorRow("Pixel", "emulator-5554", DeviceAvailability::stopped()),
                                       []() -> boost::asio::awaitable<void> { co_return; }));
              }),
              "Select a running Android emulator.");
}

TEST(FleetToolClone, BothSimulatorsAreClaimedLowestIdFirstWhicheverIsTheSource) {
    FleetFixture f;
    DeviceTarget low = simulatorRow("AAAA-1111", "Source");
    DeviceTarget high = simulatorRow("BBBB-2222", "Clone");
    std::vector<std::string> commands;
    f.fleet->services().cloneCommand =
        [&](std::string source, std::string clone, ControlPerformanceAction,
            std::optional<std::string>) -> boost::asio::awaitable<std::string> {
        commands.push_back(source + ">" + clone);
        co_return std::string(R"({"links": 3})");
    };
    // Another process is repairing the pair and holds the lower one: both orders fail at that first
    // claim and hold neither simulator.
    DeviceReservation other = f.store.claim(FleetFixture::ios("AAAA-1111"), "Obrisk Devices (other)");
    for (auto [source, clone] : {std::pair{low, high}, std::pair{high, low}}) {
        EXPECT_NE(modeltest::failureOf([&, source = source, clone = clone] {
                      modeltest::await(f.main, f.fleet->cloneRepair(
                                                   source, clone, ControlPerformanceAction::cloneRepair, {}));
                  }),
                  "no error");
        EXPECT_TRUE(f.claimable(FleetFixture::ios("BBBB-2222")));
    }
    EXPECT_TRUE(commands.empty());
    f.store.release(other);

    std::optional<std::pair<int, int>> counts;
    f.fleet->changeSimulatorClone(high, low, ControlPerformanceAction::cloneRepair, std::nullopt,
                                  [&](int links, int registry) {
                                      counts = {links, registry};
                                  });
    EXPECT_EQ(f.fleet->activity("sim:AAAA-1111"), "repairing clone");
    EXPECT_EQ(f.fleet->activity("sim:BBBB-2222"), "repairing clone");
    f.finish();
    EXPECT_EQ(commands, std::vector<std::string>{"BBBB-2222>AAAA-1111"});
    EXPECT_EQ(counts, (std::pair{3, 0}));
    EXPECT_TRUE(f.claimable(FleetFixture::ios("AAAA-1111")));
    EXPECT_TRUE(f.claimable(FleetFixture::ios("BBBB-2222")));

    counts.reset();
    f.fleet->changeSimulatorClone(low, low, ControlPerformanceAction::cloneRepair, std::nullopt,
                                  [&](int links, int registry) {
                                      counts = {links, registry};
                                  });
    f.finish();
    EXPECT_EQ(f.fleet->error.get(), "Choose two different iOS simulators.");
    EXPECT_FALSE(counts);
}

// A storage change runs under the simulator's claim with its own busy word; a failure shows as the
// fleet's line, and one that may have left files half moved keeps the claim.
TEST(FleetToolStorage, StagingAndRestoringHoldTheSimulatorAndKeepItWhenUnconfirmed) {
    FleetFixture f;
    struct Call {
        std::string udid;
        StorageOperation operation;
        std::string expect;
        std::optional<std::set<CleanupCategory>> selected;
        bool claimed;
    };
    std::vector<Call> calls;
    std::exception_ptr answer;
    f.fleet->services().storageCommand =
        [&](std::string udid, StorageOperation operation, std::string expect,
            std::optional<std::set<CleanupCategory>> selected) -> boost::asio::awaitable<void> {
        calls.push_back({udid, operation, expect, selected, !f.claimable(FleetFixture::ios(udid))});
        if (answer) {
            std::rethrow_exception(answer);
        }
        co_return;
    };
    f.fleet->changeSimulatorStorage(stoppedSimulator(), StorageOperation::stage, "sha256:a",
                                    SimulatorStorage::standard());
    EXPECT_EQ(f.fleet->activity("sim:AAAA-1111"), "moving files to recovery");
    f.finish();
    f.fleet->changeSimulatorStorage(stoppedSimulator(), StorageOperation::restore, "sha256:b", std::nullopt);
    EXPECT_EQ(f.fleet->activity("sim:AAAA-1111"), "restoring files");
    f.finish();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].udid, "AAAA-1111");
    EXPECT_EQ(calls[0].selected, SimulatorStorage::standard());
    EXPECT_EQ(calls[1].operation, StorageOperation::restore);
    EXPECT_EQ(calls[1].expect, "sha256:b");
    EXPECT_FALSE(calls[1].selected);
    EXPECT_TRUE(calls[0].claimed && calls[1].claimed);
    EXPECT_TRUE(f.claimable(FleetFixture::ios("AAAA-1111")));
    EXPECT_EQ(f.fleet->error.get(), std::nullopt);

    // A running or booted simulator is left alone.
    f.fleet->changeSimulatorStorage(simulatorRow("AAAA-1111", "Test Phone"), StorageOperation::stage, "t",
                                    {});
    EXPECT_FALSE(f.fleet->activity("sim:AAAA-1111"));

    answer =
        std::make_exception_ptr(BackendFailure::unavailable("Storage changed while preparing recovery."));
    f.fleet->changeSimulatorStorage(stoppedSimulator(), StorageOperation::stage, "sha256:c", {});
    f.finish();
    EXPECT_EQ(f.fleet->error.get(), "Storage changed while preparing recovery.");
    EXPECT_TRUE(f.claimable(FleetFixture::ios("AAAA-1111")));

    answer =
        std::make_exception_ptr(BackendFailure::cleanupUnconfirmed("The simulator changed during recovery."));
    f.fleet->changeSimulatorStorage(stoppedSimulator(), StorageOperation::restore, "sha256:d", std::nullopt);
    f.finish();
    EXPECT_EQ(f.fleet->error.get(), "The simulator changed during recovery.");
    EXPECT_FALSE(f.claimable(FleetFixture::ios("AAAA-1111"))) << "the receipt is to be reviewed first";
    EXPECT_EQ(calls.size(), 4u);
}

TEST(FleetToolCreate, OneCreationAtATimeAndAFailureKeepsTheFormOpen) {
    FleetFixture f;
    writeFile(f.file("hold"), "");
    writeFile(f.file("exit"), "1");
    f.fleet->showsCreate.set(true);
    f.fleet->createSimulator("Test", "com.apple.CoreSimulator.SimDeviceType.iPhone-16",
                             "com.apple.CoreSimulator.SimRuntime.iOS-18-2");
    f.fleet->createSimulator("Test 2", "com.apple.CoreSimulator.SimDeviceType.iPhone-16",
                             "com.apple.CoreSimulator.SimRuntime.iOS-18-2");
    EXPECT_TRUE(f.fleet->isCreating.get());
    EXPECT_EQ(f.fleet->inFlight.size(), 1U);
    std::filesystem::remove(f.file("hold"));
    f.finish();
    EXPECT_FALSE(f.fleet->isCreating.get());
    EXPECT_TRUE(f.fleet->showsCreate.get());
    EXPECT_TRUE(f.fleet->createError.get());
    EXPECT_EQ(readFile(f.file("xcrun.log")), "simctl list runtimes available --json\n");

    // Loading the choices clears the line; a missing SDK only leaves its list empty.
    modeltest::await(f.main, f.fleet->loadChoices());
    EXPECT_FALSE(f.fleet->createError.get());
    EXPECT_TRUE(f.fleet->images.get().empty());
}

TEST(FleetToolCreate, TheChoicesAreReadSideBySideAndShowInTheFormsOrder) {
    FleetFixture f;
    writeScript(f.fake.root / "java" / "bin" / "java", "exit 0\n");
    writeScript(f.fake.sdk / "cmdline-tools" / "latest" / "bin" / "avdmanager",
                "echo \"$*\" >> '" + f.file("avdmanager.log") + "'\necho pixel_8\n");
    writeFile(f.file("hold"), "");
    bool done = false;
    boost::asio::co_spawn(f.main.executor(), f.fleet->loadChoices(),
                          [&](std::exception_ptr) { done = true; });
    // The hardware profiles are asked for while simctl still runs, and wait for the runtimes to show.
    ASSERT_TRUE(f.runUntil([&] { return std::filesystem::exists(f.file("avdmanager.log")); }))
        << "the profiles were not read until simctl had answered";
    EXPECT_TRUE(f.fleet->profiles.get().empty());
    std::filesystem::remove(f.file("hold"));
    ASSERT_TRUE(f.runUntil([&] { return done; }));
    EXPECT_EQ(f.fleet->profiles.get(), std::vector<std::string>{"pixel_8"});
    EXPECT_FALSE(f.fleet->profilesProblem.get());
}

TEST(FleetToolCreate, AnEmulatorNameIsTrimmedBeforeItIsClaimed) {
    FleetFixture f;
    DeviceReservation held = f.store.claim(FleetFixture::android("Pixel_Lean"), "Other app");
    f.fleet->createEmulator("  Pixel_Lean \n", "system-images;android-35;google_apis;arm64-v8a", "pixel_8",
                            EmulatorProfile::standard, true);
    f.finish();
    ASSERT_TRUE(f.fleet->createError.get());
    EXPECT_NE(f.fleet->createError.get()->find("Other app"), std::string::npos);
    f.store.release(held);
}

} // namespace fleetToolTests
} // namespace obrisk
