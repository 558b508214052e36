// The snapshot code's readers and checks that need no emulator: the console's inventory, the file
// check every snapshot file passes, the receipt store, the snapshot-startup setting, the trust test
// of a snapshot folder and the order of an inventory.

#include "Devices/Android/Guest/EmulatorSnapshots.h"

#include "GuestFailureText.h"

#include <gtest/gtest.h>

#include <fstream>

#include <unistd.h>

namespace obrisk {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using IDs = std::set<std::string>;

class SnapshotFiles : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::path(::testing::TempDir()) / ("snapshot-files-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    void write(const fs::path& name, const std::string& text) {
        fs::create_directories((folder / name).parent_path());
        std::ofstream(folder / name, std::ios::binary) << text;
    }

    static EmulatorSnapshots::Receipt receipt(std::string name, std::int64_t version = 2) {
        return {version,
                std::move(name),
                {"Lean", "36.1.9", "system-images;android-36;default;arm64-v8a", "4", std::string(64, 'a'),
                 std::nullopt},
                "0123abcd-0000-4000-8000-00000000abcd"};
    }

    fs::path folder;
};

TEST(SnapshotInventory, TheListReplyGivesItsIdsOrFailsAsAWhole) {
    struct Case {
        Lines lines;
        IDs ids;
        std::string failure;
    };
    const std::string header = "ID        TAG                 VM SIZE                DATE       VM CLOCK";
    const Case cases[] = {
        {{"There is no snapshot available."}, {}, ""},
        {{"List of snapshots present on all disks:", header}, {}, ""},
        {{"List of snapshots present on all disks:", header,
          "--        obrisk_demo   71M 2026-12-15 10:40:55   00:05:26.123",
          "--        obrisk_b      71M 2026-12-15 10:41:55   00:05:26.123",
          "--        obrisk_demo   71M 2026-12-15 10:42:55   00:05:26.123"},
         {"obrisk_demo", "obrisk_b"},
         ""},
        {{header, "--        obrisk_demo"}, {}, "The emulator snapshot inventory is incomplete."},
        {{}, {}, "The emulator snapshot inventory format is unfamiliar."},
        {{"ID", "TAG"}, {}, "The emulator snapshot inventory format is unfamiliar."},
        {{"There is no snapshot available.", "Really."},
         {},
         "The emulator snapshot inventory format is unfamiliar."},
    };
    for (const Case& c : cases) {
        IDs ids;
        EXPECT_EQ(guestFailureText([&] { ids = EmulatorSnapshots::snapshotIDs(c.lines); }), c.failure)
            << ::testing::PrintToString(c.lines);
        EXPECT_EQ(ids, c.ids);
    }
}

TEST(SnapshotInventory, NamesSortIgnoringCaseWithNumbersByValue) {
    std::vector<EmulatorSnapshots::Item> items{
        {"obrisk_snap_10", "snap 10", true}, {"obrisk_beta", "beta", false},
        {"obrisk_snap_9", "snap 9", true},   {"obrisk_alpha", "Alpha", true},
        {"obrisk_snap_09", "snap 09", true},
    };
    EmulatorSnapshots::sortByName(items);
    std::vector<std::string> names;
    for (const auto& item : items) {
        names.push_back(item.name);
    }
    // "snap 9" and "snap 09" are equal by value and keep their order.
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "snap 9", "snap 09", "snap 10"}));
    EXPECT_EQ(EmulatorSnapshots::snapshotID("My.Demo-2"), "obrisk_my.demo-2");
}

TEST_F(SnapshotFiles, TheFileCheckTakesOnlyThisUsersSmallRegularFiles) {
    write("exact", std::string(EmulatorSnapshots::fileLimit, 'x'));
    write("over", std::string(EmulatorSnapshots::fileLimit + 1, 'x'));
    write("target", "{}");
    fs::create_symlink(folder / "target", folder / "link");
    fs::create_directory(folder / "folder");
    EXPECT_EQ(EmulatorSnapshots::regularData(folder / "exact")->size(), EmulatorSnapshots::fileLimit);
    EXPECT_FALSE(EmulatorSnapshots::regularData(folder / "absent").has_value());
    for (const char* name : {"over", "link", "folder"}) {
        EXPECT_EQ(guestFailureText([&] { EmulatorSnapshots::regularData(folder / name); }),
                  std::string("Could not verify ") + name + ".");
    }
}

