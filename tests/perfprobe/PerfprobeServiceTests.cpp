// Service catalogue, profiles, plans, verification, capability features and memory
// comparison of perfprobe, run from outside.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "RunTool.h"

// Named rather than anonymous: the test files of one target compile together in batches.
namespace perfprobe_service_tests {

using json = nlohmann::ordered_json;
using obrisk::testing::runTool;
using obrisk::testing::ToolResult;

// The tests start this program through perfprobe() with a command name and, for most commands, one
// JSON text, then judge it by its output, error text and exit status. Receipts, observed states
// and recorded runs travel inside the request, so no case relies on an earlier one having run.
const std::string kPerfprobe = std::string(OBRISK_BIN_DIR) + "/perfprobe";

// Takes the arguments without the program name. Output, error text and exit status come back
// together, because a status of 1 can mean either a refusal or a negative verdict that still
// prints a reply.
ToolResult perfprobe(const std::vector<std::string>& args) {
    return runTool(kPerfprobe, args);
}

// One row of a command table. Rows are filled by position and four neighbouring fields are all
// strings, so swapping out and err would still compile and only show up as a failing test.
struct Case {
    const char* name;
    std::string command;
    // Passed as a single argument, so it has to be the complete JSON text.
    std::string request;
    // Compared as raw text, not parsed: key order, spacing and the lack of a final newline all
    // count. A refusal expects this to be empty.
    std::string out;
    // Refusal texts end in a newline, which belongs to the comparison.
    std::string err;
    int status;
};

// Runs each row as its own process. The checks are EXPECT rather than ASSERT, so a failing row
// still shows all three of its differences and the rows after it still run.
void expectCases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        // Puts the row's name into failure messages, since the failing line number is the same for
        // all rows.
        SCOPED_TRACE(c.name);
        auto r = perfprobe({c.command, c.request});
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

// Pins the catalogue's size and order, then feeds its own ids back through verify to count the
// distinct labels. Adding or moving a category or label means updating the counts and the fixed
// indexes here together.
TEST(PerfprobeServices, CatalogueCounts) {
    auto r = perfprobe({"catalog"});
    ASSERT_EQ(r.status, 0);
    auto categories = json::parse(r.out);
    // Fatal on a mismatch, because the checks below address categories 15 and 16 directly.
    ASSERT_EQ(categories.size(), 17u);
    // Counts a label once for each category that lists it. The total of 185 is therefore 6 more
    // than the 179 distinct labels found further down.
    std::size_t entries = 0;
    for (std::size_t k = 0; k < categories.size(); ++k) {
        // The last category, index 16, is the sole opt-in one. The streamed k names the index when
        // another category differs.
        EXPECT_EQ(categories[k]["opt_in"], k == 16) << k;
        entries += categories[k]["labels"].size();
    }
    EXPECT_EQ(categories[16]["id"], "app-background-services");
    EXPECT_EQ(entries, 185u);
    EXPECT_EQ(categories[15]["labels"][0], "com.apple.financed");
    EXPECT_EQ(categories[15]["labels"][1], "com.apple.passd");

    // Every managed label is missing from an empty store when every category is selected:
    // the shared labels collapse to 179, in byte order.
    json all = json::array();
    // Takes the opt-in category's id along too; without it the selection would not cover the whole
    // catalogue.
    for (const auto& c : categories) {
        all.push_back(c["id"]);
    }
    r = perfprobe(
        {"verify", json{{"selection", {{"categories", all}}}, {"observed", json::object()}}.dump()});
    // Labels missing from the observed states give status 1, yet the reply is still printed, so it
    // can be parsed on the next line.
    EXPECT_EQ(r.status, 1);
    auto missing = json::parse(r.out)["missing_disabled"];
    ASSERT_EQ(missing.size(), 179u);
    // Compares positions in the printed list. Upper-case C is byte 0x43 and lower-case a is 0x61,
    // so ClipServices comes first; an order that ignores case would put accessibility ahead of it.
    EXPECT_LT(missing.dump().find("com.apple.ClipServices.clipserviced"),
              missing.dump().find("com.apple.accessibility.axassetsd"));

    r = perfprobe({"features"});
    auto features = json::parse(r.out);
    ASSERT_EQ(features.size(), 31u);
    // The ordered JSON type keeps keys as they were printed, so this dump also checks their order:
    // id, name, labels. A type that sorts its keys would give id, labels, name.
    EXPECT_EQ(features[0].dump(), R"({"id":"push","name":"Push notifications","labels":["com.apple.apsd"]})");
    EXPECT_EQ(features[30]["id"], "screen-time");
}

// Covers export and import in both forms, one for categories alone and one for a selection with
// individual services. Exports are indented over several lines while imports reply on one line,
// and the expected texts follow that exactly.
TEST(PerfprobeServices, Profiles) {
    // Exports have to print this value and the accepted imports carry it, so it must change
    // together with the revision the tool reports.
    const std::string rev = "7e374b3839d49608a681d1f8b9ca0dd83d35189e";
    // Used for two rows: the plain import refuses it because of its overrides, and the selection
    // import accepts it. Overrides go with version 2; version 1 with overrides is refused as
    // incompatible.
    const std::string v2Kept =
        R"({"version":2,"platform":"ios-simulator","catalog_revision":")" + rev +
        R"(","disabled_categories":["siri"],"service_overrides":{"kept":["com.apple.searchd"]}})";
    // The rows also fix which error wins. An unknown category is reported before any label
    // problem, and an unmanaged label before a keep and disable conflict, so x.y in both lists is
    // only called unmanaged. The null row's column 151 counts to the last letter of null: 100
    // characters up to the end of the revision, then 51 more. Changing the length of that request
    // moves the number.
    expectCases({
        {"export sorts and collapses ids", "profile-export", R"(["widgets","siri","widgets"])",
         "{\n  \"version\": 1,\n  \"platform\": \"ios-simulator\",\n  \"catalog_revision\": \"" + rev +
             "\",\n  \"disabled_categories\": [\n    \"siri\",\n    \"widgets\"\n  ]\n}",
         "", 0},
        {"export of nothing", "profile-export", "[]",
         "{\n  \"version\": 1,\n  \"platform\": \"ios-simulator\",\n  \"catalog_revision\": \"" + rev +
             "\",\n  \"disabled_categories\": []\n}",
         "", 0},
        {"export of a selection with a kept label", "profile-export-selection",
         R"({"categories":[],"service_overrides":{"kept":["com.apple.apsd"]}})",
         "{\n  \"version\": 2,\n  \"platform\": \"ios-simulator\",\n  \"catalog_revision\": \"" + rev +
             "\",\n  \"disabled_categories\": [],\n  \"service_overrides\": {\n    \"kept\": [\n      "
             "\"com.apple.apsd\"\n    ]\n  }\n}",
         "", 0},
        {"unknown category hides label problems", "profile-export-selection",
         R"({"categories":["siri","nope"],"service_overrides":{"disabled":["x"],"kept":["x"]}})", "",
         "Unknown service category: nope\n", 1},
        {"conflict", "profile-export-selection",
         R"({"categories":[],"service_overrides":{"disabled":["com.apple.searchd"],"kept":["com.apple.searchd"]}})",
         "", "Both keep and disable were requested for com.apple.searchd\n", 1},
        {"unmanaged before conflict", "profile-export-selection",
         R"({"categories":[],"service_overrides":{"disabled":["x.y"],"kept":["x.y"]}})", "",
         "Unmanaged simulator service: x.y\n", 1},
        {"import of categories", "profile-import",
         R"({"version":1,"platform":"ios-simulator","catalog_revision":")" + rev +
             R"(","disabled_categories":["widgets","siri"]})",
         R"(["siri","widgets"])", "", 0},
        {"import refuses individual services", "profile-import", v2Kept, "",
         "Use profile-import-selection for a profile with individual services\n", 1},
        {"import of a selection", "profile-import-selection", v2Kept,
         R"({"categories":["siri"],"service_overrides":{"kept":["com.apple.searchd"]}})", "", 0},
        {"version 1 with overrides", "profile-import-selection",
         R"({"version":1,"platform":"ios-simulator","catalog_revision":")" + rev +
             R"(","disabled_categories":[],"service_overrides":{"kept":["com.apple.searchd"]}})",
         "", "The profile's version, platform, or service catalog is incompatible\n", 1},
        {"platform in capitals", "profile-import",
         R"({"version":1,"platform":"IOS-SIMULATOR","catalog_revision":")" + rev +
             R"(","disabled_categories":[]})",
         "", "The profile's version, platform, or service catalog is incompatible\n", 1},
        {"null overrides are not absent", "profile-import",
         R"({"version":1,"platform":"ios-simulator","catalog_revision":")" + rev +
             R"(","disabled_categories":[],"service_overrides":null})",
         "", "invalid type: null, expected struct ServiceOverrides at line 1 column 151\n", 1},
        {"opt-in category is selectable", "profile-export-selection",
         R"({"categories":["app-background-services"]})",
         "{\n  \"version\": 1,\n  \"platform\": \"ios-simulator\",\n  \"catalog_revision\": \"" + rev +
             "\",\n  \"disabled_categories\": [\n    \"app-background-services\"\n  ]\n}",
         "", 0},
    });
}

