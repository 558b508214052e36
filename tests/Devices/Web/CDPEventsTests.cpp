#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Web/CDPEvents.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

JSONValue json(std::string_view text) {
    return JSONValue::parse(text);
}

TEST(CDPEventsTest, DescribesRemoteObjects) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"({"type":"number","value":3,"description":"3"})", "3"},
        {R"({"type":"number","unserializableValue":"NaN"})", "NaN"},
        {R"({"type":"undefined"})", "undefined"},
        {R"({"type":"object","subtype":"null","value":null})", "null"},
        {R"({"type":"string","value":"hi"})", "hi"},
        {R"({"type":"boolean","value":true})", "true"},
        {R"({"type":"object","preview":{"overflow":true,"properties":[{"name":"a","type":"number","value":"1"},{"name":"b","type":"string","value":"x"}]}})",
         "{a: 1, b: \"x\", \u2026}"},
        {R"({"type":"object","subtype":"array","preview":{"overflow":true,"properties":[{"name":"0","type":"number","value":"1"},{"name":"1","type":"string","value":"x"}]}})",
         "[1, \"x\", \u2026]"},
        {R"({"type":"object","preview":{"properties":[]}})", "{}"},
        {R"({"type":"object","description":"Window"})", "Window"},
        {R"({"type":"object","className":"Foo"})", "Foo"},
    };
    for (const auto& [object, text] : cases) {
        EXPECT_EQ(CDPEvents::describe(json(object)), text) << object;
    }
}

TEST(CDPEventsTest, ExceptionTextsLevelsAndURLs) {
    EXPECT_EQ(
        CDPEvents::exceptionText(json(
            R"j({"text":"Uncaught","exception":{"description":"TypeError: x is undefined\n    at f (a.js:1)"}})j")),
        "Uncaught TypeError: x is undefined");
    EXPECT_EQ(
        CDPEvents::exceptionText(json(R"({"text":"Uncaught","exception":{"type":"string","value":"boom"}})")),
        "Uncaught boom");
    EXPECT_EQ(CDPEvents::exceptionText(json(R"({"text":"Script error"})")), "Script error");
    EXPECT_EQ(
        CDPEvents::exceptionText(json(R"({"text":"Uncaught","exception":{"description":"Uncaught x"}})")),
        "Uncaught x");

    EXPECT_EQ(CDPEvents::level("warn"), ControlWebLevel::warning);
    EXPECT_EQ(CDPEvents::level("warning"), ControlWebLevel::warning);
    EXPECT_EQ(CDPEvents::level("assert"), ControlWebLevel::error);
    EXPECT_EQ(CDPEvents::level("verbose"), ControlWebLevel::debug);
    EXPECT_EQ(CDPEvents::level("Error"), ControlWebLevel::info);
    EXPECT_EQ(CDPEvents::level(std::nullopt), ControlWebLevel::info);

    EXPECT_EQ(CDPEvents::shortURL("data:image/png;base64,AAAA"), "data:image/png,\u2026");
    EXPECT_EQ(CDPEvents::shortURL("data:plain"), "data:plain,\u2026");
    const std::string url500 = "https://a.test/" + std::string(485, 'p');
    EXPECT_EQ(CDPEvents::shortURL(url500), url500);
    EXPECT_EQ(CDPEvents::shortURL(url500 + "q"), url500 + "\u2026");
}

