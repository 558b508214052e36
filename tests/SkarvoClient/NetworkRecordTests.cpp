/*
 * Checks how JSON payloads from a running app become network records, how records become list
 * rows, and how a filter picks among those rows. Most record tests go through read, which adds
 * members to a small valid payload, so each case shows only what it changes. Bad required values
 * refuse the record, while bad optional ones are cleaned, clamped or left empty. The row and
 * filter tests build records directly and skip the payload reader. The peer identity from a hello
 * message is checked here too, as its text is cleaned in a similar way.
 */
#include "SkarvoClient/NetworkFilter.h"
#include "SkarvoClient/NetworkPeerIdentity.h"
#include "SkarvoClient/NetworkRecord.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace obrisk;

namespace {

// The text must be a JSON object, because the result of asObject is dereferenced without a check.
JSONObject object(const std::string& text) {
    return *JSONValue::parse(text).asObject();
}

// A valid payload with `extra` members after the required ones; a member given again there wins.
std::optional<NetworkRecord> read(const std::string& extra, std::optional<std::string> appID = std::nullopt) {
    // The extra text is spliced in right after startTime, so it must be empty or begin with a
    // comma, as in ,"status":404. Without the comma the payload would not parse.
    return NetworkRecord::fromPayload(
        object(R"({"id":"r1","url":"https://api.example.com/v1","method":"GET","startTime":1.5)" + extra +
               "}"),
        std::move(appID));
}

std::vector<std::string> names(const std::vector<NetworkHeader>& headers) {
    std::vector<std::string> out;
    for (const auto& header : headers) {
        out.push_back(header.name + "=" + header.value);
    }
    return out;
}

} // namespace

TEST(NetworkRecord, ReadsEveryFieldOfAFullPayload) {
    // The appID inside the payload must lose to the one passed as an argument, and the unknown
    // member other must not disturb the rest.
    auto record = read(
        R"(,"status":201,"duration":12.5,"requestHeaders":{"Accept":"*/*"},"responseHeaders":[{"name":"Set-Cookie","value":"a=1"}],)"
        R"("requestBody":"{\"q\":1}","responseBody":"ok","requestBodySize":7,"responseBodySize":2,"error":"timed out",)"
        R"("dnsMs":1,"connectMs":2,"tlsMs":3,"ttfbMs":4,"downloadMs":5,"networkProtocol":"h2","source":"okhttp",)"
        R"("mocked":true,"appID":"ignored","other":[1,2])",
        "com.example.app");
    ASSERT_TRUE(record);
    NetworkRecord expected{
        .id = "r1",
        .url = "https://api.example.com/v1",
        .method = "GET",
        .status = 201,
        .startTime = 1.5,
        .durationMs = 12.5,
        .requestHeaders = {{"Accept", "*/*"}},
        .responseHeaders = {{"Set-Cookie", "a=1"}},
        .requestBody = R"({"q":1})",
        .responseBody = "ok",
        .requestBodySize = 7,
        .responseBodySize = 2,
        .bodyTruncated = false,
        .error = "timed out",
        .timing = {1, 2, 3, 4, 5},
        .networkProtocol = "h2",
        .source = "okhttp",
        .mocked = true,
        .appID = "com.example.app",
    };
    EXPECT_EQ(*record, expected);
    EXPECT_FALSE(record->timing.isEmpty());
    // A payload with none of the five timing members gives an empty timing and is still a valid
    // record.
    EXPECT_TRUE(read("")->timing.isEmpty());
}

TEST(NetworkRecord, RequiredValuesRefuseTheWholeRecord) {
    // The id made only of control characters is refused like an empty one, because nothing is left
    // once they are removed. A method is refused for a space, a non-ASCII letter or a length of
    // 33, one over the longest accepted below. A startTime must be a real number that is not
    // negative, so true and "1" do not count.
    const std::string refused[] = {
        R"(,"id":"")",          R"(,"id":"\u0001\u0002\n")",
        R"(,"id":7)",           R"(,"url":"")",
        R"(,"url":null)",       R"(,"method":"")",
        R"(,"method":"GET ")",  R"(,"method":"G T")",
        R"(,"method":"GÉT")",   R"(,"method":")" + std::string(33, 'M') + "\"",
        R"(,"method":["GET"])", R"(,"startTime":"1")",
        R"(,"startTime":-1)",   R"(,"startTime":true)",
        R"(,"startTime":null)",
    };
    for (const auto& extra : refused) {
        EXPECT_FALSE(read(extra)) << extra;
    }
    EXPECT_FALSE(NetworkRecord::fromPayload(object(R"({"url":"u","method":"GET","startTime":1})"), {}));
    // Any token is a method, kept as it was written.
    for (const std::string& method : std::vector<std::string>{"get", "PROPFIND", "`id`", "a|sh",
                                                              "!#$%&'*+-.^_|~", std::string(32, 'M')}) {
        auto record = read(R"(,"method":)" + JSONValue(method).encoded());
        ASSERT_TRUE(record) << method;
        EXPECT_EQ(record->method, method);
    }
}

