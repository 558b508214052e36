#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Web/WebInspectorWire.h"
#include "OnPath.h"
#include "SpawnedChild.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using Event = WebInspectorEvent;
using PL = PropertyList;

// python3 with `script`, fed `input`; what it printed.
std::string python(const std::string& script, const std::string& input = {}) {
    const std::string program = testing::onPath("python3");
    EXPECT_FALSE(program.empty()) << "python3 is the peer that writes and reads property lists";
    auto result = testing::runChild(program, {"-c", script}, input);
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
}

std::string header(std::uint32_t length) {
    return {static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
            static_cast<char>(length)};
}

ControlError thrown(const std::function<void()>& action) {
    try {
        action();
    } catch (const ControlError& error) {
        return error;
    }
    ADD_FAILURE() << "no ControlError";
    return ControlError::failed("");
}

TEST(WebInspectorWireTest, PythonReadsTheFramesWeWrite) {
    const std::string frame = WebInspectorWire::frame(
        "_rpc_forwardSocketData:",
        {
            {"WIRApplicationIdentifierKey", PL::string("PID:41 caf\u00e9 \U0001F600")},
            {"WIRPageIdentifierKey", PL::integer(3)},
            {"WIRAutomaticallyPause", PL::boolean(false)},
            {"WIRSocketDataKey", PL::data(std::string("{\"id\":1}\0\xff", 10))},
            {"nested", PL::dictionary({{"below", PL::integer(-5)},
                                       {"wide", PL::integer(std::int64_t{1} << 40)},
                                       {"on", PL::boolean(true)},
                                       {"deeper", PL::dictionary({{"x", PL::string("y")}})}})},
        });
    const std::string read = python(R"(
import json, plistlib, struct, sys
raw = sys.stdin.buffer.read()
assert struct.unpack('>I', raw[:4])[0] == len(raw) - 4, 'length'
assert raw[4:12] == b'bplist00', 'binary 1.0'
message = plistlib.loads(raw[4:], fmt=plistlib.FMT_BINARY)
print(json.dumps(message, sort_keys=True, default=lambda b: {'data': b.hex()}))
)",
                                    frame);
    EXPECT_EQ(JSONValue::parse(read), JSONValue::parse(R"({"__selector": "_rpc_forwardSocketData:",
        "__argument": {"WIRApplicationIdentifierKey": "PID:41 caf\u00e9 \ud83d\ude00", "WIRPageIdentifierKey": 3,
            "WIRAutomaticallyPause": false, "WIRSocketDataKey": {"data": "7b226964223a317d00ff"},
            "nested": {"below": -5, "wide": 1099511627776, "on": true, "deeper": {"x": "y"}}}})"))
        << read;
}

