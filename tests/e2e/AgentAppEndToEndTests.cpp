// The app started headless for agents, serving its real control socket over the central model and
// a testbed simulator, reached by the command-line tool from processes of its own; SIGTERM ends it
// in order and its reservations with it.

#include "App/Shared/PoolClaims.h"
#include "AppHome.h"
#include "ChildOutput.h"
#include "ChildProcess.h"
#include "TestbedBoot.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

TEST_F(AgentApp, ClientsListOpenAndCloseThroughTheRealSocketAndSIGTERMEndsItInOrder) {
    auto app = launch();

    testing::ChildResult listed = client({"list"});
    EXPECT_EQ(listed.status, 0) << listed.err << log;
    EXPECT_NE(listed.out.find("sim:" + phone.udid), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("Agent Phone"), std::string::npos) << listed.out;

    // Opening goes through consent, the reservation store and the model's backend factory, and the
    // model's answer reaches the client; nothing stays reserved.
    testing::ChildResult shot =
        client({"screenshot", "sim:" + phone.udid, "--out", (home.root / "shot.png").string()});
    EXPECT_EQ(shot.status, 1) << shot.out << shot.err;
    EXPECT_NE(shot.err.find("Simulators can't be shown in this build."), std::string::npos)
        << shot.err << log;
    EXPECT_TRUE(PoolClaims::read(home.store()).empty());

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
