// The external recovery section over the real pieces: the app model's fleet tool holding the
// simulator's claim in the real reservation store, the simulator services over the testbed's simctl,
// and this build's perfprobe moving a staged recovery set to /dev/shm (another file system) and back.

#include "App/Panels/Tune/Archive/StorageArchiveState.h"

#include "App/Panels/Tune/Services/SvcgateSectionRig.h"
#include "Support/OtherVolume.h"
#include "Support/SpawnedChild.h"

#include <gtest/gtest.h>

#include <fstream>

namespace obrisk::modeltest {
namespace {

namespace fs = std::filesystem;

// Joins the section's state to the fleet tool and the rig's services, so a picked folder leads to
// a real perfprobe run. Tests call stage for a pending recovery, drive the state as the buttons
// would, and call settle after an operation.
class StorageArchiveOnTestbed : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here ends SetUp early and the test body doesn't run, so nothing below has to
        // handle an empty volume or a null state.
        volume = obrisk::testing::otherVolume("storage-archive-test", rig->device.data());
        if (!volume) {
            GTEST_SKIP()
                << "/dev/shm is not a tmpfs apart from the simulator's data; an archive needs another volume";
        }
        // The command holds its own shared pointer, so the services stay alive as long as the
        // fleet may call it.
        std::shared_ptr<SvcgateServices> services = rig->services;
        fleet().services().storageArchiveCommand =
            [services](std::string udid, StorageArchiveOperation operation, fs::path folder,
                       std::optional<std::string> stage, std::optional<std::string> confirm) {
                return services->storageArchive(std::move(udid), operation, std::move(folder),
                                                std::move(stage), std::move(confirm), std::nullopt);
            };
        // The state knows no device; this callback adds the rig's target when a call is made. It
        // captures the fixture, which owns the state.
        state = std::make_shared<StorageArchiveState>(
            [this](StorageArchiveOperation operation, fs::path folder, std::optional<std::string> stage,
                   std::optional<std::string> confirm, std::function<void(const std::string&)> completed) {
                fleet().useSimulatorStorageArchive(rig->target(), operation, std::move(folder),
                                                   std::move(stage), std::move(confirm),
                                                   std::move(completed));
            });
    }

    FleetTool& fleet() { return rig->model->fleet(); }

    // Puts cache files in the simulator's data and moves them into a pending recovery set.
    void stage() {
        const fs::path caches = rig->device.data() / "Library" / "Caches";
        fs::create_directories(caches / "images");
        std::ofstream(caches / "images" / "hero.png") << std::string(40000, 'p');
        std::ofstream(caches / "feed.json") << R"({"items":[1,2,3]})";
        // Used twice: as the preview's argument and, unchanged, as the target of the staging
        // request, so the token is spent on the selection it was issued for.
        const std::string request = JSONValue::object({{"udid", rig->device.udid},
                                                       {"data_directory", rig->device.data().string()},
                                                       {"selected", JSONValue::array({"caches"})}})
                                        .encoded();
        const std::string perfprobe = std::string(OBRISK_BIN_DIR) + "/perfprobe";
        obrisk::testing::ChildResult preview =
            obrisk::testing::runChild(perfprobe, {"ios-storage-cleanup-preview", request});
        // An ASSERT in a helper returns from the helper alone, which is why the tests wrap stage
        // in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(preview.status, 0) << preview.err;
        const JSONValue reply = JSONValue::parse(preview.out);
        // A null pointer means the key is absent, so the next line checks it before reading the
        // text.
        const JSONValue* token = reply["expect"];
        ASSERT_TRUE(token && token->asString()) << preview.out;
        // The request is parsed again so that it nests as a JSON object; passed as it is, it would
        // become a quoted string.
        const std::string change =
            JSONValue::object({{"target", JSONValue::parse(request)}, {"expect", *token->asString()}})
                .encoded();
        obrisk::testing::ChildResult staged =
            obrisk::testing::runChild(perfprobe, {"ios-storage-stage", change});
        ASSERT_EQ(staged.status, 0) << staged.err;
    }

    std::vector<StorageRecovery> recoveries() {
        return harness.run(rig->services->storageRecoveries(rig->device.udid, std::nullopt));
    }

    // Loads the recoveries as the section does after an operation, and waits for the fleet to finish.
    void settle() {
        // Waiting comes first: the completion has to reach the state, and the change has to be on
        // disk, before the recoveries are listed.
        ASSERT_TRUE(rig->fleetIdle());
        // A failed operation shows up in the fleet tool and not in the state, so it is checked
        // here before a later expectation fails with less to go on.
        EXPECT_EQ(fleet().error.get(), std::nullopt);
        // The counter gives "after 1", "after 2" and so on, because follow ignores a key it is
        // already following.
        state->follow("after " + std::to_string(++steps));
        state->loaded(state->loadID(), recoveries());
    }

    // Returns the first entry found. Directory order is unspecified, so this relies on the volume
    // holding a single archive; an empty volume gives an empty path.
    fs::path archive() const {
        for (const auto& entry : fs::directory_iterator(volume->path())) {
            return entry.path();
        }
        return {};
    }

    // Declared before the rig, which is built from it and so has to be destroyed first.
    ModelHarness harness;
    std::unique_ptr<SvcgateSectionRig> rig = std::make_unique<SvcgateSectionRig>(harness);
    std::optional<PrivateFolder> volume;
    std::shared_ptr<StorageArchiveState> state;
    int steps = 0;
};

