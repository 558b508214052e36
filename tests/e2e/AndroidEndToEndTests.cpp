// The testbed Android device from outside: the app reaches it through the real debug bridge, lists it
// by its own serial and, started headless for agents with nobody to ask, refuses an agent the phone.

#include "AdbdBridge.h"
#include "AdbdHarness.h"
#include "AgentHome.h"
#include "App/Shared/PoolClaims.h"
#include "ChildOutput.h"
#include "ChildProcess.h"
#include "HostedAgentApp.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::eventually;

std::string bin(const std::string& name) {
    return std::string(OBRISK_BIN_DIR) + "/" + name;
}

// One testbed Android device and one home for every test of this process (the app reads its folders
// and tools once per process); each test hosts its own app.
struct AndroidRoad : ::testing::Test {
    struct Shared {
        testing::AgentHome home;
        testbed::AdbdHarness device{"TBE2E" + std::to_string(::getpid())};
        fs::path adb = testbed::bridgeScript(device, home.root);
        std::vector<std::string> environment = home.environment({{"OBRISK_ADB", adb.string()}});
    };
    static inline Shared* shared = nullptr;

    static void SetUpTestSuite() {
        shared = new Shared;
        testing::setHome(shared->environment);
    }
    static void TearDownTestSuite() {
        delete shared;
        shared = nullptr;
    }

    testbed::AdbdHarness& device = shared->device;
    testing::AgentHome& home = shared->home;
    std::vector<std::string>& environment = shared->environment;
    // The app names a phone by its own serial, whichever transport reaches it.
    const std::string id = "android:" + device.serial();

    testing::ChildResult client(const std::vector<std::string>& arguments) {
        return testing::runChild(bin("obrisk-devices"), arguments, {}, &environment);
    }
    std::string shell(const std::string& command) {
        return device.adb({"-s", device.token(), "shell", command}).out;
    }
    // The package of the app in front, as the phone's window manager says.
    std::string frontmost() { return shell("dumpsys window"); }
    // Whether the app's list of devices shows the phone.
    bool listed() {
        testing::ChildResult devices = client({"list"});
        return devices.status == 0 && devices.out.find(id) != std::string::npos;
    }
};

// The app started headless for agents has nobody to ask about a physical phone, and refuses.
TEST_F(AndroidRoad, TheHeadlessAppRefusesAnAgentThePhone) {
    testing::ChildProcess app(bin("ObriskDevices"), {"--agent"}, {.environment = environment, .error = true});
    std::string log;
    ASSERT_TRUE(testing::readUntil(app.error(), log, "Launched headless for agents", 60s)) << log;
    ASSERT_TRUE(eventually([&] { return listed(); }, 60s)) << client({"list"}).out << log;

    testing::ChildResult tapped = client({"tap", id, "--x", "0.5", "--y", "0.5"});
    EXPECT_EQ(tapped.status, 1) << tapped.out;
    EXPECT_NE(tapped.err.find("notGranted: Nothing can ask the person about"), std::string::npos)
        << tapped.err;
    EXPECT_TRUE(PoolClaims::read(home.store()).empty());
    EXPECT_EQ(shell("pgrep -f -- --sid="), "") << "no agent was started";

    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(), 0);
}

} // namespace
} // namespace obrisk
