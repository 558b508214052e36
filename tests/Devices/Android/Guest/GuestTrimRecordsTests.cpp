#include "Devices/Android/Guest/GuestTrimState.h"

#include "Runtime/JSONCoding.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using Kind = GuestTrimState::Kind;

TEST(GuestTrimRecords, TheReceiptKeepsItsKeyOrderAndLeavesOutWhatIsAbsent) {
    const std::string bare = R"({"version":1,"avd":"Pixel","entries":[{"kind":"package","key":"com.a"}]})";
    GuestTrimState receipt = GuestTrimState::decode(bare);
    EXPECT_FALSE(receipt.restored);
    EXPECT_FALSE(receipt.options);
    EXPECT_EQ(receipt.entries, (std::vector<GuestTrimState::Entry>{{Kind::package, "com.a", std::nullopt}}));
    EXPECT_EQ(receipt.encoded(),
              R"({"version":1,"avd":"Pixel","entries":[{"key":"com.a","kind":"package"}]})");

    receipt.restored = false;
    receipt.options = GuestTrimState::Options{};
    receipt.options->disableBluetooth = true;
    receipt.entries.push_back({Kind::configOverride, "max_cached_processes", "16"});
    const std::string full = receipt.encoded();
    EXPECT_EQ(
        full,
        R"({"version":1,"avd":"Pixel","entries":[{"key":"com.a","kind":"package"},)"
        R"({"key":"max_cached_processes","kind":"config_override","value":"16"}],"restored":false,)"
        R"("options":{"cached_processes":"16","disable_bluetooth":true,"keep_animations":false,"keep_packages":[]}})");
    EXPECT_EQ(GuestTrimState::decode(full), receipt);
}

TEST(GuestTrimRecords, MalformedRecordsFailToDecode) {
    const std::string entries = R"("entries":[])";
    for (const std::string& text : {
             std::string(R"({"version":1,"avd":"A","entries":[{"kind":"secure","key":"k"}]})"),
             std::string(R"({"version":1,"avd":"A",)") + entries + R"(,"options":{"cached_processes":"32",)" +
                 R"("keep_animations":false,"keep_packages":[]}})",
             std::string(R"({"version":1,"avd":"A",)") + entries +
                 R"(,"options":{"cached_processes":"8","keep_packages":[]}})",
             std::string(R"({"version":1,"avd":"A",)") + entries +
                 R"(,"options":{"cached_processes":"8","keep_animations":true}})",
             std::string(R"({"avd":"A",)") + entries + "}",
             std::string("{not json"),
         }) {
        EXPECT_THROW(GuestTrimState::decode(text), JSONDecodeError) << text;
    }
    GuestTrimState::Options options = GuestTrimState::Options::fromJSON(
        JSONValue::parse(R"({"cached_processes":"keep","keep_animations":true,"keep_packages":["b","a"]})"));
    EXPECT_EQ(options.cachedProcesses, GuestTrimState::CachedProcesses::keep);
    EXPECT_EQ(options.keepPackages, (std::set<std::string>{"a", "b"}));
    EXPECT_FALSE(options.disableLocation || options.disableSync || options.disableSearchAndAssistant ||
                 options.disableBluetooth);
}

TEST(GuestTrimRecords, EditsAndAcceptedValuesFollowTheRecordedAndTunedValues) {
    GuestTrimState::Change same{{Kind::global, "a", "1"}, "1", {}};
    GuestTrimState::Change unset{{Kind::configOverride, "b", std::nullopt}, "0", {}};
    GuestTrimState::Plan plan{{}, {same, unset}};
    EXPECT_EQ(plan.edits(), std::vector<GuestTrimState::Change>{unset});

    EXPECT_TRUE(unset.acceptsCurrent(std::nullopt));
    EXPECT_TRUE(unset.acceptsCurrent("0"));
    EXPECT_FALSE(unset.acceptsCurrent("1"));
}

TEST(GuestTrimRecords, ListingReadersTakeOnlyExactLines) {
    struct Case {
        const char* listing;
        std::optional<std::string> value;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"foo_bar=1\nfoo=2\n", "2"},
             {"foo=\n", ""},
             {" foo=1\n", std::nullopt},
             {"foo=a=b\r\nfoo=c", "a=b"},
             {"", std::nullopt},
         }) {
        EXPECT_EQ(GuestTrimState::value(c.listing, "foo"), c.value) << c.listing;
    }

    const std::string head = "vers,1\npkg,com.a,34\n";
    struct PackageCase {
        std::string dump;
        std::optional<std::string> state;
    };
    for (const PackageCase& c : std::initializer_list<PackageCase>{
             {head + "pkg-usr,0,IbsSv,2,x\n", "2"},
             {head + "pkg-usr,0,IbsSv,2\npkg-usr,0,IbsSv,2\n", std::nullopt},
             {head + "pkg-usr,10,IbsSv,2\n", std::nullopt},
             {head + "pkg-usr,0,ibsSv,2\n", std::nullopt},
             {head + "pkg-usr,0,IbsSv,5\n", std::nullopt},
             {"vers,2\npkg,com.a\npkg-usr,0,I,1\n", std::nullopt},
             {"vers,1\npkg,com.b\npkg-usr,0,I,1\n", std::nullopt},
         }) {
        EXPECT_EQ(GuestTrimState::packageState(c.dump, "com.a"), c.state) << c.dump;
    }

    struct SyncCase {
        const char* dump;
        std::optional<std::string> state;
    };
    for (const SyncCase& c : std::initializer_list<SyncCase>{
             {"  Auto sync: u0=true, u10=false\n", "true"},
             {"Auto sync: u10=true u0=false", "false"},
             {"  Auto sync: u0=TRUE\n", std::nullopt},
             {"Auto sync: u0=true\nAuto sync: u0=true\n", std::nullopt},
             {"Sync Status\n", std::nullopt},
         }) {
        EXPECT_EQ(GuestTrimState::ownerSyncState(c.dump), c.state) << c.dump;
    }

    struct BluetoothCase {
        const char* dump;
        const char* persisted;
        std::optional<std::string> state;
    };
    for (const BluetoothCase& c : std::initializer_list<BluetoothCase>{
             {"Bluetooth Status\n  enabled: true\n  state: ON\n", "1\n", "true"},
             {"Bluetooth Status\n  enabled: true\n  state: ON\n", "0", std::nullopt},
             {"Bluetooth Status:\n  STATE: STATE_OFF\n", " 0 ", "false"},
             {"Bluetooth Status\n  enabled: false\n  name: x\n  state: OFF\n", "0", std::nullopt},
             {"Bluetooth Status\n  state: TURNING_ON\n", "1", std::nullopt},
             {"Status\n  state: ON\n", "1", std::nullopt},
         }) {
        EXPECT_EQ(GuestTrimState::bluetoothState(c.dump, c.persisted), c.state) << c.dump;
    }
}

} // namespace
} // namespace obrisk
