#include "App/Control/AppControlHost.h"
#include "App/Control/DevicesModelAgents.h"
#include "App/Model/ModelHarness.h"
#include "App/Pair/LivePairOperations.h"
#include "App/Performance/HostMemory.h"
#include "App/Services/SimulatorServices.h"
#include "DeviceControl/Protocol/ControlErrors.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <fstream>
#include <future>

namespace obrisk {
namespace {

using namespace modeltest;

// A fleet service that answers from its fields.
struct ScriptedFleet : AgentFleet {
    // Starts empty, as does the list of profiles, so creating a device of either platform fails
    // until a test fills them.
    std::vector<SimulatorRuntimeChoice> runtimes;
    std::vector<std::string> profiles;
    std::vector<std::string> created;
    boost::asio::awaitable<ControlEmulatorProfile> emulatorProfile(std::string) override {
        co_return ControlEmulatorProfile::standard;
    }
    boost::asio::awaitable<std::string> managedAVD(std::string source, ControlEmulatorProfile) override {
        co_return source;
    }
    boost::asio::awaitable<std::vector<SimulatorRuntimeChoice>> simulatorChoices() override {
        std::vector<SimulatorRuntimeChoice> answer = runtimes;
        co_return answer;
    }
    boost::asio::awaitable<std::string> createSimulator(std::string name, std::string type,
                                                        std::string runtime) override {
        // Joined with single spaces, so a test compares name, type and runtime in one string, such
        // as "Obrisk_Pair_iPhone p com.apple.CoreSimulator.SimRuntime.iOS-26-0".
        created.push_back(name + " " + type + " " + runtime);
        // The new id is only returned. Nothing here adds it to the model's inventory, so a
        // creation that then looks for the device in the list does not find it.
        co_return "NEW-UDID";
    }
    boost::asio::awaitable<std::vector<AndroidImageChoice>> androidImages() override {
        co_return std::vector<AndroidImageChoice>{};
    }
    boost::asio::awaitable<std::vector<std::string>> androidProfiles() override {
        std::vector<std::string> answer = profiles;
        co_return answer;
    }
    boost::asio::awaitable<void> createAVD(std::string, std::string, std::string,
                                           ControlEmulatorProfile) override {
        co_return;
    }
    std::string selectedImage(const std::vector<AndroidImageChoice>&, ControlEmulatorProfile) override {
        return "image";
    }
};

// Service profiles of one simulator: a status to answer and an apply that may fail.
struct ScriptedServices : SimulatorServices {
    ServiceStatus answer;
    // Null means that status answers normally. When set, the exception is thrown inside the
    // coroutine, so it reaches the caller at the co_await and not at the call itself.
    std::exception_ptr statusFailure;
    std::exception_ptr applyFailure;
    // Every selection handed to apply, in call order, including those whose apply then failed.
    std::vector<ServiceSelection> applied;
    boost::asio::awaitable<ServiceStatus> status(std::string, Set, std::stop_token) override {
        if (statusFailure) {
            std::rethrow_exception(statusFailure);
        }
        co_return answer;
    }
    boost::asio::awaitable<ServiceSelection> leanSelection(std::set<std::string>, std::stop_token) override {
        // A fixed selection, whatever the arguments. The Lean test looks for exactly these two
        // categories in what was applied, which shows that the selection travelled from here to
        // apply.
        co_return ServiceSelection{{"push", "search"}, std::nullopt};
    }
    boost::asio::awaitable<ServicePreview>
    offlinePreview(ServiceSelection, std::map<std::string, ServiceOverride>, std::optional<ServiceReceipt>,
                   std::set<std::string>, std::set<std::string>, bool, Set, std::stop_token) override {
        // An empty plan is enough, because apply below records the selection and ignores the plan.
        co_return ServicePreview{};
    }
    boost::asio::awaitable<ServicePreview> previewLive(std::string, ServiceSelection, std::set<std::string>,
                                                       bool, Set, std::stop_token) override {
        // With no co_return in its body this is an ordinary function, so it throws at the call,
        // before there is an awaitable. The same holds for the other members that throw like this.
        throw std::logic_error("not used");
    }
    boost::asio::awaitable<void> apply(std::string, ServiceSelection selection, ServicePlan,
                                       std::set<std::string>, bool, Set, std::stop_token) override {
        // Recorded before the failure is thrown, so a test can still check what a failed write
        // tried to write.
        applied.push_back(selection);
        if (applyFailure) {
            std::rethrow_exception(applyFailure);
        }
        co_return;
    }
    boost::asio::awaitable<ServiceLiveOutcome>
    applyConfirmedLive(std::string, ServicePreview, std::set<std::string>, Set, std::stop_token) override {
        throw std::logic_error("not used");
    }
    boost::asio::awaitable<ServiceVerification> verify(std::string, std::optional<ServiceSelection>,
                                                       std::set<std::string>, Set, std::stop_token) override {
        throw std::logic_error("not used");
    }
    boost::asio::awaitable<std::string> storage(std::string, Set, std::stop_token) override {
        throw std::logic_error("not used");
    }
    boost::asio::awaitable<std::vector<ControlDevice>> members(SimulatorDeviceSet, std::stop_token) override {
        throw std::logic_error("not used");
    }
    boost::asio::awaitable<std::string> cloneRepair(std::string, std::string, ControlPerformanceAction,
                                                    std::optional<std::string>, Set,
                                                    std::stop_token) override {
        throw std::logic_error("not used");
    }
};

// Member order carries the set-up: the model lives in the harness, the agents and the host are
// built from it, and the operations take the address of memory, so they come last of these.
// Destruction runs the other way, so the operations go before what they point to.
struct LivePairOperationsTest : ::testing::Test {
    ModelHarness harness;
    DevicesModel& model = harness.make();
    DevicesModelAgents agents{AgentParts::of(model)};
    std::shared_ptr<AppControlHost> host =
        std::make_shared<AppControlHost>(agents, harness.main.executor(), harness.clock, nullptr);
    std::shared_ptr<ScriptedFleet> fleet = std::make_shared<ScriptedFleet>();
    std::shared_ptr<ScriptedServices> services = std::make_shared<ScriptedServices>();
    // Counts the calls of the first memory function, so a test can prove that an admission did not
    // look at memory at all.
    int processLists = 0;
    // In bytes, with decimal units in messages: 3'000'000'000 is reported as 3.0 GB. It is read
    // through this at each call, so a test may change it between two admissions.
    std::uint64_t available = 0;
    HostMemory memory{harness.clock, HostMemory::System{[this]() -> boost::asio::awaitable<std::string> {
                                                            ++processLists;
                                                            co_return "";
                                                        },
                                                        [](std::int32_t) { return std::nullopt; },
                                                        [this] { return available; }}};
    LivePairOperations ops{PairParts::of(model), {host, fleet, services, &memory, nullptr}};

