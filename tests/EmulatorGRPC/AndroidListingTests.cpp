#include "EmulatorGRPC/AndroidListing.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using Entry = AndroidListing::Entry;
using Entries = std::vector<Entry>;

TEST(AndroidListing, EntriesJoinFolderAndName) {
    std::string output = "directory|4096|Download\nregular file|12|a.txt\n";
    Entries expected{{"/sdcard/Download", true, std::nullopt}, {"/sdcard/a.txt", false, 12}};
    EXPECT_EQ(AndroidListing::entries(output, "/sdcard"), expected);
    EXPECT_EQ(AndroidListing::entries(output, "/sdcard/"), expected);
    EXPECT_EQ(AndroidListing::entries(output, ""),
              (Entries{{"Download", true, std::nullopt}, {"a.txt", false, 12}}));
}

TEST(AndroidListing, EntriesSkipAndReadLines) {
    struct Case {
        std::string line;
        Entries expected;
    } cases[] = {
        {"directory|4096|.", {}},
        {"directory|4096|..", {}},
        {"regular file|0|*", {}},
        {"regular file|0|.*", {}},
        {"regular file|0|", {}},
        {"regular file 12 x", {}},
        {"regular file|12", {}},
        {"regular file||x", {{"d/x", false, std::nullopt}}},
        {"regular file|12kB|x", {{"d/x", false, std::nullopt}}},
        {"regular file|7|a|b", {{"d/a|b", false, 7}}},
        {"symbolic link|9|lnk", {{"d/lnk", false, 9}}},
        {"regular empty file|0|e", {{"d/e", false, 0}}},
        {"regular file|99999999999999999999|big", {{"d/big", false, std::nullopt}}},
        {"directory|4096|x\r\nregular file|1|y", {{"d/x", true, std::nullopt}, {"d/y", false, 1}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AndroidListing::entries(c.line, "d"), c.expected) << c.line;
    }
}

TEST(AndroidListing, ShortcutsReadIdAndIntent) {
    using Shortcut = AndroidListing::Shortcut;
    using Args = std::vector<std::string>;
    std::string dump =
        "Shortcuts for user 0\n"
        "    ShortcutInfo {id=compose, flags=0x1, intents=[Intent { act=android.intent.action.VIEW "
        "dat=app://new cmp=com.example/.Main }/]}\n"
        "    ShortcutInfo {id=open, intents=[Intent { cmp=com.example/.Open }/]}\n"
        "    ShortcutInfo {id=plain, shortLabel=Plain}\n"
        "    ShortcutInfo {shortLabel=NoId}\n";
    EXPECT_EQ(AndroidListing::shortcuts(dump), (std::vector<Shortcut>{
                                                   {"compose", Args{"-a", "android.intent.action.VIEW", "-d",
                                                                    "app://new", "-n", "com.example/.Main"}},
                                                   {"open", Args{"-n", "com.example/.Open"}},
                                                   {"plain", std::nullopt},
                                               }));
    EXPECT_TRUE(AndroidListing::shortcuts("id=before no marker").empty());
}

} // namespace
} // namespace obrisk
