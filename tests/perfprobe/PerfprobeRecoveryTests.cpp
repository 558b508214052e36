// Staging previewed storage into a recovery set, listing it and restoring it, run through
// the real perfprobe on simulators built on disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "StorageRun.h"

// Named rather than anonymous: the test files of one target compile together in batches.
namespace perfprobe_recovery_tests {

using nlohmann::json;
using obrisk::testing::kStorageUdid;
using obrisk::testing::readFile;
using obrisk::testing::runTool;
using obrisk::testing::snapshot;
using obrisk::testing::StorageSimulator;
using obrisk::testing::without;
using obrisk::testing::writeFile;

// Moving entries out and back changes these directories' own times, nothing else.
const auto kTargets = {"Library/Caches", "tmp", "var/log"};

class Recovery : public ::testing::Test, protected StorageSimulator {
protected:
    // Three targets: device caches with a subdirectory, device tmp, and var/log.
    void populate() {
        set.file(d("Library/Caches/a"), "alpha");
        set.file(d("Library/Caches/dir/b"), std::string(9000, 'b'));
        set.file(d("tmp/t"), "tee");
        set.file(d("var/log/system.log"), "log");
        set.file(d("Documents/keep"), "keep");
    }
    json list() {
        auto r = obrisk::testing::storageCommand("ios-storage-recovery-list", request());
        EXPECT_EQ(r.status, 0) << r.err;
        return r.reply;
    }
};

TEST_F(Recovery, StageListRestoreRoundTrip) {
    populate();
    auto before = snapshot(data);
    std::string token = this->token(request());
    ASSERT_FALSE(token.empty());

    auto staged = change("ios-storage-stage", token);
    ASSERT_EQ(staged.status, 0) << staged.err;
    std::string setPath = this->setPath(token);
    EXPECT_EQ(staged.reply, json({{"recovery_directory", setPath}, {"moved_entries", 4}}));
    EXPECT_TRUE(std::filesystem::is_empty(set.path(d("Library/Caches"))));
    EXPECT_TRUE(std::filesystem::is_empty(set.path(d("var/log"))));
    EXPECT_EQ(readFile(set.path(d("Documents/keep"))), "keep");
    struct stat st { };
    ASSERT_EQ(::stat(setPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat((setPath + "/receipt.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    json receipt = json::parse(readFile(setPath + "/receipt.json"));
    EXPECT_EQ(receipt["expect"], token);
    ASSERT_EQ(receipt["targets"].size(), 3u);
    EXPECT_EQ(receipt["targets"][0]["path"], "Library/Caches");
    EXPECT_EQ(receipt["targets"][0]["entries"][0]["name"], "a");
    EXPECT_EQ(receipt["targets"][0]["entries"][1]["directory"], true);
    EXPECT_EQ(readFile(setPath + "/0/dir/b"), std::string(9000, 'b'));

    EXPECT_EQ(list(), json::array({{{"expect", token}, {"moved_entries", 4}}}));
    // The same plan again finds its targets emptied: a new preview, a new token.
    EXPECT_EQ(change("ios-storage-stage", token).err,
              "Preview the current eligible directories before staging storage\n");

    auto restored = change("ios-storage-restore", token);
    ASSERT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(restored.reply, json({{"recovery_directory", setPath}, {"moved_entries", 4}}));
    EXPECT_EQ(without(snapshot(data), kTargets), without(before, kTargets));
    // The emptied set stays where it is: a listing only reads it, and restoring again has
    // nothing left to move.
    EXPECT_TRUE(std::filesystem::exists(setPath + "/receipt.json"));
    auto restoredDevice = snapshot(device);
    auto listed = obrisk::testing::storageCommand("ios-storage-recovery-list", request());
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.reply, json::array());
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(snapshot(device), restoredDevice);
    auto again = change("ios-storage-restore", token);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.reply, json({{"recovery_directory", setPath}, {"moved_entries", 0}}));
    EXPECT_EQ(snapshot(device), restoredDevice);

    // A set that is not there at all is the system's "not found", and nothing changes.
    std::string never = "sha256:" + std::string(64, '0');
    EXPECT_EQ(change("ios-storage-restore", never).err, "No such file or directory (os error 2)\n");
    EXPECT_EQ(snapshot(device), restoredDevice);
}

TEST_F(Recovery, PartlyMovedSetIsRestoredExactly) {
    populate();
    set.file(d("Library/Caches/c"), "gamma");
    auto before = snapshot(data);
    std::string token = this->token(request());
    ASSERT_EQ(change("ios-storage-stage", token).status, 0);
    // A staging stopped midway: some entries never left their directories.
    std::string slot = setPath(token) + "/0/";
    std::filesystem::rename(slot + "a", set.path(d("Library/Caches/a")));
    std::filesystem::rename(setPath(token) + "/2/system.log", set.path(d("var/log/system.log")));
    EXPECT_EQ(list(), json::array({{{"expect", token}, {"moved_entries", 3}}}));

    auto restored = change("ios-storage-restore", token);
    ASSERT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(restored.reply["moved_entries"], 3);
    EXPECT_EQ(without(snapshot(data), kTargets), without(before, kTargets));
}

TEST_F(Recovery, StagingRefusals) {
    populate();
    std::string token = this->token(request());
    std::string empty = this->token(request(std::vector<std::string>{"linguistic-data"}));
    std::string other = token;
    other[10] = token[10] == '0' ? '1' : '0';
    struct Case {
        const char* name;
        std::string token;
        std::string err;
    } cases[] = {
        {"upper-case digits", "sha256:" + std::string(64, 'A'), "Expected a cleanup preview token\n"},
        {"one short", token.substr(0, 70), "Expected a cleanup preview token\n"},
        {"another preview", other, "Preview the current eligible directories before staging storage\n"},
        {"no targets", empty, "Preview the current eligible directories before staging storage\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = change("ios-storage-stage", c.token,
                        c.name == std::string("no targets")
                            ? std::optional<std::vector<std::string>>({"linguistic-data"})
                            : std::nullopt);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
    // A file touched since the preview.
    set.file(d("tmp/t"), "changed");
    set.touchLater(d("tmp/t"));
    EXPECT_EQ(change("ios-storage-stage", token).err,
              "Preview the current eligible directories before staging storage\n");
    EXPECT_EQ(snapshot(device).count(".storage-recovery-" + token.substr(7)), 0u);

    // Another selection while a set still holds entries, or while a reclaim is unfinished.
    std::string caches = this->token(request(std::vector<std::string>{"caches"}));
    ASSERT_EQ(change("ios-storage-stage", caches, std::vector<std::string>{"caches"}).status, 0);
    std::string logs = this->token(request(std::vector<std::string>{"logs"}));
    EXPECT_EQ(change("ios-storage-stage", logs, std::vector<std::string>{"logs"}).err,
              "Restore pending storage before staging another selection\n");
    ASSERT_EQ(change("ios-storage-restore", caches).status, 0);
    set.dir(kStorageUdid + "/.storage-reclaiming-" + std::string(64, 'e'));
    EXPECT_EQ(change("ios-storage-stage", logs, std::vector<std::string>{"logs"}).err,
              "Restore pending storage before staging another selection\n");
    // Upper-case digits are not a finishing name.
    std::filesystem::rename(set.path(kStorageUdid + "/.storage-reclaiming-" + std::string(64, 'e')),
                            set.path(kStorageUdid + "/.storage-reclaiming-" + std::string(64, 'E')));
    EXPECT_EQ(change("ios-storage-stage", logs, std::vector<std::string>{"logs"}).status, 0);
}

TEST_F(Recovery, RestoreKeepsEverythingOnConflict) {
    populate();
    std::string token = this->token(request());
    ASSERT_EQ(change("ios-storage-stage", token).status, 0);
    auto staged = snapshot(setPath(token));
    // A file re-created where a staged entry belongs: nothing of any target moves back.
    set.file(d("var/log/system.log"), "new");
    EXPECT_EQ(change("ios-storage-restore", token).err,
              "Recovery conflict for system.log. Existing contents were kept.\n");
    EXPECT_EQ(snapshot(setPath(token)), staged);
    EXPECT_EQ(readFile(set.path(d("var/log/system.log"))), "new");
    std::filesystem::remove(set.path(d("var/log/system.log")));

    // A target directory replaced by another one (the old one kept, so its inode is not reused).
    std::filesystem::rename(set.path(d("tmp")), set.path(d("tmp-old")));
    set.dir(d("tmp"));
    EXPECT_EQ(change("ios-storage-restore", token).err, "Storage directory changed: tmp\n");
    EXPECT_EQ(snapshot(setPath(token)), staged);
}

TEST_F(Recovery, ListingSkipsForeignNamesAndFailsOnBrokenSets) {
    populate();
    set.dir(kStorageUdid + "/.storage-recovery-XYZ");
    set.dir(kStorageUdid + "/.storage-recovery-" + std::string(64, 'A'));
    set.dir(kStorageUdid + "/.storage-preparing-1-0");
    EXPECT_EQ(list(), json::array());
    set.file(kStorageUdid + "/.storage-recovery-" + std::string(64, 'a'), "");
    auto r = obrisk::testing::storageCommand("ios-storage-recovery-list", request());
    EXPECT_EQ(r.err, "Not a directory (os error 20)\n");
}

// The set's lock keeps a listing or a restore away from a run that holds it, at once.
TEST_F(Recovery, LocksHoldRunsApartWithoutWaiting) {
    populate();
    std::string token = this->token(request());
    ASSERT_EQ(change("ios-storage-stage", token).status, 0);
    const std::string busy = "Resource temporarily unavailable (os error 11)\n";
    int fd = ::open(setPath(token).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_EQ(obrisk::testing::storageCommand("ios-storage-recovery-list", request()).err, busy);
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);
    EXPECT_EQ(list().size(), 1u);
    EXPECT_EQ(change("ios-storage-restore", token).err, busy);
    ::close(fd);
    EXPECT_EQ(change("ios-storage-restore", token).status, 0);
}

// Two stagings of one plan started together: one set, every entry in it exactly once.
TEST_F(Recovery, RacingStagingsPublishOneSet) {
    populate();
    for (int i = 0; i < 40; ++i) {
        set.file(d("Library/Caches/f" + std::to_string(i)), std::to_string(i));
    }
    auto before = snapshot(data);
    std::string token = this->token(request());
    json body{{"target", request()}, {"expect", token}};
    obrisk::testing::ToolResult results[2];
    std::thread other([&] {
        results[1] = runTool(obrisk::testing::kStoragePerfprobe, {"ios-storage-stage", body.dump()});
    });
    results[0] = runTool(obrisk::testing::kStoragePerfprobe, {"ios-storage-stage", body.dump()});
    other.join();
    int succeeded = (results[0].status == 0) + (results[1].status == 0);
    EXPECT_EQ(succeeded, 1) << results[0].err << results[1].err;
    ASSERT_EQ(change("ios-storage-restore", token).status, 0);
    EXPECT_EQ(without(snapshot(data), kTargets), without(before, kTargets));
}

} // namespace perfprobe_recovery_tests
