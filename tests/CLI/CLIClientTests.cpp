#include "CLI/CLIClient.h"

#include "CLITestSupport.h"

#include <gtest/gtest.h>

#include "DeviceControl/Socket/ControlSocket.h"

#include <csignal>
#include <fstream>
#include <sstream>

namespace obrisk::testing {
namespace {

// A client on the script's socket pair, with its own input and outputs.
struct Client {
    explicit Client(ScriptedPeer::Answer answer, std::string input = {})
        : peer(std::move(answer)), in(std::move(input)), client(peer.clientDescriptor(), {in, out, err}) { }
    ScriptedPeer peer;
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    CLIClient client;
};

ControlCommand command(std::string tool, JSONObject params) {
    return ControlCommand{std::move(tool), std::move(params)};
}

TEST(CLIClientTests, ErrorRepliesBecomeOneLineWithFallbacks) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"error":{"code":-32003,"message":"Not yours.","data":{"kind":"notGranted"}}})",
         "notGranted: Not yours."},
        {R"({"error":{"message":"Broke."}})", "failed: Broke."},
        {R"({"error":{}})", "failed: The call failed."},
        {R"({"error":{"message":7,"data":{"kind":3}}})", "failed: The call failed."},
    };
    for (const auto& [reply, expected] : cases) {
        EXPECT_EQ(CLIClient::failureText(JSONValue::parse(reply)), expected) << reply;
    }
}

TEST(CLIClientTests, CallsAreNumberedAndBrokenRepliesLoseTheConnection) {
    int answered = 0;
    Client c([&](const JSONValue& request) -> std::optional<ControlFrame> {
        ++answered;
        EXPECT_EQ(*request["id"], JSONValue(answered));
        EXPECT_EQ(*request["jsonrpc"], JSONValue("2.0"));
        if (answered == 1) {
            return ScriptedPeer::result(JSONValue::object({{"ok", true}}), "bin");
        }
        if (answered == 2) {
            return ScriptedPeer::error(ControlError::busy("Later."));
        }
        return ControlFrame{"not json", {}};
    });
    auto first = c.client.run("device_list", {});
    EXPECT_TRUE(first.succeeded);
    EXPECT_EQ(first.result, JSONValue::object({{"ok", true}}));
    EXPECT_EQ(first.binary, "bin");
    auto second = c.client.run("device_list", {});
    EXPECT_EQ(second.failure, "busy: Later.");
    EXPECT_FALSE(c.client.connectionLost());
    auto third = c.client.run("device_list", {});
    EXPECT_FALSE(third.succeeded);
    EXPECT_EQ(third.failure, CLIClient::lostConnection);
    EXPECT_TRUE(c.client.connectionLost());
}

TEST(CLIClientTests, ClosedConnectionFailsTheCall) {
    Client c([](const JSONValue&) { return std::nullopt; });
    EXPECT_EQ(c.client.run("device_list", {}).failure, CLIClient::lostConnection);
    EXPECT_TRUE(c.client.connectionLost());
    EXPECT_EQ(c.client.run("device_list", {}).failure, CLIClient::lostConnection);
}

TEST(CLIClientTests, ResultsPrintAsTheirReaderExpects) {
    const JSONValue ocr = JSONValue::parse(R"({"blocks":[{"text":"One"},{"x":1},{"text":"Two"}]})");
    EXPECT_EQ(CLIClient::rendered("device_ocr", ocr, true), "One\nTwo");
    EXPECT_EQ(CLIClient::rendered("device_ocr", JSONValue::parse(R"({"text":"All","blocks":[]})"), true),
              "All");
    EXPECT_EQ(CLIClient::rendered("device_ocr", JSONValue::parse(R"({"other":1})"), true), "");
    EXPECT_EQ(CLIClient::rendered("device_ocr", ocr, false), ocr.encoded());
    EXPECT_EQ(CLIClient::rendered("device_snapshot", JSONValue::parse(R"({"text":"tree","n":1})"), false),
              "tree");
    EXPECT_EQ(CLIClient::rendered("device_snapshot", JSONValue::parse(R"({"text":5})"), false),
              R"({"text":5})");
    EXPECT_EQ(CLIClient::rendered("device_list", JSONValue::parse(R"({"b":1,"a":[true]})"), false),
              R"({"a":[true],"b":1})");
}

