// Reclaiming the local space of an archived recovery set through the real perfprobe: the
// comparison that must pass before anything goes, the confirmation token, resuming an
// interrupted reclaim from the state it left on disk, and the locks.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sys/file.h>

#include "ArchiveFixture.h"

// Named rather than anonymous: the test files of one target compile together in batches.
namespace perfprobe_reclaim_tests {

using nlohmann::json;
using obrisk::testing::kStorageUdid;
using obrisk::testing::metadata;
using obrisk::testing::readFile;
using obrisk::testing::setAcl;
using obrisk::testing::storageCommand;
using obrisk::testing::StorageRun;
using obrisk::testing::writeFile;

class Reclaim : public obrisk::testing::ArchiveFixture {
protected:
    // A staged and archived set; returns its token.
    std::string archived() {
        populate();
        std::string token = stage();
        auto r = command("ios-storage-archive", token, destination);
        EXPECT_EQ(r.status, 0) << r.err;
        return token;
    }
    StorageRun preview(const std::string& token) const {
        return command("ios-storage-reclaim-preview", token, destination);
    }
    StorageRun reclaim(const std::string& token, const std::optional<std::string>& confirm) const {
        json body{{"target", request()}, {"expect", token}, {"destination", destination}};
        if (confirm) {
            body["confirm"] = *confirm;
        }
        return storageCommand("ios-storage-reclaim", body);
    }
    // Allocated bytes of everything inside the set's slots.
    std::uint64_t slotBytes(const std::string& set) const {
        std::uint64_t total = 0;
        for (auto it = std::filesystem::recursive_directory_iterator(set);
             it != std::filesystem::recursive_directory_iterator(); ++it) {
            std::string rel = std::filesystem::relative(it->path(), set).string();
            if (rel == "receipt.json" || rel.find('/') == std::string::npos) {
                continue;
            }
            struct stat st { };
            ::lstat(it->path().c_str(), &st);
            total += std::uint64_t(st.st_blocks) * 512;
        }
        return total;
    }
};

TEST_F(Reclaim, FreesTheLocalSetOnlyAfterAFullComparison) {
    std::string token = archived();
    std::string local = setPath(token);
    std::uint64_t bytes = slotBytes(local);
    ASSERT_GT(bytes, 0u);
    EXPECT_EQ(reclaim(token, std::nullopt).err,
              "Provide the confirmation token from ios-storage-reclaim-preview\n");
    auto p = preview(token);
    ASSERT_EQ(p.status, 0) << p.err;
    std::string archive = archivePath(token, destination);
    EXPECT_EQ(p.reply["archive_directory"], archive);
    EXPECT_EQ(p.reply["allocated_bytes"], bytes);
    EXPECT_EQ(p.reply["resuming"], false);
    EXPECT_EQ(preview(token).reply["expect"], p.reply["expect"]);
    EXPECT_EQ(reclaim(token, "sha256:" + std::string(64, '0')).err,
              "Preview the current recovery set and archive before reclaiming\n");
    EXPECT_TRUE(std::filesystem::exists(local + "/receipt.json"));

    auto done = reclaim(token, p.reply["expect"].get<std::string>());
    ASSERT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.reply, json({{"archive_directory", archive}, {"removed_allocated_bytes", bytes}}));
    EXPECT_FALSE(std::filesystem::exists(local));
    EXPECT_FALSE(std::filesystem::exists(setPath(token, ".storage-reclaiming-")));
    EXPECT_EQ(preview(token).err, "No staged recovery set exists to reclaim\n");
    // The archive still holds everything and brings it back.
    ASSERT_EQ(command("ios-storage-archive-import", token, destination).status, 0);
    EXPECT_EQ(change("ios-storage-restore", token).status, 0);
    EXPECT_EQ(readFile(set.path(d("Library/Caches/dir/sub/c"))), "deep");
}

