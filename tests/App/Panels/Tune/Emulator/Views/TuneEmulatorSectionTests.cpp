// The emulator profile section as a person sees it, over the central model: its real fleet tool and
// SQLite reservation store (claims another process left behind), the real fleet service on the
// stand-in SDK with AVDs it made, and the model's scripted debug bridge; the guest trim status and the
// guest's heap are scripted where a case needs a particular answer.

#include "App/Panels/Tune/Emulator/Views/TuneEmulatorSection.h"

#include "App/Kit/PaneButton.h"
#include "App/Model/Coordinator/FleetTool.h"
#include "App/Model/Inventory/PanelGates.h"
#include "App/Panels/PanelFixture.h"
#include "App/Panels/Tune/Emulator/Views/EmulatorHostSection.h"
#include "App/Panels/Tune/Emulator/Views/LabeledValueRow.h"
#include "App/Panels/Tune/GuestTrim/Views/TuneGuestTrimSection.h"
#include "App/Panels/Tune/Snapshots/Views/EmulatorSnapshotSection.h"
#include "App/Panels/Tune/TunePanel.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Shared/ClaimerProcess.h"
#include "DeviceManagement/BackendFailure.h"
#include "RunToEnd.h"
#include "StandInFleet.h"

#include <QLabel>

namespace obrisk {
namespace {

using namespace modeltest;
using Operation = DeviceOwnership::EmulatorOperation;

class TuneEmulatorSectionTest : public PanelFixture<TuneEmulatorSection> {
protected:
    TuneEmulatorSectionTest() {
        // The fleet tool looks for the emulator's process among this machine's: another test's
        // emulator on a port of these rows would be taken for this one's. None is listed here.
        writeScript(harness.file("ps"), "exit 0\n");
        harness.fleet->services().ps = harness.file("ps");
        harness.fleet->services().service = fleet;
        DevicesModelTestAccess::linkFleet(*model);
        harness.fleet->services().agentBoot =
            [this](DeviceTarget, std::optional<EmulatorProfile> profile,
                   std::optional<std::string>) -> boost::asio::awaitable<void> {
            boots.push_back(profile);
            co_return;
        };
        watch = harness.fleet->busy.observe([this](const std::map<std::string, std::string>& marks) {
            for (const auto& [id, label] : marks) {
                labels.push_back(label);
            }
        });
    }

    // The section as the pane builds it, once its first refresh has ended.
    std::unique_ptr<TuneEmulatorSection> show(const DeviceTarget& target) {
        auto section = showPanel(
            {380, 900}, TuneParts::of(*model), target, key(target),
            [this](std::optional<Operation> operation) { reported.push_back(operation); }, reads());
        read(*section);
        return section;
    }
    // What the pane does when the device, its busy label or the model's revision moves.
    void rekey(TuneEmulatorSection& section) {
        section.setSettingsKey(key(section.target()) + ":" + std::to_string(++revision));
        read(section);
    }
    void read(TuneEmulatorSection& section) {
        settle();
        ASSERT_TRUE(settleUntil([&] { return section.reading().isFinished(); }));
        settle();
    }
    std::string key(const DeviceTarget& target) const {
        return TunePanel::settingsKey(target, harness.fleet->activity(target.id),
                                      model->gates().performanceRevision.get());
    }
    TuneEmulatorState::Reads reads() {
        TuneEmulatorState::Reads made = TuneEmulatorState::Reads::over(
            harness.store, fleet, harness.tools,
            [this](std::string) -> boost::asio::awaitable<GuestTrimState::Status> {
                if (!status) {
                    throw BackendFailure::unavailable(
                        "Guest trim requires a Obrisk-owned Lean or Headless emulator.");
                }
                co_return *status;
            });
        // The model's scripted bridge knows no heap: without a scripted one the read fails.
        auto real = made.heapProperty;
        made.heapProperty = [this, real](std::string serial,
                                         std::stop_token stop) -> boost::asio::awaitable<std::string> {
            if (!guestHeap) {
                co_return co_await real(std::move(serial), std::move(stop));
            }
            co_return *guestHeap;
        };
        return made;
    }
    void makeAVD(const std::string& name, EmulatorProfile profile, std::optional<std::int64_t> heap) {
        EmulatorHostOptions options;
        options.heapMiB = heap;
        runToEnd(
            fleet->createTunedAVD(runToEnd(fleet->previewTunedAVD(name, profile, options, std::nullopt))));
    }
    static std::vector<std::pair<QString, QString>> heapRows(const TuneEmulatorSection& section) {
        std::vector<std::pair<QString, QString>> rows;
        for (LabeledValueRow* row : section.heapRows()) {
            rows.emplace_back(row->label(), row->value());
        }
        return rows;
    }
    bool labelled(const std::string& label) const {
        return std::find(labels.begin(), labels.end(), label) != labels.end();
    }

