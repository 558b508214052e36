// The storage section's rules without a toolkit, over the app model's fleet tool and simulator
// services that answer what the test sets (and hold an answer back until the test lets it go).

#include "App/Panels/Tune/Storage/TuneStorage.h"

#include "App/Model/Coordinator/FleetTool.h"
#include "App/Model/ModelHarness.h"
#include "App/Panels/Tune/Storage/ScriptedStorageServices.h"
#include "DeviceManagement/BackendFailure.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using namespace modeltest;

class TuneStorageTest : public ::testing::Test {
protected:
    TuneStorageTest() {
        model->fleet().services().storageCommand =
            [this](std::string udid, StorageOperation operation, std::string expect,
                   std::optional<std::set<CleanupCategory>> selected) -> boost::asio::awaitable<void> {
            changes.push_back({udid, operation, expect, selected});
            co_return;
        };
        state->changed = [this] { ++notified; };
    }

    struct Change {
        std::string udid;
        StorageOperation operation;
        std::string expect;
        std::optional<std::set<CleanupCategory>> selected;
    };

    // Runs the read task to its end.
    void read() { harness.run(state->runRead({})); }
    void listRecoveries() { harness.run(state->loadRecoveries({})); }
    bool fleetIdle() {
        return harness.runUntil([&] { return model->fleet().inFlight.empty(); });
    }

    ModelHarness harness;
    DevicesModel* model = &harness.make();
    DeviceTarget target = simulatorRow("AAAA-1111", "Lab Phone", DeviceAvailability::stopped());
    std::shared_ptr<ScriptedStorageServices> services = std::make_shared<ScriptedStorageServices>();
    std::shared_ptr<TuneStorage> state = std::make_shared<TuneStorage>(model->fleet(), services, target);
    std::vector<Change> changes;
    int notified = 0;
};

// A simulator that is not shut down gets no target: scanning stays closed and neither task calls.
TEST_F(TuneStorageTest, WithoutATargetNothingIsReadAndScanningIsClosed) {
    TuneStorage none(model->fleet(), services, std::nullopt);
    EXPECT_FALSE(none.canScan());
    none.requestScan();
    EXPECT_FALSE(none.read());
    EXPECT_FALSE(none.scanning());
    harness.run(none.runRead({}));
    harness.run(none.loadRecoveries({}));
    EXPECT_EQ(services->calls, std::vector<std::string>{});
    EXPECT_FALSE(none.showsArchive());
    EXPECT_FALSE(none.showsCategories());
    EXPECT_FALSE(none.busy());
}

// "Scan storage" hides the last report at once and shows progress; the report comes back with the
// answer, and a failed scan leaves no report and its message.
TEST_F(TuneStorageTest, AScanReplacesTheReportAndAFailedOneLeavesItsMessage) {
    state->requestScan();
    ASSERT_TRUE(state->read());
    EXPECT_TRUE(state->scanning());
    EXPECT_FALSE(state->canScan());
    read();
    ASSERT_TRUE(state->report());
    EXPECT_EQ(state->report()->allocatedBytes, services->report.allocatedBytes);
    EXPECT_FALSE(state->scanning());
    EXPECT_TRUE(state->canScan());

    const std::string first = state->read()->id;
    services->storageFailure = std::make_exception_ptr(
        BackendFailure::unavailable("Shut down the simulator before scanning storage.\n"));
    services->hold = true;
    state->requestScan();
    EXPECT_NE(state->read()->id, first) << "every request is a read of its own";
    MainTask scan = MainTask::start(
        model->main().executor(), [this](std::stop_token stop) { return state->runRead(std::move(stop)); },
        "scan");
    ASSERT_TRUE(harness.runUntil([&] { return services->held; }));
    EXPECT_FALSE(state->report()) << "the old report goes as the scan starts";
    EXPECT_TRUE(state->scanning());
    services->release.settle();
    ASSERT_TRUE(harness.runUntil([&] { return scan.isFinished(); }));
    EXPECT_FALSE(state->report());
    EXPECT_EQ(state->error(), "Shut down the simulator before scanning storage.");
    EXPECT_FALSE(state->scanning());
}

// A read whose run was stopped (a new section took the old one's place) writes nothing when its
// answer comes.
TEST_F(TuneStorageTest, AStoppedReadWritesNothing) {
    services->hold = true;
    state->requestScan();
    MainTask scan = MainTask::start(
        model->main().executor(), [this](std::stop_token stop) { return state->runRead(std::move(stop)); },
        "scan");
    ASSERT_TRUE(harness.runUntil([&] { return services->held; }));
    scan.cancel();
    services->release.settle();
    ASSERT_TRUE(harness.runUntil([&] { return scan.isFinished(); }));
    EXPECT_FALSE(state->report());
    EXPECT_TRUE(state->scanning()) << "nothing was written, the flag included";
}