TEST(CLIClientTests, PerformanceChecksDecideFromReadyAndMatches) {
    struct Case {
        std::string tool;
        JSONObject params;
        std::string result;
        bool passed;
    };
    const std::vector<Case> cases = {
        {"perfprobe", {{"action", "verify"}}, R"({"matches":true})", true},
        {"perfprobe", {{"action", "verify"}}, R"({"matches":false})", false},
        {"perfprobe", {{"action", "verify"}}, R"({"matches":"yes"})", false},
        {"perfprobe", {{"action", "preflight"}}, R"({"ready":true})", true},
        {"perfprobe", {{"action", "guest-health"}}, R"({})", false},
        {"perfprobe", {{"action", "status"}}, R"({"ready":false})", true},
        {"perfprobe", {}, R"({"matches":false})", true},
        {"device_tap", {{"action", "verify"}}, R"({"matches":false})", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CLIClient::checkPassed(c.tool, c.params, JSONValue::parse(c.result)), c.passed)
            << c.tool << " " << JSONValue(c.params).encoded() << " " << c.result;
    }
}

TEST(CLIClientTests, ImagesGoToTheirFileAndLocalOptionsStayLocal) {
    EXPECT_EQ(CLIClient::defaultImageName(JSONValue::parse(R"({"format":"png"})")), "obrisk-screenshot.png");
    EXPECT_EQ(CLIClient::defaultImageName(JSONValue::parse(R"({"format":"jpeg"})")), "obrisk-screenshot.jpg");
    EXPECT_EQ(CLIClient::defaultImageName(JSONValue::parse(R"({})")), "obrisk-screenshot.jpg");
    // Only the result's own format counts: a pair call's members name theirs apart.
    EXPECT_EQ(
        CLIClient::defaultImageName(JSONValue::parse(
            R"({"ios":{"result":{"format":"png"}},"android":{"result":{"format":"png"},"binary":{}}})")),
        "obrisk-screenshot.jpg");

    TempFolder folder;
    const std::string picture("\x89PNG\0\1\2", 7);
    Client c([&](const JSONValue& request) {
        return *request["method"] == JSONValue("device_screenshot")
                   ? ScriptedPeer::result(JSONValue::object({{"format", "png"}}), picture)
                   : ScriptedPeer::result(JSONValue::object({{"done", true}}));
    });
    const std::string path = folder / "shot.png";
    EXPECT_TRUE(c.client.perform(command("device_screenshot", {{"deviceId", "sim:A"}, {"out", path}})));
    std::ifstream written(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), picture);
    // Only the path is printed, never the JSON.
    EXPECT_EQ(c.out.str(), path + "\n");

    EXPECT_FALSE(c.client.perform(command("device_screenshot", {{"out", folder / "missing/shot.png"}})));
    EXPECT_EQ(c.err.str(), "Couldn't write " + (folder / "missing/shot.png") + ".\n");

    EXPECT_TRUE(c.client.perform(command("device_tap", {{"raw", true}, {"out", 5}, {"x", 0.5}})));
    EXPECT_EQ(c.peer.requests().back(), R"(device_tap {"x":0.5})");
}

// --out names the file and nothing else: the call goes as it was written, whatever the name's
// extension, and the picture lands under that name as it came.
TEST(CLIClientTests, AnOutNameOnlyNamesTheFile) {
    struct Case {
        std::string out;
        std::optional<std::string> format; // asked for on the command line
    };
    const std::vector<Case> cases = {
        {"shot.png", std::nullopt},
        {"shot.jpg", std::nullopt},
        {"shot.png", "jpeg"},
        {"shot.jpeg", "png"},
        {"shot", "png"},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        Client client([](const JSONValue& request) {
            const JSONValue* asked = (*request["params"])["format"];
            return ScriptedPeer::result(JSONValue::object({{"format", asked ? *asked : JSONValue("jpeg")}}),
                                        "img");
        });
        JSONObject params{{"deviceId", "sim:A"}, {"out", folder / c.out}};
        JSONObject sent{{"deviceId", "sim:A"}};
        if (c.format) {
            params.emplace("format", *c.format);
            sent.emplace("format", *c.format);
        }
        // The picture replaces a longer file of that name whole.
        std::ofstream(folder / c.out) << std::string(100, 'z');
        EXPECT_TRUE(client.client.perform(command("device_screenshot", params))) << client.err.str();
        EXPECT_EQ(client.peer.requests().back(), "device_screenshot " + JSONValue(sent).encoded());
        EXPECT_EQ(client.out.str(), (folder / c.out) + "\n");
        std::ifstream written(folder / c.out, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "img");
    }
}

TEST(CLIClientTests, FailedCallsPrintTheirLineOnStandardError) {
    Client c([](const JSONValue&) { return ScriptedPeer::error(ControlError::notFound("No such device.")); });
    EXPECT_FALSE(c.client.perform(command("device_tap", {{"deviceId", "sim:Z"}})));
    EXPECT_EQ(c.err.str(), "notFound: No such device.\n");
    EXPECT_EQ(c.out.str(), "");
}

