#pragma once

// What the end-to-end tests share: a private home for the app and its clients, a booted testbed
// simulator in a private device set, the headless app started over them, and the built command-line
// tool run from processes of its own.
//
//   struct MyTest : testing::AgentAppFixture {};
//   auto app = launch();                                  // ObriskDevices --agent, until it serves
//   testing::ChildResult listed = client({"list"});

#include "App/Shared/PoolClaims.h"
#include "AppHome.h"
#include "ChildOutput.h"
#include "ChildProcess.h"
#include "Platform/Simulator/TestbedClient.h"
#include "TestbedBoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace obrisk::testing {

// The app's home; `allowAgents` gives agents the use of virtual devices ahead of time, as a person
// does in the settings (nobody could be asked without a window).
struct AgentHome : AppHome {
    explicit AgentHome(bool allowAgents = true) {
        std::filesystem::create_directories(root / "config" / "Obrisk");
        std::ofstream(root / "config" / "Obrisk" / "settings.json")
            << (allowAgents ? R"({"agentsMayUseAllVirtualDevices": true})" : "{}");
    }

    std::filesystem::path store() const { return root / "data" / "Obrisk" / "DeviceOwnership" / "v1.sqlite"; }
    std::filesystem::path socket() const { return root / "data" / "Obrisk" / "devices.sock"; }

    // No Android SDK: the Android side of the inventory is empty.
    std::vector<std::string> environment(const std::map<std::string, std::string>& extra) const {
        std::map<std::string, std::string> values = AppHome::environment();
        values["ANDROID_HOME"] = (root / "no-sdk").string();
        for (const auto& [name, value] : extra) {
            values[name] = value;
        }
        std::vector<std::string> pairs;
        for (const auto& [name, value] : values) {
            pairs.push_back(name + "=" + value);
        }
        return pairs;
    }
};

// Whether `condition` holds within a generous bound (the app does its part in other processes).
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The bundle of the app in front on the testbed phone, as its daemon says.
inline std::string frontmost(const TestbedDevice& phone) {
    SimValue front = TestbedClient::connect(phone.socket())->call("frontmost", {}).result;
    const SimValue* bundle = front.find("bundle");
    return bundle && bundle->asText() ? *bundle->asText() : "";
}

// The width and height a PNG file's header gives; {0, 0} when it is no PNG.
inline std::pair<std::uint32_t, std::uint32_t> pngSize(const std::filesystem::path& file) {
    std::ifstream picture(file, std::ios::binary);
    std::string head(24, '\0');
    if (!picture.read(head.data(), 24) || head.substr(0, 8) != "\x89PNG\r\n\x1a\n") {
        return {0, 0};
    }
    auto bigEndian = [&](std::size_t at) {
        return (std::uint32_t(std::uint8_t(head[at])) << 24) |
               (std::uint32_t(std::uint8_t(head[at + 1])) << 16) |
               (std::uint32_t(std::uint8_t(head[at + 2])) << 8) | std::uint32_t(std::uint8_t(head[at + 3]));
    };
    return {bigEndian(16), bigEndian(20)};
}

struct AgentAppFixture : ::testing::Test {
    explicit AgentAppFixture(bool allowAgents = true) : home(allowAgents) { }

    testbed::TestbedHarness testbed;
    TestbedDevice phone = testbed.bootNew("Agent Phone");
    AgentHome home;
    std::vector<std::string> environment = home.environment(testbed.environment());
    std::string log;

    static std::string bin(const std::string& name) { return std::string(OBRISK_BIN_DIR) + "/" + name; }

    std::unique_ptr<ChildProcess> launch() {
        auto app =
            std::make_unique<ChildProcess>(bin("ObriskDevices"), std::vector<std::string>{"--agent"},
                                           ChildProcess::Options{.environment = environment, .error = true});
        EXPECT_TRUE(readUntil(app->error(), log, "Launched headless for agents", std::chrono::seconds(60)))
            << log;
        return app;
    }

    // Ends the app with `signal` and says how it ended; its log is read to its end.
    int quitWith(ChildProcess& app, int signal) {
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