TEST(NetworkRecord, NumbersFlagsAndTextFollowTheirRules) {
    struct Case {
        std::string extra;
        std::optional<int> status;
        std::optional<std::int64_t> size;
        bool mocked = false;
    };
    // A status is cut to a whole number and kept from 0 to 999, so 999.9 gives 999 while 1000 and
    // -1 give none. A size is clamped instead: 2e15 becomes 1e15, 12.9 becomes 12, and -3 gives
    // none. For mocked, the numbers 1 and 1.0 count as true, but 2 and the string "true" do not.
    // None of these refuses the record.
    const Case cases[] = {
        {R"(,"status":404)", 404},
        {R"(,"status":999.9)", 999},
        {R"(,"status":0)", 0},
        {R"(,"status":1000)", std::nullopt},
        {R"(,"status":-1)", std::nullopt},
        {R"(,"status":"200")", std::nullopt},
        {R"(,"status":true)", std::nullopt},
        {R"(,"requestBodySize":2e15)", std::nullopt, 1'000'000'000'000'000},
        {R"(,"requestBodySize":12.9)", std::nullopt, 12},
        {R"(,"requestBodySize":-3)", std::nullopt, std::nullopt},
        {R"(,"mocked":1)", std::nullopt, std::nullopt, true},
        {R"(,"mocked":1.0)", std::nullopt, std::nullopt, true},
        {R"(,"mocked":0)", std::nullopt, std::nullopt, false},
        {R"(,"mocked":2)", std::nullopt, std::nullopt, false},
        {R"(,"mocked":"true")", std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto record = read(c.extra);
        ASSERT_TRUE(record) << c.extra;
        EXPECT_EQ(record->status, c.status) << c.extra;
        EXPECT_EQ(record->requestBodySize, c.size) << c.extra;
        EXPECT_EQ(record->mocked, c.mocked) << c.extra;
    }
    // The escapes sit in raw strings, so the JSON parser decodes them and not the C++ compiler.
    // The zero-width space, the NUL and the newline are removed, and the protocol is cut from 40
    // characters to 32. An empty error stays present, which matters because a row counts it as a
    // failure.
    auto record = read(R"(,"error":"","networkProtocol":")" + std::string(40, 'p') +
                       R"(","source":"a\u200Bb","url":"https://x.example/\u0000a\nb","duration":"5")");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->error, "");
    EXPECT_EQ(record->networkProtocol, std::string(32, 'p'));
    EXPECT_EQ(record->source, "ab");
    EXPECT_EQ(record->url, "https://x.example/ab");
    EXPECT_EQ(record->durationMs, std::nullopt);
}

TEST(NetworkRecord, BodiesStopAt262144Bytes) {
    // A body of exactly the limit is kept whole and not marked. Only the extra x in the second
    // payload cuts the text back to the limit and sets bodyTruncated. Line endings are also
    // normalized, so the CR LF pair comes back as a single LF.
    const std::string whole(NetworkRecord::bodyLimit, 'w');
    auto record = read(R"(,"requestBody":")" + whole + R"(","responseBody":"a\r\nb")");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->requestBody, whole);
    EXPECT_EQ(record->responseBody, "a\nb");
    EXPECT_FALSE(record->bodyTruncated);

    record = read(R"(,"responseBody":")" + whole + R"(x","requestBody":"")");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->responseBody, whole);
    EXPECT_EQ(record->requestBody, "");
    EXPECT_TRUE(record->bodyTruncated);
}

