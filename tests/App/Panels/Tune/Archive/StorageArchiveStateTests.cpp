/*
 * Drives the archive section's state through button presses, chooser answers and helper replies,
 * with no fleet or helper process behind it. A Rig records the fleet calls, and a test plays the
 * helper by running a recorded completion with a JSON reply. Control goes from open to picked to a
 * recorded call; for reclaim and import that reply opens a review, and confirmReview issues the
 * second call. Loads are separate: follow starts one and loaded answers it by its ID. The closing
 * tests check the folder-name token and the recovery list decoder, which need no state object.
 */
#include "App/Panels/Tune/Archive/StorageArchiveState.h"

#include "App/Panes/PaneSummary.h"

#include <gtest/gtest.h>

#include <limits>

namespace obrisk {
namespace {

using Selection = StorageArchiveState::Selection;

// The fleet step as the section calls it; the test answers a call by running its completion.
struct Call {
    StorageArchiveOperation operation;
    std::filesystem::path folder;
    // The token of the recovery to archive; reclaim previews leave it empty.
    std::optional<std::string> stage;
    // The token a reclaim preview returned as "expect"; archive and import calls carry none.
    std::optional<std::string> confirm;
    std::function<void(const std::string&)> completed;
};

// The callbacks capture this, so a Rig has to stay where it was built: a copy would share the
// state, which would still write to the first Rig's calls and changes.
struct Rig {
    std::vector<Call> calls;
    int changes = 0;
    std::shared_ptr<StorageArchiveState> state = std::make_shared<StorageArchiveState>(
        [this](StorageArchiveOperation operation, std::filesystem::path folder,
               std::optional<std::string> stage, std::optional<std::string> confirm,
               std::function<void(const std::string&)> completed) {
            calls.push_back(
                {operation, std::move(folder), std::move(stage), std::move(confirm), std::move(completed)});
        });
    // Answers a first load with an empty list, so a test starts with no pending recovery and
    // Import Archive as the first button. follow comes before loaded because it issues the ID that
    // loaded must present.
    Rig() {
        state->changed = [this] { ++changes; };
        state->follow("loaded");
        state->loaded(state->loadID(), {});
    }
    // Replaces the pending recoveries through a new load. The key has to differ from the last one,
    // since follow starts a load once per key; with no calls yet and two recoveries it is
    // "again02".
    void recoveries(std::vector<StorageRecovery> list) {
        state->follow("again" + std::to_string(calls.size()) + std::to_string(list.size()));
        state->loaded(state->loadID(), std::move(list));
    }
};

// The prefix and 64 lowercase hex digits, the form of name that StorageArchive::token accepts.
const std::string archiveFolder = "/media/usb/storage-archive-" + std::string(64, 'a');

TEST(StorageArchiveState, TheFirstButtonFollowsThePendingRecoveriesAndArchivesOnlyTheFirst) {
    Rig rig;
    ASSERT_TRUE(rig.state->buttons());
    EXPECT_EQ(rig.state->buttons()->firstTitle, "Import Archive\u2026");
    rig.state->open(Selection::archive);
    EXPECT_FALSE(rig.state->choosing) << "nothing to archive without a pending recovery";

    // Two recoveries are pending, so the stage token checked below shows that the first in the
    // list is taken.
    rig.recoveries({{"sha256:first", 3}, {"sha256:second", 1}});
    EXPECT_EQ(rig.state->buttons(),
              (StorageArchiveState::Buttons{Selection::archive, "Archive\u2026", true}));
    // Both lines are seeded to show that opening the chooser clears what an earlier operation
    // left.
    rig.state->message = "earlier";
    rig.state->error = "earlier";
    rig.state->open(Selection::archive);
    EXPECT_TRUE(rig.state->choosing);
    EXPECT_FALSE(rig.state->buttons()->enabled) << "the row waits while the chooser is open";
    EXPECT_FALSE(rig.state->message);
    EXPECT_FALSE(rig.state->error);
    rig.state->picked({.folder = "/media/usb"});
    ASSERT_EQ(rig.calls.size(), 1u);
    EXPECT_EQ(rig.calls[0].operation, StorageArchiveOperation::archive);
    EXPECT_EQ(rig.calls[0].folder, "/media/usb");
    EXPECT_EQ(rig.calls[0].stage, "sha256:first");
    EXPECT_EQ(rig.calls[0].confirm, std::nullopt);
    EXPECT_FALSE(rig.state->choosing);
    EXPECT_FALSE(rig.state->picker);

    // The message takes its path from archive_directory; the unknown key "more" does no harm.
    rig.calls[0].completed(
        R"({"archive_directory":"/media/usb/storage-archive-x","archived_entries":4,"more":1})");
    EXPECT_EQ(rig.state->message, "Verified archive saved at /media/usb/storage-archive-x.");
    EXPECT_GT(rig.changes, 0);
}

TEST(StorageArchiveState, ADismissedChooserShowsNothingAndAFailedOneShowsWhy) {
    Rig rig;
    rig.state->error = "from before";
    rig.state->open(Selection::reclaim);
    // An answer with neither folder nor failure is a dismissal: the chooser closes and the error
    // that open cleared stays cleared.
    rig.state->picked({});
    EXPECT_FALSE(rig.state->error);
    EXPECT_FALSE(rig.state->message);
    EXPECT_FALSE(rig.state->picker);
    EXPECT_TRUE(rig.calls.empty());

    rig.state->open(Selection::importArchive);
    rig.state->picked({.failure = "The folder can't be opened."});
    EXPECT_EQ(rig.state->error, "The folder can't be opened.");
    EXPECT_FALSE(rig.state->picker);
    EXPECT_TRUE(rig.calls.empty());

    // The failure above already closed the chooser, so this second answer has no question to
    // belong to and must not start an operation.
    rig.state->picked({.folder = "/late"});
    EXPECT_TRUE(rig.calls.empty()) << "an answer without an open chooser starts nothing";
}

// Reclaiming takes two calls: a preview that changes nothing in the section but the review, then
// the reclaim itself, tied to that preview by its token.
TEST(StorageArchiveState, AReclaimPreviewIsReviewedAndConfirmedWithItsToken) {
    Rig rig;
    rig.state->open(Selection::reclaim);
    rig.state->picked({.folder = archiveFolder});
    ASSERT_EQ(rig.calls.size(), 1u);
    EXPECT_EQ(rig.calls[0].operation, StorageArchiveOperation::previewReclaim);
    EXPECT_EQ(rig.calls[0].stage, std::nullopt);
    // 1500000 bytes read as 1.5 MB in decimal units, and "resuming" being true selects "Finish
    // reclaiming" over "Reclaim".
    rig.calls[0].completed(
        R"({"expect":"sha256:confirm","archive_directory":"/media/usb/a","allocated_bytes":1500000,"resuming":true})");
    ASSERT_TRUE(rig.state->review);
    EXPECT_FALSE(rig.state->buttons()) << "the review takes the row's place";
    EXPECT_EQ(
        rig.state->confirmation(),
        (StorageArchiveState::Confirmation{
            "/media/usb/a",
            "Finish reclaiming 1.5 MB of local recovery allocation. The verified archive stays on the other "
            "volume.",
            "Reclaim Storage"}));

    rig.state->confirmReview();
    EXPECT_FALSE(rig.state->review) << "confirming removes the review at once";
    ASSERT_EQ(rig.calls.size(), 2u);
    EXPECT_EQ(rig.calls[1].operation, StorageArchiveOperation::reclaim);
    // The second call goes to the folder that was picked, not to the archive_directory in the
    // reply, which here is /media/usb/a.
    EXPECT_EQ(rig.calls[1].folder, archiveFolder);
    EXPECT_EQ(rig.calls[1].confirm, "sha256:confirm");
    EXPECT_FALSE(rig.state->message) << "the outcome waits for the operation";
    // The count is 2^64 - 1, which a signed 64-bit integer can't hold, so the message shows the
    // largest signed value, 9223372036854775807, instead of wrapping to a negative size.
    rig.calls[1].completed(R"({"archive_directory":"/x","removed_allocated_bytes":18446744073709551615})");
    EXPECT_EQ(rig.state->message, "Removed " + PaneSummary::caches(std::numeric_limits<std::int64_t>::max()) +
                                      " of local recovery allocation.");
}

TEST(StorageArchiveState, AVerifiedArchiveIsImportedOnlyAfterItsReview) {
    Rig rig;
    rig.state->open(Selection::importArchive);
    rig.state->picked({.folder = archiveFolder});
    ASSERT_EQ(rig.calls.size(), 1u);
    EXPECT_EQ(rig.calls[0].operation, StorageArchiveOperation::verify);
    rig.calls[0].completed(R"({"archive_directory":"/media/usb/a","archived_entries":1})");
    ASSERT_TRUE(rig.state->confirmation());
    EXPECT_EQ(rig.state->confirmation()->message, "Copy 1 archived entries into local recovery.");
    EXPECT_EQ(rig.state->confirmation()->action, "Import Archive");

    rig.state->cancelReview();
    EXPECT_TRUE(rig.state->buttons()) << "cancel brings the buttons back";
    EXPECT_EQ(rig.calls.size(), 1u) << "and calls nothing";

    // A cancelled review is not kept, so importing again starts with a fresh verify, recorded as
    // calls[1]; the import after confirming is calls[2].
    rig.state->open(Selection::importArchive);
    rig.state->picked({.folder = archiveFolder});
    rig.calls[1].completed(R"({"archive_directory":"/media/usb/a","archived_entries":2})");
    rig.state->confirmReview();
    ASSERT_EQ(rig.calls.size(), 3u);
    EXPECT_EQ(rig.calls[2].operation, StorageArchiveOperation::importArchive);
    EXPECT_EQ(rig.calls[2].confirm, std::nullopt);
    // This reply isn't JSON, yet the import succeeds: its message is fixed text and needs nothing
    // from the reply.
    rig.calls[2].completed("not read");
    EXPECT_EQ(rig.state->message, "Archive imported. Choose Restore Storage to return the files.");
}

// A reply the section cannot read shows why and neither a review nor a message.
TEST(StorageArchiveState, AReplyMissingAKeyOrOfAnotherTypeIsAnError) {
    struct Case {
        // Decides which reply is expected: a reclaim preview or a verify.
        Selection selection;
        std::string reply;
        std::string error;
    };
    // A missing key, a negative size, a number sent as text, valid JSON that isn't an object, and
    // text that doesn't parse each have their own error. The string "2" is refused rather than
    // converted.
    for (const Case& c : {
             Case{Selection::reclaim, R"({"expect":"e","archive_directory":"/a","allocated_bytes":1})",
                  "The helper's reply has no \"resuming\"."},
             Case{Selection::reclaim,
                  R"({"expect":"e","archive_directory":"/a","allocated_bytes":-1,"resuming":false})",
                  "The helper's reply has \"allocated_bytes\" that isn't a byte count."},
             Case{Selection::importArchive, R"({"archive_directory":"/a","archived_entries":"2"})",
                  "The helper's reply has \"archived_entries\" that isn't a whole number."},
             Case{Selection::importArchive, "[]", "The helper's reply isn't a JSON object."},
             Case{Selection::importArchive, "{", "The helper's reply isn't valid JSON."},
         }) {
        Rig rig;
        rig.state->open(c.selection);
        rig.state->picked({.folder = archiveFolder});
        ASSERT_EQ(rig.calls.size(), 1u);
        rig.calls[0].completed(c.reply);
        EXPECT_EQ(rig.state->error, c.error) << c.reply;
        EXPECT_FALSE(rig.state->review);
        EXPECT_FALSE(rig.state->message);
    }
}

TEST(StorageArchiveState, AnEarlierLoadsAnswerAndACompletionAfterTheSectionWentAreDropped) {
    Rig rig;
    ASSERT_TRUE(rig.state->follow("busy"));
    // Kept from the "busy" load; following "idle" issues a new ID, which makes this one stale.
    const std::uint64_t earlier = rig.state->loadID();
    EXPECT_FALSE(rig.state->follow("busy")) << "the same key loads once";
    ASSERT_TRUE(rig.state->follow("idle"));
    // The list stays as the Rig's first load left it, so a slow answer can't overwrite the current
    // one.
    rig.state->loaded(earlier, {{"sha256:old", 1}});
    EXPECT_EQ(rig.state->recoveries, std::vector<StorageRecovery>{}) << "a stale answer is dropped";
    rig.state->loaded(rig.state->loadID(), {{"sha256:new", 2}});
    EXPECT_EQ(rig.state->recoveries, (std::vector<StorageRecovery>{{"sha256:new", 2}}));
    rig.state->loadFailed(earlier, "late failure");
    EXPECT_FALSE(rig.state->loadError);

    rig.state->open(Selection::archive);
    rig.state->picked({.folder = "/media/usb"});
    // Copied out first, because the reply has to arrive after the test lets go of the state.
    auto completed = rig.calls.back().completed;
    // Drops the test's own reference, so the completion must cope with a section that no longer
    // exists.
    rig.state.reset();
    completed(R"({"archive_directory":"/a","archived_entries":1})"); // lands nowhere
}

TEST(StorageArchive, TheArchiveTokenComesOnlyFromAFolderNamedAsArchivesAre) {
    const std::string digest(64, 'c');
    EXPECT_EQ(StorageArchive::token("/v/storage-archive-" + digest), "sha256:" + digest);
    // 16 digits and 48 zeros make the 64; both numerals and the letters a to f count.
    EXPECT_EQ(StorageArchive::token("/v/storage-archive-0123456789abcdef" + std::string(48, '0')),
              "sha256:0123456789abcdef" + std::string(48, '0'));
    // One digit short, one too many, an uppercase letter, a letter past f, the wrong prefix, and a
    // slash in the place of the last digit.
    for (const std::string& name :
         {"storage-archive-" + std::string(63, 'c'), "storage-archive-" + std::string(65, 'c'),
          "storage-archive-" + std::string(63, 'c') + "C", "storage-archive-" + std::string(63, 'c') + "g",
          "archive-" + digest, "storage-archive-" + std::string(63, 'c') + "/"}) {
        EXPECT_EQ(StorageArchive::token("/v/" + name), std::nullopt) << name;
    }
}

TEST(StorageArchive, ARecoveryListIsAnArrayOfTokensAndCounts) {
    // The extra key "x" is ignored, so a reply may carry more than the section reads.
    EXPECT_EQ(StorageRecovery::decodeList(R"([{"expect":"sha256:a","moved_entries":2,"x":0}])"),
              (std::vector<StorageRecovery>{{"sha256:a", 2}}));
    EXPECT_EQ(StorageRecovery::decodeList("[]"), std::vector<StorageRecovery>{});
    // A bare object, a missing count, a numeric token and plain text make the decoder throw
    // instead of giving a partial list.
    for (const char* reply : {R"({"expect":"a","moved_entries":2})", R"([{"expect":"a"}])",
                              R"([{"expect":1,"moved_entries":2}])", "nonsense"}) {
        EXPECT_ANY_THROW(StorageRecovery::decodeList(reply)) << reply;
    }
}

} // namespace
} // namespace obrisk
