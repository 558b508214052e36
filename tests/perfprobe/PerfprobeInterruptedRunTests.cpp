// Storage runs killed with SIGKILL at the moments that leave something on disk (a staging
// before and after it publishes its set, an archive and an import in the middle of their
// copies): the next run succeeds and nothing of the data is lost. An archive or an import
// clears its own kind's leftovers; a staging's preparation stays where it was left, the
// preparation of a run that is still alive is never touched, and a listing only reads. Runs
// held at such a moment keep a listing of their set away.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sys/file.h>

#include "ArchiveFixture.h"
#include "TracedRun.h"

// Named rather than anonymous: the test files of one target compile together in batches.
namespace perfprobe_interrupted_run_tests {

using nlohmann::json;
using obrisk::testing::afterCreatedFiles;
using obrisk::testing::kStoragePerfprobe;
using obrisk::testing::kStorageUdid;
using obrisk::testing::metadata;
using obrisk::testing::snapshot;
using obrisk::testing::storageCommand;
using obrisk::testing::TracedRun;
using obrisk::testing::without;

// Moving entries out and back changes these directories' own times, nothing else.
const auto kTargets = {"Library/Caches", "tmp"};

std::set<std::string> namesIn(const std::string& directory) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(directory)) {
        names.insert(e.path().filename().string());
    }
    return names;
}

std::vector<std::string> startingWith(const std::string& directory, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& name : namesIn(directory)) {
        if (name.rfind(prefix, 0) == 0) {
            out.push_back(name);
        }
    }
    return out;
}

// A process id that no process has: the kernel hands out ids below pid_max.
std::string deadPid() {
    std::ifstream in("/proc/sys/kernel/pid_max");
    long max = 0;
    in >> max;
    return std::to_string(max);
}

// Stops a staging right after the rename that publishes its recovery set.
std::function<bool(const TracedRun::Call&)> published(const TracedRun& run) {
    return [&run](const TracedRun::Call& call) {
        return call.number == SYS_renameat2 && call.result == 0 &&
               run.text(call.args[3]).rfind(".storage-recovery-", 0) == 0;
    };
}

// Stops a restore right after its first entry went back.
std::function<bool(const TracedRun::Call&)> firstMove(const TracedRun&) {
    return [](const TracedRun::Call& call) { return call.number == SYS_renameat2 && call.result == 0; };
}

// Kills a staging of the simulator's current preview right after it published its set, before
// its first move; the token it staged under.
std::string killedAfterPublishing(const obrisk::testing::StorageSimulator& sim) {
    std::string token = sim.token(sim.request());
    TracedRun run(kStoragePerfprobe,
                  {"ios-storage-stage", json{{"target", sim.request()}, {"expect", token}}.dump()});
    EXPECT_TRUE(run.runUntil(published(run)));
    run.kill();
    EXPECT_TRUE(std::filesystem::exists(sim.setPath(token) + "/receipt.json"));
    return token;
}

// A listing of a simulator with nothing pending: an empty reply, nothing on standard error
// and nothing changed on disk, whatever an interrupted run left there.
void expectEmptyListingChangingNothing(const obrisk::testing::StorageSimulator& sim) {
    auto left = snapshot(sim.device);
    auto r = storageCommand("ios-storage-recovery-list", sim.request());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.reply, json::array());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(snapshot(sim.device), left);
}

// What the person does after the killed staging.
enum class Next { StageAgain, Restore, List };

class KilledStaging : public ::testing::TestWithParam<Next>, protected obrisk::testing::StorageSimulator { };