TEST_F(SnapshotFiles, TheReceiptStoreRoundTripsAndRefusesWhatItCannotTrust) {
    EXPECT_TRUE(EmulatorSnapshots::readReceipts(folder).empty());
    std::map<std::string, EmulatorSnapshots::Receipt> receipts{{"obrisk_demo", receipt("Demo")},
                                                               {"obrisk_old", receipt("old", 1)}};
    receipts["obrisk_old"].bootID.reset();
    EmulatorSnapshots::saveReceipts(receipts, folder);
    EXPECT_EQ(EmulatorSnapshots::readReceipts(folder), receipts);
    const std::string stored = EmulatorSnapshots::regularData(folder / "obrisk-snapshots.json").value();
    EXPECT_EQ(stored.find('\n'), std::string::npos);
    EXPECT_EQ(stored.find("guest_receipt_sha256"), std::string::npos);

    // A store that would pass its limit is not written; the old one stays.
    std::map<std::string, EmulatorSnapshots::Receipt> huge = receipts;
    for (int i = 0; i < 1200; ++i) {
        huge["obrisk_n" + std::to_string(i)] = receipt("n" + std::to_string(i));
    }
    EXPECT_EQ(guestFailureText([&] { EmulatorSnapshots::saveReceipts(huge, folder); }),
              "The snapshot receipt store is full.");
    EXPECT_EQ(EmulatorSnapshots::readReceipts(folder), receipts);

    // A damaged store fails every reading and is never repaired.
    write("obrisk-snapshots.json", "{\"obrisk_demo\": {\"version\": 2}}");
    EXPECT_THROW(EmulatorSnapshots::readReceipts(folder), std::exception);
    fs::remove(folder / "obrisk-snapshots.json");
    write("elsewhere.json", "{}");
    fs::create_symlink(folder / "elsewhere.json", folder / "obrisk-snapshots.json");
    EXPECT_EQ(guestFailureText([&] { EmulatorSnapshots::readReceipts(folder); }),
              "Could not verify obrisk-snapshots.json.");
    EXPECT_EQ(guestFailureText([&] { EmulatorSnapshots::saveReceipts(receipts, folder); }),
              "Could not verify obrisk-snapshots.json.");
}

TEST_F(SnapshotFiles, SnapshotStartupNeedsTheColdBootSwitchOffOnce) {
    struct Case {
        std::optional<std::string> config;
        bool allowed;
    };
    const Case cases[] = {
        {"hw.ramSize=2048\nfastboot.forceColdBoot=no\n", true},
        {"fastboot.forceColdBoot = no\r\n", true},
        {"fastboot.forceColdBoot\t=\tno\u2028hw.lcd.width=720", true},
        {"fastboot.forceColdBoot=yes\n", false},
        {"fastboot.forceColdBoot=No\n", false},
        {"fastboot.forceColdBoot=no\nfastboot.forceColdBoot=no\n", false},
        {"hw.ramSize=2048\n", false},
        {std::nullopt, false},
    };
    for (const Case& c : cases) {
        fs::remove(folder / "config.ini");
        if (c.config) {
            write("config.ini", *c.config);
        }
        EXPECT_EQ(EmulatorSnapshots::allowsSnapshotBoot(folder), c.allowed) << c.config.value_or("(none)");
    }
}

TEST_F(SnapshotFiles, OnlyAnOwnedSnapshotFolderWithItsStateFileIsTrusted) {
    write("snapshots/obrisk_demo/snapshot.pb", "state");
    write("snapshots/obrisk_linked/elsewhere.pb", "state");
    fs::create_symlink(folder / "snapshots/obrisk_linked/elsewhere.pb",
                       folder / "snapshots/obrisk_linked/snapshot.pb");
    write("snapshots/obrisk_Upper/snapshot.pb", "state");
    write("snapshots/obrisk_a..b/snapshot.pb", "state");
    fs::create_directories(folder / "snapshots/obrisk_empty");
    const std::string longest = "obrisk_" + std::string(48, 'a');
    write("snapshots/" + longest + "/snapshot.pb", "state");
    write("snapshots/" + longest + "a/snapshot.pb", "state");
    write("snapshots/obrisk_-lead/snapshot.pb", "state");
    EXPECT_TRUE(EmulatorSnapshots::hasSnapshot("obrisk_demo", folder));
    EXPECT_TRUE(EmulatorSnapshots::hasSnapshot(longest, folder));
    for (const std::string& id :
         std::vector<std::string>{"obrisk_linked", "obrisk_Upper", "obrisk_a..b", "obrisk_empty",
                                  "obrisk_absent", "demo", "obrisk_", "obrisk_-lead", longest + "a"}) {
        EXPECT_FALSE(EmulatorSnapshots::hasSnapshot(id, folder)) << id;
    }
}

} // namespace
} // namespace obrisk
