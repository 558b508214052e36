// Log search queries and the device_logs filter.

#include "DeviceControl/Session/ControlLogFilter.h"
#include "DeviceControl/Session/LogQuery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace obrisk {
namespace {

using Words = std::vector<std::string>;

struct ParseCase {
    std::string text;
    Words terms;
    Words excluded;
    Words apps;
    Words excludedApps;
    std::optional<ControlLogLevel> minimum;
    std::optional<std::string> pattern;
    std::optional<std::string> hint;
};

TEST(LogQuery, ParsesWordsFiltersAndPatterns) {
    const std::string levels = "Levels are debug, info, warn, error, fault.";
    const std::string invalid = "That pattern isn't a valid regex yet.";
    const std::vector<ParseCase> cases = {
        {"crash  wifi\tcrash", {"crash", "wifi", "crash"}},
        {"-heartbeat - -x", {"-"}, {"heartbeat", "x"}},
        {"level:warn", {}, {}, {}, {}, ControlLogLevel::warning},
        {"level:WARNING", {}, {}, {}, {}, ControlLogLevel::warning},
        {"Level:Warning", {}, {}, {}, {}, ControlLogLevel::warning},
        {"level:error level:debug", {}, {}, {}, {}, ControlLogLevel::debug},
        {"-level:error", {}, {}, {}, {}, ControlLogLevel::error},
        {"level:fault level:verbose", {}, {}, {}, {}, ControlLogLevel::fault, {}, levels},
        {"level: app: -app:", {}},
        {"app:Maps -app:Safari APP:a:b", {}, {}, {"Maps", "a:b"}, {"Safari"}},
        {"tag:x -Tag:Y", {"tag:x"}, {"Tag:Y"}},
        {"/time(out|d)/ wifi", {"wifi"}, {}, {}, {}, {}, "time(out|d)"},
        {"/a/b c/", {"/a/b", "c/"}},
        {"//", {"//"}},
        {"/", {"/"}},
        {"x /a/", {"x"}, {}, {}, {}, {}, "a"},
        {"/usr/bin", {"/usr/bin"}},
        {"/tmp/ x", {"x"}, {}, {}, {}, {}, "tmp"},
        {"/a\\/b/", {}, {}, {}, {}, {}, "a\\/b"},
        {"/(/", {}, {}, {}, {}, {}, {}, invalid},
        // A later valid pattern replaces the regex but not the earlier hint.
        {"/(/ /ok/", {}, {}, {}, {}, {}, "ok", invalid},
        {"/ok/ /(/", {}, {}, {}, {}, {}, {}, invalid},
        {"level:nope /(/", {}, {}, {}, {}, {}, {}, invalid},
        // Characters, not bytes: "é" written with a combining accent is one character after "-".
        {"-e\xCC\x81t\xC3\xA9", {}, {"e\xCC\x81t\xC3\xA9"}},
        // A dash carrying a combining mark is one character, so it is a word, not an exclusion.
        {"-\xCC\x81", {"-\xCC\x81"}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        LogQuery query(c.text);
        EXPECT_EQ(query.terms(), c.terms);
        EXPECT_EQ(query.excluded(), c.excluded);
        EXPECT_EQ(query.apps(), c.apps);
        EXPECT_EQ(query.excludedApps(), c.excludedApps);
        EXPECT_EQ(query.minimum(), c.minimum);
        EXPECT_EQ(query.pattern(), c.pattern);
        EXPECT_EQ(query.hint(), c.hint);
    }
}

TEST(LogQuery, PatternLengthIsCountedInCharactersUpToTheLimit) {
    std::string limit(LogQuery::maxPatternLength, 'a');
    EXPECT_EQ(LogQuery("/" + limit + "/").pattern(), limit);

    // 200 accented characters are 600 bytes and still compile.
    std::string accented;
    for (std::size_t i = 0; i < LogQuery::maxPatternLength; ++i) {
        accented += "e\xCC\x81";
    }
    EXPECT_EQ(LogQuery("/" + accented + "/").pattern(), accented);

    LogQuery tooLong("/ok/ /" + limit + "a/");
    EXPECT_EQ(tooLong.pattern(), std::nullopt);
    EXPECT_EQ(tooLong.hint(), "Patterns are limited to 200 characters.");
    EXPECT_TRUE(tooLong.isEmpty());
}

TEST(LogQuery, EmptinessIgnoresTheHint) {
    EXPECT_TRUE(LogQuery("").isEmpty());
    EXPECT_TRUE(LogQuery("  \n ").isEmpty());
    EXPECT_TRUE(LogQuery("level:verbose").isEmpty());
    EXPECT_FALSE(LogQuery("level:info").isEmpty());
    EXPECT_FALSE(LogQuery("-x").isEmpty());
    EXPECT_FALSE(LogQuery("/x/").isEmpty());
}

ControlLogLine line(ControlLogLevel level, std::optional<std::string> process, std::string message) {
    return {1000, level, std::move(process), std::move(message)};
}

TEST(LogQuery, MatchesLines) {
    using L = ControlLogLevel;
    struct Case {
        std::string query;
        ControlLogLine line;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"", line(L::debug, {}, "anything"), true},
        {"level:warn", line(L::info, "app", "x"), false},
        {"level:warn", line(L::warning, "app", "x"), true},
        {"level:warn", line(L::fault, "app", "x"), true},
        {"TIMEOUT", line(L::info, "net", "request timeout"), true},
        {"crash timeout", line(L::info, "net", "request timeout"), false},
        // A word found only in the process name still counts, and so does an excluded one.
        {"springboard", line(L::info, "SpringBoard", "launched"), true},
        {"-springboard", line(L::info, "SpringBoard", "launched"), false},
        {"-noise", line(L::info, "app", "useful"), true},
        {"-app:safari", line(L::info, "MobileSafari", "x"), false},
        {"-app:safari", line(L::info, {}, "x"), true},
        {"app:maps", line(L::info, "Maps", "x"), true},
        {"app:maps app:mail", line(L::info, "MobileMail", "x"), true},
        {"app:maps", line(L::info, {}, "x"), false},
        // The query sees an empty process for a line without one, not the word system.
        {"system", line(L::info, {}, "x"), false},
        {"/time(out|d)/", line(L::info, "timer", "x"), false},
        {"/time(out|d)/", line(L::info, "x", "the request TIMED OUT"), true},
        {"/^conn.*lost$/ wifi", line(L::info, "wifid", "Connection lost"), true},
        {"STRASSE",
         line(L::info, "x",
              "stra\xC3\x9F"
              "e"),
         true},
        {"\xC3\xA9t\xC3\xA9", line(L::info, "x", "\xC3\x89T\xC3\x89"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query + " / " + c.line.message);
        EXPECT_EQ(LogQuery(c.query).matches(c.line), c.matches);
    }
}

TEST(LogQuery, CopiesShareTheCompiledPattern) {
    std::optional<LogQuery> original(std::in_place, "/a+b/");
    LogQuery copy = *original;
    original.reset();
    EXPECT_TRUE(copy.matches(line(ControlLogLevel::info, {}, "xaab")));
    EXPECT_FALSE(copy.matches(line(ControlLogLevel::info, {}, "xb")));
}

ControlLogFilter filterOf(JSONObject values) {
    return ControlLogFilter(ControlArgs(std::move(values)));
}

TEST(ControlLogFilter, ReadsItsArgumentsInOrder) {
    struct Case {
        JSONObject args;
        std::string message;
    };
    const std::vector<Case> failures = {
        {{{"level", "warn"}}, "level must be one of debug, info, warning, error, fault."},
        {{{"level", "Error"}}, "level must be one of debug, info, warning, error, fault."},
        {{{"level", 3}, {"contains", 4}}, "level must be a string."},
        {{{"contains", 4}, {"process", 5}}, "contains must be a string."},
        {{{"process", JSONArray{}}}, "process must be a string."},
        {{{"excludeProcess", "system"}}, "excludeProcess must be a list of strings."},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(JSONValue(c.args).encoded());
        try {
            filterOf(c.args);
            ADD_FAILURE() << "no failure";
        } catch (const ControlInvalid& invalid) {
            EXPECT_EQ(invalid.kind(), ControlInvalid::Kind::invalidParams);
            EXPECT_EQ(invalid.message(), c.message);
        }
    }

    EXPECT_FALSE(filterOf({}).isActive());
    EXPECT_FALSE(
        filterOf({{"level", nullptr}, {"contains", ""}, {"excludeProcess", JSONArray{}}}).isActive());
    // A query of blanks is still a query: the filter is active and matches everything.
    ControlLogFilter blanks = filterOf({{"contains", "   "}});
    EXPECT_TRUE(blanks.isActive());
    EXPECT_TRUE(blanks.accepts(line(ControlLogLevel::debug, {}, "x")));
    EXPECT_TRUE(filterOf({{"process", ""}}).isActive());
    ControlLogFilter full = filterOf({{"level", "error"},
                                      {"contains", "a -b"},
                                      {"process", "p"},
                                      {"excludeProcess", JSONArray{"q", "r", "q"}}});
    EXPECT_EQ(full.minimum, ControlLogLevel::error);
    ASSERT_TRUE(full.query);
    EXPECT_EQ(full.query->terms(), Words{"a"});
    EXPECT_EQ(full.process, "p");
    EXPECT_EQ(full.excluded, (std::set<std::string, std::less<>>{"q", "r"}));
}

TEST(ControlLogFilter, AcceptsByLevelProcessAndQuery) {
    using L = ControlLogLevel;
    const std::vector<ControlLogLine> lines = {
        line(L::debug, {}, "boot"),          line(L::warning, "system", "disk"),
        line(L::error, "Maps", "tile lost"), line(L::fault, "maps", "crash"),
        line(L::info, "SystemUI", "idle"),
    };
    struct Case {
        JSONObject args;
        std::vector<std::size_t> kept;
    };
    const std::vector<Case> cases = {
        {{{"level", "warning"}}, {1, 2, 3}},
        // A line without a process is the process "system" to the filter, compared exactly.
        {{{"process", "system"}}, {0, 1}},
        {{{"excludeProcess", JSONArray{"system"}}}, {2, 3, 4}},
        {{{"process", "Maps"}}, {2}},
        {{{"contains", "app:maps"}}, {2, 3}},
        {{{"level", "error"}, {"contains", "-crash"}}, {2}},
        {{{"process", "maps"}, {"excludeProcess", JSONArray{"maps"}}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(JSONValue(c.args).encoded());
        ControlLogFilter filter = filterOf(c.args);
        std::vector<ControlLogLine> expected;
        for (std::size_t index : c.kept) {
            expected.push_back(lines[index]);
        }
        EXPECT_EQ(filter.lastAccepted(lines, 100), expected);
    }
}

TEST(ControlLogFilter, KeepsTheLastAcceptedLinesOldestFirst) {
    std::vector<ControlLogLine> lines;
    for (int i = 0; i < 10; ++i) {
        lines.push_back({i, i % 2 ? ControlLogLevel::error : ControlLogLevel::info, {}, std::to_string(i)});
    }
    ControlLogFilter errors = filterOf({{"level", "error"}});
    auto kept = errors.lastAccepted(lines, 3);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].message, "5");
    EXPECT_EQ(kept[2].message, "9");
    EXPECT_EQ(errors.lastAccepted(lines, 5000).size(), 5u);
}

TEST(ControlLogFilter, LineReplyForm) {
    EXPECT_EQ(logLineJSON({12, ControlLogLevel::fault, "p", "m"}),
              JSONValue(JSONObject{{"atMs", 12}, {"level", "fault"}, {"message", "m"}, {"process", "p"}}));
    EXPECT_EQ(logLineJSON({-1, ControlLogLevel::debug, {}, ""}),
              JSONValue(JSONObject{{"atMs", -1}, {"level", "debug"}, {"message", ""}}));
}

} // namespace
} // namespace obrisk
