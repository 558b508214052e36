#include "DeviceControl/Protocol/ControlWebTypes.h"
#include "Devices/Web/WebJournal.h"
#include "Devices/Web/WebPageRecorder.h"
#include "Runtime/Executors.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using Journal = WebJournal<ControlWebConsoleEntry>;

std::vector<std::int64_t> sequences(const std::vector<ControlWebConsoleEntry>& entries) {
    std::vector<std::int64_t> out;
    for (const auto& entry : entries) {
        out.push_back(entry.sequence);
    }
    return out;
}

std::vector<std::int64_t> range(std::int64_t from, std::int64_t to) {
    std::vector<std::int64_t> out;
    for (auto at = from; at <= to; ++at) {
        out.push_back(at);
    }
    return out;
}

TEST(WebJournalTest, CursorReadsAfterEviction) {
    Journal journal(500, 0);
    EXPECT_EQ(journal.append(ControlWebConsoleEntry{.sequence = 77}), 1);
    for (int i = 0; i < 500; ++i) {
        journal.append({});
    }
    EXPECT_EQ(journal.entries().front().sequence, 2);
    EXPECT_EQ(journal.entries().size(), 500U);

    struct Case {
        std::optional<std::int64_t> after;
        std::int64_t limit;
        std::vector<std::int64_t> entries;
        std::int64_t cursor;
        std::int64_t missed;
        bool more;
    };
    const std::vector<Case> cases{
        {std::nullopt, 50, range(452, 501), 501, 0, false},
        {0, 100, range(2, 101), 101, 1, true},
        {501, 10, {}, 501, 0, false},
        {9999, 2, {500, 501}, 501, 0, false}, // a cursor this journal never gave: the newest
        {499, 0, {500}, 500, 0, true}, // a limit below 1 reads one
    };
    for (const auto& c : cases) {
        const auto read = journal.read(c.after, c.limit);
        EXPECT_EQ(sequences(read.entries), c.entries) << c.after.value_or(-1);
        EXPECT_EQ(read.cursor, c.cursor);
        EXPECT_EQ(read.missed, c.missed);
        EXPECT_EQ(read.more, c.more);
    }
}

// A page's connection closed and was attached again: the reader's old cursor must neither skip the
// new journal's first entries nor claim the old journal's numbers as missed.
TEST(WebJournalTest, CursorSurvivesANewJournalWithAnHonestMissed) {
    Journal first(500);
    for (int i = 0; i < 30; ++i) {
        first.append({});
    }
    const auto cursor = first.read(std::nullopt, 100).cursor;

    Journal second(3);
    EXPECT_GT(second.base(), first.base());
    for (int i = 0; i < 5; ++i) {
        second.append({});
    }
    const auto read = second.read(cursor, 100);
    EXPECT_EQ(sequences(read.entries), range(second.base() + 3, second.base() + 5));
    EXPECT_EQ(read.missed, 2); // only the two this journal evicted
    EXPECT_FALSE(read.more);
}

TEST(WebPageRecorderTest, FoldsNetworkEventsIntoRequests) {
    ExecutorPool pool(1);
    WebPageRecorder recorder(pool.executor());
    const auto base = recorder.requests().base();
    const auto started = [](std::string id, std::string url, double at,
                            std::optional<std::int64_t> redirect = {}) {
        return CDPEvents::Started{std::move(id), ControlWebRequest{.method = "GET", .url = std::move(url)},
                                  at, redirect};
    };
    recorder.recordNow(started("1", "https://a.test/old", 1.0));
    recorder.recordNow(started("1", "https://a.test/new", 1.5, 302));
    recorder.recordNow(CDPEvents::Response{"1", 200, "text/html", std::nullopt});
    recorder.recordNow(CDPEvents::Finished{"1", 42, 2.0});
    recorder.recordNow(CDPEvents::Response{"unknown", 500, std::nullopt, std::nullopt});
    recorder.recordNow(CDPEvents::Finished{"unknown", 1, 9.0});

    const auto& kept = recorder.requests().entries();
    ASSERT_EQ(kept.size(), 2U);
    EXPECT_EQ(kept[0].status, 302);
    EXPECT_EQ(kept[0].milliseconds, 500.0);
    EXPECT_EQ(kept[1].sequence, base + 2);
    EXPECT_EQ(kept[1].status, 200);
    EXPECT_EQ(kept[1].bytes, 42);
    EXPECT_EQ(kept[1].milliseconds, 500.0);
    EXPECT_EQ(kept[1].mimeType, "text/html");

    // A body whose announced bytes have all arrived finishes its request, with the head's and the
    // body's bytes, though the browser never reports its end (a page that never reads it); without an
    // announced length only the browser's end finishes it.
    struct Case {
        const char* name;
        std::optional<std::int64_t> announced;
        std::vector<std::int64_t> chunks;
        bool browserEnds;
        std::optional<std::int64_t> bytes;
        std::optional<double> milliseconds;
    };
    const std::vector<Case> cases{
        {"whole in two chunks", 24, {10, 14}, false, 124, 2000},
        {"whole, then the browser's late end", 24, {24}, true, 124, 1000},
        {"an empty body", 0, {}, false, 100, 500},
        {"short of the announced length", 24, {10}, false, std::nullopt, std::nullopt},
        {"no announced length", std::nullopt, {24}, false, std::nullopt, std::nullopt},
        {"no announced length, the browser ends it", std::nullopt, {24}, true, 300, 9000},
    };
    for (const Case& given : cases) {
        WebPageRecorder page(pool.executor());
        page.recordNow(started("7", "https://a.test/api", 10.0));
        page.recordNow(
            CDPEvents::Response{"7", 200, "application/json", "fetch", given.announced, 100, 10.5});
        double at = 10.0;
        for (const std::int64_t chunk : given.chunks) {
            at += 1;
            page.recordNow(CDPEvents::Received{"7", chunk, at});
        }
        if (given.browserEnds) {
            page.recordNow(CDPEvents::Finished{"7", 300, 19.0});
        }
        const ControlWebRequest& request = page.requests().entries().front();
        EXPECT_EQ(request.bytes, given.bytes) << given.name;
        EXPECT_EQ(request.milliseconds, given.milliseconds) << given.name;
        EXPECT_EQ(request.isFinished(), given.milliseconds.has_value()) << given.name;
    }

    // 1001 requests that never finish: the oldest leaves the loading table and its late end is ignored.
    WebPageRecorder busy(pool.executor());
    for (int i = 0; i < 1001; ++i) {
        busy.recordNow(started("r" + std::to_string(i), "https://a.test/" + std::to_string(i), 0));
    }
    EXPECT_EQ(busy.loadingCount(), 1000U);
    busy.recordNow(CDPEvents::Failed{"r0", "canceled", 1});
    busy.recordNow(CDPEvents::Failed{"r1000", "canceled", 1});
    EXPECT_FALSE(busy.requests().entries().front().failure);
    EXPECT_EQ(busy.requests().entries().back().failure, "canceled");
}

