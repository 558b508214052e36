// The tool server as an agent program meets it: the official Model Context Protocol client (npm
// @modelcontextprotocol/sdk, run by node) starts mcp, which reaches a real control core and session
// behind a real control socket, leases the device, taps it and takes a screenshot.

#include "CLITestSupport.h"
#include "ControlSocketCore.h"
#include "HexText.h"
#include "ReadingController.h"

#include "DeviceControl/Session/ControlSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <sstream>

namespace obrisk::testing {
namespace {

// Every open hands out the one scripted controller.
class SharedControllerLease : public ControlLease {
public:
    explicit SharedControllerLease(std::shared_ptr<DeviceController> controller)
        : controller_(std::move(controller)) { }
    std::shared_ptr<DeviceController> controller() const override { return controller_; }
    boost::asio::awaitable<void> release() override { co_return; }

private:
    std::shared_ptr<DeviceController> controller_;
};

class SharedControllerHost : public FakeHost {
public:
    std::shared_ptr<DeviceController> controller;
    std::atomic<int> opens{0};
    boost::asio::awaitable<std::shared_ptr<ControlLease>> open(ControlDevice) override {
        ++opens;
        co_return std::make_shared<SharedControllerLease>(controller);
    }
};

// A core with one simulator whose every open hands out `controller`.
std::shared_ptr<SharedControllerHost> startCore(SocketCore& socket,
                                                std::shared_ptr<DeviceController> controller) {
    auto host = std::make_shared<SharedControllerHost>();
    host->inventory = {device("sim:TESTBED"), device("avd:Pixel", ControlDeviceKind::emulator)};
    host->controller = std::move(controller);
    ControlCoreSettings settings;
    settings.drainPatience = std::chrono::seconds(30);
    settings.buildPolicy.build = ControlBuild::own();
    settings.sessions = ControlSession::factory(socket.pool.executor(), nullptr);
    socket.start(host, settings);
    return host;
}

TEST(MCPClientTests, OfficialClientListsOpensTapsAndTakesAScreenshot) {
    const std::string node = onPath("node");
    if (node.empty()) {
        GTEST_SKIP() << "node is not installed, so the tool server's client test cannot run";
    }
    const std::string tests = OBRISK_TESTS_DIR;
    ASSERT_TRUE(std::filesystem::exists(tests + "/node_modules/@modelcontextprotocol/sdk"))
        << "The client package is missing: run npm ci --prefix " << tests << " (scripts/test does).";

    SocketCore socket;
    auto controller = std::make_shared<ReadingController>(ControlDeviceKind::simulator, &socket.clock);
    controller->screens = {ControlNode{.role = "window", .label = "Home", .frame = {0, 0, 1, 1}}};
    controller->pictures = {
        ControlImage{std::string("\x89PNG\r\n\x1a\n\0pixels", 14), ControlImageFormat::png, 6, 8}};
    startCore(socket, controller);

    ProgramRun client = runProgram(node, {tests + "/e2e/mcp-client.mjs", binary("mcp")},
                                   childEnvironment({{"OBRISK_DEVICES_SOCKET", socket.server->path()},
                                                     {"OBRISK_DEVICES_APP", "/nonexistent/ObriskDevices"},
                                                     {"OBRISK_DEVICES_OWNER", "e2e"}}));
    ASSERT_EQ(client.status, 0) << client.err;
    const JSONValue seen = JSONValue::parse(client.out);
    EXPECT_EQ(member(member(seen, "server"), "name"), JSONValue("obrisk"));
    EXPECT_EQ(member(seen, "tools"), JSONValue(86));
    EXPECT_EQ(member(seen, "hasTap"), JSONValue(true));
    EXPECT_EQ(member(seen, "device"), JSONValue("sim:TESTBED"));
    EXPECT_EQ(member(member(seen, "tap"), "at"), JSONValue(JSONObject{{"x", 0.5}, {"y", 0.5}}));
    EXPECT_EQ(member(seen, "mimeType"), JSONValue("image/png"));
    // The picture arrives whole, NUL byte included.
    EXPECT_EQ(member(seen, "pictureHex"), JSONValue(hex(controller->pictures.front().data)));
    ASSERT_EQ(controller->gestures.size(), 1u);
    EXPECT_EQ(controller->gestures[0].samples.front().point, (UnitPoint{0.5, 0.5}));
    // The agent program's name reached the core with the connection.
    ASSERT_FALSE(socket.asked.empty());
    EXPECT_NE(socket.asked.front().client.find("obrisk-e2e"), std::string::npos)
        << socket.asked.front().client;
}

// One mcp process is one session: a recording one call starts is still running for the next call,
// which stops it; the device was opened once and is let go (with linger) when the input ends.
TEST(MCPClientTests, WhatOneCallStartsIsThereForTheNextCallOfTheSameProcess) {
    SocketCore socket;
    auto controller = std::make_shared<ReadingController>(ControlDeviceKind::simulator, &socket.clock);
    auto host = startCore(socket, controller);
    const std::string movie = (std::filesystem::temp_directory_path() / "obrisk-mcp-session.mp4").string();
    auto call = [](int id, const std::string& tool, JSONObject arguments) {
        return JSONValue::object({{"jsonrpc", "2.0"},
                                  {"id", id},
                                  {"method", "tools/call"},
                                  {"params", JSONValue::object({{"name", tool}, {"arguments", arguments}})}})
            .encoded();
    };
    const std::string input =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":"session"}}})"
        "\n" +
        call(2, "device_record_start", {{"deviceId", "sim:TESTBED"}, {"path", movie}}) + "\n" +
        call(3, "device_record_stop", {{"deviceId", "sim:TESTBED"}}) + "\n";
    ProgramRun served = runProgram(binary("mcp"), {},
                                   childEnvironment({{"OBRISK_DEVICES_SOCKET", socket.server->path()},
                                                     {"OBRISK_DEVICES_APP", "/nonexistent/ObriskDevices"},
                                                     {"OBRISK_DEVICES_OWNER", "session"}}),
                                   {}, input);
    ASSERT_EQ(served.status, 0) << served.out << served.err;
    std::vector<JSONValue> replies;
    std::istringstream lines(served.out);
    for (std::string line; std::getline(lines, line);) {
        replies.push_back(JSONValue::parse(line));
    }
    ASSERT_EQ(replies.size(), 3u) << served.out;
    for (std::size_t i = 1; i < replies.size(); ++i) {
        EXPECT_EQ(member(member(replies[i], "result"), "isError"), JSONValue()) << served.out;
    }
    EXPECT_NE(served.out.find("recording\\\":false"), std::string::npos) << served.out;
    // Started once and stopped once, by the agent's call: no close in between stopped it.
    EXPECT_EQ(controller->calls, (std::vector<std::string>{"startRecording", "stopRecording"}));
    EXPECT_EQ(host->opens.load(), 1);
}

} // namespace
} // namespace obrisk::testing