    // A stopped simulator. The model knows it as "sim:S", while claims are made on the bare device
    // id "S".
    DeviceTarget sim = simulatorRow("S", "iPhone 16", DeviceAvailability::stopped());

    // Runs the operation to its end and gives the text of its error, or "no failure" when it
    // succeeds; a result is dropped. An exception not derived from std::exception passes through
    // and fails the test.
    template <class T>
    std::string failure(boost::asio::awaitable<T> operation) {
        try {
            harness.run(std::move(operation));
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no failure";
    }
    // Whether another owner could claim the simulator now.
    bool claimable() {
        // Claims the simulator and releases it at once, so asking leaves the store as it was.
        // Whatever the claim throws counts as "not claimable".
        try {
            harness.store.release(
                harness.store.claim(DeviceOwnership::resource(ControlPlatform::iOS, "S"), "test"));
            return true;
        } catch (...) {
            return false;
        }
    }
};

TEST_F(LivePairOperationsTest, ChoosesTheRuntimeAndHardwareProfileOfNewDevices) {
    using Choice = LivePairOperations::SimulatorChoice;
    // Each entry tests a way to go wrong: the first has no iPhone, the second lists an iPhone Duo
    // before the iPhone 17, and the third lists an iPad before the iPhone 18. The expected answers
    // are therefore q from iOS 27.2, then p from iOS 26 once the last entry is removed.
    std::vector<SimulatorRuntimeChoice> runtimes{
        {"com.apple.CoreSimulator.SimRuntime.watchOS-11", "watchOS", {{"watch", "Apple Watch"}}},
        {"com.apple.CoreSimulator.SimRuntime.iOS-26-0",
         "iOS 26",
         {{"duo", "iPhone Duo"}, {"p", "iPhone 17"}}},
        {"com.apple.CoreSimulator.SimRuntime.iOS-27-2", "iOS 27.2", {{"pad", "iPad"}, {"q", "iPhone 18"}}}};
    EXPECT_EQ(LivePairOperations::simulatorChoice(runtimes),
              (Choice{"q", "com.apple.CoreSimulator.SimRuntime.iOS-27-2"}));
    runtimes.pop_back();
    EXPECT_EQ(LivePairOperations::simulatorChoice(runtimes),
              (Choice{"p", "com.apple.CoreSimulator.SimRuntime.iOS-26-0"}));
    // One runtime has only a watch and the other only an iPhone Duo, which was passed over above
    // as well, so there is no choice to make.
    EXPECT_FALSE(
        LivePairOperations::simulatorChoice({runtimes[0], {"iOS-27-2", "x", {{"d", "iPhone Duo"}}}}));

    // A pixel profile wins over an earlier "tv"; without one the first profile is taken, and an
    // empty list gives nothing.
    EXPECT_EQ(LivePairOperations::hardwareProfile({"tv", "pixel_9", "pixel_8"}), "pixel_9");
    EXPECT_EQ(LivePairOperations::hardwareProfile({"tv", "Nexus"}), "tv");
    EXPECT_FALSE(LivePairOperations::hardwareProfile({}));

    // The fleet still offers nothing, so both platforms fail with advice on what to install.
    EXPECT_EQ(
        failure(ops.create(PairPlatform::iOS)),
        "No iOS simulator runtime with an iPhone is installed. Add one in Xcode Settings, under Components.");
    EXPECT_EQ(failure(ops.create(PairPlatform::android)),
              "No Android hardware profile is installed. Install the Android SDK command-line tools.");
    // What is left is the watch runtime and iOS 26, so the simulator is created with p. The call
    // still fails, because the new device is not in the inventory.
    fleet->runtimes = runtimes;
    EXPECT_EQ(failure(ops.create(PairPlatform::iOS)),
              "The new iOS device has not appeared in the device list. Start the pair again.");
    // Comparing the whole list also proves that the earlier attempt, without a runtime, created
    // nothing.
    EXPECT_EQ(fleet->created,
              std::vector<std::string>{"Obrisk_Pair_iPhone p com.apple.CoreSimulator.SimRuntime.iOS-26-0"});
}

TEST_F(LivePairOperationsTest, LeanForTheSimulatorFallsBackToStockWithTheReason) {
    struct Case {
        const char* what;
        ServiceStatus status;
        DeviceAvailability availability;
        PairLean lean;
    };
    // The statuses differ in as little as possible. The pending one is a copy of the changeable
    // one with a single flag added, and its device is stopped, so only that flag can explain the
    // refusal.
    ServiceStatus changeable;
    changeable.canChange = true;
    ServiceStatus receipt;
    receipt.receipt = ServiceReceipt{};
    ServiceStatus pending = changeable;
    pending.hasPendingWrite = true;
    // The first case is a running device with a receipt: it gives alreadyLean, so the receipt is
    // decided before the "already running" reason.
    const std::vector<Case> cases{
        {"a receipt means Lean already",
         receipt,
         DeviceAvailability::ready(),
         {PairLean::Kind::alreadyLean, ""}},
        {"running",
         changeable,
         DeviceAvailability::ready(),
         {PairLean::Kind::stock,
          "iPhone 16 was already running, so its services stay as they are. Shut it down "
          "and start the pair again for Lean."}},
        {"pending write",
         pending,
         DeviceAvailability::stopped(),
         {PairLean::Kind::stock,
          "iPhone 16 has an unfinished service change. Recover it in Performance, under Tune."}},
        {"another runtime",
         ServiceStatus{},
         DeviceAvailability::stopped(),
         {PairLean::Kind::stock, "Lean services need iOS 27.2, so iPhone 16 runs as stock."}},
    };
    for (const Case& c : cases) {
        services->answer = c.status;
        // A copy, so that sim itself stays stopped for the check after the loop.
        DeviceTarget target = sim;
        target.availability = c.availability;
        EXPECT_EQ(harness.run(ops.applyLean(target)), c.lean) << c.what;
    }
    // None of the four cases may reach a write, the one that is Lean already included.
    EXPECT_TRUE(services->applied.empty());

    // A status that cannot be read does not throw out of applyLean. It becomes a stock result with
    // the error's text in its reason, so the caller gets an answer to go on with.
    services->statusFailure = std::make_exception_ptr(BackendFailure::unavailable("simctl is missing."));
    EXPECT_EQ(
        harness.run(ops.applyLean(sim)),
        (PairLean{PairLean::Kind::stock, "Lean could not be applied to iPhone 16: simctl is missing."}));
}

TEST_F(LivePairOperationsTest, LeanIsWrittenUnderAClaimKeptOnlyWhenItsOutcomeIsUnknown) {
    services->answer.canChange = true;
    // Taken before the write, since the test checks the step of one and not an absolute number.
    std::int64_t revision = model.gates().performanceRevision.get();
    EXPECT_EQ(harness.run(ops.applyLean(sim)).kind, PairLean::Kind::applied);
    EXPECT_EQ(services->applied.back().categories, (std::set<std::string>{"push", "search"}));
    EXPECT_EQ(model.gates().performanceRevision.get(), revision + 1);
    EXPECT_TRUE(claimable());

    services->applyFailure = std::make_exception_ptr(BackendFailure::unavailable("The store is read-only."));
    EXPECT_EQ(harness.run(ops.applyLean(sim)).reason,
              "Lean could not be applied to iPhone 16: The store is read-only.");
    EXPECT_TRUE(claimable()) << "a plain failure lets the simulator go";

    // Restoring writes the stock selection; a failure whose end is not known keeps the claim.
    model.inventory().setTargets({sim});
    // The kind of failure decides about the claim: the unavailable error above released it, while
    // this one keeps it.
    services->applyFailure = std::make_exception_ptr(BackendFailure::cleanupUnconfirmed("Readback differs."));
    // Unlike applyLean, restoring lets the error out with its text unchanged. It also takes an id,
    // which has to be in the inventory.
    EXPECT_EQ(failure(ops.restoreServices("sim:S")), "Readback differs.");
    EXPECT_TRUE(services->applied.back().categories.empty());
    EXPECT_FALSE(claimable()) << "the simulator stays reserved";
    // An unlisted id fails with its own message. This comes after the kept claim, which still
    // holds "S" here.
    EXPECT_EQ(failure(ops.restoreServices("sim:Gone")),
              "The pair's simulator is no longer in the device list, so its services were not restored.");
}

TEST_F(LivePairOperationsTest, AdmissionRefusesWhatDoesNotFitAndNamesARunningDevice) {
    harness.run(ops.admit({}));
    EXPECT_EQ(processLists, 0) << "nothing to boot reads no memory";

    model.inventory().setTargets({simulatorRow("R", "iPhone Running"), sim});
    // Less than the 3.7 GB that one simulator boot needs including the reserve, so admission
    // refuses. The message names the running iPhone as something to stop and leaves out the
    // stopped one.
    available = 3'000'000'000;
    std::vector<DevicePoolBoot> boots{{"iOS", "simulator", "iPhone 16"}};
    try {
        harness.run(ops.admit(boots));
        // Reached only when admit did not throw, which would otherwise let the test pass without
        // checking anything.
        ADD_FAILURE() << "admitted";
    } catch (const ControlError& error) {
        EXPECT_EQ(error.kind(), ControlError::Kind::unavailable);
        EXPECT_STREQ(error.what(), "Booting iPhone 16 needs 3.7 GB available including reserve; 3.0 GB is "
                                   "available. Stop iPhone Running or close applications, then retry.");
    }
    // Exactly the amount needed is enough: the limit is inclusive. A refusal would throw out of
    // run and fail the test.
    available = 3'700'000'000;
    harness.run(ops.admit(boots));
}

TEST_F(LivePairOperationsTest, ShuttingDownLeavesAnUnlistedOrStoppedDeviceAlone) {
    model.inventory().setTargets({sim});
    // Neither a stopped device nor an unknown id is an error; a throw from either call would fail
    // the test. The check at the end shows that no claim is left on the simulator.
    harness.run(ops.shutDown("sim:S"));
    harness.run(ops.shutDown("sim:Gone"));
    EXPECT_TRUE(claimable());
}

// However the two members stand when the pair shows them (either on the stage, either in a window of
// its own, the other kept warm), the simulator ends on the stage and the emulator in a window of its
// own, which is then placed beside the stage.
TEST_F(LivePairOperationsTest, ShowingPutsTheSimulatorOnTheStageAndTheEmulatorInAWindowBesideIt) {
    enum class Start { emulatorShown, simulatorShown, emulatorInWindow, simulatorInWindow };
    for (Start start :
         {Start::emulatorShown, Start::simulatorShown, Start::emulatorInWindow, Start::simulatorInWindow}) {
        // Prints the number of the start in a failure, counted from zero in enum order: 2 is
        // emulatorInWindow.
        SCOPED_TRACE(static_cast<int>(start));
        // A new harness for each start, so sessions, windows and the selection of one case cannot
        // leak into the next.
        ModelHarness local;
        DevicesModel& shown = local.make();
        auto windows = std::make_shared<FakeWindows>();
        shown.windows().setPresenter(windows);
        shown.inventory().setDeveloperMode(true);
        DeviceTarget iOS = simulatorRow("S", "iPhone 16");
        DeviceTarget android = emulatorRow("Pixel", "emulator-5554");
        shown.inventory().setTargets({iOS, android});
        std::vector<std::string> placed;
        LivePairOperations live{
            PairParts::of(shown),
            {nullptr, fleet, services, &memory, [&](const std::string& id) { placed.push_back(id); }}};
        // Kept so that the surface on the stage can be compared with this very backend's at the
        // end.
        std::shared_ptr<FakeBackend> simulator = local.prepare<FakeSimulatorBackend>(iOS.deviceID);
        // A failed ASSERT in here leaves only the lambda, not the test, so the steps after it
        // would still run.
        auto connectSimulator = [&] {
            shown.selection().select(iOS);
            ASSERT_TRUE(local.runUntil([&] { return shown.sessions().live().contains(iOS.id); }));
            local.settle();
        };
        // The member connected last is the one shown, so the order of connecting makes the start.
        // For emulatorShown the simulator connects first and the emulator second; for
        // simulatorInWindow the simulator is also moved to its window before the emulator
        // connects.
        if (start == Start::emulatorShown || start == Start::simulatorInWindow) {
            connectSimulator();
            if (start == Start::simulatorInWindow) {
                shown.windows().openDeviceWindow(iOS.id);
            }
            local.connect(android);
        } else {
            local.connect(android);
            if (start == Start::emulatorInWindow) {
                shown.windows().openDeviceWindow(android.id);
            }
            connectSimulator();
        }

        local.run(live.show(iOS, android));
        // Compared as a whole set, so a simulator that began in a window must have left it.
        EXPECT_EQ(shown.windows().poppedOut.get().ids, std::set<std::string>{android.id});
        EXPECT_TRUE(windows->open_.contains(android.id));
        EXPECT_FALSE(windows->open_.contains(iOS.id));
        EXPECT_EQ(shown.shown().selectedID.get(), iOS.id);
        // The selected id alone would not prove which picture is on the stage, so the surface is
        // checked too.
        EXPECT_EQ(shown.shown().currentSurface(), simulator->surfaceValue);
        // Placed exactly once, also when the emulator was in its window from the start.
        EXPECT_EQ(placed, std::vector<std::string>{android.id});
    }
}

// Whoever meets a member's claim while the pair shuts it down learns that the pair holds it.
TEST_F(LivePairOperationsTest, AMemberIsShutDownUnderThePairsOwnClaim) {
    model.inventory().setTargets({simulatorRow("S", "iPhone 16", DeviceAvailability::ready())});
    harness.simulators({{"S", "iPhone 16", "Booted"}});
    // Has to exist before the shutdown begins, so that the shutdown is held midway, while its
    // claim is in force. The file "blocked" tells that this point is reached, and "release" lets
    // it go on.
    std::ofstream(harness.file("block-next")).put('\n');
    // Spawned with a future instead of harness.run, because the test has to act while the shutdown
    // is still under way.
    auto done =
        boost::asio::co_spawn(harness.main.executor(), ops.shutDown("sim:S"), boost::asio::use_future);
    ASSERT_TRUE(harness.runUntil([&] { return std::filesystem::exists(harness.file("blocked")); }));
    std::string refusal;
    try {
        // If the claim succeeds after all, it is released and refusal stays empty, so the check
        // for the pair's name fails.
        harness.store.release(
            harness.store.claim(DeviceOwnership::resource(ControlPlatform::iOS, "S"), "test"));
    } catch (const std::exception& error) {
        refusal = error.what();
    }
    EXPECT_NE(refusal.find("Obrisk Devices (pair)"), std::string::npos) << refusal;
    // The list changes to Shutdown before the release, so a look at it after that finds the
    // simulator stopped.
    harness.simulators({{"S", "iPhone 16", "Shutdown"}});
    std::ofstream(harness.file("release")).put('\n');
    // Polled with a zero wait so that runUntil can keep the work going. Calling get only once the
    // future is ready avoids blocking this thread, and it rethrows an error of the shutdown.
    ASSERT_TRUE(harness.runUntil(
        [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    done.get();
    EXPECT_TRUE(claimable());
}

} // namespace
} // namespace obrisk