TEST_P(KilledStaging, LeavesNothingThatBlocksTheNextStaging) {
    set.file(d("Library/Caches/a"), "alpha");
    set.file(d("Library/Caches/dir/b"), std::string(9000, 'b'));
    set.file(d("tmp/t"), "tee");
    auto before = snapshot(data);
    std::string token = killedAfterPublishing(*this);
    std::string setPath = this->setPath(token);
    ASSERT_EQ(snapshot(data), before); // nothing moved, so the same preview still holds
    auto left = snapshot(device);

    // The published set holds nothing: a restore has nothing to move and a listing nothing
    // to show, and neither changes anything.
    switch (GetParam()) {
    case Next::StageAgain:
        break;
    case Next::Restore: {
        auto r = change("ios-storage-restore", token);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.reply, json({{"recovery_directory", setPath}, {"moved_entries", 0}}));
        break;
    }
    case Next::List:
        expectEmptyListingChangingNothing(*this);
        break;
    }
    EXPECT_EQ(snapshot(device), left);

    // The next staging of the same preview takes the empty set's place.
    auto staged = change("ios-storage-stage", token);
    ASSERT_EQ(staged.status, 0) << staged.err;
    EXPECT_EQ(staged.reply["moved_entries"], 3);
    EXPECT_EQ(namesIn(device), (std::set<std::string>{"data", std::filesystem::path(setPath).filename()}));
    auto restored = change("ios-storage-restore", token);
    ASSERT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(restored.reply["moved_entries"], 3);
    EXPECT_EQ(without(snapshot(data), kTargets), without(before, kTargets));
}

// Only a set that holds nothing is taken over: anything in a slot keeps the set and its name.
TEST(KilledStagingAfterPublishing, ASetHoldingAnythingKeepsItsName) {
    obrisk::testing::StorageSimulator sim;
    sim.set.file(sim.d("tmp/t"), "tee");
    std::string token = killedAfterPublishing(sim);
    sim.set.file(kStorageUdid + "/.storage-recovery-" + token.substr(7) + "/0/stray", "mine");
    auto held = snapshot(sim.setPath(token));
    auto staged = sim.change("ios-storage-stage", token);
    EXPECT_EQ(staged.status, 1);
    EXPECT_EQ(staged.err, "File exists (os error 17)\n");
    EXPECT_EQ(snapshot(sim.setPath(token)), held);
    EXPECT_EQ(obrisk::testing::readFile(sim.set.path(sim.d("tmp/t"))), "tee");
}

// Killed while it wrote its receipt: only a preparation is left, which the next staging neither
// needs nor touches.
TEST(KilledStagingBeforePublishing, LeavesAPreparationThatTheNextStagingLeavesAlone) {
    obrisk::testing::StorageSimulator sim;
    sim.set.file(sim.d("tmp/t"), "tee");
    std::string token = sim.token(sim.request());
    {
        TracedRun run(kStoragePerfprobe,
                      {"ios-storage-stage", json{{"target", sim.request()}, {"expect", token}}.dump()});
        ASSERT_TRUE(run.runUntil(afterCreatedFiles(1)));
        run.kill();
    }
    auto left = startingWith(sim.device, ".storage-preparing-");
    ASSERT_EQ(left.size(), 1u);
    auto abandoned = snapshot(sim.device + "/" + left[0]);
    expectEmptyListingChangingNothing(sim);
    auto staged = sim.change("ios-storage-stage", token);
    ASSERT_EQ(staged.status, 0) << staged.err;
    EXPECT_EQ(staged.reply["moved_entries"], 1);
    EXPECT_EQ(namesIn(sim.device),
              (std::set<std::string>{"data", ".storage-recovery-" + token.substr(7), left[0]}));
    EXPECT_EQ(snapshot(sim.device + "/" + left[0]), abandoned);
}

