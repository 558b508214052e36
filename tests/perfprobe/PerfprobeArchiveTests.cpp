// Archiving a staged recovery set to another file system (a tmpfs mounted inside the test's
// device set), verifying it and importing it back, through the real perfprobe.
#include <gtest/gtest.h>

#include <functional>

#include "ArchiveFixture.h"

// Named rather than anonymous: the test files of one target compile together in batches.
namespace perfprobe_archive_tests {

using nlohmann::json;
using obrisk::testing::kStorageUdid;
using obrisk::testing::metadata;
using obrisk::testing::readFile;
using obrisk::testing::storageCommand;
using obrisk::testing::writeFile;

// Drives the archive commands end to end: a test stages storage to get a token, archives the set
// under that token, then verifies, imports or reclaims with the same token and destination. The
// token ties the steps together, since both the local set's path and the archive's path are
// derived from it. Success is judged from replies and from snapshots of the directory trees,
// refusals from the error text. Order matters: import is refused while the local set exists, so a
// test has to remove or reclaim that set first.
class Archive : public obrisk::testing::ArchiveFixture { };

TEST_F(Archive, CopyKeepsEverythingVerifiesAndImportsBack) {
    populate();
    auto original = metadata(data);
    std::string token = stage();
    std::string local = setPath(token);
    // Taken before archiving, as the baseline for two later checks: that the archive holds the
    // same tree and that archiving left the local set untouched.
    auto staged = metadata(local);

    auto made = command("ios-storage-archive", token, destination);
    ASSERT_EQ(made.status, 0) << made.err;
    std::string archive = archivePath(token, destination);
    // The count is of entries, not slots: three entries lie in slots 0 and 1, and the manifest
    // below carries two digests.
    EXPECT_EQ(made.reply, json({{"archive_directory", archive}, {"archived_entries", 3}}));
    auto copied = metadata(archive);
    ASSERT_EQ(copied.count("archive.json"), 1u);
    // A snapshot value begins with the mode in decimal. S_IFREG | 0600 is 32768 + 384 = 33152, so
    // "33152:" is exactly the six characters compared.
    EXPECT_EQ(copied.at("archive.json").substr(0, 6), std::to_string(S_IFREG | 0600) + ":");
    // The slot directories are made anew; what they hold is copied.
    EXPECT_EQ(obrisk::testing::without(copied, {"archive.json", "0", "1"}),
              obrisk::testing::without(staged, {"receipt.json", "0", "1"}));
    // The receipt travels inside the manifest. The comparison above would fail if the archive also
    // held a receipt.json of its own.
    json manifest = json::parse(readFile(archive + "/archive.json"));
    EXPECT_EQ(manifest["version"], 1);
    EXPECT_EQ(manifest["receipt"], json::parse(readFile(local + "/receipt.json")));
    ASSERT_EQ(manifest["digests"].size(), 2u);
    EXPECT_EQ(manifest["digests"][0].get<std::string>().size(), 64u);
    // Nothing of the local set changed, and no preparation directory is left.
    EXPECT_EQ(metadata(local), staged);
    // The iterator skips "." and "..", and a default-constructed one marks the end, so a distance
    // of 1 means the archive is the sole entry.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(destination),
                            std::filesystem::directory_iterator()),
              1);

    // The trailing slash is deliberate input: the reply must still name the same archive path as
    // without it.
    auto verified = command("ios-storage-archive-verify", token, destination + "/");
    ASSERT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.reply, json({{"archive_directory", archive}, {"archived_entries", 3}}));

    // The local set is lost; the archive brings it back as a new set that restores exactly.
    EXPECT_EQ(command("ios-storage-archive-import", token, destination).err,
              "Resolve the local recovery set before importing an archive\n");
    std::filesystem::remove_all(local);
    auto imported = command("ios-storage-archive-import", token, destination);
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.reply, json({{"recovery_directory", local}, {"imported_entries", 3}}));
    json receipt = json::parse(readFile(local + "/receipt.json"));
    // The new set records its own copies, not the archived identities (an inode number may come
    // back after the old set was removed, so it is compared with the copy itself).
    const json& entry = receipt["targets"][0]["entries"][0];
    // Slot 0 belongs to targets[0], so the entry's name is looked up there. lstat describes the
    // entry itself even if it were a link.
    struct stat copy { };
    ASSERT_EQ(::lstat((local + "/0/" + entry["name"].get<std::string>()).c_str(), &copy), 0);
    EXPECT_EQ(entry["identity"], json({{"device", copy.st_dev}, {"inode", copy.st_ino}}));
    auto restored = change("ios-storage-restore", token);
    ASSERT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(restored.reply["moved_entries"], 3);
    // Moving entries out and back updates the times of the directories that held them, so those
    // two records are left out while their contents are still compared.
    EXPECT_EQ(obrisk::testing::without(metadata(data), {"Library/Caches", "tmp"}),
              obrisk::testing::without(original, {"Library/Caches", "tmp"}));
}

