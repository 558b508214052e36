// The testbed simulator's tabs hand DevTools console events to the inspector in the inspector
// protocol's form: lines and columns counted from 1, times in seconds, levels by its names.

#include "TestbedWebTabs.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using testbed::TestbedWebTabs;

TEST(TestbedWebTabs, ConsoleEventsBecomeTheInspectorProtocolsConsoleMessages) {
    struct Case {
        const char* method;
        const char* params;
        const char* message; // nothing expected when empty
    };
    const Case cases[] = {
        {"Runtime.consoleAPICalled",
         R"({"type":"warning","timestamp":1500.5,"args":[{"type":"string","value":"low"},)"
         R"({"type":"number","value":3,"description":"3"}],"stackTrace":{"callFrames":)"
         R"([{"url":"http://a.test/x.js","lineNumber":6,"columnNumber":2},{"url":"http://a.test/y.js"}]}})",
         R"({"column":3,"level":"warning","line":7,"parameters":[{"type":"string","value":"low"},)"
         R"({"description":"3","type":"number","value":3}],"source":"console-api","text":"low 3",)"
         R"("timestamp":1.5005,"type":"log","url":"http://a.test/x.js"})"},
        // A call without a stack, of a type the inspector protocol has no level for.
        {"Runtime.consoleAPICalled",
         R"j({"type":"table","args":[{"type":"object","description":"Array(2)"}]})j",
         R"j({"level":"log","parameters":[{"description":"Array(2)","type":"object"}],"source":"console-api",)j"
         R"j("text":"Array(2)","type":"log"})j"},
        {"Runtime.consoleAPICalled", R"({"type":"assert","args":[]})",
         R"({"level":"error","parameters":[],"source":"console-api","text":"","type":"log"})"},
        {"Log.entryAdded",
         R"({"entry":{"source":"network","level":"error","text":"Failed to load","url":"http://a.test/",)"
         R"("lineNumber":0,"timestamp":2500}})",
         R"({"level":"error","line":1,"source":"network","text":"Failed to load","timestamp":2.5,"type":"log",)"
         R"("url":"http://a.test/"})"},
        {"Log.entryAdded", R"({"entry":{"source":"other","level":"verbose","text":"v"}})",
         R"({"level":"debug","source":"other","text":"v","type":"log"})"},
        {"Log.entryAdded", R"({"entry":{"source":"other","level":"info"}})", ""},
        {"Runtime.consoleAPICalled", R"({"type":"log"})", ""},
        {"Page.loadEventFired", R"({"timestamp":1})", ""},
    };
    for (const auto& c : cases) {
        const auto message = TestbedWebTabs::wireConsole(c.method, JSONValue::parse(c.params));
        if (*c.message == '\0') {
            EXPECT_FALSE(message) << c.method << " " << c.params;
        } else {
            ASSERT_TRUE(message) << c.method << " " << c.params;
            EXPECT_EQ(*message, JSONValue::parse(c.message)) << message->encoded();
        }
    }
}

} // namespace
} // namespace obrisk
