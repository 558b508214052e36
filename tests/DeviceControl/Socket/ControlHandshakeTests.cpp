#include "ControlServerFixture.h"
#include "DeviceControl/Socket/ControlBuild.h"
#include "DeviceControl/Socket/ControlHandshake.h"
#include "DeviceControl/Socket/ControlLauncher.h"

#include <csignal>
#include <fstream>
#include <sys/socket.h>
#include <thread>

namespace obrisk {
namespace {

using testing::TestClient;
using namespace std::chrono_literals;

const std::string testApp = std::string(OBRISK_BIN_DIR) + "/control_test_app";

class ControlHandshakeTest : public testing::ControlServerFixture {
protected:
    ~ControlHandshakeTest() override {
        for (pid_t pid : apps) {
            endApp(pid);
        }
    }

    // A launch that only counts, and fails.
    ControlHandshake::Launch failingLaunch() {
        return [this](std::string_view) {
            ++launches;
            return -1;
        };
    }

    // Starts the stand-in app on `path` through the real launcher; returns a connected descriptor.
    // Without a build the app reports the one compiled into it.
    ControlHandshake::Launch appLaunch(std::optional<std::string> build) {
        return [this, build](std::string_view socket) {
            ++launches;
            ControlLauncher::Environment environment{{"OBRISK_DEVICES_APP", testApp},
                                                     {"OBRISK_DEVICES_SOCKET", std::string(socket)},
                                                     {"OBRISK_DEVICES_OWNER", "agent-7"}};
            if (build) {
                environment.emplace("OBRISK_DEVICES_TEST_BUILD", *build);
            }
            int descriptor = ControlLauncher::launchAndConnect(socket, 10s, environment, Clock::live());
            if (descriptor >= 0) {
                apps.push_back(processOnSocket());
            }
            return descriptor;
        };
    }

    pid_t processOnSocket() {
        TestClient client(path);
        client.call(0, "hello");
        return pid_t(*(*client.reply()["result"])["pid"]->asInt());
    }

    static JSONValue call(int descriptor, const std::string& method) {
        auto request = JSONValue::object({{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}});
        EXPECT_TRUE(ControlFrame::write(descriptor, request.encoded(), ""));
        auto read = ControlFrame::read(descriptor, ControlFrame::Limits::response);
        return JSONValue::parse(std::get<ControlFrame>(read).json);
    }

    // Alive and not a zombie: the apps are detached, so whoever reaps orphans here may be slow to.
    static bool running(pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) {
            return false;
        }
        auto close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
    }

    static bool goneSoon(pid_t pid) {
        for (int wait = 0; running(pid) && wait < 5000; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return !running(pid);
    }

    static void endApp(pid_t pid) {
        ::kill(pid, SIGTERM);
        for (int i = 0; i < 2000 && running(pid); ++i) {
            std::this_thread::sleep_for(1ms);
        }
        ::kill(pid, SIGKILL);
    }

    void helloAnswers(std::optional<std::string> build) {
        core.on("hello", [build](auto, auto, auto&, auto) -> boost::asio::awaitable<ControlReply> {
            co_return testing::helloReply(build);
        });
    }

    int launches = 0;
    std::vector<pid_t> apps;
    const std::string pid = std::to_string(::getpid());
};

TEST_F(ControlHandshakeTest, SameBuildConnectsWithOneHelloAndNoLaunch) {
    std::optional<JSONValue> greeting;
    core.on("hello",
            [&](auto, std::optional<JSONValue> params, auto&, auto) -> boost::asio::awaitable<ControlReply> {
                greeting = params;
                co_return testing::helloReply("B1");
            });
    start();
    auto outcome = ControlHandshake::connect(path, {"tester", "B1"}, failingLaunch());
    ASSERT_TRUE(std::holds_alternative<ControlHandshake::Connected>(outcome));
    int descriptor = std::get<ControlHandshake::Connected>(outcome).descriptor;
    EXPECT_EQ(launches, 0);
    EXPECT_EQ(greeting, JSONValue::object({{"client", "tester"}}));
    timeval timeout{};
    socklen_t size = sizeof timeout;
    ::getsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, &size);
    EXPECT_EQ(timeout.tv_sec + timeout.tv_usec, 0) << "the caller gets the descriptor without a time-out";
    EXPECT_EQ(*call(descriptor, "echo")["result"], JSONValue(JSONObject{}));
    ::close(descriptor);