// A plan compares the selection with the observed states. It answers with the changes to make and
// a receipt of the states to put back later; a later request hands that receipt in again.
TEST(PerfprobeServices, Plans) {
    const std::string mdm =
        R"("com.apple.RemoteManagementAgent","com.apple.managedassetsd","com.apple.remotemanagementd")";
    // A label that is not observed counts as absent, and one already disabled gets neither a
    // change nor a recorded original. With remotemanagementd recorded as enabled, an empty
    // selection turns disabled back to enabled and the receipt becomes null. If the same label is
    // observed enabled while mdm is still selected, the plan is refused as drift, unless reconcile
    // is set, which disables it again and keeps the original. A stray disabled label stops a
    // reconcile only when managed: apsd is named, not.managed is not.
    expectCases({
        {"explicit disable outside the selection", "plan",
         R"({"categories":[],"observed":{"com.apple.apsd":"enabled"},"service_overrides":{"disabled":["com.apple.apsd"]}})",
         R"({"changes":{"com.apple.apsd":{"before":"enabled","after":"disabled"}},"receipt":{"categories":[],)"
         R"("originals":{"com.apple.apsd":"enabled"},"service_overrides":{"disabled":["com.apple.apsd"]}}})",
         "", 0},
        {"a category from absent, changes in byte order", "plan", R"({"categories":["mdm"],"observed":{}})",
         R"({"changes":{"com.apple.RemoteManagementAgent":{"before":"absent","after":"disabled"},)"
         R"("com.apple.managedassetsd":{"before":"absent","after":"disabled"},)"
         R"("com.apple.remotemanagementd":{"before":"absent","after":"disabled"}},)"
         R"("receipt":{"categories":["mdm"],"originals":{"com.apple.RemoteManagementAgent":"absent",)"
         R"("com.apple.managedassetsd":"absent","com.apple.remotemanagementd":"absent"}}})",
         "", 0},
        {"already disabled label has no change and no record", "plan",
         R"({"categories":["mdm"],"observed":{"com.apple.managedassetsd":"disabled",)"
         R"("com.apple.RemoteManagementAgent":"disabled","com.apple.remotemanagementd":"disabled"}})",
         R"({"changes":{},"receipt":{"categories":["mdm"],"originals":{}}})", "", 0},
        {"restore with an empty selection", "plan",
         R"({"categories":[],"observed":{"com.apple.remotemanagementd":"disabled"},)"
         R"("receipt":{"categories":["mdm"],"originals":{"com.apple.remotemanagementd":"enabled"}}})",
         R"({"changes":{"com.apple.remotemanagementd":{"before":"disabled","after":"enabled"}},"receipt":null})",
         "", 0},
        {"drift of a recorded label", "plan",
         R"({"categories":["mdm"],"observed":{"com.apple.remotemanagementd":"enabled"},)"
         R"("receipt":{"categories":["mdm"],"originals":{"com.apple.remotemanagementd":"enabled"}}})",
         "", "com.apple.remotemanagementd changed outside this profile\n", 1},
        {"reconcile re-applies a recorded label", "plan",
         R"({"categories":["mdm"],"reconcile":true,"observed":{"com.apple.remotemanagementd":"enabled",)"
         R"("com.apple.managedassetsd":"disabled","com.apple.RemoteManagementAgent":"disabled"},)"
         R"("receipt":{"categories":["mdm"],"originals":{"com.apple.remotemanagementd":"enabled"}}})",
         R"({"changes":{"com.apple.remotemanagementd":{"before":"enabled","after":"disabled"}},)"
         R"("receipt":{"categories":["mdm"],"originals":{"com.apple.remotemanagementd":"enabled"}}})",
         "", 0},
        {"reconcile with a stray disabled label", "plan",
         R"({"categories":["mdm"],"reconcile":true,"observed":{"com.apple.apsd":"disabled","not.managed":"disabled"}})",
         "", "com.apple.apsd changed outside this profile\n", 1},
        {"reconcile of nothing", "plan", R"({"categories":[],"observed":{},"reconcile":true})", "",
         "Reconciliation requires the same applied tuning profile\n", 1},
        {"receipt recording a disabled state", "plan",
         R"({"categories":["mdm"],"observed":{},"receipt":{"categories":["mdm"],)"
         R"("originals":{"com.apple.managedassetsd":"disabled"}}})",
         "", "Invalid restore receipt for com.apple.managedassetsd\n", 1},
        {"shared label needs both categories", "plan",
         R"({"categories":["widgets"],"observed":{"com.apple.PosterBoard":"disabled","com.apple.chronod":"disabled",)"
         R"("com.apple.liveactivitiesd":"disabled"}})",
         R"({"changes":{},"receipt":{"categories":["widgets"],"originals":{}}})", "", 0},
        {"capability check comes last", "plan",
         R"({"categories":["store"],"observed":{},"required":["push"]})", "",
         "Required capability push would have disabled services: com.apple.apsd\n", 1},
        {"capability kept by an override", "preview",
         R"({"categories":["mdm"],"observed":{},"required":["mdm"],)"
         R"("service_overrides":{"kept":["com.apple.remotemanagementd","com.apple.RemoteManagementAgent"]}})",
         R"({"plan":{"changes":{"com.apple.managedassetsd":{"before":"absent","after":"disabled"}},)"
         R"("receipt":{"categories":["mdm"],"originals":{"com.apple.managedassetsd":"absent"},)"
         R"("service_overrides":{"kept":["com.apple.RemoteManagementAgent","com.apple.remotemanagementd"]}}},)"
         R"("affected_features":[]})",
         "", 0},
        {"preview lists affected features", "preview",
         R"({"categories":[],"observed":{"com.apple.searchd":"enabled"},"service_overrides":{"disabled":["com.apple.searchd"]}})",
         R"({"plan":{"changes":{"com.apple.searchd":{"before":"enabled","after":"disabled"}},"receipt":{"categories":[],)"
         R"("originals":{"com.apple.searchd":"enabled"},"service_overrides":{"disabled":["com.apple.searchd"]}}},)"
         R"("affected_features":[{"id":"spotlight","name":"Spotlight & Settings search","disabling":["com.apple.searchd"],)"
         R"("restoring":[]},{"id":"files-recents","name":"Files & document picker Recents","disabling":)"
         R"(["com.apple.searchd"],"restoring":[]}]})",
         "", 0},
        {"live preview refuses a restore", "preview-live",
         R"({"categories":[],"observed":{"com.apple.remotemanagementd":"disabled"},)"
         R"("receipt":{"categories":["mdm"],"originals":{"com.apple.remotemanagementd":"enabled"}}})",
         "", "Shut down the simulator before restoring service overrides\n", 1},
    });
    (void)mdm;
}