// A listing beside a staging or a restore of the same set fails at once with the lock error
// and leaves the run to finish.
TEST(HeldRun, ListingBesideItFailsAtOnce) {
    obrisk::testing::StorageSimulator sim;
    sim.set.file(sim.d("Library/Caches/a"), "alpha");
    sim.set.file(sim.d("tmp/t"), "tee");
    std::string token = sim.token(sim.request());
    std::string body = json{{"target", sim.request()}, {"expect", token}}.dump();
    struct Step {
        const char* command;
        std::function<bool(const TracedRun::Call&)> (*stop)(const TracedRun&);
        json listedAfter;
    } steps[] = {
        {"ios-storage-stage", published, json::array({{{"expect", token}, {"moved_entries", 2}}})},
        {"ios-storage-restore", firstMove, json::array()},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.command);
        TracedRun run(kStoragePerfprobe, {step.command, body});
        ASSERT_TRUE(run.runUntil(step.stop(run)));
        auto listed = storageCommand("ios-storage-recovery-list", sim.request());
        EXPECT_EQ(listed.status, 1);
        EXPECT_EQ(listed.err, "Resource temporarily unavailable (os error 11)\n");
        auto finished = run.finish();
        ASSERT_EQ(finished.status, 0) << finished.err;
        EXPECT_EQ(json::parse(finished.out)["moved_entries"], 2);
        auto after = storageCommand("ios-storage-recovery-list", sim.request());
        EXPECT_EQ(after.reply, step.listedAfter) << after.err;
    }
}

std::string nextName(const ::testing::TestParamInfo<Next>& info) {
    const char* names[] = {"StageAgain", "Restore", "List"};
    return names[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Interruptions, KilledStaging,
                         ::testing::Values(Next::StageAgain, Next::Restore, Next::List), nextName);

class KilledCopy : public obrisk::testing::ArchiveFixture {
protected:
    std::string body(const std::string& token) const {
        return json{{"target", request()}, {"expect", token}, {"destination", destination}}.dump();
    }
    // A staged set, archived and reclaimed: only the archive holds the storage.
    std::string reclaimed() {
        std::string token = stage();
        EXPECT_EQ(command("ios-storage-archive", token, destination).status, 0);
        auto p = command("ios-storage-reclaim-preview", token, destination);
        EXPECT_EQ(p.status, 0) << p.err;
        json confirm = json::parse(body(token));
        confirm["confirm"] = p.reply["expect"];
        auto done = storageCommand("ios-storage-reclaim", confirm);
        EXPECT_EQ(done.status, 0) << done.err;
        return token;
    }
    // Kills `command` once its copy has created two files; true when it left exactly one
    // preparation with a partial slot in `directory`.
    bool killedInCopy(const std::string& command, const std::string& token, const std::string& directory,
                      const std::string& prefix) const {
        {
            TracedRun run(kStoragePerfprobe, {command, body(token)});
            if (!run.runUntil(afterCreatedFiles(2))) {
                return false;
            }
            run.kill();
        }
        auto left = startingWith(directory, prefix);
        return left.size() == 1 && !std::filesystem::is_empty(directory + "/" + left[0] + "/0");
    }
};

TEST_F(KilledCopy, ArchiveKilledInItsCopyIsClearedByTheNextArchive) {
    populate();
    std::string token = stage();
    auto staged = metadata(setPath(token));
    ASSERT_TRUE(killedInCopy("ios-storage-archive", token, destination, ".storage-archive-preparing-"));
    // The destination may be shared with other machines: what their runs left there stays, whatever
    // becomes of their process ids here.
    const std::string hostless = ".storage-archive-preparing-" + deadPid() + "-0";
    const std::string elsewhere =
        ".storage-archive-preparing-" + std::string(32, 'e') + "-" + deadPid() + "-0";
    for (const auto& name : {hostless, elsewhere}) {
        std::filesystem::create_directories(destination + "/" + name + "/0");
        std::ofstream(destination + "/" + name + "/0/copy") << "partial";
    }

    auto made = command("ios-storage-archive", token, destination);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(namesIn(destination),
              (std::set<std::string>{"storage-archive-" + token.substr(7), hostless, elsewhere}));
    EXPECT_EQ(command("ios-storage-archive-verify", token, destination).status, 0);
    EXPECT_EQ(metadata(setPath(token)), staged);
}

TEST_F(KilledCopy, ImportKilledInItsCopyIsClearedByTheNextImport) {
    populate();
    auto original = metadata(data);
    std::string token = reclaimed();
    ASSERT_TRUE(killedInCopy("ios-storage-archive-import", token, device, ".storage-import-preparing-"));

    auto imported = command("ios-storage-archive-import", token, destination);
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.reply["imported_entries"], 3);
    EXPECT_EQ(namesIn(device), (std::set<std::string>{"data", ".storage-recovery-" + token.substr(7)}));
    auto restored = change("ios-storage-restore", token);
    ASSERT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(without(metadata(data), kTargets), without(original, kTargets));
}

