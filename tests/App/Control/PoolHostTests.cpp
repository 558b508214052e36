#include "App/Control/AbsentFleetService.h"
#include "App/Control/HostFixture.h"
#include "App/Control/PoolHost.h"
#include "DeviceManagement/ProcessRunner.h"
#include "Runtime/ChildProcess.h"
#include "TempFolder.h"

namespace obrisk::testing {
namespace {

// Creation and profile reads the tests script; every call is recorded.
class PoolFleet : public AbsentFleetService {
public:
    explicit PoolFleet(AgentModel& model) : AbsentFleetService(model) { }
    boost::asio::awaitable<ControlEmulatorProfile> emulatorProfile(std::string avd) override {
        if (avd == "Unreadable") {
            throw std::runtime_error("receipt unreadable");
        }
        co_return avd == "Lean" ? ControlEmulatorProfile::slim : ControlEmulatorProfile::standard;
    }
    boost::asio::awaitable<std::vector<SimulatorRuntimeChoice>> simulatorChoices() override {
        co_return runtimes;
    }
    boost::asio::awaitable<std::string> createSimulator(std::string name, std::string type,
                                                        std::string runtime) override {
        calls.push_back("simulator " + name.substr(0, 12) + " " + type + " " + runtime);
        if (failure) {
            std::rethrow_exception(failure);
        }
        if (created) {
            created("sim:NEW");
        }
        co_return "NEW";
    }
    boost::asio::awaitable<std::vector<AndroidImageChoice>> androidImages() override { co_return images; }
    boost::asio::awaitable<std::vector<std::string>> androidProfiles() override { co_return hardware; }
    boost::asio::awaitable<void> createAVD(std::string name, std::string image, std::string profile,
                                           ControlEmulatorProfile emulatorProfile) override {
        calls.push_back("avd " + image + " " + profile + " " + std::string(rawValue(emulatorProfile)));
        if (created) {
            created("avd:" + name);
        }
        co_return;
    }
    std::string selectedImage(const std::vector<AndroidImageChoice>& from, ControlEmulatorProfile) override {
        return from.back().id;
    }

    std::vector<SimulatorRuntimeChoice> runtimes;
    std::vector<AndroidImageChoice> images;
    std::vector<std::string> hardware;
    std::exception_ptr failure;
    std::function<void(const std::string& id)> created;
    std::vector<std::string> calls;
};

class PoolHostTest : public HostFixture {
protected:
    PoolHostTest() {
        model.rows.push_back(FakeAgentModel::row("avd:Lean", ControlDeviceKind::emulator,
                                                 ControlDeviceState::ready, "emulator-5556"));
        model.rows.push_back(FakeAgentModel::row("avd:Unreadable", ControlDeviceKind::emulator,
                                                 ControlDeviceState::stopped, "Unreadable"));
        fleet->created = [this](const std::string& id) {
            model.afterRefresh.push_back([this, id] {
                model.rows.push_back(FakeAgentModel::row(
                    id, id.starts_with("sim:") ? ControlDeviceKind::simulator : ControlDeviceKind::emulator,
                    ControlDeviceState::stopped, id.substr(4)));
            });
        };
    }

    ControlPoolSnapshot snapshot() { return loop.await(pool.poolSnapshot({})); }
    const DevicePoolDevice& seen(const ControlPoolSnapshot& taken, const std::string& id) {
        for (const DevicePoolDevice& device : taken.devices) {
            if (device.id == id) {
                return device;
            }
        }
        throw std::runtime_error("no " + id);
    }