// Whatever differs between the local set and its archive stops the run before anything is
// deleted, with the place it was found.
TEST_F(Reclaim, DifferencesFromTheArchiveDeleteNothing) {
    std::string token = archived();
    std::string local = setPath(token);
    std::string archive = archivePath(token, destination);
    auto keepTimes = [](const std::string& path, const std::function<void()>& change) {
        struct stat st { };
        ::lstat(path.c_str(), &st);
        change();
        struct timespec t[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW);
    };
    std::string deep = local + "/0/dir/sub/c";
    std::string a = local + "/0/a";
    struct Case {
        const char* name;
        std::function<void()> tamper;
        std::function<void()> undo;
        std::string err;
    };
    std::vector<Case> cases = {
        {"changed byte", [&] { keepTimes(deep, [&] { writeFile(deep, "DEEP"); }); },
         [&] { keepTimes(deep, [&] { writeFile(deep, "deep"); }); },
         "Staged entry differs from the archive: " + deep},
        {"changed ACL", [&] { setAcl(a, "u::rw-,u:4321:r--,u:999:r--,g::r--,m::r--,o::---"); },
         [&] { setAcl(a, "u::rw-,u:4321:r--,g::r--,m::r--,o::---"); },
         "Staged entry differs from the archive: " + a},
        {"extra file deep inside",
         [&] { keepTimes(local + "/0/dir/sub", [&] { writeFile(local + "/0/dir/sub/x", ""); }); },
         [&] { keepTimes(local + "/0/dir/sub", [&] { std::filesystem::remove(local + "/0/dir/sub/x"); }); },
         "Staged entries differ from the archive"},
        {"extra entry in the set", [&] { writeFile(local + "/notes", ""); },
         [&] { std::filesystem::remove(local + "/notes"); },
         "The staged recovery directory contains unexpected entries"},
        {"both names", [&] { set.dir(kStorageUdid + "/.storage-reclaiming-" + token.substr(7)); },
         [&] { std::filesystem::remove(setPath(token, ".storage-reclaiming-")); },
         "Two local recovery directories exist for this archive"},
    };
    auto before = metadata(local);
    std::string confirm = preview(token).reply["expect"].get<std::string>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.tamper();
        EXPECT_EQ(preview(token).err, c.err + "\n");
        // The reclaim runs the same comparison before it renames anything.
        if (&c == &cases.front()) {
            EXPECT_EQ(reclaim(token, confirm).err, c.err + "\n");
        }
        c.undo();
        EXPECT_EQ(metadata(local), before);
    }
    // The archive directory replaced by another directory holding the same entries.
    std::filesystem::rename(archive, destination + "/old");
    std::filesystem::create_directory(archive);
    for (const auto& e : std::filesystem::directory_iterator(destination + "/old")) {
        std::filesystem::rename(e.path(), archive + "/" + e.path().filename().string());
    }
    auto fresh = preview(token);
    ASSERT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_NE(fresh.reply["expect"], confirm);
    EXPECT_EQ(reclaim(token, confirm).err,
              "Preview the current recovery set and archive before reclaiming\n");
    EXPECT_EQ(metadata(local), before);
}

// What a reclaim killed at some point had already deleted from the renamed set.
struct Interruption {
    const char* name;
    void (*cut)(const std::string& set);
};

const Interruption kInterruptions[] = {
    {"RenamedOnly", [](const std::string&) {}},
    {"PartOfASlot",
     [](const std::string& s) {
         std::filesystem::remove_all(s + "/0/dir/sub");
         std::filesystem::remove(s + "/0/a");
         std::filesystem::remove_all(s + "/1");
     }},
    {"ReceiptOnly",
     [](const std::string& s) {
         std::filesystem::remove_all(s + "/0");
         std::filesystem::remove_all(s + "/1");
     }},
    {"Empty",
     [](const std::string& s) {
         std::filesystem::remove_all(s + "/0");
         std::filesystem::remove_all(s + "/1");
         std::filesystem::remove(s + "/receipt.json");
     }},
};

class ReclaimResume : public Reclaim, public ::testing::WithParamInterface<Interruption> { };

// The next preview and reclaim take an interrupted set to its end; the reply counts only
// what that run removed.
TEST_P(ReclaimResume, FinishesWhatAnInterruptedRunLeft) {
    std::string token = archived();
    std::string finishing = setPath(token, ".storage-reclaiming-");
    std::filesystem::rename(setPath(token), finishing);
    GetParam().cut(finishing);
    std::uint64_t left = slotBytes(finishing);

    // While it is unfinished, nothing else may stage or import for this simulator.
    EXPECT_EQ(command("ios-storage-archive-import", token, destination).err,
              "Resolve the local recovery set before importing an archive\n");
    auto p = preview(token);
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.reply["resuming"], true);
    EXPECT_EQ(p.reply["allocated_bytes"], left);
    auto done = reclaim(token, p.reply["expect"].get<std::string>());
    ASSERT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.reply["removed_allocated_bytes"], left);
    EXPECT_FALSE(std::filesystem::exists(finishing));
}

INSTANTIATE_TEST_SUITE_P(Interruptions, ReclaimResume, ::testing::ValuesIn(kInterruptions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Reclaim, MissingReceiptIsRefusedWhileSlotsRemain) {
    std::string token = archived();
    std::string finishing = setPath(token, ".storage-reclaiming-");
    std::filesystem::rename(setPath(token), finishing);
    std::filesystem::remove(finishing + "/receipt.json");
    EXPECT_EQ(preview(token).err, "The local reclaim receipt is missing\n");
}

// Another process holding the set keeps a reclaim out at once, and a reclaim's hold keeps
// a preview out.
TEST_F(Reclaim, LocksHoldRunsApartWithoutWaiting) {
    std::string token = archived();
    std::string confirm = preview(token).reply["expect"].get<std::string>();
    const std::string busy = "Resource temporarily unavailable (os error 11)\n";
    int fd = ::open(setPath(token).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);
    EXPECT_EQ(preview(token).status, 0);
    EXPECT_EQ(reclaim(token, confirm).err, busy);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_EQ(preview(token).err, busy);
    ::close(fd);
    EXPECT_EQ(reclaim(token, confirm).status, 0);
}

} // namespace perfprobe_reclaim_tests
