#include "CLI/MCPServer.h"

#include "CLITestSupport.h"
#include "DeviceControl/Catalogue/ControlTools.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

namespace obrisk::testing {
namespace {

JSONValue request(int id, std::string method, JSONObject params = {}) {
    return JSONValue::object({{"jsonrpc", "2.0"},
                              {"id", id},
                              {"method", std::move(method)},
                              {"params", JSONValue(std::move(params))}});
}

JSONValue toolCall(std::string name, JSONObject arguments) {
    return request(2, "tools/call",
                   {{"name", std::move(name)}, {"arguments", JSONValue(std::move(arguments))}});
}

const JSONValue& field(const JSONValue& value, std::string_view key) {
    static const JSONValue missing;
    const JSONValue* found = value[key];
    return found ? *found : missing;
}

// A server whose connections are socket pairs to scripted apps; each connection gets a new app.
struct Bridge {
    explicit Bridge(ScriptedPeer::Answer answer)
        : server([this, answer](const std::optional<std::string>& name)
                     -> std::variant<std::unique_ptr<CLIClient>, std::string> {
              names.push_back(name.value_or("-"));
              if (refusal) {
                  return *refusal;
              }
              peers.push_back(std::make_unique<ScriptedPeer>(answer));
              return std::make_unique<CLIClient>(peers.back()->clientDescriptor());
          }) { }

    std::vector<std::string> requests() const {
        std::vector<std::string> all;
        for (const auto& peer : peers) {
            auto some = peer->requests();
            all.insert(all.end(), some.begin(), some.end());
        }
        return all;
    }

