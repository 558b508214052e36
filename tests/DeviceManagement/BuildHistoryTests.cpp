#include "DeviceManagement/BuildHistory.h"
#include "DeviceManagement/BuildInsights.h"
#include "Runtime/JSONCoding.h"
#include "Runtime/Paths.h"

#include "BuildFixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace obrisk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Outcome = BuildRecord::Outcome;

const BuildRecord::Date noon = std::chrono::sys_days(std::chrono::year(2026) / 12 / 16) + 12h;

BuildRecord record(std::string project, double seconds, Outcome outcome, BuildRecord::Date at,
                   std::string selection = "App", std::string tool = "xcode") {
    return BuildRecord{UUID::random(),  std::move(project), std::move(selection),
                       std::move(tool), "unknown",          at,
                       seconds,         seconds + 5,        outcome};
}

std::string contents(const fs::path& file) {
    std::ostringstream out;
    out << std::ifstream(file).rdbuf();
    return out.str();
}

TEST(BuildHistory, KeepsTheNewestRecordsInAFileWrittenWhole) {
    ProjectTree tree;
    const fs::path file = tree / "Obrisk/Devices/builds.json";
    BuildHistory history(file, 3);
    EXPECT_TRUE(history.all().empty());
    EXPECT_FALSE(fs::exists(file));

    std::vector<BuildRecord> appended;
    for (int i = 0; i < 4; ++i) {
        appended.push_back(record("Shop", 10 + i, Outcome::succeeded, noon + std::chrono::minutes(i)));
        history.append(appended.back());
    }
    const std::vector<BuildRecord> newest(appended.begin() + 1, appended.end());
    EXPECT_EQ(history.all(), newest);
    EXPECT_EQ(BuildHistory(file, 3).all(), newest); // the file holds the same three, oldest first

    const JSONValue first = (*JSONValue::parse(contents(file)).asArray())[0];
    EXPECT_EQ(*first["finishedAt"]->asString(), "2026-12-16T12:01:00Z");
    EXPECT_EQ(*first["id"]->asString(), newest[0].id.upperText());
    EXPECT_EQ(BuildHistory::defaultFile(Paths([](std::string_view name) -> std::optional<std::string> {
                  return name == "XDG_DATA_HOME" ? std::optional<std::string>("/data") : std::nullopt;
              })),
              "/data/Obrisk/Devices/builds.json");
}

