// The served page in a real headless Chromium: it loads under the server's content security
// policy, lists the devices it is offered, subscribes to the one its link names, and a screenshot
// shows it as a person would see it.
#include "App/Web/WebHub.h"
#include "App/Web/WebServer.h"
#include "App/Web/WebViewer.h"
#include "Runtime/Executors.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Devices : WebDeviceDirectory {
    std::vector<WebDevice> list{{"S1", "iPhone 16 Pro", ControlDeviceKind::simulator, 1},
                                {"E1", "Pixel 9", ControlDeviceKind::emulator, 2}};
    std::vector<WebDevice> devices() const override { return list; }
    std::shared_ptr<DeviceController> controller(const std::string&) const override { return nullptr; }
};

struct Recorder : WebGrantAsking {
    std::vector<std::string> asked;
    boost::asio::awaitable<bool> authorize(WebDevice device, WebAccess access) override {
        asked.push_back(device.id + (access == WebAccess::view ? " view" : " control"));
        co_return true;
    }
};

// Runs Chromium on the page while the test thread serves the sessions' main work.
class WebPageTest : public ::testing::Test {
protected:
    LoopMainExecutor main;
    ExecutorPool pool{2};
    std::shared_ptr<Recorder> grants = std::make_shared<Recorder>();
    std::shared_ptr<WebHub> hub =
        std::make_shared<WebHub>(main, Clock::live(), pool.executor(), std::make_shared<Devices>(), grants,
                                 std::make_shared<WebNoAgents>(), nullptr);
    WebServer server{
        WebServer::Reach::loopback(), WebServer::defaultPages(),
        [hub = hub](std::shared_ptr<WebConnection> connection) { WebViewer::attach(connection, hub); }};
    std::uint16_t port = server.start();
    fs::path profile = fs::temp_directory_path() / ("web-page-chromium-" + std::to_string(::getpid()));

    void TearDown() override {
        server.stop();
        main.runUntil([&] { return hub->listeners.empty(); }, 5s);
        fs::remove_all(profile);
    }

    // Starts Chromium on the page at `fragment` in a process group of its own.
    pid_t launch(const std::string& fragment, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"chromium",
                                      "--headless=new",
                                      "--no-sandbox",
                                      "--disable-gpu",
                                      "--disable-dev-shm-usage",
                                      "--no-first-run",
                                      "--user-data-dir=" + profile.string(),
                                      "--window-size=480,900"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(server.link(port) + fragment);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
            std::vector<char*> argv;
            for (auto& arg : args) {
                argv.push_back(arg.data());
            }
            argv.push_back(nullptr);
            ::execvp("chromium", argv.data());
            ::_exit(127);
        }
        return pid;
    }
    // Serves the sessions until `done` or the browser ends; true when `done` held.
    bool serveUntil(pid_t browser, const std::function<bool()>& done, bool waitForExit = false) {
        for (int i = 0; i < 3000; ++i) {
            main.poll();
            if (!waitForExit && done()) {
                return true;
            }
            int status = 0;
            if (::waitpid(browser, &status, WNOHANG) == browser) {
                main.poll();
                return done();
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    static void end(pid_t browser) {
        ::kill(-browser, SIGTERM);
        int status = 0;
        ::waitpid(browser, &status, 0);
    }
};

TEST_F(WebPageTest, ListsTheDevicesAndWatchesTheOneItsLinkNames) {
    // The script runs under the page's content security policy, reads the devices it is offered
    // and subscribes to the one the link's fragment names (not the first row).
    const pid_t browser = launch("#device=E1&codec=jpeg");
    EXPECT_TRUE(serveUntil(browser, [&] { return !grants->asked.empty(); }));
    end(browser);
    EXPECT_EQ(grants->asked, std::vector<std::string>{"E1 view"});
}

TEST_F(WebPageTest, ScreenshotOfTheWatchingPage) {
    const fs::path shot = fs::path(OBRISK_BIN_DIR).parent_path() / "web-page.png";
    fs::remove(shot);
    const pid_t browser = launch("#device=S1", {"--timeout=2500", "--screenshot=" + shot.string()});
    serveUntil(
        browser, [&] { return fs::exists(shot); }, true);
    end(browser);
    ASSERT_TRUE(fs::exists(shot));
    EXPECT_GT(fs::file_size(shot), 2000u);
    EXPECT_EQ(grants->asked, std::vector<std::string>{"S1 view"});
}

} // namespace
} // namespace obrisk
