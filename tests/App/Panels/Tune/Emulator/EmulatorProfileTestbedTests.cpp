// The emulator profile section's refresh through the real pieces: a Lean AVD tuned by the real fleet
// service on the stand-in SDK (its receipt asking for a 512 MiB heap), the stand-in emulator reached
// through Debian's adb, the real guest trim status (the real perfprobe's catalog) and
// the real SQLite reservation store with an emulator operation another process left behind.

#include "App/Panels/Tune/Emulator/TuneEmulatorState.h"

#include "App/Model/ModelFixture.h"
#include "App/Panels/Tune/LeanStandInEmulator.h"
#include "App/Shared/ClaimerProcess.h"
#include "Devices/Android/Guest/EmulatorGuestTrim.h"
#include "Devices/Common/Tools.h"
#include "StandInFleet.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace obrisk {
namespace {

namespace fs = std::filesystem;

// The stand-in emulator runs the owned Lean AVD "Lean"; beside it the fleet service tunes a second
// Lean AVD, "Tuned", asking for a 512 MiB heap. The section reads the saved tuning by the row's AVD
// name and the guest by the row's serial, so a row naming "Tuned" with the running serial shows both.
class EmulatorProfileOnStandIn : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        lean.start("tune-emulator-profile");
        const fs::path sdk = lean.root / "sdk";
        tools = std::make_unique<Tools>(ToolPaths(tunetest::standInEnvironment(sdk), lean.root / "home"));
        fleet = tunetest::standInFleet(lean.root, sdk);
        EmulatorHostOptions options;
        options.heapMiB = 512;
        runToEnd(fleet->createTunedAVD(
            runToEnd(fleet->previewTunedAVD("Tuned", EmulatorProfile::slim, options, std::nullopt))));
    }

    static void TearDownTestSuite() {
        tools.reset();
        fleet.reset();
        lean.stop();
    }

    // The section's own reads, over this test's store, fleet service, tools and guest trim.
    TuneEmulatorState::Reads reads() {
        std::shared_ptr<EmulatorGuestTrim> trim = lean.trim();
        return TuneEmulatorState::Reads::over(
            store, fleet, *tools, [trim](std::string avd) { return statusOf(trim, std::move(avd)); });
    }
    static boost::asio::awaitable<GuestTrimState::Status> statusOf(std::shared_ptr<EmulatorGuestTrim> trim,
                                                                   std::string avd) {
        co_return co_await trim->status(std::move(avd));
    }

    TuneEmulatorState refreshed(const DeviceTarget& target) {
        TuneEmulatorState state;
        modeltest::await(main, state.refresh(target, false, reads(), {}, [] {}), std::chrono::seconds(60));
        return state;
    }
    // The guest's shell reads the words again: an empty value goes quoted.
    void guestHeap(const std::string& value) {
        const std::string word = value.empty() ? "''" : value;
        EXPECT_EQ(testing::runChild(lean.adb.string(),
                                    {"-s", lean.serial, "shell", "setprop", "dalvik.vm.heapsize", word})
                      .status,
                  0);
    }
    DeviceTarget row(DeviceAvailability availability) const {
        return DeviceTarget::make("avd:Tuned", DeviceKind::emulator,
                                  availability.isReady() ? lean.serial : std::string("Tuned"), "Tuned", "",
                                  std::move(availability));
    }

    static inline LeanStandInEmulator lean;
    static inline std::unique_ptr<Tools> tools;
    static inline std::shared_ptr<FleetService> fleet;

    PrivateFolder storeFolder{"tune-emulator-store"};
    DeviceOwnership store{storeFolder.path() / "claims.sqlite"};
    LoopMainExecutor main;
};

TEST_F(EmulatorProfileOnStandIn, ARunningLeanEmulatorShowsBothHeapsAndItsGuestTrim) {
    guestHeap("512m");
    TuneEmulatorState state = refreshed(row(DeviceAvailability::ready()));
    ASSERT_FALSE(state.settingsError) << *state.settingsError;
    TuneEmulatorState::Content shown = state.content(row(DeviceAvailability::ready()), std::nullopt);
    EXPECT_EQ(shown.profileLine, "Lean");
    EXPECT_EQ(shown.heapRows, (std::vector<TuneEmulatorState::HeapRow>{{"VM heap request", "512 MiB"},
                                                                       {"Guest VM heap", "512 MiB"}}));
    ASSERT_TRUE(state.androidStatus);
    EXPECT_FALSE(state.androidStatus->packages.empty());
    EXPECT_FALSE(state.androidStatus->hasActiveReceipt);
    EXPECT_EQ(shown.guest, TuneEmulatorState::Guest::trim);
    EXPECT_EQ(shown.snapshotIdentity, lean.serial + ":true");

    // What the guest reports is read, never converted: only "<n>m" counts.
    for (std::string reported : {"512M", "512", ""}) {
        guestHeap(reported);
        state = refreshed(row(DeviceAvailability::ready()));
        EXPECT_EQ(state.effectiveHeap, std::nullopt) << reported;
        EXPECT_EQ(state.content(row(DeviceAvailability::ready()), std::nullopt).heapRows.back().value,
                  "Unavailable");
    }
    guestHeap("384m");
    EXPECT_EQ(refreshed(row(DeviceAvailability::ready())).effectiveHeap, 384);
}

// An emulator operation whose owner process went away still holds the AVD's claims: a stopped
// emulator shows its release, and the boots wait.
TEST_F(EmulatorProfileOnStandIn, AStoppedEmulatorFindsTheClaimsAnEarlierProcessLeft) {
    TuneEmulatorState clear = refreshed(row(DeviceAvailability::stopped()));
    EXPECT_FALSE(clear.operation);
    EXPECT_TRUE(clear.content(row(DeviceAvailability::stopped()), std::nullopt).bootEnabled);

    testing::ClaimerProcess owner({store.path().string(), "emulator", "Tuned", "emulator-5592",
                                   std::to_string(::getpid()), "Obrisk Devices"});
    owner.go();
    ASSERT_TRUE(owner.line().starts_with("claimed "));
    owner.kill();

    TuneEmulatorState state = refreshed(row(DeviceAvailability::stopped()));
    ASSERT_TRUE(state.operation);
    EXPECT_EQ(state.operation, store.pendingEmulatorOperation("Tuned"));
    TuneEmulatorState::Content shown = state.content(row(DeviceAvailability::stopped()), std::nullopt);
    EXPECT_TRUE(shown.release);
    EXPECT_FALSE(shown.bootEnabled);
    EXPECT_EQ(shown.heapRows, (std::vector<TuneEmulatorState::HeapRow>{{"VM heap request", "512 MiB"}}));
    EXPECT_FALSE(state.androidStatus) << "a stopped emulator's guest is not read";
}

} // namespace
} // namespace obrisk