// Covers labels whose recorded original is absent. The stored plan and the changes for launchd can
// differ for them, which is why the reply lists both.
TEST(PerfprobeServices, LiveTransitions) {
    // Restoring apsd-like labels to absent gives launchd enabled instead and puts the label on the
    // deferred list. On the next request such a label must be observed enabled: the plan then
    // treats it as absent, while the launchd change starts from enabled. Disabling it again takes
    // it off the list, and leaving it alone keeps it there. Observed disabled or not observed at
    // all means it changed outside, and a label that is both deferred and recorded in the receipt
    // makes the receipt invalid.
    expectCases({
        {"restore to absent is deferred", "ios-live-plan",
         R"({"request":{"categories":[],"observed":{"com.apple.remotemanagementd":"disabled"},)"
         R"("receipt":{"categories":["mdm"],"originals":{"com.apple.remotemanagementd":"absent"}}}})",
         R"({"plan":{"changes":{"com.apple.remotemanagementd":{"before":"disabled","after":"absent"}},"receipt":null},)"
         R"("launchd_changes":{"com.apple.remotemanagementd":{"before":"disabled","after":"enabled"}},)"
         R"("deferred_absences":["com.apple.remotemanagementd"],"affected_features":[{"id":"mdm",)"
         R"("name":"Declarative device management","disabling":[],"restoring":["com.apple.remotemanagementd"]}]})",
         "", 0},
        {"deferred absence disabled again", "ios-live-plan",
         R"({"request":{"categories":[],"observed":{"com.apple.apsd":"enabled"},)"
         R"("service_overrides":{"disabled":["com.apple.apsd"]}},"deferred_absences":["com.apple.apsd"]})",
         R"({"plan":{"changes":{"com.apple.apsd":{"before":"absent","after":"disabled"}},"receipt":{"categories":[],)"
         R"("originals":{"com.apple.apsd":"absent"},"service_overrides":{"disabled":["com.apple.apsd"]}}},)"
         R"("launchd_changes":{"com.apple.apsd":{"before":"enabled","after":"disabled"}},"deferred_absences":[],)"
         R"("affected_features":[{"id":"push","name":"Push notifications","disabling":["com.apple.apsd"],"restoring":[]}]})",
         "", 0},
        {"deferred absence left untouched", "ios-live-plan",
         R"({"request":{"categories":[],"observed":{"com.apple.apsd":"enabled"}},"deferred_absences":["com.apple.apsd"]})",
         R"({"plan":{"changes":{},"receipt":null},"launchd_changes":{},"deferred_absences":["com.apple.apsd"],)"
         R"("affected_features":[]})",
         "", 0},
        {"deferred absence observed disabled", "ios-live-plan",
         R"({"request":{"categories":[],"observed":{"com.apple.apsd":"disabled"}},"deferred_absences":["com.apple.apsd"]})",
         "", "com.apple.apsd changed outside this profile\n", 1},
        {"deferred absence missing from observed", "ios-live-plan",
         R"({"request":{"categories":[],"observed":{}},"deferred_absences":["com.apple.apsd"]})", "",
         "com.apple.apsd changed outside this profile\n", 1},
        {"deferred absence still recorded", "ios-live-plan",
         R"({"request":{"categories":["store"],"observed":{"com.apple.apsd":"enabled"},)"
         R"("receipt":{"categories":["store"],"originals":{"com.apple.apsd":"absent"}}},"deferred_absences":["com.apple.apsd"]})",
         "", "Invalid restore receipt for com.apple.apsd\n", 1},
    });
}