TEST(WebInspectorWireTest, ReadsTheFramesPythonWrites) {
    // Binary and XML messages, with frames that are no message between them.
    const std::string frames = python(R"(
import plistlib, struct, sys
def frame(body): return struct.pack('>I', len(body)) + body
def message(selector, argument, fmt=plistlib.FMT_BINARY):
    return frame(plistlib.dumps({'__selector': selector, '__argument': argument}, fmt=fmt))
app = lambda i, **more: dict({'WIRApplicationIdentifierKey': i, 'WIRApplicationBundleIdentifierKey': 'com.' + i}, **more)
out = [
    message('_rpc_reportSetup:', {'WIRSimulatorProductVersionKey': '17.4'}),
    frame(b'not a property list'),
    message('_rpc_reportConnectedApplicationList:', {'WIRApplicationDictionaryKey': {
        'x': app('b', WIRApplicationNameKey='Bee', WIRIsApplicationProxyKey=True),
        'y': app('a', WIRHostApplicationIdentifierKey='b'),
        'z': {'WIRApplicationNameKey': 'no identifier'}, 'w': 'not a dictionary'}}, plistlib.FMT_XML),
    frame(plistlib.dumps({'__argument': {}}, fmt=plistlib.FMT_BINARY)),
    frame(plistlib.dumps(['__selector'], fmt=plistlib.FMT_BINARY)),
    message('_rpc_applicationSentListing:', {'WIRApplicationIdentifierKey': 'a', 'WIRListingKey': {
        '5': {'WIRPageIdentifierKey': 5, 'WIRTitleKey': 'Five', 'WIRURLKey': 'https://five/', 'WIRTypeKey': 'WIRTypeWebPage'},
        '2': {'WIRPageIdentifierKey': 2, 'WIRConnectionIdentifierKey': 'C1'},
        '9': {'WIRPageIdentifierKey': 9.0, 'WIRTitleKey': 9},
        'none': {'WIRTitleKey': 'no page'}}}),
    message('_rpc_applicationSentData:', {'WIRApplicationIdentifierKey': 'a', 'WIRDestinationKey': 'S',
        'WIRMessageDataKey': b'{"id":1,"result":{}}'}, plistlib.FMT_XML),
    message('_rpc_applicationDisconnected:', {}),
    message('_rpc_reportSetup:', 'not a dictionary'),
    message('_rpc_somethingNew:', {}),
]
sys.stdout.buffer.write(b''.join(out))
)");
    const std::vector<Event> expected{
        {Event::Setup{"17.4"}},
        {Event::Applications{{
            {.id = "a", .bundle = "com.a", .name = "com.a", .host = "b"},
            {.id = "b", .bundle = "com.b", .name = "Bee", .isProxy = true},
        }}},
        {Event::Listing{"a",
                        {
                            {.page = 2, .connection = "C1"},
                            {.page = 5, .title = "Five", .url = "https://five/", .type = "WIRTypeWebPage"},
                            {.page = 9},
                        }}},
        {Event::Data{"a", "S", R"({"id":1,"result":{}})"}},
        {Event::Other{"_rpc_applicationDisconnected:"}},
        {Event::Setup{std::nullopt}},
        {Event::Other{"_rpc_somethingNew:"}},
    };
    for (std::size_t step : {frames.size(), std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
        std::string buffer;
        std::vector<Event> got;
        for (std::size_t at = 0; at < frames.size(); at += step) {
            buffer += frames.substr(at, step);
            auto taken = WebInspectorWire::events(buffer);
            got.insert(got.end(), taken.begin(), taken.end());
        }
        EXPECT_EQ(got, expected) << "in pieces of " << step;
        EXPECT_TRUE(buffer.empty());
    }
}

TEST(WebInspectorWireTest, TakesOnlyCompleteFramesAndRefusesOversizedOnes) {
    const std::string whole = WebInspectorWire::frame("_rpc_somethingNew:", {});
    const std::string half = whole.substr(0, whole.size() / 2);
    const std::vector<std::string> incomplete{
        "\0\0\0",
        header(100) + std::string(50, 'x'),
        header(WebInspectorWire::maxFrame) + std::string(1000, 'x'),
        half,
    };
    for (const auto& bytes : incomplete) {
        std::string buffer = bytes;
        EXPECT_TRUE(WebInspectorWire::events(buffer).empty());
        EXPECT_EQ(buffer, bytes) << "an incomplete frame stays untouched";
    }

    std::string buffer = whole + half;
    EXPECT_EQ(WebInspectorWire::events(buffer), std::vector<Event>{{Event::Other{"_rpc_somethingNew:"}}});
    EXPECT_EQ(buffer, half);
    buffer += whole.substr(half.size());
    EXPECT_EQ(WebInspectorWire::events(buffer).size(), 1u);
    EXPECT_TRUE(buffer.empty());

    buffer = whole + header(WebInspectorWire::maxFrame + 1) + "rest";
    const auto error = thrown([&] { WebInspectorWire::events(buffer); });
    EXPECT_EQ(error.kind(), ControlError::Kind::failed);
    EXPECT_EQ(error.reason(), WebInspectorWire::tooLargeText);
    EXPECT_TRUE(buffer.empty());
}

TEST(WebInspectorWireTest, DecodesApplicationsAndPagesWithTheirCuts) {
    const std::string longName(130, 'n');
    const auto changed =
        WebInspectorWire::event("_rpc_applicationUpdated:",
                                PL::dictionary({{"WIRApplicationIdentifierKey", PL::string("PID:1")},
                                                {"WIRApplicationBundleIdentifierKey", PL::string("com.shop")},
                                                {"WIRApplicationNameKey", PL::string(longName)},
                                                {"WIRIsApplicationProxyKey", PL::integer(1)},
                                                {"WIRHostApplicationIdentifierKey", PL::integer(2)}}));
    EXPECT_EQ(changed,
              (Event{Event::ApplicationChanged{
                  {.id = "PID:1", .bundle = "com.shop", .name = std::string(120, 'n') + "\u2026"}}}));

    const auto listing = WebInspectorWire::event(
        "_rpc_applicationSentListing:",
        PL::dictionary(
            {{"WIRApplicationIdentifierKey", PL::string("PID:1")},
             {"WIRListingKey", PL::dictionary({{"1", PL::dictionary({
                                                         {"WIRPageIdentifierKey", PL::integer(1)},
                                                         {"WIRTitleKey", PL::string(std::string(301, 't'))},
                                                         {"WIRURLKey", PL::string(std::string(2000, 'u'))},
                                                     })}})}}));
    EXPECT_EQ(listing,
              (Event{Event::Listing{
                  "PID:1",
                  {{.page = 1, .title = std::string(300, 't') + "\u2026", .url = std::string(2000, 'u')}}}}));

    // A message without what it needs is one the client does not use.
    const PL id = PL::dictionary({{"WIRApplicationIdentifierKey", PL::string("PID:1")}});
    const std::vector<std::pair<std::string, PL>> unusable{
        {"_rpc_applicationConnected:", PL::dictionary({{"WIRApplicationIdentifierKey", PL::integer(1)}})},
        {"_rpc_applicationDisconnected:", PL::dictionary({})},
        {"_rpc_applicationSentListing:", PL::dictionary({})},
        {"_rpc_applicationSentData:", id},
        {"_rpc_applicationSentData:", PL::dictionary({{"WIRApplicationIdentifierKey", PL::string("PID:1")},
                                                      {"WIRDestinationKey", PL::string("S")},
                                                      {"WIRMessageDataKey", PL::string("{}")}})},
        {"_rpc_reportSetup", id},
    };
    for (const auto& [selector, argument] : unusable) {
        EXPECT_EQ(WebInspectorWire::event(selector, argument), (Event{Event::Other{selector}})) << selector;
    }
    EXPECT_EQ(WebInspectorWire::event("_rpc_applicationDisconnected:", id),
              (Event{Event::ApplicationGone{"PID:1"}}));
    EXPECT_EQ(std::hash<WebInspectorApp>{}({.id = "a", .name = "x"}),
              std::hash<WebInspectorApp>{}({.id = "a", .name = "x"}));
}

TEST(WebInspectorWireTest, RefusesToWriteWhatThePropertyListWouldLose) {
    const std::vector<std::pair<std::string, WebInspectorWire::Argument>> refused{
        {"a string that is not UTF-8", {{"WIRSenderKey", PL::string("bad \xff")}}},
        {"a string holding a NUL", {{"WIRSenderKey", PL::string(std::string("a\0b", 3))}}},
        {"a key given twice", {{"k", PL::integer(1)}, {"k", PL::integer(2)}}},
        {"a nested key that is not UTF-8", {{"k", PL::dictionary({{"\xc3", PL::integer(1)}})}}},
    };
    for (const auto& [why, argument] : refused) {
        const auto error =
            thrown([&, &argument = argument] { WebInspectorWire::frame("_rpc_forwardDidClose:", argument); });
        EXPECT_EQ(error.kind(), ControlError::Kind::failed) << why;
        EXPECT_NE(error.reason().find("cannot be written"), std::string::npos) << why;
    }
}

TEST(WebInspectorWireTest, WritesCommandsForAPageAndForATargetInIt) {
    EXPECT_EQ(WebInspectorWire::command(7, "Console.enable", std::nullopt),
              R"({"id":7,"method":"Console.enable"})");
    const auto wrapped = JSONValue::parse(WebInspectorWire::command(7, "Console.enable", "page-7"));
    EXPECT_EQ(wrapped, JSONValue::parse(R"({"id":7,"method":"Target.sendMessageToTarget",
        "params":{"targetId":"page-7","message":"{\"id\":7,\"method\":\"Console.enable\"}"}})"));
}

TEST(WebInspectorWireTest, ReadsConsoleMessages) {
    struct Case {
        std::string message;
        std::optional<ControlWebConsoleEntry> entry;
    };
    const std::vector<Case> cases{
        {R"({"text":"x","parameters":[{"type":"number","value":1},{"type":"string","value":"two"}],
             "level":"warning","url":"https://shop/app.js","line":12,"timestamp":0.25})",
         ControlWebConsoleEntry{.level = ControlWebLevel::warning,
                                .text = "1 two",
                                .source = "https://shop/app.js",
                                .line = 12,
                                .atMilliseconds = 250}},
        {R"({"text":"plain","parameters":[],"level":"log","timestamp":2})",
         ControlWebConsoleEntry{.text = "plain", .atMilliseconds = 2000}},
        {R"({"text":"huge time","level":"error","timestamp":1e300,"line":"7"})",
         ControlWebConsoleEntry{.level = ControlWebLevel::error, .text = "huge time"}},
        {R"({"text":"before","timestamp":-0.0019})",
         ControlWebConsoleEntry{.text = "before", .atMilliseconds = -1}},
        {R"({"parameters":[{"type":"string","value":"no text"}]})", std::nullopt},
        {R"({"text":3})", std::nullopt},
    };
    for (const auto& [message, entry] : cases) {
        EXPECT_EQ(WebInspectorWire::console(JSONValue::parse(message)), entry) << message;
    }
    const auto cut = WebInspectorWire::console(JSONValue::object({{"text", std::string(2001, 'c')}}));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->text, std::string(2000, 'c') + "\u2026");
}