// An archive or an import clears a preparation of its own kind only when this host made it, its
// process is gone and nobody holds its lock. Another machine that shares the folder, or one in
// another boot or process namespace, names itself otherwise, and its process ids say nothing here.
// A staging clears none, and a staging's preparation is never cleared.
TEST_F(KilledCopy, LiveRunsAndOtherHostsKeepTheirPreparation) {
    populate();
    auto original = metadata(data);
    std::string token = reclaimed();
    TracedRun held(kStoragePerfprobe, {"ios-storage-archive-import", body(token)});
    ASSERT_TRUE(held.runUntil(afterCreatedFiles(2)));
    const std::string importing = ".storage-import-preparing-";
    auto live = startingWith(device, importing);
    ASSERT_EQ(live.size(), 1u);
    const std::string host = live[0].substr(importing.size(), 32);
    ASSERT_EQ(live[0].substr(importing.size() + 32), "-" + std::to_string(held.pid()) + "-0");

    std::string dead = deadPid();
    std::string locked = importing + host + "-" + dead + "-0";
    std::string abandoned = importing + host + "-" + dead + "-1";
    std::string elsewhere = importing + std::string(32, host[0] == 'e' ? 'f' : 'e') + "-" + dead + "-2";
    std::string hostless = importing + dead + "-3";
    std::string staging = ".storage-preparing-" + host + "-" + dead + "-4";
    set.dir(kStorageUdid + "/" + locked + "/0");
    for (const auto& name : {abandoned, elsewhere, hostless}) {
        set.file(kStorageUdid + "/" + name + "/0/copy", "partial");
    }
    set.file(kStorageUdid + "/" + staging + "/receipt.json", "{}");
    set.dir(kStorageUdid + "/" + importing + host + "-" + dead + "-x");
    set.dir(kStorageUdid + "/" + importing + host + "-0" + dead + "-5");
    int fd = ::open((device + "/" + locked).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const std::set<std::string> kept{"data",
                                     live[0],
                                     locked,
                                     elsewhere,
                                     hostless,
                                     staging,
                                     importing + host + "-" + dead + "-x",
                                     importing + host + "-0" + dead + "-5"};
    std::set<std::string> everything = kept;
    everything.insert(abandoned);

    EXPECT_EQ(change("ios-storage-stage", "sha256:" + std::string(64, '0')).err,
              "Preview the current eligible directories before staging storage\n");
    EXPECT_EQ(namesIn(device), everything);

    // An archive clears leftovers before it looks for its archive, so even a refused one does.
    EXPECT_EQ(command("ios-storage-archive", token, destination).err, "This archive already exists\n");
    EXPECT_EQ(namesIn(device), kept);
    EXPECT_EQ(obrisk::testing::readFile(device + "/" + staging + "/receipt.json"), "{}");
    ::close(fd);

    auto finished = held.finish();
    ASSERT_EQ(finished.status, 0) << finished.err;
    EXPECT_EQ(json::parse(finished.out)["imported_entries"], 3);
    auto restored = change("ios-storage-restore", token);
    ASSERT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(without(metadata(data), kTargets), without(original, kTargets));
}

} // namespace perfprobe_interrupted_run_tests