// Pairs each plain command with its report form. The plain ones, verify and doctor, show a
// mismatch in the exit status; the report forms exit 0 and state it in matches or ready, so a
// caller has to read the reply.
TEST(PerfprobeServices, VerificationAndDoctor) {
    // Disabled labels that are not managed, such as other.label, do not count as drift. Feature
    // ids are matched with their case, so Push is unknown although push exists. Unknown ids are
    // reported smallest first: Push is named before Siri although the request lists Siri first.
    // Doctor-report prints disabled, id, name, whereas doctor prints id, name, disabled.
    expectCases({
        {"verify matches", "verify",
         R"({"selection":{"categories":[],"service_overrides":{"disabled":["com.apple.apsd"]}},)"
         R"("observed":{"com.apple.apsd":"disabled","other.label":"disabled"}})",
         R"({"missing_disabled":[],"unexpected_disabled":[]})", "", 0},
        {"verify drift still replies", "verify",
         R"({"selection":{"categories":[]},"observed":{"com.apple.apsd":"disabled"}})",
         R"({"missing_disabled":[],"unexpected_disabled":["com.apple.apsd"]})", "", 1},
        {"verify-report without live", "verify-report",
         R"({"selection":{"categories":[]},"saved":{"com.apple.apsd":"disabled"},"required":["push"]})",
         R"({"matches":false,"saved":{"missing_disabled":[],"unexpected_disabled":["com.apple.apsd"],)"
         R"("blocked_features":[{"id":"push","name":"Push notifications","disabled":["com.apple.apsd"]}]},"live":null})",
         "", 0},
        {"verify-report with an unknown feature", "verify-report",
         R"({"selection":{"categories":[]},"saved":{},"required":["Push"]})", "",
         "Unknown simulator feature: Push\n", 1},
        {"doctor not ready", "doctor", R"({"required":["push"],"observed":{"com.apple.apsd":"disabled"}})",
         R"({"features":[{"id":"push","name":"Push notifications","disabled":["com.apple.apsd"]}]})", "", 1},
        {"doctor ready", "doctor", R"({"required":["push"],"observed":{"com.apple.apsd":"enabled"}})",
         R"({"features":[{"id":"push","name":"Push notifications","disabled":[]}]})", "", 0},
        {"doctor-report sorts keys and exits 0", "doctor-report",
         R"({"required":["push"],"observed":{"com.apple.apsd":"disabled"}})",
         R"({"features":[{"disabled":["com.apple.apsd"],"id":"push","name":"Push notifications"}],"ready":false})",
         "", 0},
        {"shared label in byte order of ids", "doctor",
         R"({"required":["wallet","storekit"],"observed":{"com.apple.passd":"disabled"}})",
         R"({"features":[{"id":"storekit","name":"StoreKit / in-app purchase","disabled":["com.apple.passd"]},)"
         R"({"id":"wallet","name":"Wallet & passes","disabled":["com.apple.passd"]}]})",
         "", 1},
        {"smallest unknown feature", "doctor", R"({"required":["Siri","Push"],"observed":{}})", "",
         "Unknown simulator feature: Push\n", 1},
        {"no required feature", "doctor", R"({"required":[],"observed":{}})", "",
         "Select at least one required simulator feature\n", 1},
    });
}