TEST(CDPEventsTest, ConsoleEntries) {
    auto called = CDPEvents::console("Runtime.consoleAPICalled", json(R"({"type":"warning","timestamp":99.9,
        "args":[{"type":"string","value":"count"},{"type":"number","value":3},{"type":"boolean","value":true}],
        "stackTrace":{"callFrames":[{"url":"https://a.test/app.js","lineNumber":0}]}})"));
    ASSERT_TRUE(called);
    EXPECT_EQ(called->text, "count 3 true");
    EXPECT_EQ(called->level, ControlWebLevel::warning);
    EXPECT_EQ(called->source, "https://a.test/app.js");
    EXPECT_EQ(called->line, 1);
    EXPECT_EQ(called->atMilliseconds, 99);

    auto bare =
        CDPEvents::console("Runtime.consoleAPICalled",
                           json(R"({"type":"log","timestamp":-0.5,"args":[{"type":"string","value":")" +
                                std::string(2001, 'x') + R"("}]})"));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->text, std::string(2000, 'x') + "\u2026");
    EXPECT_EQ(bare->source, std::nullopt);
    EXPECT_EQ(bare->line, std::nullopt);
    EXPECT_EQ(bare->atMilliseconds, 0);
    // A timestamp beyond what 64 bits of milliseconds hold gives none instead of overflowing.
    EXPECT_EQ(CDPEvents::console("Runtime.consoleAPICalled", json(R"({"timestamp":1e300})"))->atMilliseconds,
              std::nullopt);

    auto thrown = CDPEvents::console("Runtime.exceptionThrown", json(R"({"timestamp":5,
        "exceptionDetails":{"text":"Uncaught","url":"https://a.test/x.js","lineNumber":4,"exception":{"description":"Error: no"}}})"));
    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown->level, ControlWebLevel::error);
    EXPECT_EQ(thrown->text, "Uncaught Error: no");
    EXPECT_EQ(thrown->line, 5);

    auto logged = CDPEvents::console(
        "Log.entryAdded", json(R"({"entry":{"level":"verbose","text":"net","url":"u","timestamp":7}})"));
    ASSERT_TRUE(logged);
    EXPECT_EQ(logged->level, ControlWebLevel::debug);
    EXPECT_EQ(logged->atMilliseconds, 7);
    EXPECT_FALSE(CDPEvents::console("Log.entryAdded", json(R"({"entry":{"text":3}})")));
    EXPECT_FALSE(CDPEvents::console("Runtime.exceptionThrown", json("{}")));
    EXPECT_FALSE(CDPEvents::console("Page.loadEventFired", json("{}")));
}

TEST(CDPEventsTest, NetworkEvents) {
    const auto started =
        CDPEvents::network("Network.requestWillBeSent", json(R"({"requestId":"1","timestamp":2,
        "type":"Document","request":{"url":"https://a.test/"},"redirectResponse":{"status":302}})"));
    ASSERT_TRUE(started);
    const auto& start = std::get<CDPEvents::Started>(*started);
    EXPECT_EQ(start.request.method, "GET");
    EXPECT_EQ(start.request.type, "document");
    EXPECT_EQ(start.redirect, 302);
    EXPECT_EQ(start.at, 2.0);

    EXPECT_EQ(CDPEvents::network(
                  "Network.responseReceived",
                  json(R"({"requestId":"1","type":"XHR","response":{"status":200,"mimeType":"text/html"}})")),
              CDPEvents::Network(CDPEvents::Response{"1", 200, "text/html", "xhr"}));
    EXPECT_EQ(CDPEvents::network("Network.loadingFinished",
                                 json(R"({"requestId":"1","encodedDataLength":10,"timestamp":3})")),
              CDPEvents::Network(CDPEvents::Finished{"1", 10, 3.0}));
    const std::vector<std::pair<std::string, std::string>> failures{
        {R"({"requestId":"1","canceled":true,"blockedReason":"mixed-content"})", "canceled"},
        {R"({"requestId":"1","blockedReason":"mixed-content","errorText":"x"})", "blocked: mixed-content"},
        {R"({"requestId":"1","errorText":"net::ERR_FAILED"})", "net::ERR_FAILED"},
        {R"({"requestId":"1"})", "failed"},
        {R"({"requestId":"1","errorText":")" + std::string(201, 'e') + R"("})",
         std::string(200, 'e') + "\u2026"},
    };
    for (const auto& [params, reason] : failures) {
        const auto failed = CDPEvents::network("Network.loadingFailed", json(params));
        ASSERT_TRUE(failed) << params;
        EXPECT_EQ(std::get<CDPEvents::Failed>(*failed).reason, reason) << params;
    }
    EXPECT_FALSE(CDPEvents::network("Network.loadingFinished", json(R"({"requestId":1})")));
    EXPECT_FALSE(CDPEvents::network("Network.dataReceived", json(R"({"requestId":"1"})")));
    EXPECT_EQ(
        CDPEvents::network("Network.dataReceived",
                           json(R"({"requestId":"1","dataLength":30,"encodedDataLength":24,"timestamp":4})")),
        CDPEvents::Network(CDPEvents::Received{"1", 24, 4.0}));
    // The announced body length, whatever case the header's name has; a length that is not one
    // decimal number announces nothing.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> lengths{
        {R"({"Content-Length":"24"})", 24},
        {R"({"content-length":"0"})", 0},
        {R"({"CONTENT-LENGTH":"2 4"})", std::nullopt},
        {R"({"Content-Length":"-1"})", std::nullopt},
        {R"({"Content-Type":"text/plain"})", std::nullopt},
    };
    for (const auto& [headers, length] : lengths) {
        const auto answered = CDPEvents::network(
            "Network.responseReceived",
            json(
                R"({"requestId":"1","timestamp":3.5,"response":{"status":200,"encodedDataLength":120,"headers":)" +
                headers + "}}"));
        ASSERT_TRUE(answered) << headers;
        EXPECT_EQ(std::get<CDPEvents::Response>(*answered),
                  (CDPEvents::Response{"1", 200, std::nullopt, std::nullopt, length, 120, 3.5}))
            << headers;
    }
    EXPECT_FALSE(CDPEvents::network("Network.responseReceived", json(R"({"requestId":"1","response":{}})")));
}