    std::shared_ptr<PoolFleet> fleet = std::make_shared<PoolFleet>(model);
    AppControlHost pool{model,  loop.main.executor(), loop.clock,
                        person, quitting.get_token(), AgentBoot::Services{[this] { return fleet; }, nullptr}};
};

TEST_F(PoolHostTest, SnapshotDescribesEveryDeviceAndKeepsTheIdleBookkeeping) {
    model.rows[3].record.unsupportedReason = "No adapter.";
    model.live = {"sim:B"};
    model.shown = {"sim:B"};
    ControlPoolSnapshot first = snapshot();
    ASSERT_EQ(first.devices.size(), 6u);
    const DevicePoolDevice& b = seen(first, "sim:B");
    EXPECT_EQ(b.platform, "iOS");
    EXPECT_EQ(b.profile, "simulator");
    EXPECT_EQ(b.kind, "virtual");
    EXPECT_TRUE(b.running);
    EXPECT_TRUE(b.shown);
    EXPECT_FALSE(b.idleSince) << "on screen: never idle";
    EXPECT_EQ(seen(first, "avd:Lean").profile, "slim");
    EXPECT_EQ(seen(first, "avd:Lean").platform, "android");
    EXPECT_EQ(seen(first, "avd:Unreadable").profile, "standard");
    EXPECT_EQ(seen(first, "iphone:C").kind, "physical");
    EXPECT_TRUE(seen(first, "iphone:C").blocked);
    auto leanIdle = seen(first, "avd:Lean").idleSince;
    ASSERT_TRUE(leanIdle);

    // A lease ends the idle stretch; the next free snapshot starts a new one that then stays put.
    DeviceReservation held =
        model.store.claim(DeviceOwnership::resource(ControlPlatform::android, "emulator-5556"), "7");
    loop.advance(20s);
    ControlPoolSnapshot leased = snapshot();
    EXPECT_FALSE(seen(leased, "avd:Lean").idleSince);
    EXPECT_EQ(leased.leases, (std::vector<DevicePoolLease>{{"avd:Lean", "7"}}));
    model.store.release(held);
    model.live.clear();
    loop.advance(5s);
    auto since = seen(snapshot(), "avd:Lean").idleSince;
    ASSERT_TRUE(since);
    EXPECT_GT(*since, *leanIdle);
    loop.advance(30s);
    EXPECT_EQ(seen(snapshot(), "avd:Lean").idleSince, since);
    EXPECT_TRUE(seen(snapshot(), "sim:B").idleSince) << "no longer live: idle";

    // The reservation file is a link: the whole snapshot fails.
    std::filesystem::path store = model.store.path();
    std::filesystem::rename(store, store.string() + ".real");
    std::filesystem::create_symlink(store.string() + ".real", store);
    EXPECT_TRUE(outcome(pool.poolSnapshot({})).starts_with("unavailable: Device reservations"));
}

// A terminal's width in the environment must not cut the host's process list: an emulator started
// with a long command line is still found by its "-avd" and measured.
TEST_F(PoolHostTest, APoolEmulatorWithALongCommandLineIsMeasuredWhateverTheTerminalWidth) {
    TempFolder folder;
    const std::filesystem::path emulator = folder / "qemu-system-x86_64";
    std::filesystem::create_symlink("/bin/sh", emulator);
    // Its own group: killed with its sleep when the test ends, however it ends.
    ChildProcess running({.executable = emulator.string(),
                          .arguments = {"-c", "sleep 600; :", std::string(120, 'x'), "-avd", "Lean"},
                          .output = ChildProcess::Output::none,
                          .ownGroup = true});
    model.toolOutput = [](std::string executable,
                          std::vector<std::string> arguments) -> boost::asio::awaitable<std::string> {
        ProcessRequest request(std::move(executable), std::move(arguments), 5.0, 16 << 20);
        request.environment = processEnvironment();
        (*request.environment)["COLUMNS"] = "80";
        SystemProcessRunner runner;
        co_return (co_await runner.run(std::move(request))).standardOutput;
    };
    const ControlPoolSnapshot taken = snapshot();
    EXPECT_EQ(taken.memory.measuredBytes.size(), 1u) << ::testing::PrintToString(model.toolRuns);
    EXPECT_TRUE(taken.memory.measuredBytes.contains("android:standard"))
        << "an emulator the pool did not make";
}

TEST_F(PoolHostTest, PoolBootMarksWhatItBooted) {
    EXPECT_EQ(outcome(pool.poolBoot(device("iphone:C"))), "unsupported: Only virtual devices can be booted.");
    EXPECT_EQ(loop.await(pool.poolBoot(device("sim:B"))).id, "sim:B");
    EXPECT_FALSE(seen(snapshot(), "sim:B").appBooted) << "already running: not ours";

    model.afterRefresh.push_back([this] { model.setState("sim:A", ControlDeviceState::ready); });
    EXPECT_EQ(loop.await(pool.poolBoot(device("sim:A"))).state, ControlDeviceState::ready);
    EXPECT_TRUE(seen(snapshot(), "sim:A").appBooted);
    model.setState("sim:A", ControlDeviceState::stopped);
    EXPECT_FALSE(seen(snapshot(), "sim:A").appBooted) << "found stopped: unmarked";
}

TEST_F(PoolHostTest, CreationChecksItsWordsAndTheModelFirst) {
    struct Case {
        std::string platform, profile, outcome;
    } refusals[] = {
        {"ios", "simulator", "other: Unsupported pool platform or profile."},
        {"iOS", "standard", "other: Unsupported pool platform or profile."},
        {"android", "simulator", "other: Unsupported pool platform or profile."},
        {"iOS", "simulator", "unavailable: No compatible iOS simulator runtime is installed."},
        {"android", "standard", "unavailable: No Android hardware profile is installed."},
    };
    fleet->runtimes = {
        {"com.apple.CoreSimulator.SimRuntime.watchOS-11", "watchOS", {{"watch", "Apple Watch"}}},
        {"com.apple.CoreSimulator.SimRuntime.iOS-18-2", "iOS 18.2", {{"duo", "iPhone Duo"}}}};
    for (const Case& c : refusals) {
        EXPECT_EQ(outcome(pool.poolCreate(c.platform, c.profile)), c.outcome) << c.platform << c.profile;
    }
    fleet->hardware = {"tv_1080p"};
    EXPECT_EQ(outcome(pool.poolCreate("android", "standard")),
              "unavailable: No Android system image is installed.");
    model.androidProblem = "The Android SDK isn't installed.";
    EXPECT_EQ(outcome(pool.poolCreate("android", "slim")), "unavailable: The Android SDK isn't installed.");
    EXPECT_EQ(outcome(pool.poolCreate("iOS", "simulator")),
              "unavailable: No compatible iOS simulator runtime is installed.")
        << "an Android problem is not iOS's";
    model.loaded = false;
    EXPECT_EQ(outcome(pool.poolCreate("iOS", "simulator")),
              "unavailable: Device discovery is still running. Retry after it finishes.");
    model.terminating = true;
    EXPECT_EQ(outcome(pool.poolCreate("iOS", "simulator")), "unavailable: Obrisk Devices is quitting.");
    EXPECT_TRUE(fleet->calls.empty());
    EXPECT_TRUE(PoolClaims::read(model.store.path()).empty()) << "every refused claim let go";
}

TEST_F(PoolHostTest, CreatedDevicesCarryTheirPoolProfile) {
    fleet->runtimes = {
        {"com.apple.CoreSimulator.SimRuntime.iOS-18-2",
         "iOS 18.2",
         {{"ipad", "iPad Pro"}, {"duo", "iPhone Duo"}, {"i16", "iPhone 16"}, {"i15", "iPhone 15"}}}};
    ControlDevice simulator = loop.await(pool.poolCreate("iOS", "simulator"));
    EXPECT_EQ(simulator.id, "sim:NEW");
    EXPECT_EQ(fleet->calls.back(), "simulator Obrisk_Pool_ i16 com.apple.CoreSimulator.SimRuntime.iOS-18-2");

    fleet->hardware = {"tv_1080p", "pixel_8", "pixel_9"};
    fleet->images = {{"android-35;google_apis", "35"}, {"android-36;google_apis", "36"}};
    ControlDevice lean = loop.await(pool.poolCreate("android", "slim"));
    EXPECT_TRUE(lean.id.starts_with("avd:Obrisk_Pool_"));
    EXPECT_EQ(lean.id.size(), std::string("avd:Obrisk_Pool_").size() + 32);
    EXPECT_EQ(fleet->calls.back(), "avd android-36;google_apis pixel_8 slim");
    EXPECT_EQ(seen(snapshot(), lean.id).profile, "slim");
    EXPECT_TRUE(PoolClaims::read(model.store.path()).empty());

    // Created but never seen: its profile stays recorded, its claim is let go.
    fleet->created = nullptr;
    EXPECT_EQ(outcome(pool.poolCreate("android", "standard")),
              "unavailable: The created device has not appeared in inventory.");
    EXPECT_TRUE(PoolClaims::read(model.store.path()).empty());

    // A creation whose end is unknown keeps its claim under the pool's name.
    fleet->failure = std::make_exception_ptr(Cancelled());
    EXPECT_EQ(outcome(pool.poolCreate("iOS", "simulator")), "cancelled");
    std::vector<PoolClaims::Claim> kept = PoolClaims::read(model.store.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].owner, "Obrisk Devices (pool create)");
    fleet->failure = std::make_exception_ptr(std::runtime_error("simctl: bad type"));
    EXPECT_EQ(outcome(pool.poolCreate("iOS", "simulator")), "failed: simctl: bad type");
    EXPECT_EQ(PoolClaims::read(model.store.path()).size(), 1u) << "a plain failure lets its claim go";
}

} // namespace
} // namespace obrisk::testing