// Builds one recorded run with a reading per second, starting at first. The identity is the same
// for each call, so runs are comparable by default and a test alters just the part it is about.
json run(const std::string& profile, std::vector<std::optional<std::uint64_t>> footprints,
         std::uint32_t first = 0) {
    json readings = json::array();
    for (std::size_t k = 0; k < footprints.size(); ++k) {
        json reading{{"slot_seconds", first + k}};
        if (footprints[k]) {
            reading["footprint_bytes"] = *footprints[k];
        } else {
            // An empty optional is written as an explicit null, so the reading keeps its time slot
            // and counts as incomplete.
            reading["footprint_bytes"] = nullptr;
        }
        readings.push_back(reading);
    }
    return {
        {"identity", {{"host", "h"}, {"target", "t"}, {"runtime", "r"}, {"build", "b"}, {"fixture", "f"}}},
        {"profile", profile},
        {"readings", readings}};
}

// A run with the same footprint throughout, so its spread is zero. The default of ten readings
// covers slots 0 to 9, more than the five that a comparison needs.
std::vector<std::optional<std::uint64_t>> flat(std::uint64_t value, std::size_t count = 10) {
    // The parentheses matter: braces would give a vector of two elements, count and value.
    return std::vector<std::optional<std::uint64_t>>(count, value);
}

