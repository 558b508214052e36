#include "AppHome.h"
#include "ChildOutput.h"
#include "TestFiles.h"
#include "TestbedBoot.h"
#include "VirtualDisplay.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace obrisk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A child process with its standard error read by line.
class Child {
public:
    Child(std::string program, std::vector<std::string> arguments,
          std::map<std::string, std::string> environment) {
        int pipe[2];
        EXPECT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], STDERR_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<char*> argv{program.data()};
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> pairs;
        for (auto& [name, value] : environment) {
            pairs.push_back(name + "=" + value);
        }
        std::vector<char*> envp;
        for (std::string& pair : pairs) {
            envp.push_back(pair.data());
        }
        envp.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
        errors_ = pipe[0];
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(errors_);
    }

    // Reads standard error until `text` shows (true) or the time runs out or the pipe closes.
    // Generous: an instrumented app starting on a loaded machine has taken over 30 s.
    bool waitFor(const std::string& text, std::chrono::milliseconds limit = 120s) {
        return testing::readUntil(errors_, output_, text, limit);
    }

    // The exit status once the process ended within `limit`. Its standard error is read meanwhile: a
    // child that writes more than the pipe holds (a sanitizer's report as it exits) would otherwise
    // block on it and never end.
    std::optional<int> wait(std::chrono::milliseconds limit = 120s) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            std::size_t before = output_.size();
            testing::readUntil(errors_, output_, std::string(1, '\0'), 20ms);
            if (output_.size() == before) {
                std::this_thread::sleep_for(20ms);
            }
        }
        return std::nullopt;
    }

    pid_t pid() const { return pid_; }
    const std::string& output() const { return output_; }

private:
    pid_t pid_ = -1;
    int errors_ = -1;
    std::string output_;
};

using testing::AppHome;

const std::string appPath = std::string(OBRISK_BIN_DIR) + "/ObriskDevices";

TEST(AppProcess, SIGTERMEndsTheAppWithWindowsInOrder) {
    AppHome home;
    auto environment = home.environment();
    environment["QT_QPA_PLATFORM"] = "offscreen";
    Child app(appPath, {}, environment);
    ASSERT_TRUE(app.waitFor("app: Launched")) << app.output();
    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    std::optional<int> status = app.wait();
    app.waitFor("(the end of its output)", 1s);
    ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status << "\n"
                                                                 << app.output();
}

// An agent's app never makes a toolkit application: run with no display and the X platform asked
// for, making one would abort. When its control socket cannot be served it has nothing to do and
// ends in order at once instead of lingering where nobody sees it.
TEST(AppProcess, HeadlessWithoutAgentControlQuitsInOrderWithoutAnyWindow) {
    AppHome home;
    auto environment = home.environment();
    environment["QT_QPA_PLATFORM"] = "xcb";
    environment["OBRISK_DEVICES_SOCKET"] = (home.root / std::string(120, 'x')).string() + ".sock";
    Child app(appPath, {"--agent"}, environment);
    std::optional<int> status = app.wait();
    app.waitFor("(the end of its output)", 1s);
    ASSERT_TRUE(status.has_value()) << "still running\n" << app.output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status << "\n"
                                                                 << app.output();
    EXPECT_NE(app.output().find("Agent control could not start"), std::string::npos) << app.output();
}

// Saves the virtual display's whole screen as a PNG at `picture`.
void grabScreen(const fs::path& picture, const std::map<std::string, std::string>& environment) {
    Child grab(std::string(OBRISK_BIN_DIR) + "/shell_screen_grab", {picture.string()}, environment);
    std::optional<int> grabbed = grab.wait();
    ASSERT_TRUE(grabbed && WIFEXITED(*grabbed) && WEXITSTATUS(*grabbed) == 0) << grab.output();
}

// Photographs the virtual display into the build's screenshots folder as <name>.png, once the window
// has drawn its first frames and its spring has come to rest: two grabs in a row show the same screen.
void photograph(const std::string& name, const std::map<std::string, std::string>& environment) {
    fs::path picture = fs::path(OBRISK_BIN_DIR).parent_path() / "screenshots" / (name + ".png");
    fs::create_directories(picture.parent_path());
    const fs::path before = picture.string() + ".before";
    grabScreen(before, environment);
    const auto limit = std::chrono::steady_clock::now() + 30s;
    bool steady = false;
    while (!steady && std::chrono::steady_clock::now() < limit) {
        grabScreen(picture, environment);
        steady = testing::readFile(picture) == testing::readFile(before);
        fs::rename(picture, before);
    }
    fs::rename(before, picture);
    EXPECT_TRUE(steady) << "the screen kept changing";
    EXPECT_GT(fs::file_size(picture), 1000u);
}

TEST(AppProcess, TheStageWindowShowsOnAnXDisplay) {
    if (!fs::exists("/usr/bin/Xvfb")) {
        GTEST_SKIP() << "Xvfb is not installed (scripts/packages lists xvfb)";
    }
    testing::VirtualDisplay x;
    ASSERT_TRUE(x.usable());
    AppHome home;
    auto environment = home.environment();
    environment["DISPLAY"] = x.display;
    environment["QT_QPA_PLATFORM"] = "xcb";
    Child app(appPath, {}, environment);
    ASSERT_TRUE(app.waitFor("app: Launched")) << app.output();
    photograph("stage-welcome", environment);

    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    std::optional<int> status = app.wait();
    app.waitFor("(the end of its output)", 1s);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << app.output();
}

// The stage with a testbed simulator live, in both window modes. The app reopens the device chosen
// last, so the settings name it; the pictures are for a person to look at.
TEST(AppProcess, TheStageShowsALiveTestbedSimulatorInBothModes) {
    if (!fs::exists("/usr/bin/Xvfb")) {
        GTEST_SKIP() << "Xvfb is not installed (scripts/packages lists xvfb)";
    }
    testbed::TestbedHarness testbed;
    TestbedDevice phone = testbed.bootNew("Stage Phone");
    for (std::string mode : {"compact", "full"}) {
        SCOPED_TRACE(mode);
        testing::VirtualDisplay x;
        ASSERT_TRUE(x.usable());
        AppHome home;
        fs::create_directories(home.root / "config" / "Obrisk");
        std::ofstream(home.root / "config" / "Obrisk" / "settings.json")
            << R"({"developerMode": true, "lastSelectedDevice": "sim:)" << phone.udid
            << R"(", "windowMode": ")" << mode << R"("})";
        auto environment = home.environment();
        for (const auto& [name, value] : testbed.environment()) {
            environment[name] = value;
        }
        environment["DISPLAY"] = x.display;
        environment["QT_QPA_PLATFORM"] = "xcb";
        Child app(appPath, {}, environment);
        ASSERT_TRUE(app.waitFor("app: Showing Stage Phone live", 90s)) << app.output();
        photograph("stage-testbed-" + mode, environment);

        ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
        std::optional<int> status = app.wait(60s);
        app.waitFor("(the end of its output)", 1s);
        ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << app.output();
    }
}

} // namespace
} // namespace obrisk
