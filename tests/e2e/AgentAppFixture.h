#pragma once

// What the end-to-end tests share: a private home for the app and its clients, a booted testbed
// simulator in a private device set, the headless app started over them, and the built command-line
// tool run from processes of its own.
//
//   struct MyTest : testing::AgentAppFixture {};
//   auto app = launch();                                  // ObriskDevices --agent, until it serves
//   testing::ChildResult listed = client({"list"});

#include "AgentHome.h"
#include "App/Shared/PoolClaims.h"
#include "ChildOutput.h"
#include "Platform/Simulator/TestbedClient.h"
#include "Runtime/JSONValue.h"
#include "SpawnedChild.h"
#include "TestbedBoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace obrisk::testing {

// The bundle of the app in front on the testbed phone, as its daemon says.
inline std::string frontmost(const TestbedDevice& phone) {
    SimValue front = TestbedClient::connect(phone.socket())->call(TestbedCalls::Frontmost{}).result;
    const SimValue* bundle = front.find("bundle");
    return bundle && bundle->asText() ? *bundle->asText() : "";
}

// What a tool-server script noted of its steps (mcp-steps.mjs): each step's text, and whether it
// failed (a step the script never reached counts as failed).
struct NotedSteps {
    JSONValue seen;

    explicit NotedSteps(const std::string& printed) : seen(JSONValue::parse(printed)) { }
    std::string text(const char* step) const {
        const JSONValue* entry = seen[step];
        const JSONValue* words = entry ? (*entry)["text"] : nullptr;
        return words && words->asString() ? *words->asString() : std::string();
    }
    bool failed(const char* step) const {
        const JSONValue* entry = seen[step];
        const JSONValue* flag = entry ? (*entry)["failed"] : nullptr;
        return !flag || flag->asBool().value_or(true);
    }
};

struct AgentAppFixture : ::testing::Test {
    explicit AgentAppFixture(bool allowAgents = true) : home(allowAgents) { }

    testbed::TestbedHarness testbed;
    TestbedDevice phone = testbed.bootNew("Agent Phone");
    AgentHome home;
    std::vector<std::string> environment = likeScriptsRun(home.environment(testbed.environment()));
    std::string log;

    static std::string bin(const std::string& name) { return std::string(OBRISK_BIN_DIR) + "/" + name; }

    // The roads run without CoreDevice's device tool or a debug bridge, so the app lists no iPhone and
    // no Android device and says it lacks both. The pictures of the window that scripts/screenshots
    // makes show it as scripts/run does: with the testbed's device tool (OBRISK_ROADS_DEVICECTL) and
    // the debug bridge (OBRISK_ROADS_ADB) on a server port of the script's own (OBRISK_ROADS_ADB_PORT).
    static std::vector<std::string> likeScriptsRun(std::vector<std::string> environment) {
        auto pass = [&](const char* knob, const std::string& name) {
            const char* value = std::getenv(knob);
            if (!value || !*value) {
                return;
            }
            std::erase_if(environment, [&](const std::string& pair) { return pair.starts_with(name + "="); });
            environment.push_back(name + "=" + value);
        };
        pass("OBRISK_ROADS_DEVICECTL", "OBRISK_DEVICECTL");
        pass("OBRISK_ROADS_ADB", "OBRISK_ADB");
        pass("OBRISK_ROADS_ADB_PORT", "ANDROID_ADB_SERVER_PORT");
        return environment;
    }

    std::unique_ptr<SpawnedChild> launch() {
        auto app =
            std::make_unique<SpawnedChild>(bin("ObriskDevices"), std::vector<std::string>{"--agent"},
                                           SpawnedChild::Options{.environment = environment, .error = true});
        EXPECT_TRUE(readUntil(app->error(), log, "Launched headless for agents", std::chrono::seconds(60),
                              log.size()))
            << log;
        return app;
    }

    // Ends the app with `signal` and says how it ended; its log is read to its end.
    int quitWith(SpawnedChild& app, int signal) {
        app.signal(signal);
        int status = app.wait();
        readUntil(app.error(), log, "(the end of its output)", std::chrono::seconds(1));
        return status;
    }

    ChildResult client(const std::vector<std::string>& arguments, const std::string& input = {}) {
        return runChild(bin("obrisk-devices"), arguments, input, &environment);
    }
};

} // namespace obrisk::testing