TEST(BuildHistory, AFileWithABadRecordIsSetAsideNotOverwritten) {
    const std::string good = record("Shop", 1, Outcome::succeeded, noon).toJSON().encoded();
    struct Case {
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases{
        {"an unknown outcome", "[" + good.substr(0, good.find("\"succeeded\"")) + "\"skipped\"}]"},
        {"fractional seconds", "[" + good.substr(0, good.find("12:00:00Z")) + "12:00:00.5Z\"" +
                                   good.substr(good.find("12:00:00Z") + 10) + "]"},
        {"not an array", "{}"},
        {"a missing member", R"([{"id":"0B8F5C2E-0000-4000-8000-000000000000"}])"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ProjectTree tree;
        const fs::path file = tree.write("builds.json", row.text);
        tree.write("builds.json.bad", "an earlier one");
        BuildHistory history(file, 500);
        EXPECT_TRUE(history.all().empty());
        EXPECT_EQ(history.setAside(), tree / "builds.json.bad-2");
        EXPECT_EQ(contents(tree / "builds.json.bad-2"), row.text);
        EXPECT_EQ(contents(tree / "builds.json.bad"), "an earlier one");
        const BuildRecord next = record("Cafe", 2, Outcome::failed, noon);
        EXPECT_EQ(history.append(next), std::vector<BuildRecord>{next});
        EXPECT_EQ(BuildHistory(file, 500).all(), std::vector<BuildRecord>{next});
    }
}

// An unreadable file that cannot be moved aside yet stops the appends only until it can: each append
// tries again, and the records kept in memory meanwhile are all written then.
TEST(BuildHistory, AnUnreadableFileThatCannotBeMovedAsideIsTriedAgainAtTheNextAppend) {
    ProjectTree tree;
    const fs::path file = tree.write("builds.json", "not a history");
    tree.write("builds.json.bad", "kept");
    for (int taken = 2; taken <= 100; ++taken) {
        tree.write("builds.json.bad-" + std::to_string(taken), "kept");
    }
    BuildHistory history(file, 500);
    EXPECT_TRUE(history.all().empty());
    EXPECT_EQ(history.setAside(), std::nullopt);
    const BuildRecord first = record("Shop", 1, Outcome::succeeded, noon);
    EXPECT_THROW(history.append(first), std::system_error);
    EXPECT_EQ(contents(file), "not a history");

    fs::remove(tree / "builds.json.bad-7");
    const BuildRecord second = record("Shop", 2, Outcome::failed, noon + 1min);
    EXPECT_EQ(history.append(second), (std::vector<BuildRecord>{first, second}));
    EXPECT_EQ(history.setAside(), tree / "builds.json.bad-7");
    EXPECT_EQ(contents(tree / "builds.json.bad-7"), "not a history");
    EXPECT_EQ(BuildHistory(file, 500).all(), (std::vector<BuildRecord>{first, second}));

    // A file taken away by other hands leaves nothing to keep.
    ProjectTree gone;
    const fs::path removed = gone.write("builds.json", "not a history");
    for (int taken = 1; taken <= 100; ++taken) {
        gone.write(taken == 1 ? "builds.json.bad" : "builds.json.bad-" + std::to_string(taken), "kept");
    }
    BuildHistory later(removed, 500);
    EXPECT_TRUE(later.all().empty());
    fs::remove(removed);
    EXPECT_EQ(later.append(first), std::vector<BuildRecord>{first});
    EXPECT_EQ(BuildHistory(removed, 500).all(), std::vector<BuildRecord>{first});
}

TEST(BuildHistory, AFailedWriteKeepsTheRecordForTheNextOne) {
    ProjectTree tree;
    tree.write("Devices", "a file where the folder belongs");
    BuildHistory history(tree / "Devices/builds.json", 500);
    const BuildRecord first = record("Shop", 1, Outcome::succeeded, noon);
    EXPECT_THROW(history.append(first), std::system_error);
    EXPECT_EQ(history.all(), std::vector<BuildRecord>{first});
    BuildRecord endless = record("Shop", 1, Outcome::succeeded, noon);
    endless.buildSeconds = std::numeric_limits<double>::infinity();
    EXPECT_THROW(BuildHistory(tree / "other.json", 5).append(endless), std::invalid_argument);
}

TEST(BuildInsights, PercentilesAndTheLatestBuildAgainstTheMedian) {
    EXPECT_EQ(BuildInsights::percentile(0.5, {}), std::nullopt);
    std::vector<double> twenty;
    for (int i = 20; i >= 1; --i) {
        twenty.push_back(i);
    }
    EXPECT_EQ(BuildInsights::percentile(0.95, twenty), 19);
    EXPECT_EQ(BuildInsights::percentile(0, twenty), 1);
    EXPECT_EQ(BuildInsights::percentile(0.75, {7}), 7);

    const std::vector<BuildRecord> records{
        // Shop/App: 10, 20, 30 and the latest successful 40; a failure after it.
        record("Shop", 30, Outcome::succeeded, noon - 50min),
        record("Shop", 40, Outcome::succeeded, noon - 10min),
        record("Shop", 10, Outcome::succeeded, noon - 70min),
        record("Shop", 20, Outcome::succeeded, noon - 60min),
        record("Shop", 99, Outcome::failed, noon - 1min),
        record("Shop", 99, Outcome::cancelled, noon - 2min),
        // Cafe: one success, two failures; latest an hour ago.
        record("Cafe", 12, Outcome::succeeded, noon - 3h, ":app", "gradle"),
        record("Cafe", 1, Outcome::failed, noon - 2h, ":app", "gradle"),
        record("Cafe", 1, Outcome::failed, noon - 1h, ":app", "gradle"),
        // Zero-second builds, and a group that never succeeded.
        record("Zero", 0, Outcome::succeeded, noon - 5h),
        record("Zero", 0, Outcome::succeeded, noon - 4h),
        record("Broken", 5, Outcome::failed, noon),
    };
    const std::vector<BuildInsight> expected{
        {"Shop", "App", "xcode", 4, 1, 20, 30, 40, 1.0},
        {"Cafe", ":app", "gradle", 1, 2, 12, 12, 12, std::nullopt},
        {"Zero", "App", "xcode", 2, 0, 0, 0, 0, std::nullopt},
    };
    EXPECT_EQ(BuildInsights::summarize(records), expected);
    EXPECT_EQ(expected[0].id(), "xcode/Shop/App");
}

TEST(BuildRecord, DatesAreWholeSecondInternetTimes) {
    EXPECT_EQ(parseInternetDate("2026-12-16T12:00:00Z"), noon);
    for (const char* text : {"2026-12-16T12:00:00.5Z", "2026-12-16 12:00:00Z", "2026-02-30T12:00:00Z",
                             "2026-12-16T12:00:00+01:00"}) {
        EXPECT_EQ(parseInternetDate(text), std::nullopt) << text;
    }
    BuildRecord lower = record("Shop", 1, Outcome::cancelled, noon);
    JSONValue json = lower.toJSON();
    (*json.asObject())["id"] = JSONValue(lower.id.lowerText());
    EXPECT_EQ(BuildRecord::fromJSON(json), lower);
}

} // namespace
} // namespace obrisk
