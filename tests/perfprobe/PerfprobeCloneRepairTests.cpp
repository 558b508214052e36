// Clone repair, restore and finalization of perfprobe, run from outside on device sets
// built on disk: what a repair changes must come back exactly, and every refusal must
// leave the clone and its recovery copies as they were.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <sys/file.h>

#include "CloneRun.h"
#include "StorageFixture.h"
#include "TracedRun.h"

// Named rather than anonymous: the test files of one target compile together in batches.
namespace perfprobe_clone_repair_tests {

namespace fs = std::filesystem;
using nlohmann::json;
using obrisk::testing::StorageFixture;

using namespace obrisk::testing::clone;
using obrisk::testing::TracedRun;

const std::string kOther = "2A1B2C3D-4E5F-6789-ABCD-EF0123456789";
const std::string kStore = "data/var/db/lsd/com.apple.LaunchServices-12-v3.csstore";
const std::string kBoard = "data/Library/FrontBoard/applicationState.db";

// Everything about a tree that a repair or restore may touch: type, identity, link
// count, mode, link text and file bytes, by relative path.
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string path = it->path().string();
        struct stat st { };
        ::lstat(path.c_str(), &st);
        std::string text =
            std::to_string(st.st_mode) + " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_nlink);
        if (S_ISLNK(st.st_mode)) {
            text += " -> " + fs::read_symlink(it->path()).string();
        }
        if (S_ISREG(st.st_mode)) {
            std::ifstream in(path, std::ios::binary);
            text += " " + std::string(std::istreambuf_iterator<char>(in), {});
        }
        out[path.substr(root.size())] = text;
    }
    return out;
}

std::vector<std::string> names(const std::string& directory) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(directory)) {
        out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

class CloneRepair : public ::testing::Test {
protected:
    void SetUp() override {
        source = set.path("devices/" + kSource);
        clone = set.path("devices/" + kClone);
        for (const auto& d : {source, clone}) {
            std::string rel = d.substr(set.root().size() + 1);
            set.file(rel + "/data/Documents/a.txt", "alpha");
            set.file(rel + "/data/Media/b.jpg", "beta");
        }
        struct stat st { };
        ::lstat(set.path("devices").c_str(), &st);
        recovery = set.path(".obrisk-clone-repair-" + std::to_string(st.st_ino) + "-" + kClone);
    }
    // Two links into the source with replacements, a store and the application-state
    // files that name it, and what must stay untouched: a hard-linked pair and a link
    // that stays inside the clone.
    void referToSource() {
        std::string c = "devices/" + kClone;
        set.symlink(source + "/data/Documents/a.txt", c + "/data/Documents/link");
        set.symlink(source + "/data/Media/b.jpg", c + "/data/media-link");
        set.file(c + "/data/Documents/pair-1", "paired");
        set.link(c + "/data/Documents/pair-1", c + "/data/Media/pair-2");
        set.symlink("../Media/b.jpg", c + "/data/Documents/inside");
        set.file(c + "/" + kStore, "store of " + source + "/data/Containers");
        set.file(c + "/data/var/db/lsd/com.apple.LaunchServices-12-v4.csstore", "another store");
        set.file(c + "/" + kBoard, "database");
        set.file(c + "/" + kBoard + "-wal", "journal " + source + "/data/x");
    }
    json pair(const std::string& sourceUdid = kSource) {
        return {{"source", {{"udid", sourceUdid}, {"data_directory", source + "/data"}}},
                {"clone", {{"udid", kClone}, {"data_directory", clone + "/data"}}}};
    }
    json single() { return {{"udid", kClone}, {"data_directory", clone + "/data"}}; }
    json preview() {
        auto r = perfprobe("ios-clone-repair-preview", pair());
        EXPECT_EQ(r.status, 0) << r.err;
        return r.reply;
    }
    Reply repair(const json& expect) {
        return perfprobe("ios-clone-repair", {{"target", pair()}, {"expect", expect}});
    }
    Reply finalize(const json& expect) {
        return perfprobe("ios-clone-repair-finalize", {{"target", pair()}, {"expect", expect}});
    }
    void repaired() {
        auto r = repair(preview()["expect"]);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // The simulator's next boot: fresh registries that no longer name the source.
    void rebuild() {
        std::string c = "devices/" + kClone;
        set.file(c + "/" + kStore, "rebuilt store");
        set.file(c + "/" + kBoard, "rebuilt database");
        set.file(c + "/" + kBoard + "-wal", "rebuilt journal");
    }
    std::vector<std::string> setParent() { return names(set.root()); }

    StorageFixture set;
    std::string source, clone, recovery;
};

TEST_F(CloneRepair, RepairThenRestoreGivesBackEveryLinkAndRegistryExactly) {
    referToSource();
    auto before = snapshot(clone);
    auto first = preview();
    ASSERT_TRUE(first["expect"].is_string());
    EXPECT_EQ(first["expect"].get<std::string>().size(), 71u);
    EXPECT_EQ(first["registry_files"], json({kStore, kBoard, kBoard + "-wal"}));
    EXPECT_EQ(preview()["expect"], first["expect"]) << "the token is stable while nothing changes";

    auto r = repair(first["expect"]);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.reply, json({{"links", 2}, {"registry_files", 3}}));
    EXPECT_EQ(fs::read_symlink(clone + "/data/Documents/link"), clone + "/data/Documents/a.txt");
    EXPECT_FALSE(fs::exists(fs::symlink_status(clone + "/" + kStore)));
    EXPECT_EQ(perfprobe("ios-clone-audit", pair()).status, 0) << "no source reference is left";
    EXPECT_EQ(names(recovery),
              (std::vector<std::string>{"0", "1", "receipt.json", "registry-0", "registry-1", "registry-2"}));
    EXPECT_EQ(fs::status(recovery).permissions(), fs::perms::owner_all);

    auto pending = preview();
    EXPECT_TRUE(pending["expect"].is_null());
    EXPECT_TRUE(pending["recovery_pending"]);
    EXPECT_TRUE(pending["recovery_source_matches"]);
    EXPECT_TRUE(pending["finalize_expect"].is_null()) << "the registries have not been rebuilt yet";
    EXPECT_EQ(pending["registry_files"], first["registry_files"]);
    EXPECT_EQ(repair(first["expect"]).err, "The clone repair preview changed or needs review\n");

    // The source UDID is compared without regard to letter case.
    std::string lower = kSource;
    for (auto& ch : lower) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    r = perfprobe("ios-clone-repair-restore", pair(lower));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.reply, json({{"links", 2}, {"registry_files", 3}}));
    EXPECT_EQ(snapshot(clone), before);
    EXPECT_EQ(setParent(), std::vector<std::string>{"devices"});
}

