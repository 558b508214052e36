#include "App/Control/AbsentFleetService.h"
#include "App/Control/AgentBoot.h"
#include "App/Control/HostFixture.h"
#include "App/Control/PerformanceFixture.h"
#include "App/Emulator/EmulatorStarter.h"
#include "App/Shared/PoolClaims.h"

namespace obrisk::testing {
namespace {

// A starter whose free serials come from a scripted "adb devices" output, and whose boots are
// recorded, may fail for given serials, and change the inventory when they succeed.
class ScriptedStarter : public AgentEmulatorStarter {
public:
    boost::asio::awaitable<std::vector<std::string>> freeSerials() override {
        co_return EmulatorStarter::serialsMissingFrom(adbDevices);
    }
    boost::asio::awaitable<void> boot(std::string avd, std::string serial,
                                      std::optional<ControlEmulatorProfile> profile,
                                      std::optional<std::string> snapshot, bool managedOnly,
                                      std::stop_token) override {
        boots.push_back(avd + " on " + serial + (profile ? " " + std::string(rawValue(*profile)) : "") +
                        (snapshot ? " from " + *snapshot : "") + (managedOnly ? " managed" : ""));
        if (auto failure = failures.find(serial); failure != failures.end()) {
            std::rethrow_exception(failure->second);
        }
        if (booted) {
            booted(avd, serial);
        }
        co_return;
    }

    std::string adbDevices = "List of devices attached\n";
    std::map<std::string, std::exception_ptr> failures;
    std::function<void(const std::string& avd, const std::string& serial)> booted;
    std::vector<std::string> boots;
};

class ScriptedFleet : public AbsentFleetService {
public:
    ScriptedFleet(AgentModel& model, std::vector<std::string>& calls)
        : AbsentFleetService(model), calls_(calls) { }
    boost::asio::awaitable<ControlEmulatorProfile> emulatorProfile(std::string avd) override {
        calls_.push_back("profile of " + avd);
        co_return recorded.contains(avd) ? recorded.at(avd) : ControlEmulatorProfile::standard;
    }
    boost::asio::awaitable<std::string> managedAVD(std::string source,
                                                   ControlEmulatorProfile profile) override {
        calls_.push_back("managed " + AgentFleet::managedName(source, profile));
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_return AgentFleet::managedName(source, profile);
    }

    std::map<std::string, ControlEmulatorProfile> recorded;
    std::exception_ptr failure;

private:
    std::vector<std::string>& calls_;
};

class AgentBootTest : public HostFixture {
protected:
    AgentBootTest() {
        model.rows.push_back(FakeAgentModel::row("avd:Pixel_8_obrisk_slim", ControlDeviceKind::emulator,
                                                 ControlDeviceState::stopped, "Pixel_8_obrisk_slim"));
        starter->booted = [this](const std::string& avd, const std::string& serial) {
            model.afterRefresh.push_back(
                [this, avd, serial] { model.setState("avd:" + avd, ControlDeviceState::ready); });
        };
    }

    std::string boot(const std::string& id, std::optional<ControlEmulatorProfile> profile = std::nullopt,
                     std::optional<std::string> snapshot = std::nullopt, bool managedOnly = false) {
        auto pending = loop.start(
            boots.boot(device(id), profile, std::move(snapshot), managedOnly, DeviceOwnership::Scope{}));
        try {
            return "ok: " + loop.finish(pending).id;
        } catch (const TestBackendFailure& failure) {
            return "backend: " + failure.message;
        } catch (const DeviceOwnershipFailure& failure) {
            return failure.kind() == DeviceOwnershipFailure::Kind::busy
                       ? "busy: " + failure.ownerLabel()
                       : std::string("store: ") + failure.what();
        } catch (...) {
            return failure(std::current_exception());
        }
    }

    std::vector<std::string> claims() const {
        std::vector<std::string> out;
        for (const PoolClaims::Claim& claim : PoolClaims::read(model.store.path())) {
            out.push_back(claim.resource);
        }
        return out;
    }