    // Without a build of its own a client takes any server that answers, even one without a build.
    helloAnswers(std::nullopt);
    outcome = ControlHandshake::connect(path, {std::nullopt, std::nullopt}, failingLaunch());
    ASSERT_TRUE(std::holds_alternative<ControlHandshake::Connected>(outcome));
    ::close(std::get<ControlHandshake::Connected>(outcome).descriptor);
}

TEST_F(ControlHandshakeTest, RefusalsNameTheServerProcess) {
    start();
    struct Case {
        const char* name;
        std::function<void()> script;
        std::string message;
    };
    std::vector<Case> cases = {
        {"no answer to hello",
         [&] {
             core.on("hello",
                     [&](auto, auto, auto&, CallContext context) -> boost::asio::awaitable<ControlReply> {
                         co_await hold.wait(context);
                         co_return ControlReply{};
                     });
         },
         "The Obrisk Devices helper (pid " + pid +
             ") accepted the connection but didn't answer. Stop that process and retry."},
        {"older server", [&] { helloAnswers(std::nullopt); },
         "The Obrisk Devices helper (pid " + pid +
             ") is older than build checks and may run different code than this client (build B2). Stop that "
             "process and retry."},
        {"no answer to control_replace",
         [&] {
             helloAnswers("A1");
             core.on("control_replace",
                     [&](auto, auto, auto&, CallContext context) -> boost::asio::awaitable<ControlReply> {
                         co_await hold.wait(context);
                         co_return ControlReply{};
                     });
         },
         "The Obrisk Devices helper (pid " + pid +
             ", build A1) didn't answer a request to exit. This client is build B2. Stop that process and "
             "retry."},
        {"refused with a reason",
         [&] {
             helloAnswers("A1");
             core.on("control_replace", [](auto, auto, auto&, auto) -> boost::asio::awaitable<ControlReply> {
                 co_return ControlReply{
                     JSONValue::object({{"replaced", false}, {"reason", "Another agent is using D1."}}), {}};
             });
         },
         "Obrisk Devices (pid " + pid +
             ") is build A1 and this client is build B2. Another agent is using D1."},
        {"replace answered with an error",
         [&] {
             helloAnswers("A1");
             core.on("control_replace", [](auto, auto, auto&, auto) -> boost::asio::awaitable<ControlReply> {
                 throw ControlError::failed("no");
                 co_return ControlReply{};
             });
         },
         "Obrisk Devices (pid " + pid + ") is build A1 and this client is build B2. It refused."},
    };
    for (const auto& c : cases) {
        c.script();
        ControlHandshake::Options options{"tester", "B2", 300ms};
        auto outcome = ControlHandshake::connect(path, options, failingLaunch());
        ASSERT_TRUE(std::holds_alternative<ControlHandshake::Failed>(outcome)) << c.name;
        EXPECT_EQ(std::get<ControlHandshake::Failed>(outcome).message, c.message) << c.name;
    }
    EXPECT_EQ(launches, 0);
}

TEST_F(ControlHandshakeTest, NothingRunningAndNothingStarted) {
    auto outcome = ControlHandshake::connect(path, {"tester", "B1"}, failingLaunch());
    EXPECT_EQ(std::get<ControlHandshake::Failed>(outcome).message,
              "Obrisk Devices isn't running and couldn't be started.");
    EXPECT_EQ(launches, 1);
}

TEST_F(ControlHandshakeTest, AnAppOfAnotherBuildMakesWayForAFreshOne) {
    struct Case {
        const char* name;
        std::string relaunchedBuild; // empty: the relaunch fails
        std::string message; // empty: connected
    };
    std::vector<Case> cases = {
        {"matching relaunch", "new", ""},
        {"still another build", "other",
         "The helper at " + path + " still doesn't match this client's build after being replaced."},
        {"nothing relaunched", "",
         "The old Obrisk Devices helper exited, but a new one couldn't be started."},
    };
    for (const auto& c : cases) {
        int first = appLaunch("old")(path);
        ASSERT_GE(first, 0) << c.name;
        ::close(first);
        pid_t old = apps.back();
        launches = 0;

        auto outcome = ControlHandshake::connect(path, {"tester", "new"},
                                                 c.relaunchedBuild.empty() ? failingLaunch()
                                                                           : appLaunch(c.relaunchedBuild));
        EXPECT_EQ(launches, 1) << c.name;
        // The old app's socket closes as it exits; the process itself is gone a moment later.
        EXPECT_TRUE(goneSoon(old)) << c.name << ": the old app has exited";
        if (c.message.empty()) {
            ASSERT_TRUE(std::holds_alternative<ControlHandshake::Connected>(outcome)) << c.name;
            int descriptor = std::get<ControlHandshake::Connected>(outcome).descriptor;
            auto hello = call(descriptor, "hello");
            EXPECT_EQ(*(*hello["result"])["build"], JSONValue("new"));
            EXPECT_NE(*(*hello["result"])["pid"], JSONValue(std::int64_t(old)));
            ::close(descriptor);
        } else {
            ASSERT_TRUE(std::holds_alternative<ControlHandshake::Failed>(outcome)) << c.name;
            EXPECT_EQ(std::get<ControlHandshake::Failed>(outcome).message, c.message);
        }
        for (pid_t app : apps) {
            endApp(app);
        }
        apps.clear();
    }
}

TEST_F(ControlHandshakeTest, LauncherPassesTheDevicesVariablesButNotTheAppPath) {
    int descriptor = appLaunch("x")(path);
    ASSERT_GE(descriptor, 0);
    EXPECT_EQ(*call(descriptor, "test_environment")["result"],
              JSONValue::object({{"OBRISK_DEVICES_SOCKET", path},
                                 {"OBRISK_DEVICES_OWNER", "agent-7"},
                                 {"OBRISK_DEVICES_TEST_BUILD", "x"}}));
    ::close(descriptor);
}

TEST_F(ControlHandshakeTest, ExecutablesOfOneBuildCarryTheSameIdentity) {
    if (!ControlBuild::own()) {
        GTEST_SKIP() << "built outside a checkout: no identity, so clients take any server";
    }
    auto outcome = ControlHandshake::connect(path, {"tester", ControlBuild::own()}, appLaunch(std::nullopt));
    ASSERT_TRUE(std::holds_alternative<ControlHandshake::Connected>(outcome));
    EXPECT_EQ(launches, 1);
    int descriptor = std::get<ControlHandshake::Connected>(outcome).descriptor;
    EXPECT_EQ(*(*call(descriptor, "hello")["result"])["build"], JSONValue(*ControlBuild::own()));
    ::close(descriptor);
}

TEST_F(ControlHandshakeTest, LauncherFindsTheGivenAppOnlyWhenItExistsAndWaitsNotAtAllWithoutPatience) {
    EXPECT_EQ(ControlLauncher::findApp({{"OBRISK_DEVICES_APP", testApp}}), testApp);
    EXPECT_EQ(ControlLauncher::findApp({{"OBRISK_DEVICES_APP", "/nowhere/ObriskDevices"}}), std::nullopt)
        << "no app beside the test binary either";
    EXPECT_EQ(ControlLauncher::findApp({{"OBRISK_DEVICES_APP", ""}}), std::nullopt);
    EXPECT_EQ(ControlLauncher::launchAndConnect("/nowhere/devices.sock", 5s,
                                                {{"OBRISK_DEVICES_APP", "/nowhere/app"}}, Clock::live()),
              -1);

    // A server already answers on the socket, and the "app" starts and ends at once: only the
    // patience decides whether the launcher tries to connect at all.
    start();
    struct Case {
        std::chrono::milliseconds patience;
        bool connects;
    } cases[] = {{0ms, false}, {-1ms, false}, {5s, true}};
    for (const auto& c : cases) {
        int descriptor = ControlLauncher::launchAndConnect(
            path, c.patience, {{"OBRISK_DEVICES_APP", "/bin/true"}}, Clock::live());
        EXPECT_EQ(descriptor >= 0, c.connects) << c.patience.count();
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
}

} // namespace
} // namespace obrisk