TEST_F(CloneRepair, ExpectTokenOnlyForCompleteRepairs) {
    auto empty = preview();
    EXPECT_TRUE(empty["expect"].is_null());
    EXPECT_EQ(repair("sha256:" + std::string(64, '0')).err,
              "The clone repair preview changed or needs review\n");

    // Registries alone: a repair that moves them and no link.
    set.file("devices/" + kClone + "/" + kStore, source + "/data");
    auto r = repair(preview()["expect"]);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.reply, json({{"links", 0}, {"registry_files", 1}}));
    ASSERT_EQ(perfprobe("ios-clone-repair-restore", single()).status, 0);
    fs::remove(clone + "/" + kStore);

    // A shared file cannot be repaired without copying: the whole repair is unavailable.
    set.symlink(source + "/data/Documents/a.txt", "devices/" + kClone + "/data/Documents/link");
    set.link("devices/" + kSource + "/data/Media/b.jpg", "devices/" + kClone + "/data/shared.jpg");
    auto blocked = preview();
    EXPECT_EQ(blocked["audit"]["findings"].size(), 2u);
    EXPECT_TRUE(blocked["expect"].is_null());
    fs::remove(clone + "/data/shared.jpg");

    // Links only: no registry_files key in the reply.
    auto token = preview()["expect"];
    ASSERT_TRUE(token.is_string());
    set.symlink(source + "/data/Media/b.jpg", "devices/" + kClone + "/data/Documents/new");
    EXPECT_EQ(repair(token).err, "The clone repair preview changed or needs review\n");
    fs::remove(clone + "/data/Documents/new");
    r = repair(token);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.reply, json({{"links", 1}}));
}