TEST_F(Archive, CreationRefusals) {
    populate();
    std::string token = stage();
    struct Case {
        const char* name;
        std::string destination;
        std::string err;
    } cases[] = {
        {"relative", "archives/one", "Use an absolute archive destination directory\n"},
        {"same filesystem", set.root(), "Choose an archive directory on a different filesystem\n"},
        {"through a link", set.path("link"), "Not a directory (os error 20)\n"},
    };
    // The link has to exist before the loop runs. It leads to the destination that is accepted
    // further down, so the refusal comes from the link and not from where it points.
    set.symlink(destination, "link");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(command("ios-storage-archive", token, c.destination).err, c.err);
    }
    EXPECT_EQ(command("ios-storage-archive", "sha256:" + std::string(64, '1'), destination).err,
              "No such file or directory (os error 2)\n");

    // Must succeed first: the next call needs an archive to collide with, and the last check of
    // this test verifies this one.
    ASSERT_EQ(command("ios-storage-archive", token, destination).status, 0);
    EXPECT_EQ(command("ios-storage-archive", token, destination).err, "This archive already exists\n");
    // A fresh destination, so that the archive already made cannot be the cause of the refusals
    // below.
    set.dir("archives/two");
    std::string two = set.path("archives/two");

    // An entry moved back out of its slot: the set is no longer complete.
    std::string slot = setPath(token) + "/1/t";
    std::filesystem::rename(slot, set.path(d("tmp/t")));
    EXPECT_EQ(command("ios-storage-archive", token, two).err,
              "Finish staging all recorded storage before archiving\n");
    // Puts the set back to complete; otherwise the link case would run against a set that is
    // already refused as unfinished.
    std::filesystem::rename(set.path(d("tmp/t")), slot);

    // A link deep in a slot: refused, and the destination keeps nothing.
    set.symlink("/etc", kStorageUdid + "/.storage-recovery-" + token.substr(7) + "/0/dir/sub/link");
    EXPECT_EQ(command("ios-storage-archive", token, two).err, "Archive contains a linked or special entry\n");
    EXPECT_TRUE(std::filesystem::is_empty(two));
    // The first archive still verifies although the local set now contains a link.
    EXPECT_EQ(command("ios-storage-archive-verify", token, destination).status, 0);
}

// Each case damages the archive in one way, expects verification to fail, then repairs it for the
// next case. An undo therefore has to restore everything that verification looks at.
TEST_F(Archive, VerifyFindsTampering) {
    populate();
    std::string token = stage();
    ASSERT_EQ(command("ios-storage-archive", token, destination).status, 0);
    std::string archive = archivePath(token, destination);
    std::string manifest = readFile(archive + "/archive.json");
    const std::string differs = "Archive contents did not match the recorded digest\n";
    struct Case {
        const char* name;
        std::function<void()> tamper;
        std::function<void()> undo;
        std::string err;
    };
    // Runs a change and puts the access and modification times back, so a rewritten file does not
    // differ by its times. The times must be read before the change runs.
    auto keepTimes = [&](const std::string& path, const std::function<void()>& change) {
        struct stat st { };
        ::lstat(path.c_str(), &st);
        change();
        struct timespec t[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW);
    };
    // This file holds 5000 bytes of 'b'. The changed-byte case writes 4999 of them plus one 'c',
    // so the size stays equal and the content alone gives it away.
    std::string file = archive + "/0/dir/b";
    std::vector<Case> cases = {
        {"extra file at the top", [&] { writeFile(archive + "/.DS_Store", "x"); },
         [&] { std::filesystem::remove(archive + "/.DS_Store"); },
         "Archive manifest does not match the recovery set\n"},
        {"extra file in a slot", [&] { writeFile(archive + "/1/extra", "x"); },
         [&] { std::filesystem::remove(archive + "/1/extra"); }, differs},
        {"missing entry", [&] { std::filesystem::rename(archive + "/1/t", archive + "/t"); },
         [&] { std::filesystem::rename(archive + "/t", archive + "/1/t"); },
         "Archive manifest does not match the recovery set\n"},
        {"one changed byte", [&] { keepTimes(file, [&] { writeFile(file, std::string(4999, 'b') + "c"); }); },
         [&] { keepTimes(file, [&] { writeFile(file, std::string(5000, 'b')); }); }, differs},
        {"manifest with another key",
         [&] {
             std::filesystem::remove(archive + "/archive.json");
             // Drops the closing brace and appends one more key, so {"a":1} would become
             // {"a":1,"extra":1}. This relies on the manifest text ending in the brace, with no
             // newline after it.
             writeFile(archive + "/archive.json", manifest.substr(0, manifest.size() - 1) + ",\"extra\":1}");
         },
         [&] {
             std::filesystem::remove(archive + "/archive.json");
             writeFile(archive + "/archive.json", manifest);
         },
         "unknown field"},
    };
    // Added only when the fixture's flag is set. The lengths 5 and 9 count the bytes of the values
    // without a terminating null, and flags of 0 let setxattr replace an existing value.
    if (userAttributes) {
        cases.push_back(
            {"changed attribute", [&] { ::setxattr((archive + "/0/a").c_str(), "user.tag", "other", 5, 0); },
             [&] { ::setxattr((archive + "/0/a").c_str(), "user.tag", "alpha-tag", 9, 0); }, differs});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.tamper();
        auto r = command("ios-storage-archive-verify", token, destination);
        EXPECT_EQ(r.status, 1);
        // Compares just the leading part of the message, as long as the expected text, so "unknown
        // field" matches whatever follows it.
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
        c.undo();
        // Proves that the undo was complete, so a failure in the next case stems from its own
        // tampering.
        auto again = command("ios-storage-archive-verify", token, destination);
        EXPECT_EQ(again.status, 0) << again.err;
    }
}