TEST(CLIClientTests, OwnerComesFromTheVariableCutToEightyCharacters) {
    EXPECT_EQ(CLIClient::ownerFrom(nullptr, 501), "cli:501");
    EXPECT_EQ(CLIClient::ownerFrom("", 501), "cli:501");
    EXPECT_EQ(CLIClient::ownerFrom("agent-7", 501), "agent-7");
    std::string long_;
    for (int i = 0; i < 90; ++i) {
        long_ += "\xC3\xA9"; // é, two bytes
    }
    EXPECT_EQ(CLIClient::ownerFrom(long_.c_str(), 501), long_.substr(0, 160));
}

TEST(CLIClientTests, ReconnectingAcceptsOnlyTheSameAppProcess) {
    ScriptedApp app;
    app.answer("device_list", JSONValue::object({{"devices", JSONArray{}}}));
    std::istringstream in;
    std::ostringstream out, err;
    CLIClient client(ControlSocket::connect(app.socketPath()), {in, out, err});
    ASSERT_EQ(client.peerPID(), ::getpid());
    EXPECT_TRUE(client.reconnectToPeer(std::chrono::seconds(5), app.socketPath()));
    EXPECT_TRUE(client.run("device_list", {}).succeeded);

    // Another process answering on the socket is not the app this client talked to.
    TempFolder other;
    const std::string path = other / "devices.sock";
    Stranger stranger(path);
    EXPECT_FALSE(client.reconnectToPeer(std::chrono::seconds(5), path));
    EXPECT_TRUE(client.run("device_list", {}).succeeded); // the old connection stays
}

// The app of the session tests: swipes are refused, and the lease of sim:F cannot be given back.
std::optional<ControlFrame> sessionApp(const JSONValue& request) {
    const JSONValue& method = *request["method"];
    if (method == JSONValue("device_swipe")) {
        return ControlFrame{
            R"({"error":{"code":-32602,"message":"from is required.","data":{"kind":"invalidParams"}}})", {}};
    }
    if (method == JSONValue("device_release") && *(*request["params"])["deviceId"] == JSONValue("sim:F")) {
        return ScriptedPeer::error(ControlError::busy("Still closing."));
    }
    return ScriptedPeer::result(JSONValue::object({{"ok", true}}));
}

// One session: the input lines, what was asked, and how it ended.
struct SessionCase {
    std::string name;
    std::string device;
    bool pooled;
    std::string input;
    std::vector<std::string> requests;
    int status;
    std::string err;
};

TEST(CLIClientTests, SessionsRunOneCommandPerLineOnTheirLease) {
    const std::vector<SessionCase> cases = {
        {"blank lines are skipped and the lease is given back at the end",
         "sim:A",
         true,
         "   \n\ntap --x 0.5\n",
         {R"(device_tap {"deviceId":"sim:A","x":0.5})", R"(device_release {"deviceId":"sim:A"})"},
         0,
         ""},
        {"a selected device takes later lines, the leased one is still closed",
         "sim:A",
         false,
         "select sim:B\ntap\n",
         {R"(device_select {"deviceId":"sim:B"})", R"(device_tap {"deviceId":"sim:B"})",
          R"(device_close {"deviceId":"sim:A"})"},
         0,
         ""},
        {"closing the leased device ends the session at once",
         "sim:A",
         false,
         "close\ntap\n",
         {R"(device_close {"deviceId":"sim:A"})"},
         0,
         ""},
        {"closing another device goes on",
         "sim:A",
         false,
         "close sim:B\n",
         {R"(device_close {"deviceId":"sim:B"})", R"(device_close {"deviceId":"sim:A"})"},
         0,
         ""},
        {"bad lines and a second lease fail the session, quoted words keep their blanks",
         "sim:A",
         true,
         "fly away\ntap sim:A sim:B\nlease ios\n'type' --text 'a b'\n",
         {R"(device_type {"deviceId":"sim:A","text":"a b"})", R"(device_release {"deviceId":"sim:A"})"},
         1,
         "Not a tool: fly away\nNot a tool: tap sim:A sim:B\nStart a separate lease session for another pool "
         "device.\n"},
        {"a failed call and a failed release both report",
         "sim:F",
         true,
         "swipe\n",
         {R"(device_swipe {"deviceId":"sim:F"})", R"(device_release {"deviceId":"sim:F"})"},
         1,
         "invalidParams: from is required.\nbusy: Still closing.\n"},
    };
    for (const SessionCase& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(sessionApp, c.input);
        EXPECT_EQ(client.client.session(c.device, c.pooled), c.status);
        EXPECT_EQ(client.peer.requests(), c.requests);
        EXPECT_EQ(client.err.str(), c.err);
    }
}

} // namespace
} // namespace obrisk::testing