TEST_F(CloneRepair, RegistriesNamingTheSourceAreChosenByPlaceAndName) {
    std::string c = "devices/" + kClone + "/data/", lsd = c + "var/db/lsd/",
                board = c + "Library/FrontBoard/";
    std::string names = "in " + source + "/data";
    for (const auto& [path, content] : std::vector<std::pair<std::string, std::string>>{
             {lsd + "com.apple.LaunchServices-1-v2.csstore", names},
             {lsd + "com.apple.LaunchServices-123-v45.csstore", "names nothing"},
             {lsd + "com.apple.LaunchServices-7-v7.csstore", "no separator after " + source + "X"},
             {lsd + "com.apple.LaunchServices--v2.csstore", names},
             {lsd + "com.apple.LaunchServices-1-v.csstore", names},
             {lsd + "com.apple.LaunchServices-1a-v2.csstore", names},
             {lsd + "other.db", names},
             {c + "Library/com.apple.LaunchServices-1-v2.csstore", names},
             {board + "applicationState.db", "plain"},
             {board + "applicationState.db-shm", "plain"},
             {board + "applicationState.db-wal", names},
             {board + "other.db", "plain"},
         }) {
        set.file(path, content);
    }
    auto p = preview();
    EXPECT_EQ(p["registry_files"], json({"data/var/db/lsd/com.apple.LaunchServices-1-v2.csstore",
                                         "data/Library/FrontBoard/applicationState.db",
                                         "data/Library/FrontBoard/applicationState.db-shm",
                                         "data/Library/FrontBoard/applicationState.db-wal"}));
    EXPECT_TRUE(p["expect"].is_string());
    set.link(board + "applicationState.db", c + "Documents/db-copy");
    EXPECT_EQ(perfprobe("ios-clone-repair-preview", pair()).err,
              "A generated registry is linked, too large, or not a regular file\n");
}

TEST_F(CloneRepair, CloneChangedWhilePreparingLeavesNoWorkBehind) {
    referToSource();
    auto before = snapshot(clone);
    auto token = preview()["expect"];
    // The repair is held right after it made its work directory: its first look at the clone is
    // done, its second is still to come. A link retargeted then is what that second look finds.
    const std::string prefix = ".obrisk-clone-repair-work-";
    TracedRun run(kPerfprobe, {"ios-clone-repair", json{{"target", pair()}, {"expect", token}}.dump()});
    ASSERT_TRUE(run.runUntil([&run, &prefix](const TracedRun::Call& call) {
        return call.number == SYS_mkdirat && call.result == 0 && run.text(call.args[1]).rfind(prefix, 0) == 0;
    }));
    std::string link = clone + "/data/media-link";
    fs::remove(link);
    fs::create_symlink(source + "/data/Documents/a.txt", link);
    auto r = run.finish();
    fs::remove(link);
    fs::create_symlink(source + "/data/Media/b.jpg", link);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "The clone changed while preparing repair. Preview again.\n");
    EXPECT_EQ(setParent(), std::vector<std::string>{"devices"}) << "the work directory is removed";
    auto after = snapshot(clone);
    after.erase("/data/media-link");
    before.erase("/data/media-link");
    EXPECT_EQ(after, before);
}

// A preparation that ends in an error of no kind of its own (a library's, an allocation's) leaves
// no work directory either. The repair is made to read a size for its first staged link that no
// string can hold, as the system answers it.
TEST_F(CloneRepair, AnyErrorWhilePreparingLeavesNoWorkBehind) {
    referToSource();
    auto before = snapshot(clone);
    auto token = preview()["expect"];
    TracedRun run(kPerfprobe, {"ios-clone-repair", json{{"target", pair()}, {"expect", token}}.dump()});
    ASSERT_TRUE(run.runUntil([&run](const TracedRun::Call& call) {
        return call.number == SYS_symlinkat && call.result == 0 && run.text(call.args[2]) == "0";
    }));
    unsigned long long staged = 0;
    ASSERT_TRUE(run.runUntil([&run, &staged](const TracedRun::Call& call) {
        staged = call.args[2];
        return call.number == SYS_newfstatat && call.result == 0 && run.text(call.args[1]) == "0";
    }));
    ASSERT_TRUE(run.poke(staged + offsetof(struct stat, st_size), std::numeric_limits<long>::max()));
    auto r = run.finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(setParent(), std::vector<std::string>{"devices"}) << "the work directory is removed";
    EXPECT_EQ(snapshot(clone), before);
}