    std::optional<std::string> refusal;
    std::vector<std::string> names;
    std::vector<std::unique_ptr<ScriptedPeer>> peers;
    MCPServer server;
};

std::optional<ControlFrame> deviceApp(const JSONValue& call) {
    const std::string& method = *call["method"]->asString();
    const JSONValue& params = *call["params"];
    if (method == "device_screenshot") {
        return ScriptedPeer::result(JSONValue::object({{"format", field(params, "format")}, {"bytes", 4}}),
                                    std::string("\x89PNG", 4));
    }
    if (method == "device_pair_call") {
        // The iOS member's PNG, then the Android member's JPEG, in one binary part.
        auto member = [](const char* id, const char* format, int offset, int length) {
            return JSONValue::object(
                {{"deviceId", id},
                 {"result", JSONValue::object({{"format", format}})},
                 {"binary", JSONValue::object({{"offset", offset}, {"length", length}})}});
        };
        return ScriptedPeer::result(JSONValue::object({{"method", "device_screenshot"},
                                                       {"ios", member("sim:A", "png", 0, 4)},
                                                       {"android", member("emu:B", "jpeg", 4, 3)},
                                                       {"ok", true}}),
                                    std::string("\x89PNG\xff\xd8\xff", 7));
    }
    if (method == "device_open" && field(params, "deviceId") == JSONValue("sim:NO")) {
        return ScriptedPeer::error(ControlError::notGranted("Not allowed."));
    }
    if (method == "device_swipe") {
        return ScriptedPeer::error(ControlError::timedOut("Too slow."));
    }
    if (method == "device_list" && field(params, "drop") == JSONValue(true)) {
        return std::nullopt;
    }
    return ScriptedPeer::result(JSONValue::object({{"method", method}}));
}

TEST(MCPServerTests, InitializeAgreesOnAProtocolVersion) {
    Bridge bridge(deviceApp);
    const std::vector<std::pair<JSONValue, std::string>> cases = {
        {JSONValue("2025-06-18"), "2025-06-18"},
        {JSONValue("2024-11-05"), "2024-11-05"},
        {JSONValue("1999-01-01"), "2025-11-25"},
        {JSONValue(), "2025-11-25"},
    };
    for (const auto& [asked, answered] : cases) {
        JSONObject params{{"clientInfo", JSONValue::object({{"name", "claude-code"}, {"version", "1"}})}};
        if (!asked.isNull()) {
            params.emplace("protocolVersion", asked);
        }
        auto reply = bridge.server.handle(request(1, "initialize", params));
        ASSERT_TRUE(reply);
        const JSONValue& result = field(*reply, "result");
        EXPECT_EQ(field(result, "protocolVersion"), JSONValue(answered)) << asked.encoded();
        EXPECT_EQ(field(field(result, "serverInfo"), "name"), JSONValue("obrisk"));
        EXPECT_TRUE(field(field(result, "capabilities"), "tools").asObject());
    }
    // Initializing reaches no app; the first tool call does, under the agent program's name.
    EXPECT_TRUE(bridge.names.empty());
    bridge.server.handle(toolCall("device_list", {}));
    EXPECT_EQ(bridge.names, std::vector<std::string>{"claude-code"});
}

TEST(MCPServerTests, ToolsAreTheCatalogueListing) {
    Bridge bridge(deviceApp);
    auto reply = bridge.server.handle(request(3, "tools/list"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(field(*reply, "id"), JSONValue(3));
    EXPECT_EQ(field(field(*reply, "result"), "tools"), ControlTools::mcpList());
    EXPECT_EQ(field(*bridge.server.handle(request(4, "ping")), "result"), JSONValue(JSONObject{}));
}

TEST(MCPServerTests, MalformedMessagesGetJSONRPCErrorsAndNotificationsNothing) {
    Bridge bridge(deviceApp);
    struct Case {
        std::string line;
        std::optional<std::string> reply;
    };
    const std::vector<Case> cases = {
        {"{nope", R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
        {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
         R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"1.0","id":5,"method":"ping"})",
         R"({"error":{"code":-32600,"message":"Invalid Request"},"id":5,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":{"x":1},"method":"ping"})",
         R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":"a","method":"resources/list"})",
         R"({"error":{"code":-32601,"message":"Method not found: resources/list"},"id":"a","jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"device_fly"}})",
         R"({"error":{"code":-32602,"message":"Unknown tool: device_fly"},"id":6,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"device_tap","arguments":[1]}})",
         R"({"error":{"code":-32602,"message":"The arguments of device_tap must be an object."},"id":7,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":8,"method":"tools/list","params":3})",
         R"({"error":{"code":-32602,"message":"params must be an object."},"id":8,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt},
        {R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"device_tap"}})", std::nullopt},
        {R"({"jsonrpc":"2.0","id":9,"result":{}})", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bridge.server.handleLine(c.line), c.reply) << c.line;
    }

    // A name of 900 KB is repeated only up to a bound, as the app's socket repeats one.
    const std::string huge(900'000, 'm');
    const std::string cut = std::string(controlEchoLimit, 'm') + "\u2026";
    const std::vector<std::pair<std::string, std::string>> longNames = {
        {R"({"jsonrpc":"2.0","id":10,"method":")" + huge + R"("})", "Method not found: " + cut},
        {R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"name":")" + huge + R"("}})",
         "Unknown tool: " + cut},
    };
    for (const auto& [line, message] : longNames) {
        auto reply = bridge.server.handleLine(line);
        ASSERT_TRUE(reply);
        EXPECT_EQ(field(field(JSONValue::parse(*reply), "error"), "message"), JSONValue(message));
    }
    EXPECT_TRUE(bridge.requests().empty());
}