TEST(WebInspectorWireTest, FindsTheSocketOfTheProcessServingTheSimulator) {
    const std::string udid = "A1B2C3D4-0000-1111-2222-333344445555";
    const std::string listing =
        "COMMAND   PID USER   FD   TYPE DEVICE SIZE/OFF NODE NAME\n"
        "launchd_s  17 me    3u  unix 0x01      0t0      /tmp/com.apple.webinspectord_sim.socket\n"
        "launchd_s  41 me    4u  unix 0x02      0t0      "
        "/Devices/a1b2c3d4-0000-1111-2222-333344445555/data/x.sock\r\n"
        "\n"
        "launchd_s  41 me    5u  unix 0x03      0t0      /tmp/other.socket\n"
        "launchd_s  41 me    6u  unix 0x04      0t0      /private/tmp/41/com.apple.webinspectord_sim.socket\n"
        "launchd_s  41 me    7u  unix 0x05      0t0      "
        "/private/tmp/41b/com.apple.webinspectord_sim.socket\n"
        "launchd_s  52 me    4u  unix 0x06      0t0      /Devices/" +
        udid + "/y.sock\n";
    struct Case {
        std::string lsof;
        std::optional<std::string> path;
    };
    const std::vector<Case> cases{
        {listing, "/private/tmp/41/com.apple.webinspectord_sim.socket"},
        {"launchd_s  xx me 4u unix /Devices/" + udid + "/x.sock\n", std::nullopt},
        // The first process naming the UDID decides, even when a later one has the socket.
        {"launchd_s 8 me 4u /Devices/" + udid + "\nlaunchd_s 9 me /" + udid +
             "/com.apple.webinspectord_sim.socket\n",
         std::nullopt},
        // The socket's name is matched in its exact case.
        {"launchd_s 8 me /Devices/" + udid + "\nlaunchd_s 8 me /x/com.apple.webinspectord_sim.SOCKET\n",
         std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [lsof, path] : cases) {
        EXPECT_EQ(WebInspectorWire::socketPath(lsof, udid), path) << lsof;
    }
}

} // namespace
} // namespace obrisk