TEST_F(CloneRepair, RestoreResolvesAnInterruptedRepair) {
    referToSource();
    auto before = snapshot(clone);
    repaired();
    // As if the repair died after its first swap and first registry move: put the second
    // link and the last two registries back by hand.
    ASSERT_EQ(::renameat2(AT_FDCWD, (clone + "/data/media-link").c_str(), AT_FDCWD, (recovery + "/1").c_str(),
                          RENAME_EXCHANGE),
              0);
    fs::rename(recovery + "/registry-1", clone + "/" + kBoard);
    fs::rename(recovery + "/registry-2", clone + "/" + kBoard + "-wal");
    auto r = perfprobe("ios-clone-repair-restore", single());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.reply, json({{"links", 2}, {"registry_files", 3}}));
    EXPECT_EQ(snapshot(clone), before);
    EXPECT_EQ(setParent(), std::vector<std::string>{"devices"});
}

TEST_F(CloneRepair, RestoreRefusalsChangeNothing) {
    EXPECT_EQ(perfprobe("ios-clone-repair-restore", single()).err, "No clone recovery receipt exists\n");
    EXPECT_EQ(perfprobe("ios-clone-repair-restore", {{"udid", kClone},
                                                     {"data_directory", clone + "/data"},
                                                     {"source", pair()["source"]},
                                                     {"clone", pair()["clone"]},
                                                     {"logs_directory", nullptr}})
                  .err,
              "data did not match any variant of untagged enum Target\n");
    referToSource();
    repaired();
    set.dir("devices/" + kOther + "/data");
    // A new link of the same text (made before the old one goes, so its inode is new).
    auto replaceLink = [&](const std::string& path) {
        fs::create_symlink(fs::read_symlink(path), path + ".new");
        fs::rename(path + ".new", path);
    };
    json other = pair();
    other["source"] = {{"udid", kOther}, {"data_directory", set.path("devices/" + kOther + "/data")}};
    struct Case {
        const char* name;
        std::function<void()> change;
        std::function<void()> undo;
        json target;
        std::string err;
    } cases[] = {
        {"another source", [] {}, [] {}, other,
         "The recovery receipt does not match this source simulator\n"},
        {"registry rebuilt", [&] { set.file("devices/" + kClone + "/" + kBoard + "-wal", "new"); },
         [&] { fs::remove(clone + "/" + kBoard + "-wal"); }, single(),
         "A generated registry was rebuilt or edited. Its recovery copy was retained.\n"},
        {"both recovery names", [&] { fs::create_directory(recovery + ".finalizing"); },
         [&] { fs::remove(recovery + ".finalizing"); }, single(),
         "Two clone recovery directories exist. Review them before continuing.\n"},
        {"slot replaced by hand", [&] { replaceLink(recovery + "/1"); }, [] {}, single(),
         "A clone or recovery symlink changed independently. The recovery directory was retained.\n"},
        {"link replaced by hand", [&] { replaceLink(clone + "/data/Documents/link"); }, [] {}, single(),
         "A clone or recovery symlink changed independently. The recovery directory was retained.\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        auto clonePrint = snapshot(clone);
        auto recoveryPrint = snapshot(recovery);
        EXPECT_EQ(perfprobe("ios-clone-repair-restore", c.target).err, c.err);
        EXPECT_EQ(snapshot(clone), clonePrint);
        EXPECT_EQ(snapshot(recovery), recoveryPrint);
        c.undo();
    }
}

TEST_F(CloneRepair, RestoreReadsOnlyAPlainBoundedReceipt) {
    fs::create_directory(recovery);
    std::string receipt = recovery + "/receipt.json";
    struct stat st { };
    ::lstat(clone.c_str(), &st);
    std::string empty =
        json{{"version", 1}, {"clone", {st.st_dev, st.st_ino}}, {"entries", json::array()}}.dump();
    std::string atLimit = empty + std::string(4194304 - empty.size(), ' ');
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string err;
    } cases[] = {
        {"fifo", [&] { ::mkfifo(receipt.c_str(), 0600); }, "Clone repair receipt must be a regular file\n"},
        {"symbolic link", [&] { fs::create_symlink("/etc/hostname", receipt); },
         "Too many levels of symbolic links (os error 40)\n"},
        {"exactly 4 MiB", [&] { std::ofstream(receipt) << atLimit; },
         "The recovery receipt belongs to a different clone\n"},
        {"one byte more", [&] { std::ofstream(receipt) << atLimit << ' '; },
         "Clone repair receipt is too large\n"},
        {"another clone",
         [&] { std::ofstream(receipt) << R"({"version":1,"clone":[1,2],"entries":[],"x":0})"; },
         "The recovery receipt belongs to a different clone\n"},
        {"identity of three numbers",
         [&] { std::ofstream(receipt) << R"({"version":1,"clone":[1,2,3],"entries":[]})"; },
         "trailing characters at line 1 column 27\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(receipt);
        c.make();
        EXPECT_EQ(perfprobe("ios-clone-repair-restore", single()).err, c.err);
    }
}

TEST_F(CloneRepair, FinalizationCompletesAfterAnInterruption) {
    referToSource();
    repaired();
    EXPECT_EQ(finalize("sha256:" + std::string(64, '0')).err,
              "The finalized state changed or the repair is incomplete. Preview again.\n");
    rebuild();
    auto ready = preview();
    ASSERT_TRUE(ready["finalize_expect"].is_string()) << ready.dump();
    set.dir("devices/" + kOther + "/data");
    json other = pair();
    other["source"] = {{"udid", kOther}, {"data_directory", set.path("devices/" + kOther + "/data")}};
    EXPECT_EQ(
        perfprobe("ios-clone-repair-finalize", {{"target", other}, {"expect", ready["finalize_expect"]}}).err,
        "The recovery receipt does not match this source and clone\n");

    // A stray file in the recovery directory stops everything.
    set.file(recovery.substr(set.root().size() + 1) + "/stray");
    EXPECT_EQ(perfprobe("ios-clone-repair-preview", pair()).err,
              "The clone recovery directory contains unexpected files\n");
    fs::remove(recovery + "/stray");

    // As if a finalization died after deleting the first link copy and one registry copy.
    fs::rename(recovery, recovery + ".finalizing");
    fs::remove(recovery + ".finalizing/0");
    fs::remove(recovery + ".finalizing/registry-1");
    auto interrupted = preview();
    EXPECT_TRUE(interrupted["finalization_pending"]);
    ASSERT_TRUE(interrupted["finalize_expect"].is_string());
    EXPECT_EQ(perfprobe("ios-clone-repair-restore", single()).err,
              "Clone repair finalization is already in progress\n");

    auto r = finalize(interrupted["finalize_expect"]);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.reply, json({{"links", 2}, {"registry_files", 3}}));
    EXPECT_EQ(setParent(), std::vector<std::string>{"devices"});
    EXPECT_EQ(fs::read_symlink(clone + "/data/Documents/link"), clone + "/data/Documents/a.txt");
    EXPECT_EQ(perfprobe("ios-clone-audit", pair()).status, 0);
    auto clean = preview();
    EXPECT_FALSE(clean["recovery_pending"]);
    EXPECT_TRUE(clean["expect"].is_null());
}