TEST(ControlWebTypesTest, JSONShapes) {
    EXPECT_EQ(
        ControlWebPage({.id = "s/1", .title = "T", .url = "u", .browser = "Chrome", .kind = "page"}).json(),
        JSONValue::parse(R"({"pageId":"s/1","title":"T","url":"u","browser":"Chrome","kind":"page"})"));
    EXPECT_EQ((*ControlWebPage({.visible = false}).json().asObject()).at("visible"), JSONValue(false));
    EXPECT_EQ(ControlWebConsoleEntry({.sequence = 3,
                                      .level = ControlWebLevel::warning,
                                      .text = "x",
                                      .source = "",
                                      .line = 4,
                                      .atMilliseconds = 9})
                  .json(),
              JSONValue::parse(R"({"seq":3,"level":"warning","text":"x","atMs":9})"));
    EXPECT_EQ(ControlWebConsoleEntry({.source = "a.js", .line = 4}).json()["source"]->encoded(),
              "\"a.js:4\"");
    EXPECT_EQ(choiceFromRaw<ControlWebLevel>("Warning"), std::nullopt);

    const ControlWebRequest failedRequest{.sequence = 1, .method = "GET", .url = "a", .failure = "x"};
    EXPECT_EQ(failedRequest.json(), JSONValue::parse(R"({"seq":1,"method":"GET","url":"a","failure":"x"})"));
    EXPECT_EQ(ControlWebRequest({.milliseconds = 12.5}).json()["ms"]->encoded(), "13");
    EXPECT_EQ(ControlWebRequest({.milliseconds = 12.4}).json()["ms"]->encoded(), "12");
    EXPECT_FALSE(ControlWebRequest({.status = 399}).isFailed());
    EXPECT_TRUE(ControlWebRequest({.status = 400}).isFailed());
}

TEST(ControlWebTypesTest, NetworkSummary) {
    EXPECT_EQ(
        ControlWebSummary::network({}, 3),
        JSONValue::parse(
            R"({"requests":0,"failed":0,"pending":0,"bytes":0,"byStatus":{},"byType":{},"slowest":[]})"));
    const std::vector<ControlWebRequest> requests{
        {.url = "a", .status = 200, .type = "document", .bytes = 10, .milliseconds = 5},
        {.url = "b", .status = 404, .type = "xhr", .milliseconds = 5},
        {.url = "c", .failure = "canceled"},
        {.url = "d", .status = 204, .bytes = 2, .milliseconds = 5},
        {.url = "e"},
        {.url = "f", .milliseconds = 9.5},
    };
    EXPECT_EQ(ControlWebSummary::network(requests, 3),
              JSONValue::parse(R"({"requests":6,"failed":2,"pending":1,"bytes":12,
        "byStatus":{"2xx":2,"4xx":1},"byType":{"document":1,"xhr":1,"other":4},
        "slowest":[{"url":"f","ms":10},{"url":"a","ms":5},{"url":"b","ms":5}]})"));
    EXPECT_EQ(*ControlWebSummary::network(requests, 0)["slowest"], JSONValue(JSONArray{}));
}

} // namespace
} // namespace obrisk