// With no recovery pending the categories start at caches, logs and temporary files; a preview
// closes the categories, the scan and the archive until it is reviewed; its confirm hands the token
// and the categories to the fleet tool, whose work closes the whole section.
TEST_F(TuneStorageTest, APreviewIsReviewedAndItsMoveGoesToTheFleetTool) {
    EXPECT_FALSE(state->showsCategories()) << "not before the recoveries are listed";
    listRecoveries();
    ASSERT_TRUE(state->showsCategories());
    EXPECT_TRUE(state->showsArchive());
    EXPECT_EQ(state->selected(), SimulatorStorage::standard());

    for (CleanupCategory category : SimulatorStorage::categories) {
        state->setCategory(category, false);
    }
    EXPECT_FALSE(state->canPreview()) << "nothing chosen";
    state->setCategory(CleanupCategory::linguisticData, true);
    state->setCategory(CleanupCategory::caches, true);
    state->requestPreview();
    read();
    ASSERT_TRUE(state->preview());
    EXPECT_EQ(services->previewed,
              (std::set<CleanupCategory>{CleanupCategory::caches, CleanupCategory::linguisticData}));
    EXPECT_FALSE(state->canScan());
    EXPECT_FALSE(state->categoriesEnabled());
    EXPECT_FALSE(state->canPreview());
    EXPECT_FALSE(state->archiveEnabled());
    state->setCategory(CleanupCategory::logs, true);
    EXPECT_FALSE(state->selected().contains(CleanupCategory::logs)) << "the categories are closed";

    state->closeReview();
    EXPECT_TRUE(state->canScan());
    EXPECT_TRUE(state->archiveEnabled());
    EXPECT_EQ(services->calls.size(), 2u) << "closing the review calls nothing";

    state->requestPreview();
    read();
    state->confirmMove();
    EXPECT_FALSE(state->preview()) << "the review closes at once";
    EXPECT_TRUE(state->busy());
    EXPECT_FALSE(state->canRestore());
    EXPECT_EQ(model->fleet().activity(target.id), "moving files to recovery");
    ASSERT_TRUE(fleetIdle());
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].udid, "AAAA-1111");
    EXPECT_EQ(changes[0].operation, StorageOperation::stage);
    EXPECT_EQ(changes[0].expect, services->preview.expect);
    EXPECT_EQ(changes[0].selected, state->selected());
}

// A pending recovery takes the categories' place with its count and "Restore Storage", which hands
// its token to the fleet tool without categories; a failed listing keeps the last list.
TEST_F(TuneStorageTest, PendingRecoveriesAreRestoredAndAFailedListingKeepsTheLastList) {
    services->recoveries = {{"sha256:aa", 12}};
    listRecoveries();
    EXPECT_TRUE(state->showsRecoveryRows());
    EXPECT_FALSE(state->showsCategories());
    EXPECT_EQ(TuneStorage::recoveryText(state->recoveries()->front().movedEntries), "12 entries in recovery");
    state->restore(state->recoveries()->front());
    EXPECT_EQ(model->fleet().activity(target.id), "restoring files");
    const std::size_t listed = services->calls.size();
    listRecoveries();
    EXPECT_EQ(services->calls.size(), listed) << "no listing while the fleet works";
    ASSERT_TRUE(fleetIdle());
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].operation, StorageOperation::restore);
    EXPECT_EQ(changes[0].expect, "sha256:aa");
    EXPECT_FALSE(changes[0].selected);

    services->recoveriesFailure = std::make_exception_ptr(BackendFailure::unavailable("Listing failed."));
    listRecoveries();
    EXPECT_EQ(state->recoveryError(), "Listing failed.");
    EXPECT_EQ(state->recoveries()->size(), 1u);
    services->recoveriesFailure = nullptr;
    services->recoveries = {};
    listRecoveries();
    EXPECT_FALSE(state->recoveryError());
    EXPECT_TRUE(state->showsCategories());
}

TEST(TuneStorageTexts, LabelsSizesAndReasonsReadAsThePersonSeesThem) {
    const std::vector<std::pair<std::string, std::string>> labels{
        {"linguistic-data", "Linguistic Data"},
        {"required-siri-assets", "Required Siri Assets"},
        {"shared-hard-links", "Shared Hard Links"},
        {"other", "Other"},
    };
    for (const auto& [category, label] : labels) {
        EXPECT_EQ(TuneStorage::categoryLabel(category), label);
    }
    EXPECT_EQ(TuneStorage::reasonText("contains-hard-link"), "contains hard link");
    EXPECT_EQ(TuneStorage::sizeText(18446744073709551615u), TuneStorage::sizeText(9223372036854775807u));
    EXPECT_EQ(TuneStorage::sizeText(1500000), "1.5 MB");
    EXPECT_EQ(TuneStorage::moveMessage(2000), "Move 2 KB to recovery on this volume.");
    EXPECT_EQ(TuneStorage::recoveryText(1), "1 entries in recovery");
    EXPECT_EQ(TuneStorage::toggleTitle(CleanupCategory::linguisticData), "Downloaded language data");
    EXPECT_EQ(TuneStorage::toggleTitle(CleanupCategory::temporary), "Temporary files");
}

} // namespace
} // namespace obrisk