    std::shared_ptr<ScriptedStarter> starter = std::make_shared<ScriptedStarter>();
    std::vector<std::string> fleetCalls;
    std::shared_ptr<ScriptedFleet> fleet = std::make_shared<ScriptedFleet>(model, fleetCalls);
    AgentBoot boots{*host.sessions(), {[this] { return fleet; }, starter}};
};

TEST_F(AgentBootTest, WhatMayBootAsAsked) {
    model.setState("iphone:C", ControlDeviceState::stopped);
    model.setState("avd:Pixel_8_obrisk_slim", ControlDeviceState::ready);
    using P = ControlEmulatorProfile;
    struct Case {
        std::string id;
        std::optional<P> profile;
        std::optional<std::string> snapshot;
        bool managedOnly;
        std::string outcome;
    } cases[] = {
        {"sim:B", std::nullopt, std::nullopt, false, "ok: sim:B"},
        {"sim:B", P::standard, std::nullopt, false,
         "unavailable: Shut the emulator down before selecting a profile."},
        {"avd:Pixel_8", P::slim, std::nullopt, true,
         "unavailable: Select a stopped Obrisk-managed emulator."},
        {"sim:A", std::nullopt, std::nullopt, true, "unavailable: Select a stopped Obrisk-managed emulator."},
        {"avd:Pixel_8_obrisk_slim", std::nullopt, "fresh", false,
         "unavailable: Select a stopped managed Lean emulator to boot a snapshot."},
        {"avd:Pixel_8", P::slim, "fresh", false,
         "unavailable: Select a stopped managed Lean emulator to boot a snapshot."},
        {"iphone:C", std::nullopt, std::nullopt, false, "unsupported: Only virtual devices can boot."},
        {"sim:Gone", std::nullopt, std::nullopt, false, "notFound: Gone sim:Gone is no longer here."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(boot(c.id, c.profile, c.snapshot, c.managedOnly), c.outcome) << c.id;
    }
    EXPECT_TRUE(model.toolRuns.empty());
    EXPECT_TRUE(starter->boots.empty());

    // A stopped simulator boots and ignores a profile.
    model.afterRefresh.push_back([this] { model.setState("sim:A", ControlDeviceState::ready); });
    EXPECT_EQ(boot("sim:A", P::headless), "ok: sim:A");
    EXPECT_EQ(model.toolRuns, std::vector<std::string>{"/usr/bin/xcrun simctl bootstatus AAAA -b (180 s)"});
}

TEST_F(AgentBootTest, EmulatorsStartOnTheFirstFreeSerialAndMoveOnPastHeldOnes) {
    starter->adbDevices = "List of devices attached\nemulator-5554\tdevice\nR3CN\tdevice\n";
    EXPECT_EQ(boot("avd:Pixel_8", std::nullopt, "fresh", true), "ok: avd:Pixel_8");
    EXPECT_EQ(starter->boots, std::vector<std::string>{"Pixel_8 on emulator-5556 from fresh managed"});
    EXPECT_TRUE(claims().empty()) << "the serial's claim ends with the start";

    // Another holder of emulator-5556: the next serial at once; of the AVD on every serial: its busy.
    model.setState("avd:Pixel_8", ControlDeviceState::stopped);
    DeviceOwnership other(model.store.path());
    DeviceReservation held =
        other.claim(DeviceOwnership::resource(ControlPlatform::android, "emulator-5556"), "Other");
    starter->boots.clear();
    EXPECT_EQ(boot("avd:Pixel_8", ControlEmulatorProfile::standard), "ok: avd:Pixel_8");
    EXPECT_EQ(starter->boots, std::vector<std::string>{"Pixel_8 on emulator-5558 standard"});
    other.release(held);

    model.setState("avd:Pixel_8", ControlDeviceState::stopped);
    starter->adbDevices.clear();
    for (int port = 5554; port <= 5680; port += 2) {
        starter->adbDevices += "emulator-" + std::to_string(port) + "\tdevice\n";
    }
    auto busy =
        std::make_exception_ptr(DeviceOwnershipFailure::busy("native:android:Pixel_8", 7, "Other", false));
    starter->failures["emulator-5682"] = busy;
    starter->boots.clear();
    EXPECT_TRUE(boot("avd:Pixel_8").starts_with("busy: ")) << "the last free serial's busy is the answer";
    EXPECT_EQ(starter->boots.size(), 1u);
    starter->adbDevices += "emulator-5682\tdevice\n";
    EXPECT_EQ(boot("avd:Pixel_8"), "backend: Too many emulators are running.");

    // Started, but the refreshed inventory does not show it running.
    starter->adbDevices = "";
    starter->booted = nullptr;
    EXPECT_EQ(boot("avd:Pixel_8"),
              "unavailable: The emulator booted but inventory has not confirmed it yet. Call device_list.");
}

TEST_F(AgentBootTest, ProfilesBootTheSeparateManagedEmulator) {
    // The lean twin already runs: its record, nothing booted, both claims let go.
    model.afterRefresh.push_back(
        [this] { model.setState("avd:Pixel_8_obrisk_slim", ControlDeviceState::ready); });
    EXPECT_EQ(boot("avd:Pixel_8", ControlEmulatorProfile::slim), "ok: avd:Pixel_8_obrisk_slim");
    EXPECT_EQ(fleetCalls, (std::vector<std::string>{"profile of Pixel_8", "managed Pixel_8_obrisk_slim"}));
    EXPECT_TRUE(starter->boots.empty());
    EXPECT_TRUE(claims().empty());

    // Stopped twin: booted by its own name. Blocked: refused.
    model.setState("avd:Pixel_8_obrisk_slim", ControlDeviceState::stopped);
    EXPECT_EQ(boot("avd:Pixel_8", ControlEmulatorProfile::slim), "ok: avd:Pixel_8_obrisk_slim");
    EXPECT_EQ(starter->boots, std::vector<std::string>{"Pixel_8_obrisk_slim on emulator-5554 slim"});
    model.setState("avd:Pixel_8_obrisk_slim", ControlDeviceState::blocked);
    EXPECT_EQ(boot("avd:Pixel_8", ControlEmulatorProfile::slim),
              "unavailable: The separate emulator is already starting or unavailable.");
    model.refreshSucceeds = false;
    EXPECT_EQ(
        boot("avd:Pixel_8", ControlEmulatorProfile::slim),
        "unavailable: Emulator inventory has not confirmed the separate emulator's state. Call device_list.");
    model.refreshSucceeds = true;

    // The source's own receipt records the profile: it boots itself, no separate one asked for.
    fleet->recorded["Pixel_8"] = ControlEmulatorProfile::headless;
    fleetCalls.clear();
    starter->boots.clear();
    EXPECT_EQ(boot("avd:Pixel_8", ControlEmulatorProfile::headless), "ok: avd:Pixel_8");
    EXPECT_EQ(fleetCalls, std::vector<std::string>{"profile of Pixel_8"});
    EXPECT_EQ(starter->boots, std::vector<std::string>{"Pixel_8 on emulator-5554 headless"});
    EXPECT_TRUE(claims().empty());

    // A failed request lets go of both claims; one whose outcome is unknown keeps them.
    model.setState("avd:Pixel_8", ControlDeviceState::stopped);
    fleet->failure = std::make_exception_ptr(std::runtime_error("The Android SDK isn't installed."));
    EXPECT_EQ(boot("avd:Pixel_8", ControlEmulatorProfile::slim), "other: The Android SDK isn't installed.");
    EXPECT_TRUE(claims().empty());
    fleet->failure = std::make_exception_ptr(Cancelled());
    EXPECT_EQ(boot("avd:Pixel_8", ControlEmulatorProfile::slim), "cancelled");
    std::vector<std::string> kept = claims();
    std::vector<std::string> both{DeviceOwnership::resource(ControlPlatform::android, "Pixel_8"),
                                  DeviceOwnership::resource(ControlPlatform::android, "Pixel_8_obrisk_slim")};
    std::sort(kept.begin(), kept.end());
    std::sort(both.begin(), both.end());
    EXPECT_EQ(kept, both);
}

// A managed launch boots the emulator, then confirms its recorded lean or headless profile and its
// guest's health report; whatever those say, the started emulator is the pool's.
TEST_F(AgentBootTest, ManagedLaunchesAreConfirmedByTheGuestsHealthReport) {
    const std::string id = "avd:Pixel_8_obrisk_slim";
    // A stopped emulator's row is named by its AVD, a running one's by its serial.
    auto setRow = [this, id](ControlDeviceState state, const std::string& deviceID) {
        model.setState(id, state);
        for (AgentTarget& row : model.rows) {
            if (row.record.id == id) {
                row.deviceID = deviceID;
            }
        }
    };
    starter->booted = [this, setRow](const std::string&, const std::string& serial) {
        model.afterRefresh.push_back([setRow, serial] { setRow(ControlDeviceState::ready, serial); });
    };
    auto guest = std::make_shared<FakeEmulators>();
    AppControlHost managed{
        model,  loop.main.executor(), loop.clock,
        person, quitting.get_token(), AgentBoot::Services{[this] { return fleet; }, starter}};
    auto launch = [&](std::optional<std::string> snapshot) {
        setRow(ControlDeviceState::stopped, "Pixel_8_obrisk_slim");
        return loop.start(managed.bootManaged(device(id), std::move(snapshot)));
    };

    // No guest reader of the host's own: the app's reader runs the model's bridge, whose failure
    // passes on, and the emulator it started still counts as booted.
    auto unread = launch(std::nullopt);
    EXPECT_EQ(outcome(unread), "failed: spawn /sdk/platform-tools/adb: No such file or directory");
    EXPECT_TRUE(managed.poolState().booted.contains(id));

    AppPerformanceHost::Services readers;
    readers.emulators = guest;
    managed.setPerformance(std::make_shared<AppPerformanceHost>(model, loop.main.executor(), loop.clock,
                                                                managed.sessions(), std::move(readers)));
    fleet->recorded["Pixel_8_obrisk_slim"] = ControlEmulatorProfile::slim;
    guest->reading = {"0B8F5C2E-AAAA-4000-8000-00000000000F", R"({"ready": true, "bootCompleted": true})"};
    starter->boots.clear();
    auto confirmed = launch("fresh");
    ControlManagedEmulatorLaunch started = loop.finish(confirmed);
    EXPECT_EQ(started.device.id, id);
    EXPECT_EQ(started.device.state, ControlDeviceState::ready);
    EXPECT_EQ(started.serial, "emulator-5554");
    EXPECT_EQ(started.bootID.lowerText(), "0b8f5c2e-aaaa-4000-8000-00000000000f");
    EXPECT_EQ(started.profile, ControlEmulatorProfile::slim);
    EXPECT_EQ(starter->boots,
              std::vector<std::string>{"Pixel_8_obrisk_slim on emulator-5554 from fresh managed"});
    EXPECT_EQ(guest->calls, std::vector<std::string>{"health emulator-5554"});
    EXPECT_TRUE(claims().empty());

    struct Case {
        ControlEmulatorProfile recorded;
        std::string bootID;
        std::string report;
    } unconfirmed[] = {
        {ControlEmulatorProfile::standard, "0B8F5C2E-AAAA-4000-8000-00000000000F", R"({"ready": true})"},
        {ControlEmulatorProfile::headless, "0B8F5C2E-AAAA-4000-8000-00000000000F", "ready"},
        {ControlEmulatorProfile::headless, "0B8F5C2E-AAAA-4000-8000-00000000000F", R"({"boot": "done"})"},
        {ControlEmulatorProfile::headless, "0B8F5C2E-AAAA-4000-8000-00000000000F", R"({"ready": "true"})"},
        {ControlEmulatorProfile::headless, "0B8F5C2E-AAAA-4000-8000-00000000000F", R"({"ready": false})"},
        {ControlEmulatorProfile::headless, "not a boot id", R"({"ready": true})"},
    };
    for (const Case& c : unconfirmed) {
        fleet->recorded["Pixel_8_obrisk_slim"] = c.recorded;
        guest->reading = {c.bootID, c.report};
        managed.poolState().booted.clear();
        auto pending = launch(std::nullopt);
        EXPECT_EQ(outcome(pending),
                  "unavailable: The managed emulator started but its readiness could not be confirmed.")
            << c.report;
        EXPECT_TRUE(managed.poolState().booted.contains(id)) << "it runs, so the pool counts it";
    }
}

} // namespace
} // namespace obrisk::testing
