// The app started headless for agents, serving its real control socket over the central model and
// a testbed simulator, reached by the command-line tool from processes of its own: a session opens
// the simulator, taps it, takes a screenshot and closes it; SIGTERM ends the app in order and its
// reservations with it.

#include "App/Shared/PoolClaims.h"
#include "AppHome.h"
#include "ChildOutput.h"
#include "ChildProcess.h"
#include "Platform/Simulator/TestbedClient.h"
#include "TestbedBoot.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string binFolder = OBRISK_BIN_DIR;

// The app's home, with agents allowed to use virtual devices without asking (nobody could be asked).
struct AgentHome : testing::AppHome {
    AgentHome() {
        fs::create_directories(root / "config" / "Obrisk");
        std::ofstream(root / "config" / "Obrisk" / "settings.json")
            << R"({"agentsMayUseAllVirtualDevices": true})";
    }

    fs::path store() const { return root / "data" / "Obrisk" / "DeviceOwnership" / "v1.sqlite"; }
    fs::path socket() const { return root / "data" / "Obrisk" / "devices.sock"; }

    // No Android SDK: the Android side of the inventory is empty.
    std::vector<std::string> environment(const std::map<std::string, std::string>& extra) const {
        std::map<std::string, std::string> values = testing::AppHome::environment();
        values["ANDROID_HOME"] = (root / "no-sdk").string();
        values.insert(extra.begin(), extra.end());
        std::vector<std::string> pairs;
        for (const auto& [name, value] : values) {
            pairs.push_back(name + "=" + value);
        }
        return pairs;
    }
};

// The process serving the socket at `path`, as the kernel names the peer of a connection; -1 when
// nothing serves it.
pid_t servingProcess(const fs::path& path) {
    int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ucred peer{};
    socklen_t size = sizeof peer;
    bool served = ::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                  ::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
    ::close(descriptor);
    return served ? peer.pid : -1;
}

// Whether the process runs; it is not our child, so an ended one may stay a zombie for a while.
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return false;
    }
    auto state = line.rfind(')');
    return state != std::string::npos && state + 2 < line.size() && line[state + 2] != 'Z';
}

// Whether `condition` holds within a generous bound (the app does its part in other processes).
bool eventually(const std::function<bool()>& condition) {
    auto limit = std::chrono::steady_clock::now() + 30s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The bundle of the app in front on the testbed phone, as its daemon says.
std::string frontmost(const TestbedDevice& phone) {
    SimValue front = TestbedClient::connect(phone.socket())->call("frontmost", {}).result;
    const SimValue* bundle = front.find("bundle");
    return bundle && bundle->asText() ? *bundle->asText() : "";
}

struct AgentApp : ::testing::Test {
    testbed::TestbedHarness testbed;
    TestbedDevice phone = testbed.bootNew("Agent Phone");
    AgentHome home;
    std::vector<std::string> environment = home.environment(testbed.environment());
    std::string log;

    std::unique_ptr<testing::ChildProcess> launch() {
        auto app = std::make_unique<testing::ChildProcess>(
            binFolder + "/ObriskDevices", std::vector<std::string>{"--agent"},
            testing::ChildProcess::Options{.environment = environment, .error = true});
        EXPECT_TRUE(testing::readUntil(app->error(), log, "Launched headless for agents", 60s)) << log;
        return app;
    }

    testing::ChildResult client(const std::vector<std::string>& arguments) {
        return testing::runChild(binFolder + "/obrisk-devices", arguments, {}, &environment);
    }
};

TEST_F(AgentApp, ClientsListAndDriveASimulatorThroughTheRealSocketAndSIGTERMEndsItInOrder) {
    auto app = launch();

    testing::ChildResult listed = client({"list"});
    EXPECT_EQ(listed.status, 0) << listed.err << log;
    EXPECT_NE(listed.out.find("sim:" + phone.udid), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("Agent Phone"), std::string::npos) << listed.out;

    // A session: the open goes through consent, the reservation store and the model's simulator
    // backend; the tap by the label on screen lands on the phone's Settings icon; the screenshot is
    // the phone's picture; closing the session lets the device go.
    fs::path shot = home.root / "shot.png";
    testing::ChildResult session = testing::runChild(
        binFolder + "/obrisk-devices", {"shell", "sim:" + phone.udid},
        "tap --selector.text Settings\nscreenshot --format png --out " + shot.string() + "\n", &environment);
    EXPECT_EQ(session.status, 0) << session.out << session.err << log;
    std::ifstream picture(shot, std::ios::binary);
    std::string head(24, '\0');
    picture.read(head.data(), 24);
    EXPECT_EQ(head.substr(0, 8), "\x89PNG\r\n\x1a\n") << session.out << session.err;
    auto bigEndian = [&](std::size_t at) {
        return (std::uint32_t(std::uint8_t(head[at])) << 24) |
               (std::uint32_t(std::uint8_t(head[at + 1])) << 16) |
               (std::uint32_t(std::uint8_t(head[at + 2])) << 8) | std::uint32_t(std::uint8_t(head[at + 3]));
    };
    EXPECT_EQ(bigEndian(16), 1170u) << "the phone's whole screen, upright";
    EXPECT_EQ(bigEndian(20), 2532u);
    EXPECT_TRUE(eventually([&] { return frontmost(phone) == "com.apple.Preferences"; }))
        << "the tap opened the app under it: " << frontmost(phone);
    EXPECT_TRUE(eventually([&] { return PoolClaims::read(home.store()).empty(); }))
        << "the closed session's reservation is let go";

    app->signal(SIGTERM);
    int status = app->wait();
    testing::readUntil(app->error(), log, "(the end of its output)", 1s);
    EXPECT_EQ(status, 0) << log;
    EXPECT_FALSE(fs::exists(home.socket())) << "the socket goes with the app";
}

// What an agent does first: its client finds no app serving the socket, starts one headless and
// talks to it; the app it started ends in order on SIGTERM.
TEST_F(AgentApp, AClientStartsTheAppHeadlessWhenNoneServes) {
    testing::ChildResult listed = client({"list"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("Agent Phone"), std::string::npos) << listed.out;

    pid_t app = servingProcess(home.socket());
    ASSERT_GT(app, 0) << "the client's app serves the socket";
    ASSERT_EQ(::kill(app, SIGTERM), 0);
    auto limit = std::chrono::steady_clock::now() + 30s;
    while (running(app) && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_FALSE(running(app)) << "the app is still running after SIGTERM";
    EXPECT_FALSE(fs::exists(home.socket()));
}

} // namespace
} // namespace obrisk