// Slots are read by number: "10" lists before "2" but belongs to the eleventh target.
TEST_F(Archive, ElevenTargetsAndMore) {
    // Twelve areas give slots 0 to 11, which sort as text in the order 0, 1, 10, 11, 2. Fewer than
    // eleven would never reach a two-digit slot.
    const char* areas[] = {"Library/Caches",
                           "Library/Logs",
                           "tmp",
                           "var/tmp",
                           "var/log",
                           "var/db/uuidtext",
                           "var/db/diagnostics",
                           "private/var/tmp",
                           "private/var/log",
                           "private/var/db/uuidtext",
                           "private/var/db/diagnostics",
                           "Containers/Data/Application/11111111-2222-3333-4444-555555555555/tmp"};
    auto file = [&](std::size_t i) { return d(std::string(areas[i]) + "/f" + std::to_string(i)); };
    for (std::size_t i = 0; i < std::size(areas); ++i) {
        // Name and size both depend on the index: f0 is empty and f11 has 1100 bytes, so contents
        // restored to the wrong area would show up.
        set.file(file(i), std::string(i * 100, 'x'));
    }
    // The new variable hides the fixture's method of the same name within its own initializer,
    // hence this->.
    std::string token = this->token(request());
    ASSERT_EQ(change("ios-storage-stage", token).reply["moved_entries"], 12);
    auto made = command("ios-storage-archive", token, destination);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.reply["archived_entries"], 12);
    EXPECT_EQ(command("ios-storage-archive-verify", token, destination).status, 0);
    // Reclaiming takes two values: the staging token as "expect", and the value returned by this
    // preview as "confirm".
    auto p = command("ios-storage-reclaim-preview", token, destination);
    ASSERT_EQ(p.status, 0) << p.err;
    auto done = storageCommand("ios-storage-reclaim", {{"target", request()},
                                                       {"expect", token},
                                                       {"destination", destination},
                                                       {"confirm", p.reply["expect"]}});
    ASSERT_EQ(done.status, 0) << done.err;
    // Import is refused while a local set is present, so success here also shows that reclaiming
    // cleared it.
    ASSERT_EQ(command("ios-storage-archive-import", token, destination).status, 0);
    ASSERT_EQ(change("ios-storage-restore", token).reply["moved_entries"], 12);
    for (std::size_t i = 0; i < std::size(areas); ++i) {
        EXPECT_EQ(readFile(set.path(file(i))), std::string(i * 100, 'x'));
    }
}

TEST_F(Archive, ImportRefusals) {
    populate();
    std::string token = stage();
    ASSERT_EQ(command("ios-storage-archive", token, destination).status, 0);
    // Without this, the existing local set would be a reason for refusal and would mask the ones
    // tested here.
    std::filesystem::remove_all(setPath(token));

    // A recorded name back in its directory: nothing is created.
    set.file(d("tmp/t"), "new");
    EXPECT_EQ(command("ios-storage-archive-import", token, destination).err,
              "Recovery conflict for t. Existing contents were kept.\n");
    std::filesystem::remove(set.path(d("tmp/t")));
    // With the conflicting file gone the directory is empty, so the refused import put nothing
    // into it.
    EXPECT_TRUE(std::filesystem::is_empty(set.path(d("tmp"))));
    for (const auto& e : std::filesystem::directory_iterator(device)) {
        // rfind with position 0 matches at the start of the name alone, so this rejects a recovery
        // set or any other directory whose name begins with ".storage-".
        EXPECT_EQ(e.path().filename().string().rfind(".storage-", 0), std::string::npos) << e.path();
    }

    // Another simulator, or this one with its data directory made anew.
    const std::string other = "FFFFFFFF-4E5F-6789-ABCD-EF0123456789";
    set.dir(other + "/data");
    // The other simulator gets a real data directory, so the refusal is about the receipt and not
    // about a missing path.
    set.dir(other + "/data/Library/Caches");
    EXPECT_EQ(command("ios-storage-archive-import", token, destination, other, set.path(other + "/data")).err,
              "Recovery receipt does not match the selected simulator and token\n");
    // Renamed rather than deleted: the old directory keeps its inode number in use, so the one
    // created next at the same path cannot receive it and pass for the original.
    std::filesystem::rename(data, device + "/old");
    set.dir(d("Library/Caches"));
    EXPECT_EQ(command("ios-storage-archive-import", token, destination).err,
              "Recovery receipt does not match the selected simulator and token\n");
}

} // namespace perfprobe_archive_tests
