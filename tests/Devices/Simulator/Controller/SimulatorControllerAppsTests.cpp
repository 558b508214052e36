#include "Devices/Common/Tools.h"
#include "Devices/Simulator/Controller/SimulatorController.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

TEST(SimAppCommand, ALaunchIsConfirmedOnlyByOneLineNamingTheAppAndAProcessID) {
    const std::pair<const char*, std::optional<std::int32_t>> cases[] = {
        {"com.example.app: 4242\n", 4242},
        {"\r\ncom.example.app: 7\r\n", 7},
        {"com.example.app: 0\n", std::nullopt},
        {"com.example.app:4242\n", std::nullopt},
        {"com.example.app: 42x\n", std::nullopt},
        {"com.example.app: -4\n", std::nullopt},
        {"com.example.app: 4242\nwarning: slow\n", std::nullopt},
        {"com.other.app: 4242\n", std::nullopt},
        {"com.example.app: 2147483648\n", std::nullopt},
        {"com.example.app: 2147483647\u2028", 2147483647},
        {"", std::nullopt},
    };
    for (const auto& [output, pid] : cases) {
        EXPECT_EQ(SimAppCommand::launchedPID(output, "com.example.app"), pid) << output;
    }
}

TEST(SimAppCommand, OnlySimctlsPOSIXStatus3MeansTheAppWasNotRunning) {
    const std::string posix =
        "An error was encountered processing the command (domain=NSPOSIXErrorDomain, code=3):\n"
        "No matching processes belonging to you were found\n";
    EXPECT_TRUE(SimAppCommand::alreadyStopped("simctl", 3, "\n" + posix, false));
    EXPECT_FALSE(SimAppCommand::alreadyStopped("simctl", 3, posix, true)) << "killed at its time-out";
    EXPECT_FALSE(SimAppCommand::alreadyStopped("simctl", 3, "Invalid device\n" + posix, false));
    EXPECT_FALSE(SimAppCommand::alreadyStopped("simctl", 4, posix, false));
    EXPECT_FALSE(SimAppCommand::alreadyStopped("xcrun", 3, posix, false));
    EXPECT_FALSE(SimAppCommand::alreadyStopped("simctl", 3, "", false));
}

TEST(SimulatorControllerApps, InstalledAppsBecomeSortedRowsWithTheirBestNames) {
    auto dictionary = [](std::vector<std::pair<std::string, SimValue>> entries) {
        SimValue::Dictionary made;
        for (auto& [key, value] : entries) {
            made.emplace_back(key, value);
        }
        return made;
    };
    std::map<std::string, SimValue::Dictionary> table{
        {"com.z.user", dictionary({{"CFBundleName", SimValue("Zed")},
                                   {"CFBundleDisplayName", SimValue(std::int64_t{3})},
                                   {"CFBundleVersion", SimValue("41")},
                                   {"ApplicationType", SimValue("User")}})},
        {"com.a.system", dictionary({{"CFBundleDisplayName", SimValue("Alpha")},
                                     {"CFBundleName", SimValue("A")},
                                     {"CFBundleShortVersionString", SimValue("1.2")},
                                     {"ApplicationType", SimValue("System")}})},
        {"com.m.bare", dictionary({{"ApplicationType", SimValue(true)}})},
    };
    auto rows = SimControlRules::apps(table);
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[0].id, "com.a.system");
    EXPECT_EQ(rows[0].name, "Alpha");
    EXPECT_EQ(rows[0].version, "1.2");
    EXPECT_TRUE(rows[0].isSystem);
    EXPECT_EQ(rows[1].id, "com.m.bare");
    EXPECT_EQ(rows[1].name, std::nullopt);
    EXPECT_TRUE(rows[1].isSystem) << "a type that is not text counts as missing";
    EXPECT_EQ(rows[2].name, "Zed") << "a display name that is not text falls back to the bundle name";
    EXPECT_EQ(rows[2].version, "41");
    EXPECT_FALSE(rows[2].isSystem);
    EXPECT_TRUE(SimControlRules::apps({}).empty());
}

TEST(SimulatorControllerInfo, TheSimulatorListGivesTheDevicesTypeAndRuntime) {
    JSONValue list = JSONValue::parse(R"({"devices": {
        "rt.A": "not a list",
        "rt.B": [7, {"udid": 3}, {"udid": "OTHER", "deviceTypeIdentifier": "type.X"}],
        "rt.C": [{"udid": "ME"}],
        "rt.D": [{"udid": "ME2", "deviceTypeIdentifier": "type.Phone"}]}})");
    const std::pair<const char*, std::string> cases[] = {
        {"ME", R"({"model":null,"os":"rt.C"})"},
        {"ME2", R"({"model":"type.Phone","os":"rt.D"})"},
        {"NOBODY", "{}"},
    };
    for (const auto& [udid, expected] : cases) {
        JSONObject facts;
        SimControlRules::listedFacts(list, udid, facts);
        EXPECT_EQ(JSONValue(facts).encoded(), expected) << udid;
    }
    JSONObject none;
    SimControlRules::listedFacts(JSONValue::parse("[1]"), "ME", none);
    EXPECT_TRUE(none.empty());
}

} // namespace
} // namespace obrisk