    PrivateFolder scratch{"tune-emulator-views"};
    std::shared_ptr<FleetService> fleet = tunetest::standInFleet(scratch.path());
    std::optional<GuestTrimState::Status> status;
    std::optional<std::string> guestHeap;
    std::vector<std::optional<EmulatorProfile>> boots;
    std::vector<std::string> labels;
    std::vector<std::optional<Operation>> reported;
    Subscription watch;
    int revision = 0;
};

TEST_F(TuneEmulatorSectionTest, AStoppedStandardEmulatorOffersItsBootsAndThePlanner) {
    auto section = show(emulatorRow("Pixel_8", "Pixel_8", DeviceAvailability::stopped()));
    EXPECT_EQ(section->profileLine()->text(), "Standard");
    EXPECT_TRUE(section->heapRows().empty());
    EXPECT_FALSE(section->errorNote()->isVisible());
    EXPECT_TRUE(section->stoppedControls()->isVisible());
    EXPECT_FALSE(section->releaseButton()->isVisible());
    ASSERT_NE(section->hostSection(), nullptr);
    EXPECT_FALSE(section->hostSection()->content()->isVisible()) << "the planner starts closed";
    EXPECT_FALSE(section->servicesGroup()->isVisible());
    EXPECT_EQ(section->guestTrimSection(), nullptr);
    EXPECT_EQ(section->snapshotSection(), nullptr);
    EXPECT_EQ(reported, (std::vector<std::optional<Operation>>{std::nullopt}));

    ASSERT_TRUE(section->bootLeanButton()->isEnabled());
    section->bootLeanButton()->click();
    settle();
    section->bootHeadlessButton()->click();
    settle();
    EXPECT_EQ(boots, (std::vector<std::optional<EmulatorProfile>>{EmulatorProfile::slim,
                                                                  EmulatorProfile::headless}));
    EXPECT_TRUE(labelled("booting"));
}

// Claims an earlier app process left behind (it and its emulator both gone) hold the boots back
// until the person confirms their release; the release runs through the fleet tool on the real store.
TEST_F(TuneEmulatorSectionTest, ClaimsLeftBehindAreReleasedAfterAConfirmation) {
    testing::ClaimerProcess emulator({harness.store.path().string(), "hold"});
    emulator.go();
    ASSERT_EQ(emulator.line(), "held");
    testing::ClaimerProcess owner({harness.store.path().string(), "emulator", "Pixel_8", "emulator-5554",
                                   std::to_string(emulator.pid()), "Obrisk Devices"});
    owner.go();
    ASSERT_TRUE(owner.line().starts_with("claimed "));
    owner.kill();
    emulator.kill();
    const std::optional<Operation> pending = harness.store.pendingEmulatorOperation("Pixel_8");
    ASSERT_TRUE(pending);

    const DeviceTarget stopped = emulatorRow("Pixel_8", "Pixel_8", DeviceAvailability::stopped());
    auto section = show(stopped);
    EXPECT_EQ(reported.back(), pending) << "the pane learns of it and holds its own Boot back";
    ASSERT_TRUE(section->releaseButton()->isVisible());
    EXPECT_EQ(section->releaseButton()->text(), QString::fromUtf8("Release emulator claims\u2026"));
    EXPECT_FALSE(section->bootLeanButton()->isEnabled());
    EXPECT_FALSE(section->bootHeadlessButton()->isEnabled());

    section->releaseButton()->click();
    ASSERT_NE(section->confirmation(), nullptr);
    EXPECT_EQ(section->confirmation()->confirmButton()->text(), "Release claims");
    section->confirmation()->cancelButton()->click();
    settle();
    EXPECT_EQ(section->confirmation(), nullptr);
    EXPECT_TRUE(harness.store.pendingEmulatorOperation("Pixel_8"));

    // While a fleet operation runs, the open confirmation takes no answer.
    section->releaseButton()->click();
    harness.fleet->busy.set({{"avd:Pixel_8", "booting"}});
    EXPECT_FALSE(section->confirmation()->confirmButton()->isEnabled());
    EXPECT_FALSE(section->releaseButton()->isEnabled());
    harness.fleet->busy.set({});
    ASSERT_TRUE(section->confirmation()->confirmButton()->isEnabled());
    section->confirmation()->confirmButton()->click();
    EXPECT_EQ(section->confirmation(), nullptr);
    // The release runs on the blocking pool, which settle() does not wait for.
    ASSERT_TRUE(settleUntil([&] { return !harness.fleet->activity(stopped.id); }));
    EXPECT_TRUE(labelled("releasing emulator claims"));
    EXPECT_EQ(harness.fleet->error.get(), std::nullopt);
    EXPECT_FALSE(harness.store.pendingEmulatorOperation("Pixel_8"));

    rekey(*section);
    EXPECT_EQ(reported.back(), std::nullopt);
    EXPECT_FALSE(section->releaseButton()->isVisible());
    EXPECT_TRUE(section->bootLeanButton()->isEnabled());
}

// A running Lean emulator shows both heaps, trims its guest while no trim is in force and offers
// only the restore while one is; a busy device keeps the profile line and hides the rest; stopping
// it brings the planner and a fresh snapshot section.
TEST_F(TuneEmulatorSectionTest, ARunningLeanEmulatorFollowsItsGuestAndItsState) {
    makeAVD("Pixel_Lean", EmulatorProfile::slim, 512);
    status = GuestTrimState::Status{{"com.example.mail", "com.example.news"}, false};
    guestHeap = "512m\n";
    const DeviceTarget running = emulatorRow("Pixel_Lean", "emulator-5554");
    auto section = show(running);
    EXPECT_EQ(section->profileLine()->text(), "Lean");
    using Rows = std::vector<std::pair<QString, QString>>;
    EXPECT_EQ(heapRows(*section), (Rows{{"VM heap request", "512 MiB"}, {"Guest VM heap", "512 MiB"}}));
    EXPECT_EQ(section->heapRows().front()->accessibleName(), "VM heap request");
    EXPECT_FALSE(section->stoppedControls()->isVisible());
    EXPECT_EQ(section->hostSection(), nullptr);
    EXPECT_FALSE(section->servicesGroup()->isVisible());
    ASSERT_NE(section->guestTrimSection(), nullptr);
    EXPECT_EQ(section->guestTrimSection()->packageSwitches().size(), 2u);
    EXPECT_EQ(section->guestTrimSection()->settingsKey(), section->settingsKey());
    ASSERT_NE(section->snapshotSection(), nullptr);
    EmulatorSnapshotSection* runningSnapshots = section->snapshotSection();

    guestHeap.reset();
    status->hasActiveReceipt = true;
    rekey(*section);
    EXPECT_EQ(heapRows(*section), (Rows{{"VM heap request", "512 MiB"}, {"Guest VM heap", "Unavailable"}}));
    EXPECT_EQ(section->guestTrimSection(), nullptr);
    ASSERT_TRUE(section->servicesGroup()->isVisible());
    EXPECT_EQ(section->snapshotSection(), runningSnapshots) << "the same readiness keeps it";
    section->restoreButton()->click();
    settle();
    EXPECT_TRUE(labelled("restoring services"));

    harness.fleet->busy.set({{running.id, "restoring services"}});
    EXPECT_FALSE(section->restoreButton()->isEnabled());
    rekey(*section);
    EXPECT_EQ(section->profileLine()->text(), "Lean");
    EXPECT_TRUE(section->heapRows().empty());
    EXPECT_FALSE(section->servicesGroup()->isVisible());
    EXPECT_EQ(section->guestTrimSection(), nullptr);
    harness.fleet->busy.set({});

    section->setTarget(emulatorRow("Pixel_Lean", "Pixel_Lean", DeviceAvailability::stopped()));
    read(*section);
    EXPECT_EQ(heapRows(*section), (Rows{{"VM heap request", "512 MiB"}}));
    EXPECT_NE(section->hostSection(), nullptr);
    ASSERT_NE(section->snapshotSection(), nullptr);
    EXPECT_NE(section->snapshotSection(), runningSnapshots) << "a change of readiness makes a fresh one";
    EXPECT_EQ(section->guestTrimSection(), nullptr);
}

// Headless emulators get no snapshot section; a blocked emulator shows its profile group alone.
TEST_F(TuneEmulatorSectionTest, HeadlessAndBlockedEmulatorsShowLess) {
    makeAVD("Pixel_Headless", EmulatorProfile::headless, std::nullopt);
    status = GuestTrimState::Status{{}, false};
    auto section = show(emulatorRow("Pixel_Headless", "emulator-5556"));
    EXPECT_EQ(section->profileLine()->text(), "Headless");
    EXPECT_TRUE(section->heapRows().empty()) << "no saved heap request";
    EXPECT_NE(section->guestTrimSection(), nullptr);
    EXPECT_EQ(section->snapshotSection(), nullptr);

    section->setTarget(
        emulatorRow("Pixel_Headless", "Pixel_Headless", DeviceAvailability::blocked("Held elsewhere.")));
    read(*section);
    EXPECT_EQ(section->profileLine()->text(), "Headless");
    EXPECT_FALSE(section->stoppedControls()->isVisible());
    EXPECT_EQ(section->hostSection(), nullptr);
    EXPECT_EQ(section->guestTrimSection(), nullptr);
    EXPECT_EQ(section->snapshotSection(), nullptr);
    EXPECT_FALSE(section->servicesGroup()->isVisible());

    // A failed read keeps the last profile and shows its text in red.
    status.reset();
    section->setTarget(emulatorRow("Pixel_Headless", "emulator-5556"));
    read(*section);
    EXPECT_EQ(section->profileLine()->text(), "Headless");
    ASSERT_TRUE(section->errorNote()->isVisible());
    EXPECT_TRUE(section->errorNote()->isError());
    EXPECT_EQ(section->errorNote()->text(), "Guest trim requires a Obrisk-owned Lean or Headless emulator.");
}

} // namespace
} // namespace obrisk