TEST(NetworkRecord, HeadersFromAnObjectOrAnArray) {
    struct Case {
        std::string value;
        std::vector<std::string> headers;
    };
    // Entries with an empty name, or a name that is empty after cleaning, are dropped, while an
    // empty value is kept. In the array form the given order and repeated names stay, and an
    // element needs both name and value as strings. A value that is neither an object nor an array
    // gives no headers but does not refuse the record.
    const Case cases[] = {
        // Keys in order, each string a header, each array element that is a string a header.
        {R"({"b":"2","a":["1",7,"3"]})", {"a=1", "a=3", "b=2"}},
        {R"({"X-Empty":"","":"no name","\u0001":"no name","n":{"v":1},"m":null})", {"X-Empty="}},
        {R"({"Key":"line\nbreak\u2028"})", {"Key=linebreak"}},
        // Canonically decomposed é sorts as é would, after "f".
        {"{\"e\\u0301\":\"1\",\"f\":\"2\"}", {"f=2", "e\u0301=1"}},
        {R"([{"name":"B","value":"1"},{"name":"A","value":""},{"name":"A","value":"2"}])",
         {"B=1", "A=", "A=2"}},
        {R"([{"name":"","value":"1"},{"name":"C"},{"name":3,"value":"3"},"D",{"name":"E","value":5}])", {}},
        {R"("Accept: */*")", {}},
        {"7", {}},
        {"null", {}},
    };
    for (const auto& c : cases) {
        auto record = read(R"(,"requestHeaders":)" + c.value);
        ASSERT_TRUE(record) << c.value;
        EXPECT_EQ(names(record->requestHeaders), c.headers) << c.value;
    }
}

TEST(NetworkRecord, HeadersStopAt256) {
    auto headersOf = [](const JSONValue& value) {
        return read(R"(,"responseHeaders":)" + value.encoded())->responseHeaders;
    };
    // 300 names of one value each: the first 256 names in sorted order.
    JSONObject many;
    // The names go in from h299 down to h000, so the expected order cannot come from insertion.
    // Three padded digits make text order the same as number order.
    for (int i = 0; i < 300; ++i) {
        many.insert_or_assign(fmt::format("h{:03}", 299 - i), "v");
    }
    auto headers = headersOf(JSONValue(many));
    ASSERT_EQ(headers.size(), 256u);
    EXPECT_EQ(headers.front().name, "h000");
    EXPECT_EQ(headers.back().name, "h255");

    // Non-strings use up their places in a name's window; once the list is full the walk ends.
    JSONArray values(300, JSONValue("x"));
    values[0] = JSONValue(1);
    // The number in the first place uses up one of the 256 places read for a, which leaves 255
    // headers at indexes 0 to 254. The list then has room for b at index 255, and c is not
    // reached.
    headers = headersOf(JSONObject{{"a", JSONValue(values)}, {"b", "y"}, {"c", "z"}});
    ASSERT_EQ(headers.size(), 256u);
    EXPECT_EQ(headers[254].name, "a");
    EXPECT_EQ(headers[255].name, "b");
    values[0] = JSONValue("x");
    // With every element a string, a alone fills all 256 places and b is left out.
    headers = headersOf(JSONObject{{"a", JSONValue(values)}, {"b", "y"}});
    ASSERT_EQ(headers.size(), 256u);
    EXPECT_EQ(headers.back().name, "a");

    EXPECT_EQ(headersOf(JSONArray(300, JSONValue::object({{"name", "n"}, {"value", "v"}}))).size(), 256u);
}

TEST(NetworkPeerIdentity, ReadsCleanedTrimmedTextAndAFlag) {
    // Spaces, including the no-break space, are trimmed from the ends, and the newline within
    // Pixel\n8 is removed without leaving a gap. A number for platform and a version of spaces
    // both give no value, while 0 for isSimulator reads as false rather than as missing.
    auto identity = NetworkPeerIdentity::fromHello(object(
        R"({"role":"runtime","runtime":" ios ","app":{"name":"\tMy\u200B App\u00A0","bundleId":"com.example","platform":7,)"
        R"("version":"   ","deviceModel":"Pixel\n8","isSimulator":0}})"));
    EXPECT_EQ(identity, (NetworkPeerIdentity{"ios", "My App", "com.example", std::nullopt, std::nullopt,
                                             "Pixel8", false}));

    EXPECT_EQ(NetworkPeerIdentity::fromHello(object(R"({"runtime":"react-native"})")),
              (NetworkPeerIdentity{.runtime = "react-native"}));
    EXPECT_EQ(NetworkPeerIdentity::fromHello(object(R"({"app":"com.example"})")), NetworkPeerIdentity{});
    // The string "true" is not a flag, so the field stays unset instead of becoming false.
    EXPECT_EQ(NetworkPeerIdentity::fromHello(object(R"({"app":{"isSimulator":"true"}})")).isSimulator,
              std::nullopt);
    auto longName =
        NetworkPeerIdentity::fromHello(object(R"({"app":{"name":")" + std::string(200, 'n') + "\"}}"));
    EXPECT_EQ(longName.appName, std::string(128, 'n'));
}

TEST(NetworkRecord, RowsSplitTheURLAndMarkFailures) {
    struct Case {
        std::string url;
        std::string host;
        std::string path;
    };
    // The host loses its port and brackets and has its percent escapes decoded, so ex%41mple.com
    // gives exAmple.com. The path keeps its escapes and its query, even a bare question mark, but
    // loses the fragment, and an empty path becomes a slash. When no host can be read, the host is
    // empty and the whole text goes into the path, so the row still shows something.
    const Case cases[] = {
        {"https://api.example.com/v1/items?q=1&b=%20", "api.example.com", "/v1/items?q=1&b=%20"},
        {"https://example.com", "example.com", "/"},
        {"https://example.com?x=1", "example.com", "/?x=1"},
        {"https://example.com/a?", "example.com", "/a?"},
        {"https://ex%41mple.com/a%20b#frag", "exAmple.com", "/a%20b"},
        {"http://[::1]:8080/", "::1", "/"},
        {"/relative/only", "", "/relative/only"},
        {"not a url", "", "not a url"},
        {"https://bad host/", "", "https://bad host/"},
    };
    for (const auto& c : cases) {
        NetworkRecord record{.id = "i", .url = c.url, .method = "GET"};
        auto row = record.row();
        EXPECT_EQ(row.host, c.host) << c.url;
        EXPECT_EQ(row.path, c.path) << c.url;
    }

    struct Failure {
        std::optional<int> status;
        std::optional<std::string> error;
        bool failed;
    };
    // A row fails from status 400 up, or when an error is present at all: status 200 with an empty
    // error fails, while a record with neither status nor error does not.
    for (auto c : {Failure{399, {}, false}, Failure{400, {}, true}, Failure{{}, {}, false},
                   Failure{200, "", true}, Failure{{}, "offline", true}}) {
        NetworkRecord record{.id = "i", .url = "u", .method = "GET", .status = c.status, .error = c.error};
        EXPECT_EQ(record.row().failed, c.failed) << c.status.value_or(-1);
    }
}

TEST(NetworkRecord, RowCopiesTheListFieldsAndCostCountsTheLargeParts) {
    NetworkRecord record{.id = "r9",
                         .url = "HTTPS://Example.COM/Ä",
                         .method = "Post",
                         .status = 503,
                         .durationMs = 3.25,
                         .requestHeaders = {{"A", "12"}},
                         .responseHeaders = {{"Bc", "3"}, {"D", ""}},
                         .requestBody = "body",
                         .responseBodySize = 77,
                         .appID = "com.example"};
    NetworkRow row = record.row();
    // The non-ASCII Ä keeps this URL from being split, so the host is empty and the path holds the
    // text as written. Only the search text is lowercased, Ä included, and it joins method, URL
    // and status with spaces.
    EXPECT_EQ(row, (NetworkRow{"r9", "Post", "", "HTTPS://Example.COM/Ä", 503, 3.25, 77, true, "com.example",
                               "post https://example.com/ä 503"}));
    // The separators stay when the method and the status are missing, which leaves a space on each
    // side of the URL.
    EXPECT_EQ(NetworkRecord{.url = "u"}.row().searchText, " u ");
    // 512 + 2 * URL + headers (3 + 3 + 1) + request body.
    EXPECT_EQ(record.cost(), 512 + 2 * static_cast<std::int64_t>(record.url.size()) + 7 + 4);
}

TEST(NetworkFilter, KeepsRowsMatchingEveryWordNewestFirst) {
    std::vector<NetworkRow> rows;
    auto add = [&](std::string id, std::string method, std::string url, std::optional<int> status,
                   std::optional<std::string> app = std::nullopt) {
        // Rows are made by row() and not by hand, so the filter is tested against the search text
        // and failure flag that real records give.
        rows.push_back(NetworkRecord{.id = std::move(id),
                                     .url = std::move(url),
                                     .method = std::move(method),
                                     .status = status,
                                     .appID = std::move(app)}
                           .row());
    };
    add("1", "GET", "https://example.com/api/users", 200, "com.a");
    add("2", "POST", "https://example.com/api/users", 500, "com.b");
    add("3", "GET", "https://example.com/static/Äpp.js", 404);
    add("4", "GET", "https://example.com/login", std::nullopt, "com.a");

    // Joins the ids in the order the filter returns them, so "41" means row 4 came before row 1.
    auto ids = [&](const NetworkFilter& filter) {
        std::string out;
        for (const auto& row : filter.apply(rows)) {
            out += row.id;
        }
        return out;
    };
    struct Case {
        NetworkFilter filter;
        std::string ids;
    };
    // Rows were added oldest first, so an empty filter gives 4321. Words are split at any run of
    // spaces, newlines or the wide space U+3000, and each must occur in the row's search text: GET
    // and api together leave only row 1, since row 2 is a POST. Letter case is ignored for words
    // but not for appID. Row 4 has no status and so is not a failure.
    const Case cases[] = {
        {{}, "4321"},
        {{.query = "GET   api"}, "1"},
        {{.query = "get\napi"}, "1"},
        {{.query = " users\u3000POST "}, "2"},
        {{.query = "500"}, "2"},
        {{.query = "äPP"}, "3"},
        {{.query = "missing"}, ""},
        {{.failuresOnly = true}, "32"},
        {{.appID = "com.a"}, "41"},
        {{.appID = "COM.A"}, ""},
        {{.query = "example", .failuresOnly = true, .appID = "com.b"}, "2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ids(c.filter), c.ids) << c.filter.query;
    }
}
