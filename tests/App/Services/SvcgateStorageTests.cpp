// Cleaning up a shut-down testbed simulator through the simulator services: this build's perfprobe
// previews, stages and restores its disposable data, and the testbed's simctl reads the simulator
// again afterwards.

#include "App/Control/MainLoop.h"
#include "App/Services/SvcgateServices.h"
#include "App/Services/TestbedToolModel.h"
#include "Runtime/Paths.h"
#include "TestbedBoot.h"
#include "TestbedData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>

namespace obrisk::testing {
namespace {

namespace fs = std::filesystem;

class SvcgateStorageTest : public ::testing::Test {
protected:
    template <class T>
    T run(boost::asio::awaitable<T> work) {
        return loop.await(std::move(work));
    }
    // The failure, or none when the work succeeds.
    template <class T>
    std::exception_ptr failure(boost::asio::awaitable<T> work) {
        try {
            run(std::move(work));
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }
    template <class T>
    std::string refusal(boost::asio::awaitable<T> work) {
        std::exception_ptr failed = failure(std::move(work));
        return failed ? errorTextOf(failed) : "";
    }
    static std::string errorTextOf(const std::exception_ptr& failed) {
        try {
            std::rethrow_exception(failed);
        } catch (const std::exception& error) {
            return error.what();
        }
    }
    // The perfprobe runs of one subcommand, with their request.
    std::vector<std::string> runsOf(const std::string& subcommand) const {
        std::vector<std::string> found;
        std::copy_if(
            model.lines.begin(), model.lines.end(), std::back_inserter(found),
            [&](const std::string& line) { return line.starts_with("perfprobe " + subcommand + " "); });
        return found;
    }
    // The files of the data folder, by relative path.
    std::set<std::string> dataFiles() const {
        std::set<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(device.data())) {
            if (entry.is_regular_file()) {
                files.insert(fs::relative(entry.path(), device.data()).string());
            }
        }
        return files;
    }

    PrivateFolder folder{"svcgate-storage"};
    MainLoop loop;
    testbed::TestbedHarness harness;
    TestbedToolModel model{loop.main.executor(), harness.environment()};
    SvcgateServices services{
        model, {(folder.path() / "tmp").string(), (folder.path() / "journals").string(), OBRISK_BIN_DIR, {}}};
    TestbedDevice device = harness.create("Lab Phone", "com.apple.CoreSimulator.SimRuntime.iOS-18-2");
};

// The person's road: the report finds the fresh simulator's caches, logs and temporary files; a
// preview of caches alone lists the caches folder with a token; staging moves it out of the data
// folder into one recovery set named by that token; restoring with the recovery's token brings every
// file back. A lower-case UDID is sent in canonical form, and a preview always names its selection.
TEST_F(SvcgateStorageTest, CachesArePreviewedStagedAndRestored) {
    const std::set<std::string> fresh = dataFiles();
    std::string lower = device.udid;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);

    StorageReport report = StorageReport::decode(run(services.storage(lower, std::nullopt)));
    EXPECT_EQ(report.udid, device.udid);
    auto bytesOf = [&](const std::string& category) {
        auto row = std::find_if(report.rows.begin(), report.rows.end(),
                                [&](const StorageReport::Row& r) { return r.category == category; });
        return row == report.rows.end() ? 0 : row->allocatedBytes;
    };
    for (const char* category : {"caches", "logs", "temporary", "linguistic-data", "documents"}) {
        EXPECT_GT(bytesOf(category), 0u) << category;
    }
    EXPECT_EQ(report.selectedAllocatedBytes, bytesOf("caches") + bytesOf("logs") + bytesOf("temporary"));
    ASSERT_EQ(runsOf("ios-storage").size(), 1u);
    EXPECT_EQ(runsOf("ios-storage")[0].find("selected"), std::string::npos) << "perfprobe chooses for a scan";
    EXPECT_NE(runsOf("ios-storage")[0].find("\"udid\":\"" + device.udid + "\""), std::string::npos);

    CleanupPreview nothing = run(services.previewCleanup(device.udid, {}, std::nullopt));
    EXPECT_TRUE(nothing.targets.empty());
    EXPECT_NE(runsOf("ios-storage-cleanup-preview").back().find("\"selected\":[]"), std::string::npos);

    CleanupPreview preview = run(services.previewCleanup(lower, {CleanupCategory::caches}, std::nullopt));
    EXPECT_EQ(preview.udid, device.udid);
    ASSERT_EQ(preview.targets.size(), 1u);
    EXPECT_EQ(preview.targets[0].relativePath, "Library/Caches");
    EXPECT_EQ(preview.estimatedAllocatedBytes, preview.targets[0].allocatedBytes);
    EXPECT_TRUE(preview.expect.starts_with("sha256:")) << preview.expect;
    EXPECT_TRUE(run(services.storageRecoveries(device.udid, std::nullopt)).empty());