// Goes through a pass, a negative saving and an unstable run, reusing one request with its groups
// replaced.
TEST(PerfprobeMeasurement, Verdicts) {
    // A saving above the floor with stable runs passes; the stock runs repeat one profile.
    json request{{"stock", {run("stock", flat(3000000000)), run("stock", flat(3100000000))}},
                 {"tuned", {run("lean", flat(2600000000)), run("lean", flat(2700000000))}}};
    auto r = perfprobe({"compare-memory", request.dump()});
    EXPECT_EQ(r.status, 0) << r.err;
    auto report = json::parse(r.out);
    // Ten slots match in all four runs, and the last five of them are used.
    EXPECT_EQ(report["slots_seconds"].dump(), "[5,6,7,8,9]");
    // The lightest stock run against the heaviest tuned one: 3000000000 - 2700000000 = 300000000.
    EXPECT_EQ(report["minimum_saving_bytes"], 300000000);
    // This is 256 * 1024 * 1024, so the saving of 300000000 clears it by about 31.6 million bytes.
    EXPECT_EQ(report["required_saving_bytes"], 268435456);
    EXPECT_EQ(report["passed"], true);
    // 95 is the exact length of the expected text, so the two must be changed together. Comparing
    // raw output checks that identity comes first and keeps its key order.
    EXPECT_EQ(
        r.out.substr(0, 95),
        R"({"identity":{"host":"h","target":"t","runtime":"r","build":"b","fixture":"f"},"slots_seconds":[)");

    // A heavier tuned group: negative saving, reply printed, status 1, nothing on stderr.
    request["tuned"] = {run("lean", flat(3200000000)), run("lean", flat(3300000000))};
    r = perfprobe({"compare-memory", request.dump()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    // Again lightest stock minus heaviest tuned: 3000000000 - 3300000000. The value is signed and
    // is not clamped to zero.
    EXPECT_EQ(json::parse(r.out)["minimum_saving_bytes"], -300000000);

    // An unstable run cannot pass; a missing footprint drops that time for every run.
    auto spiky = flat(1000000000);
    // Slot 9 lies among the last five, so the spike counts towards this run's spread. In an early
    // slot such as 0 it would fall outside them.
    spiky[9] = 5000000000;
    auto gap = flat(100000000);
    // Removes slot 8 from the comparison for all four runs, so the five slots reach back to 4.
    gap[8] = std::nullopt;
    request["stock"] = {run("stock", flat(10000000000)), run("stock", spiky)};
    request["tuned"] = {run("lean", gap), run("lean", flat(100000000))};
    r = perfprobe({"compare-memory", request.dump()});
    // The spiky run stays between 1000000000 and 5000000000 while the tuned runs are at 100000000,
    // so the saving is far above the floor. What fails the comparison is the unstable run.
    EXPECT_EQ(r.status, 1);
    report = json::parse(r.out);
    EXPECT_EQ(report["slots_seconds"].dump(), "[4,5,6,7,9]");
    EXPECT_EQ(report["stock"][1]["stable"], false);
    // 5000000000 - 1000000000, taken over slots 4, 5, 6, 7 and 9.
    EXPECT_EQ(report["stock"][1]["spread_bytes"], 4000000000ull);
    EXPECT_EQ(report["tuned"][0]["incomplete_readings"], 1);
    // The large spread does not raise the required saving.
    EXPECT_EQ(report["required_saving_bytes"], 268435456);
}

// Each request spoils a single aspect of an otherwise comparable set of runs and must fail with
// its own message, before any report is printed.
TEST(PerfprobeMeasurement, Refusals) {
    auto identity = run("stock", flat(1));
    identity["identity"]["build"] = "other";
    // Wraps a run in the second accepted form, with evidence beside it. The profile observations
    // before and after must be equal and not empty; the additional note key is accepted there.
    auto capture = [](json r, json before, json after) {
        return json{
            {"run", r},
            {"evidence", {{"note", 1}, {"profile_observations", {{"before", before}, {"after", after}}}}}};
    };
    auto extra = run("stock", flat(1));
    // An unknown key in a bare run is refused, unlike the note inside the evidence above.
    extra["extra"] = 1;
    // One stock run with three tuned ones is still too few, since the minimum applies to each
    // group. The profile "stock " with a trailing space counts as a different profile, so names
    // are not trimmed. A run of four readings leaves only slots 0 to 3 in common, one short of
    // five. Two empty observations are equal and are refused all the same.
    const std::vector<std::pair<json, std::string>> cases = {
        {{{"stock", {run("stock", flat(1))}},
          {"tuned", {run("lean", flat(1)), run("lean", flat(1)), run("lean", flat(1))}}},
         "Compare at least two stock and two tuned runs"},
        {{{"stock", {run("stock", flat(1)), identity}},
          {"tuned", {run("lean", flat(1)), run("lean", flat(1))}}},
         "Runs must use the same host, target, runtime, build, and fixture"},
        {{{"stock", {run("stock", flat(1)), run("stock ", flat(1))}},
          {"tuned", {run("lean", flat(1)), run("lean", flat(1))}}},
         "Each group must repeat one distinct profile"},
        {{{"stock", {run("stock", flat(1, 4)), run("stock", flat(1))}},
          {"tuned", {run("lean", flat(1)), run("lean", flat(1))}}},
         "Fewer than five complete sampling times match across all runs"},
        {{{"stock", {capture(run("stock", flat(1)), json::object(), json::object()), run("stock", flat(1))}},
          {"tuned", {run("lean", flat(1)), run("lean", flat(1))}}},
         "Profile observations for stock changed or were empty at line 1 column"},
        {{{"stock", {run("stock", flat(1)), extra}}, {"tuned", {run("lean", flat(1)), run("lean", flat(1))}}},
         "data did not match any variant of untagged enum RecordedRun at line 1 column"},
    };
    for (const auto& [request, message] : cases) {
        SCOPED_TRACE(message);
        auto r = perfprobe({"compare-memory", request.dump()});
        EXPECT_EQ(r.status, 1);
        // Tells a refusal from a negative verdict: both exit with 1, but a verdict prints its
        // report.
        EXPECT_EQ(r.out, "");
        // Only the start is compared, because the parse errors go on with a column number that
        // depends on the length of the request.
        EXPECT_EQ(r.err.substr(0, message.size()), message);
    }
    // Equal, non-empty observations are accepted.
    json ok{{"stock", {capture(run("stock", flat(1)), {{"a", 1}}, {{"a", 1}}), run("stock", flat(1))}},
            {"tuned", {run("lean", flat(1)), run("lean", flat(1))}}};
    auto r = perfprobe({"compare-memory", ok.dump()});
    // The status is 1 here just as in the refusals, so the empty error text is what shows that the
    // observations were accepted.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1); // no saving: a verdict, not a failure
}

} // namespace perfprobe_service_tests