TEST(CDPEventsTest, EvaluationValuesAndFullPageClips) {
    const std::vector<std::tuple<std::string, std::string, JSONValue>> values{
        {R"({"result":{"type":"object","subtype":"null","value":null}})", "null", JSONValue()},
        {R"({"result":{"type":"undefined"}})", "undefined", JSONValue()},
        {R"({"result":{"type":"number","unserializableValue":"NaN","description":"NaN"}})", "number", "NaN"},
        {R"({"result":{"type":"function","description":"function f() {}"}})", "function", "function f() {}"},
        {R"({"result":{"type":"number","value":4}})", "number", 4},
        {R"({})", "undefined", JSONValue()},
    };
    for (const auto& [reply, type, value] : values) {
        EXPECT_EQ(CDPEvents::evaluation(json(reply)), (ControlWebValue{type, value})) << reply;
    }
    try {
        CDPEvents::evaluation(json(R"({"exceptionDetails":{"text":")" + std::string(600, 'x') + R"("}})"));
        FAIL() << "no error";
    } catch (const ControlError& error) {
        EXPECT_EQ(error.kind(), ControlError::Kind::failed);
        EXPECT_EQ(error.reason(), "The page threw: " + std::string(500, 'x') + "\u2026");
    }

    EXPECT_EQ(CDPEvents::fullPageClip(json(R"({"cssContentSize":{"width":390,"height":40000}})")),
              json(R"({"x":0,"y":0,"width":390.0,"height":16384.0,"scale":1})"));
    EXPECT_EQ(CDPEvents::fullPageClip(json(R"({"contentSize":{"width":2.5,"height":3}})")),
              json(R"({"x":0,"y":0,"width":2.5,"height":3.0,"scale":1})"));
    EXPECT_EQ(CDPEvents::fullPageClip(json(R"({"cssContentSize":{"width":0,"height":3}})")), std::nullopt);
    EXPECT_EQ(CDPEvents::fullPageClip(json(R"({"cssContentSize":{"width":"1","height":3}})")), std::nullopt);
}

} // namespace
} // namespace obrisk
