#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
    bool waitFor(const std::string& text, std::chrono::milliseconds limit = 30s) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (output_.find(text) == std::string::npos) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd ready{errors_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            char buffer[4096];
            ssize_t got = ::read(errors_, buffer, sizeof buffer);
            if (got <= 0) {
                return output_.find(text) != std::string::npos;
            }
            output_.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }

    // The exit status once the process ended within `limit`.
    std::optional<int> wait(std::chrono::milliseconds limit = 30s) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            std::this_thread::sleep_for(20ms);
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

// A private home for one app process: its settings, data and control socket.
struct AppHome {
    AppHome() {
        char name[] = "/tmp/obrisk-app.XXXXXX";
        root = ::mkdtemp(name);
        for (const char* sub : {"config", "data", "runtime", "cache"}) {
            fs::create_directories(root / sub);
        }
        fs::permissions(root / "runtime", fs::perms::owner_all);
        // The desktop's own libraries keep caches for the life of the process; they are not ours.
        std::FILE* file = std::fopen((root / "lsan.supp").c_str(), "w");
        std::fputs("leak:libdbus-1\nleak:libfontconfig\n", file);
        std::fclose(file);
    }
    ~AppHome() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    std::map<std::string, std::string> environment() const {
        std::map<std::string, std::string> values{
            {"HOME", root.string()},
            {"XDG_CONFIG_HOME", (root / "config").string()},
            {"XDG_DATA_HOME", (root / "data").string()},
            {"XDG_CACHE_HOME", (root / "cache").string()},
            {"XDG_RUNTIME_DIR", (root / "runtime").string()},
            {"PATH", std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin"},
        };
        values["LSAN_OPTIONS"] = "suppressions=" + (root / "lsan.supp").string();
        for (const char* passed : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (const char* value = std::getenv(passed)) {
                values[passed] = value;
            }
        }
        return values;
    }
    fs::path root;
};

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
// for, making one would abort. Without agent control it has nothing to do and ends in order at once
// instead of lingering where nobody sees it.
TEST(AppProcess, HeadlessWithoutAgentControlQuitsInOrderWithoutAnyWindow) {
    AppHome home;
    auto environment = home.environment();
    environment["QT_QPA_PLATFORM"] = "xcb";
    Child app(appPath, {"--agent"}, environment);
    std::optional<int> status = app.wait();
    app.waitFor("(the end of its output)", 1s);
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status << "\n"
                                                                 << app.output();
    EXPECT_NE(app.output().find("Agent control is not available in this build"), std::string::npos)
        << app.output();
}

// A virtual X display for one test.
struct VirtualDisplay {
    VirtualDisplay() {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        std::string fd = std::to_string(ready[1]);
        server.emplace(
            "/usr/bin/Xvfb",
            std::vector<std::string>{"-displayfd", fd, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"},
            std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}});
        ::close(ready[1]);
        std::string number;
        char c;
        pollfd wait{ready[0], POLLIN, 0};
        while (::poll(&wait, 1, 10000) > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n') {
            number.push_back(c);
        }
        ::close(ready[0]);
        display = ":" + number;
    }
    std::optional<Child> server;
    std::string display;
};

TEST(AppProcess, TheStageWindowShowsOnAnXDisplay) {
    if (!fs::exists("/usr/bin/Xvfb")) {
        GTEST_SKIP() << "Xvfb is not installed (scripts/packages lists xvfb)";
    }
    VirtualDisplay x;
    ASSERT_NE(x.display, ":");
    AppHome home;
    auto environment = home.environment();
    environment["DISPLAY"] = x.display;
    environment["QT_QPA_PLATFORM"] = "xcb";
    Child app(appPath, {}, environment);
    ASSERT_TRUE(app.waitFor("app: Launched")) << app.output();
    std::this_thread::sleep_for(1500ms); // the first frames

    fs::path picture = fs::path(OBRISK_BIN_DIR).parent_path() / "screenshots" / "stage-welcome.png";
    fs::create_directories(picture.parent_path());
    Child grab(std::string(OBRISK_BIN_DIR) + "/shell_screen_grab", {picture.string()}, environment);
    std::optional<int> grabbed = grab.wait();
    ASSERT_TRUE(grabbed && WIFEXITED(*grabbed) && WEXITSTATUS(*grabbed) == 0) << grab.output();
    EXPECT_GT(fs::file_size(picture), 1000u);

    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    std::optional<int> status = app.wait();
    app.waitFor("(the end of its output)", 1s);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << app.output();
}

} // namespace
} // namespace obrisk