    run(services.changeStorage(device.udid, StorageOperation::stage, preview.expect,
                               std::set<CleanupCategory>{CleanupCategory::caches}, std::nullopt));
    EXPECT_FALSE(fs::exists(device.data() / "Library/Caches/com.apple.mobilesafari"));
    EXPECT_TRUE(fs::exists(device.data() / "Library/Logs/CrashReporter")) << "only the selection moves";
    // The simulator is read again after the change, through the simulator control tool.
    EXPECT_EQ(model.tools.back(), "xcrun simctl list");
    std::vector<StorageRecovery> pending = run(services.storageRecoveries(device.udid, std::nullopt));
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].expect, preview.expect);
    EXPECT_GT(pending[0].movedEntries, 0);

    run(services.changeStorage(device.udid, StorageOperation::restore, pending[0].expect, std::nullopt,
                               std::nullopt));
    EXPECT_EQ(dataFiles(), fresh);
    EXPECT_TRUE(run(services.storageRecoveries(device.udid, std::nullopt)).empty());
}

// perfprobe refuses a token that no longer stands for the simulator's directories, and a second
// staging while one waits; its words reach the caller and nothing moves.
TEST_F(SvcgateStorageTest, AStaleTokenAndASecondStagingAreRefusedByTheHelper) {
    CleanupPreview preview = run(services.previewCleanup(device.udid, {CleanupCategory::logs}, std::nullopt));
    ASSERT_FALSE(preview.targets.empty());
    std::ofstream(device.data() / "Library/Logs/late.log") << "written after the preview\n";
    EXPECT_NE(refusal(services.changeStorage(device.udid, StorageOperation::stage, preview.expect,
                                             std::set<CleanupCategory>{CleanupCategory::logs}, std::nullopt)),
              "");
    EXPECT_TRUE(fs::exists(device.data() / "Library/Logs/late.log"));

    CleanupPreview fresh = run(services.previewCleanup(device.udid, {CleanupCategory::logs}, std::nullopt));
    run(services.changeStorage(device.udid, StorageOperation::stage, fresh.expect,
                               std::set<CleanupCategory>{CleanupCategory::logs}, std::nullopt));
    CleanupPreview temporary =
        run(services.previewCleanup(device.udid, {CleanupCategory::temporary}, std::nullopt));
    EXPECT_NE(
        refusal(services.changeStorage(device.udid, StorageOperation::stage, temporary.expect,
                                       std::set<CleanupCategory>{CleanupCategory::temporary}, std::nullopt))
            .find("Restore pending storage before staging another selection"),
        std::string::npos);
    EXPECT_TRUE(fs::exists(device.data() / "tmp/WebKit"));
}

// Every storage call wants a shut-down simulator and refuses a booted one before perfprobe runs.
TEST_F(SvcgateStorageTest, ABootedSimulatorIsRefusedBeforeTheHelperRuns) {
    harness.boot(device);
    const std::string shutDown = "Shut down the simulator before scanning storage.";
    EXPECT_EQ(refusal(services.previewCleanup(device.udid, SimulatorStorage::standard(), std::nullopt)),
              shutDown);
    EXPECT_EQ(refusal(services.storageRecoveries(device.udid, std::nullopt)), shutDown);
    for (StorageOperation operation : {StorageOperation::stage, StorageOperation::restore}) {
        EXPECT_EQ(
            refusal(services.changeStorage(device.udid, operation, "sha256:00", std::nullopt, std::nullopt)),
            shutDown);
    }
    EXPECT_EQ(refusal(services.previewCleanup("phone", {}, std::nullopt)),
              "This target is not an iOS simulator.");
    EXPECT_TRUE(std::none_of(model.tools.begin(), model.tools.end(),
                             [](const std::string& run) { return run.starts_with("perfprobe"); }));
}

// A simulator booted while perfprobe works is not the one it was asked about: a preview's result is
// dropped, and a change, which may have moved files, reports an unconfirmed clean-up pointing at the
// receipt rather than perfprobe's success.
TEST_F(SvcgateStorageTest, ASimulatorBootedDuringTheHelpersRunIsNotTakenForTheSame) {
    CleanupPreview preview =
        run(services.previewCleanup(device.udid, {CleanupCategory::caches}, std::nullopt));
    bool booted = false;
    model.beforeRun = [&](const std::vector<std::string>& words) {
        if (!booted && !words.empty() && words[0].starts_with("ios-storage")) {
            booted = true;
            harness.boot(device);
        }
    };
    std::exception_ptr staged =
        failure(services.changeStorage(device.udid, StorageOperation::stage, preview.expect,
                                       std::set<CleanupCategory>{CleanupCategory::caches}, std::nullopt));
    ASSERT_TRUE(staged);
    EXPECT_EQ(errorTextOf(staged),
              "The simulator changed during recovery. Shut it down and reopen Obrisk to review the receipt.");
    EXPECT_EQ(model.failureKind(staged), AgentModel::FailureKind::cleanupUnconfirmed);
    EXPECT_FALSE(fs::exists(device.data() / "Library/Caches/com.apple.mobilesafari"))
        << "perfprobe did move the caches";

    ASSERT_TRUE(testbed::TestbedBoot::shutdown(device));
    booted = false;
    EXPECT_EQ(refusal(services.previewCleanup(device.udid, {CleanupCategory::logs}, std::nullopt)),
              "Shut down the simulator before scanning storage.");
}

} // namespace
} // namespace obrisk::testing