TEST(MCPServerTests, DeviceCallsRunInsideALeaseAndImagesComeBackAsImageContent) {
    Bridge bridge(deviceApp);
    auto reply =
        bridge.server.handle(toolCall("device_screenshot", {{"deviceId", "sim:A"}, {"format", "png"}}));
    ASSERT_TRUE(reply);
    const JSONValue& result = field(*reply, "result");
    EXPECT_EQ(field(result, "isError"), JSONValue());
    EXPECT_EQ(field(result, "content"),
              JSONValue(JSONArray{
                  JSONValue::object({{"type", "image"}, {"data", "iVBORw=="}, {"mimeType", "image/png"}}),
                  JSONValue::object({{"type", "text"}, {"text", R"({"bytes":4,"format":"png"})"}}),
              }));
    auto jpeg = bridge.server.handle(toolCall("device_screenshot", {{"deviceId", "sim:A"}}));
    EXPECT_EQ(field(field(field(*jpeg, "result"), "content").asArray()->at(0), "mimeType"),
              JSONValue("image/jpeg"));
    bridge.server.handle(toolCall("device_list", {}));
    // The device stays open between calls (each open of a held device changes nothing in the app)
    // and is closed with linger once, at the session's end.
    const std::string owner = CLIClient::owner();
    const std::string openA = R"(device_open {"deviceId":"sim:A","owner":")" + owner + R"("})";
    EXPECT_EQ(bridge.requests(), (std::vector<std::string>{
                                     openA,
                                     R"(device_screenshot {"deviceId":"sim:A","format":"png"})",
                                     openA,
                                     R"(device_screenshot {"deviceId":"sim:A"})",
                                     R"(device_list {})",
                                 }));
    EXPECT_TRUE(bridge.server.closeOpened().empty());
    EXPECT_EQ(bridge.requests().back(), R"(device_close {"deviceId":"sim:A","linger":true})");
    EXPECT_TRUE(bridge.server.closeOpened().empty());
    EXPECT_EQ(bridge.requests().size(), 6u) << "closed once";
    EXPECT_EQ(bridge.peers.size(), 1u); // one connection serves every call

    // A pair call's two pictures come back as two images, each typed by its own member.
    auto pair = bridge.server.handle(toolCall("device_pair_call", {{"method", "device_screenshot"}}));
    const JSONValue& content = field(field(*pair, "result"), "content");
    ASSERT_TRUE(content.asArray());
    ASSERT_EQ(content.asArray()->size(), 3u) << content.encoded();
    EXPECT_EQ(content.asArray()->at(0),
              JSONValue::object({{"type", "image"}, {"data", "iVBORw=="}, {"mimeType", "image/png"}}));
    EXPECT_EQ(content.asArray()->at(1),
              JSONValue::object({{"type", "image"}, {"data", "/9j/"}, {"mimeType", "image/jpeg"}}));
}

TEST(MCPServerTests, FailuresAreToolErrorsWithTheirLine) {
    Bridge bridge(deviceApp);
    auto text = [](const std::optional<JSONValue>& reply) {
        const JSONValue& result = field(*reply, "result");
        EXPECT_EQ(field(result, "isError"), JSONValue(true));
        std::string joined;
        for (const JSONValue& item : *field(result, "content").asArray()) {
            joined += *field(item, "text").asString() + "|";
        }
        return joined;
    };
    EXPECT_EQ(text(bridge.server.handle(toolCall("device_tap", {{"deviceId", "sim:NO"}}))),
              "notGranted: Not allowed.|");
    EXPECT_EQ(text(bridge.server.handle(toolCall("device_swipe", {{"deviceId", "sim:A"}}))),
              "timedOut: Too slow.|");
    // The refused open was not followed by the call; the device of the failed swipe stays open.
    EXPECT_EQ(bridge.requests().size(), 3u);
    EXPECT_EQ(bridge.requests().back(), R"(device_swipe {"deviceId":"sim:A"})");

    // A lost app is reached again on the next call, and what it held is not closed on the new
    // connection: the app let it go with the old one.
    EXPECT_EQ(text(bridge.server.handle(toolCall("device_list", {{"drop", true}}))),
              std::string(CLIClient::lostConnection) + "|");
    EXPECT_FALSE(
        field(field(*bridge.server.handle(toolCall("device_list", {})), "result"), "isError").asBool());
    EXPECT_EQ(bridge.peers.size(), 2u);
    EXPECT_TRUE(bridge.server.closeOpened().empty());
    EXPECT_EQ(bridge.peers.back()->requests(), (std::vector<std::string>{R"(device_list {})"}));

    // The agent's own close ends what the session holds.
    Bridge closing(deviceApp);
    closing.server.handle(toolCall("device_tap", {{"deviceId", "sim:A"}}));
    closing.server.handle(toolCall("device_close", {{"deviceId", "sim:A"}}));
    EXPECT_TRUE(closing.server.closeOpened().empty());
    EXPECT_EQ(closing.requests().size(), 3u);
    EXPECT_EQ(closing.requests().back(), R"(device_close {"deviceId":"sim:A"})");

    Bridge away(deviceApp);
    away.refusal = "Obrisk Devices isn't running and couldn't be started.";
    EXPECT_EQ(text(away.server.handle(toolCall("device_list", {}))),
              "Obrisk Devices isn't running and couldn't be started.|");
}

TEST(MCPServerTests, ServeAnswersLineByLine) {
    Bridge bridge(deviceApp);
    std::istringstream in(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                          "\n\n"
                          R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                          "\n"
                          R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
                          "\n");
    std::ostringstream out;
    EXPECT_EQ(bridge.server.serve(in, out), 0);
    EXPECT_EQ(out.str(),
              "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

} // namespace
} // namespace obrisk::testing