TEST_F(CloneRepair, LocksNeverWait) {
    referToSource();
    auto before = snapshot(clone);
    auto token = preview()["expect"];
    // Two repairs with one token at once: one wins, the other leaves nothing behind.
    auto a = std::async(std::launch::async, [&] { return repair(token); });
    auto b = std::async(std::launch::async, [&] { return repair(token); });
    Reply ra = a.get(), rb = b.get();
    EXPECT_EQ((ra.status == 0) + (rb.status == 0), 1) << ra.err << rb.err;
    std::vector<std::string> left = setParent();
    EXPECT_EQ(left, (std::vector<std::string>{recovery.substr(set.root().size() + 1), "devices"}));

    int held = ::open(recovery.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const std::string busy = "Resource temporarily unavailable (os error 11)\n";
    EXPECT_EQ(perfprobe("ios-clone-repair-preview", pair()).err, busy);
    EXPECT_EQ(perfprobe("ios-clone-repair-restore", single()).err, busy);
    EXPECT_EQ(finalize(token).err, busy);
    ::flock(held, LOCK_UN);
    ASSERT_EQ(::flock(held, LOCK_SH | LOCK_NB), 0);
    EXPECT_EQ(perfprobe("ios-clone-repair-preview", pair()).status, 0) << "readers share";
    EXPECT_EQ(perfprobe("ios-clone-repair-restore", single()).err, busy);
    ::close(held);
    ASSERT_EQ(perfprobe("ios-clone-repair-restore", single()).status, 0);
    EXPECT_EQ(snapshot(clone), before);
}

} // namespace perfprobe_clone_repair_tests