// Takes one recovery set through the whole circle: staged, archived, checked, removed locally and
// imported again. The entry count read at the start is compared along the way to show that nothing
// was lost.
TEST_F(StorageArchiveOnTestbed, ARecoverySetIsArchivedVerifiedReclaimedAndImportedBack) {
    ASSERT_NO_FATAL_FAILURE(stage());
    settle();
    ASSERT_EQ(state->recoveries->size(), 1u);
    // The two cache entries made here, beside those the testbed simulator comes with.
    const std::int64_t moved = state->recoveries->front().movedEntries;
    EXPECT_GE(moved, 2);
    ASSERT_EQ(state->buttons()->firstTitle, "Archive\u2026");

    state->open(StorageArchiveState::Selection::archive);
    state->picked({.folder = volume->path()});
    // Checked before settle, while the operation still runs; once the fleet is idle the activity
    // would be gone.
    EXPECT_EQ(fleet().activity(rig->target().id), "archiving storage");
    settle();
    const fs::path archived = archive();
    ASSERT_EQ(state->message, "Verified archive saved at " + archived.string() + ".");
    // The later steps pick this folder, and its name has to carry a token for the service to
    // accept it as an archive.
    EXPECT_TRUE(StorageArchive::token(archived)) << archived;

    // The import's check reads the archive back.
    state->open(StorageArchiveState::Selection::importArchive);
    state->picked({.folder = archived});
    settle();
    ASSERT_TRUE(state->confirmation()) << state->error.value_or("");
    EXPECT_EQ(state->confirmation()->directory, archived.string());
    EXPECT_EQ(state->confirmation()->message,
              "Copy " + std::to_string(moved) + " archived entries into local recovery.");
    // The local copy is still there, so this review served only to read the count; closing it
    // brings the buttons back for the reclaim.
    state->cancelReview();

    state->open(StorageArchiveState::Selection::reclaim);
    state->picked({.folder = archived});
    settle();
    ASSERT_TRUE(state->confirmation()) << state->error.value_or("");
    // No earlier reclaim was cut short, so the wording is "Reclaim" and not "Finish reclaiming".
    EXPECT_TRUE(state->confirmation()->message.starts_with("Reclaim ")) << state->confirmation()->message;
    state->confirmReview();
    EXPECT_EQ(fleet().activity(rig->target().id), "reclaiming storage");
    settle();
    ASSERT_TRUE(state->message) << state->error.value_or("");
    EXPECT_TRUE(state->message->starts_with("Removed ")) << *state->message;
    EXPECT_EQ(state->recoveries, std::vector<StorageRecovery>{}) << "the local copy is gone";
    EXPECT_EQ(state->buttons()->firstTitle, "Import Archive\u2026");
    // With the local copy gone, the import below depends on this folder alone.
    EXPECT_TRUE(fs::exists(archived)) << "the archive stays on the other volume";

    state->open(StorageArchiveState::Selection::importArchive);
    state->picked({.folder = archived});
    // The import needs two waits: this one for the verify, whose reply opens the review, and
    // another after confirming for the copy itself.
    settle();
    ASSERT_TRUE(state->confirmation()) << state->error.value_or("");
    state->confirmReview();
    settle();
    EXPECT_EQ(state->message, "Archive imported. Choose Restore Storage to return the files.");
    ASSERT_EQ(state->recoveries->size(), 1u) << "the set is back in local recovery";
    EXPECT_EQ(state->recoveries->front().movedEntries, moved);
}

// The archive service refuses folders and steps it cannot use before perfprobe runs; the fleet tool
// shows the refusal and the section shows nothing.
TEST_F(StorageArchiveOnTestbed, FoldersAndStepsTheServiceCannotUseAreRefused) {
    ASSERT_NO_FATAL_FAILURE(stage());
    const std::string udid = rig->device.udid;
    struct Case {
        StorageArchiveOperation operation;
        fs::path folder;
        std::optional<std::string> stage;
        // The exact text expected, taken from the service's own constants.
        std::string_view refusal;
    };
    const std::string digest(64, 'a');
    // A relative path with a good archive name, an archive without a stage token, a reclaim
    // preview of the volume itself, and an archive name with uppercase digits. Apart from the
    // first, the folders are absolute, so a different rule has to refuse them.
    for (const Case& c : {
             Case{StorageArchiveOperation::verify, "relative/storage-archive-" + digest, std::nullopt,
                  StorageArchive::notLocal},
             Case{StorageArchiveOperation::archive, volume->path(), std::nullopt, StorageArchive::notStaged},
             Case{StorageArchiveOperation::previewReclaim, volume->path(), "sha256:ignored",
                  StorageArchive::notArchive},
             Case{StorageArchiveOperation::importArchive,
                  volume->path() / ("storage-archive-" + std::string(64, 'A')), std::nullopt,
                  StorageArchive::notArchive},
         }) {
        try {
            harness.run(rig->services->storageArchive(udid, c.operation, c.folder, c.stage, std::nullopt,
                                                      std::nullopt));
            // Reached just when the call did not throw; without it an accepted folder would pass
            // unnoticed.
            ADD_FAILURE() << c.folder << " was accepted";
        } catch (const std::exception& refused) {
            EXPECT_EQ(refused.what(), std::string(c.refusal)) << c.folder;
        }
    }

    // perfprobe's own refusal of an archive that does not exist arrives through the fleet tool.
    state->open(StorageArchiveState::Selection::importArchive);
    // The path is absolute and the name well formed, so the service lets it through and the
    // missing folder is found later.
    state->picked({.folder = volume->path() / ("storage-archive-" + digest)});
    // Waits without settle, which expects the fleet to have no error.
    ASSERT_TRUE(rig->fleetIdle());
    EXPECT_TRUE(fleet().error.get()) << "the fleet tool shows the failure";
    EXPECT_FALSE(state->review);
    EXPECT_FALSE(state->message);
    // The failure is shown once, by the fleet tool; the state stays empty so the user doesn't see
    // it twice.
    EXPECT_FALSE(state->error);
}

} // namespace
} // namespace obrisk::modeltest
