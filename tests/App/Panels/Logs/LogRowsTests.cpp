#include "App/Panels/Logs/LogBuffer.h"
#include "App/Panels/Logs/LogMutes.h"
#include "App/Panels/Logs/LogRows.h"
#include "App/Panels/Logs/LogScope.h"
#include "Runtime/Settings.h"

#include <gtest/gtest.h>

#include "LogLines.h"

#include <string>
#include <vector>

namespace obrisk {
namespace {

using logtest::line;

LogEntry entry(std::int64_t at, std::string message, std::optional<std::string> process = "Maps",
               ControlLogLevel level = ControlLogLevel::info) {
    return LogEntry::of(line(at, std::move(message), std::move(process), level));
}

std::vector<int> counts(const LogRows& rows) {
    std::vector<int> result;
    for (const LogRow& row : rows.rows) {
        result.push_back(row.count);
    }
    return result;
}

// --- Filter and rows ------------------------------------------------------------------------------

TEST(LogRows, AdmissionByLevelSourceMutesAndQuery) {
    struct Case {
        const char* name;
        LogFilter filter;
        LogEntry entry;
        bool admitted;
    };
    LogFilter warnings;
    warnings.minimum = ControlLogLevel::warning;
    LogFilter maps;
    maps.processes.emplace();
    maps.processes->insert("Maps");
    LogFilter mutedSource;
    mutedSource.mutes.processes.insert("system");
    LogFilter mutedKind;
    mutedKind.mutes.patterns.insert({"Maps", "tile # loaded", "whatever"});
    LogFilter query;
    query.query = LogQuery("tile -cache");
    const std::vector<Case> cases{
        {"debug under warning", warnings, entry(1, "x", "Maps", ControlLogLevel::debug), false},
        {"info under warning", warnings, entry(1, "x", "Maps", ControlLogLevel::info), false},
        {"error over warning", warnings, entry(1, "x", "Maps", ControlLogLevel::error), true},
        {"member", maps, entry(1, "x", "Maps"), true},
        {"membership, not substring", maps, entry(1, "x", "MapsWidget"), false},
        {"muted system line", mutedSource, entry(1, "x", std::nullopt), false},
        {"other source unmuted", mutedSource, entry(1, "x", "Maps"), true},
        {"muted kind", mutedKind, entry(1, "tile 12 loaded"), false},
        {"same kind, other source", mutedKind, entry(1, "tile 12 loaded", "Safari"), true},
        {"query found", query, entry(1, "tile 3 loaded"), true},
        {"query excluded", query, entry(1, "tile cache miss"), false},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(each.filter.admits(each.entry), each.admitted) << each.name;
    }
}

TEST(LogRows, RepeatsCollapseOnlyWithTheLastVisibleRow) {
    LogFilter filter;
    filter.minimum = ControlLogLevel::info;
    LogRows rows;
    EXPECT_EQ(rows.add(entry(1, "tile 1"), filter), LogRows::Outcome::added);
    EXPECT_EQ(rows.add(entry(2, "tile 2"), filter), LogRows::Outcome::bumped);
    EXPECT_EQ(rows.add(entry(3, "hidden", "Maps", ControlLogLevel::debug), filter), LogRows::Outcome::hidden);
    EXPECT_EQ(rows.add(entry(4, "tile 3"), filter), LogRows::Outcome::bumped); // hidden lines don't interrupt
    EXPECT_EQ(rows.add(entry(5, "other"), filter), LogRows::Outcome::added);
    EXPECT_EQ(rows.add(entry(6, "tile 4"), filter), LogRows::Outcome::added);
    EXPECT_EQ(rows.add(entry(7, "tile 5", "Maps", ControlLogLevel::error), filter), LogRows::Outcome::added);
    EXPECT_EQ(counts(rows), (std::vector<int>{3, 1, 1, 1}));
    EXPECT_EQ(rows.lines, 6);
    EXPECT_EQ(rows.rows[0].line.message, "tile 1");
    EXPECT_EQ(rows.rows[0].last, 4);
    EXPECT_EQ(rows.rows[0].copyText(), "tile 1 (x3)");
    EXPECT_EQ(rows.rows[1].copyText(), "other");

    filter.collapse = false;
    LogRows flat = LogRows::build({entry(1, "a"), entry(2, "a"), entry(3, "a")}, filter);
    EXPECT_EQ(counts(flat), (std::vector<int>{1, 1, 1}));
}

TEST(LogRows, TrimTakesBackTheOldestAdmittedLines) {
    LogFilter filter;
    filter.minimum = ControlLogLevel::info;
    std::vector<LogEntry> entries{entry(1, "a"), entry(2, "hidden", "Maps", ControlLogLevel::debug),
                                  entry(3, "b"), entry(4, "b"), entry(5, "b")};
    LogRows rows = LogRows::build(entries, filter);
    ASSERT_EQ(counts(rows), (std::vector<int>{1, 3}));

    LogRows same = rows;
    same.trim(std::span(entries).subspan(1, 1), filter); // not admitted: nothing changes
    EXPECT_EQ(counts(same), (std::vector<int>{1, 3}));

    rows.trim(std::span(entries).first(3), filter);
    EXPECT_EQ(counts(rows), (std::vector<int>{2}));
    EXPECT_EQ(rows.lines, 2);

    LogRows dropped = LogRows::build(entries, filter);
    dropped.drop(0);
    EXPECT_EQ(counts(dropped), (std::vector<int>{1, 3}));
    dropped.drop(2);
    EXPECT_EQ(counts(dropped), (std::vector<int>{3}));
    EXPECT_EQ(dropped.lines, 3);
}

// --- Buffer ---------------------------------------------------------------------------------------

TEST(LogBuffer, AppendReportsWhatTheTableMustDo) {
    LogBuffer buffer(100);
    EXPECT_EQ(buffer.append({}), LogChange::none());
    EXPECT_EQ(buffer.append({line(10, "start 1"), line(10, "start 1"), line(11, "tick", std::nullopt)}),
              LogChange::appended(2, std::nullopt));
    EXPECT_EQ(buffer.total(), 2);
    EXPECT_EQ(buffer.counts().at("system"), 1);

    // Older than the cursor, or already taken at its time: nothing changes at all.
    EXPECT_EQ(buffer.append({line(9, "late"), line(11, "tick", std::nullopt)}), LogChange::none());
    EXPECT_EQ(buffer.total(), 2);
    EXPECT_EQ(buffer.counts().size(), 2U);

    // Only repeats of the last row: that row is bumped in place.
    EXPECT_EQ(buffer.append({line(12, "tick", std::nullopt)}), LogChange::appended(0, 1));
    // A new row that then repeats: one row added, no bump reported.
    EXPECT_EQ(buffer.append({line(13, "open 1"), line(14, "open 2")}), LogChange::appended(1, std::nullopt));
    EXPECT_EQ(buffer.shown().rows.size(), 3U);
}

TEST(LogBuffer, InterleavedBatchIsTakenInTimeOrder) {
    LogBuffer buffer(100);
    EXPECT_EQ(buffer.append({line(20, "b", "Two"), line(5, "a", "One"), line(21, "c", "One")}).rows, 3);
    EXPECT_EQ(buffer.all().size(), 3U);
    EXPECT_EQ(buffer.all().front().line.message, "a");
    EXPECT_EQ(buffer.newest(), 21);
}

TEST(LogBuffer, HiddenLinesAreHeldAndCounted) {
    LogBuffer buffer(100);
    LogFilter errors;
    errors.minimum = ControlLogLevel::error;
    buffer.adopt(errors, LogRows{}, 0);
    EXPECT_EQ(buffer.append({line(1, "x")}), LogChange::none());
    EXPECT_EQ(buffer.total(), 1);
    EXPECT_EQ(buffer.all().size(), 1U);
    EXPECT_EQ(buffer.counts().at("Maps"), 1);
}

TEST(LogBuffer, TrimsPastTenPercentOverCapacity) {
    LogBuffer buffer(50000);
    std::vector<ControlLogLine> first;
    first.push_back(line(0, "only once", "Early"));
    for (std::int64_t i = 1; i < 55000; ++i) {
        first.push_back(line(i, "line " + std::to_string(i % 7), "Busy"));
    }
    EXPECT_NE(buffer.append(first).kind, LogChange::Kind::replaced);
    EXPECT_EQ(buffer.all().size(), 55000U);

    EXPECT_EQ(buffer.append({line(55000, "one more", "Busy")}), LogChange::replaced());
    EXPECT_EQ(buffer.all().size(), 50000U);
    EXPECT_EQ(buffer.total(), 55001);
    EXPECT_FALSE(buffer.counts().contains("Early"));
    EXPECT_EQ(buffer.shown().lines, 50000);
    EXPECT_EQ(buffer.noisiest(6).size(), 1U);
}

TEST(LogBuffer, NoisiestSortsByCountThenName) {
    LogBuffer buffer(100);
    std::vector<ControlLogLine> lines;
    std::int64_t at = 0;
    for (auto [name, n] : std::vector<std::pair<std::string, int>>{{"a", 5}, {"b", 9}, {"c", 5}}) {
        for (int i = 0; i < n; ++i) {
            lines.push_back(line(++at, "m", name));
        }
    }
    buffer.append(lines);
    using Pairs = std::vector<std::pair<std::string, std::int64_t>>;
    EXPECT_EQ(buffer.noisiest(6), (Pairs{{"b", 9}, {"a", 5}, {"c", 5}}));
    EXPECT_EQ(buffer.noisiest(1), (Pairs{{"b", 9}}));
}

TEST(LogBuffer, ClearKeepsTheCursorButForgetsTheLinesTakenAtIt) {
    LogBuffer buffer(100);
    buffer.append({line(5, "a"), line(7, "b")});
    buffer.clear();
    EXPECT_TRUE(buffer.all().empty());
    EXPECT_EQ(buffer.shown().lines, 0);
    EXPECT_EQ(buffer.newest(), 7);
    EXPECT_EQ(buffer.append({line(6, "old")}), LogChange::none());
    EXPECT_EQ(buffer.append({line(7, "b")}), LogChange::appended(1, std::nullopt));
}

TEST(LogBuffer, AdoptBringsRowsBuiltFromASnapshotUpToDate) {
    LogBuffer buffer(10);
    buffer.append({line(1, "a"), line(2, "b")});
    std::vector<LogEntry> snapshot = buffer.all();
    const std::int64_t upTo = buffer.total();
    // Meanwhile: more lines, enough to trim the first ones away.
    std::vector<ControlLogLine> more;
    for (std::int64_t i = 3; i <= 12; ++i) {
        more.push_back(line(i, "m" + std::to_string(i % 2 == 0 ? 0 : 1) + (i % 3 == 0 ? "x" : "y")));
    }
    buffer.append(more);
    ASSERT_EQ(buffer.all().size(), 10U);
    LogFilter filter;
    filter.collapse = false;
    buffer.adopt(filter, LogRows::build(snapshot, filter), upTo);
    EXPECT_EQ(buffer.shown().rows.size(), 10U);
    EXPECT_EQ(buffer.shown().lines, 10);
    EXPECT_EQ(buffer.shown().rows.front().line.atMilliseconds, 3);
}

// --- Mutes and scope ------------------------------------------------------------------------------

TEST(LogMuteStore, RoundTripsPerDeviceAndRemovesEmptySets) {
    MemorySettings settings;
    LogMuteStore store(settings);
    EXPECT_TRUE(store.load("A").isEmpty());

    LogMuteSet mutes;
    mutes.processes.insert("backboardd");
    mutes.patterns.insert({"Maps", "tile # loaded", "tile 4 loaded"});
    mutes.patterns.insert({"Maps", "tile # loaded", "tile 9 loaded"}); // same kind: the first sample stays
    ASSERT_EQ(mutes.patterns.size(), 1U);
    store.save(mutes, "A");
    EXPECT_EQ(store.load("A"), mutes);
    EXPECT_EQ(store.load("A").patterns.begin()->sample, "tile 4 loaded");
    EXPECT_TRUE(store.load("B").isEmpty());

    store.save(LogMuteSet{}, "A");
    EXPECT_FALSE(settings.value("logs.mutes.A"));
    store.save(LogMuteSet{}, "A");
    EXPECT_TRUE(store.load("A").isEmpty());
}

TEST(LogMuteStore, DamagedValuesReadAsEmptyAndStayUntilTheNextSave) {
    MemorySettings settings;
    LogMuteStore store(settings);
    const std::vector<std::string> damaged{
        R"({"processes":["a"]})",
        R"({"processes":["a"],"patterns":[{"process":"a","key":"k"}]})",
        R"({"processes":[1],"patterns":[]})",
        R"([])",
        "not json",
    };
    for (const std::string& text : damaged) {
        settings.setValue("logs.mutes.A", text);
        EXPECT_TRUE(store.load("A").isEmpty()) << text;
        EXPECT_EQ(settings.string("logs.mutes.A"), text);
    }
    settings.setValue("logs.mutes.A", std::string(R"({"processes":["a","a"],"patterns":[]})"));
    EXPECT_EQ(store.load("A").processes.size(), 1U);
}

TEST(LogScope, LabelsAndFrontAppChanges) {
    const std::vector<std::pair<std::string, std::string>> labels{
        {"com.vendor.mobilesafari", "mobilesafari"}, {"Maps", "Maps"}, {"a.b.", "b"}, {"...", "..."}};
    for (const auto& [app, label] : labels) {
        EXPECT_EQ(LogForeground{app}.label(), label) << app;
    }
    EXPECT_FALSE(LogForeground{}.label());

    LogForeground front;
    EXPECT_FALSE(front.see(std::nullopt));
    EXPECT_TRUE(front.see("com.vendor.maps"));
    EXPECT_FALSE(front.see("com.vendor.maps"));
    front.processes.insert("x");
    EXPECT_TRUE(front.see(std::nullopt));
    EXPECT_TRUE(front.processes.empty());

    // The home screen names no app; anything else is the app it names.
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> reports{
        {"com.apple.springboard", std::nullopt},
        {"com.apple.SpringBoard", std::nullopt},
        {"com.apple.springboardservices", "com.apple.springboardservices"},
        {"com.vendor.maps", "com.vendor.maps"},
        {std::nullopt, std::nullopt}};
    for (const auto& [reported, app] : reports) {
        EXPECT_EQ(LogForeground::appIn(reported), app) << reported.value_or("(none)");
    }

    EXPECT_NE(LogScope::all(), LogScope::app("system"));
    EXPECT_NE(LogScope::app("a"), LogScope::app("b"));
    EXPECT_EQ(LogScope::app("a"), LogScope::app("a"));
}

} // namespace
} // namespace obrisk
