// The served page in a real headless Chromium: it loads under the server's content security
// policy, lists the devices it is offered, subscribes to the one its link names, and a screenshot
// shows it as a person would see it.
#include "App/Web/WebFrameSource.h"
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

// A phone-shaped picture in three bands (red, green, blue from the top) with a white square
// moving down the middle band, so every frame is new.
struct BandFrames : WebFrameSource {
    std::shared_ptr<std::atomic<int>> made;
    int frame = 0;
    std::optional<WebFrame> next(std::stop_token) override {
        constexpr std::size_t width = 390, height = 844;
        BGRAImage image{width, height, std::vector<std::uint8_t>(width * height * 4, 255)};
        for (std::size_t y = 0; y < height; ++y) {
            for (std::size_t x = 0; x < width; ++x) {
                std::uint8_t* pixel = &image.pixels[(y * width + x) * 4];
                int band = static_cast<int>(y * 3 / height);
                bool square = band == 1 && x >= 150 && x < 240 && (y + frame) % 281 < 90;
                pixel[0] = square || band == 2 ? 255 : 0;
                pixel[1] = square || band == 1 ? 255 : 0;
                pixel[2] = square || band == 0 ? 255 : 0;
            }
        }
        frame += 1;
        if (made) {
            *made += 1;
        }
        return WebFrame{WebPixelBuffer::owning(std::move(image))};
    }
};

struct Devices : WebDeviceDirectory {
    std::vector<WebDevice> list{{"S1", "iPhone 16 Pro", ControlDeviceKind::simulator, 1},
                                {"E1", "Pixel 9", ControlDeviceKind::emulator, 2}};
    std::vector<WebDevice> devices() const override { return list; }
    std::shared_ptr<DeviceController> controller(const std::string&) const override { return nullptr; }
    std::shared_ptr<std::atomic<int>> made = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<WebFrameSource> frameSource(const std::string&) const override {
        auto source = std::make_unique<BandFrames>();
        source->made = made;
        return source;
    }
};

struct Recorder : WebGrantAsking {
    std::vector<std::string> asked;
    boost::asio::awaitable<bool> authorize(WebDevice device, WebAccess access, std::stop_token) override {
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
    std::shared_ptr<Devices> devices = std::make_shared<Devices>();
    std::shared_ptr<WebHub> hub = std::make_shared<WebHub>(main, Clock::live(), pool.executor(), devices,
                                                           grants, std::make_shared<WebNoAgents>(), nullptr);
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
                // What the page sent just before it ended may still be on its way to this loop.
                for (int j = 0; j < 300 && !done(); ++j) {
                    main.poll();
                    std::this_thread::sleep_for(10ms);
                }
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

TEST_F(WebPageTest, ThePagePaintsAndAcknowledgesFramesOfBothCodecs) {
    // The stream sends at most two frames ahead of the page's acknowledgements, and without them
    // only one key frame per half second: 40 frames within 15 s (a loaded machine's Chromium is
    // slow to start and paint, so the bound is generous; an idle one is done in about two) means the
    // page painted them.
    for (const std::string codec : {"h264", "jpeg"}) {
        *devices->made = 0;
        const pid_t browser = launch("#device=S1&codec=" + codec);
        auto started = std::chrono::steady_clock::now();
        serveUntil(browser,
                   [&] { return *devices->made >= 40 || std::chrono::steady_clock::now() - started > 15s; });
        end(browser);
        EXPECT_GE(devices->made->load(), 40) << codec;
    }
}

TEST_F(WebPageTest, ScreenshotOfTheWatchingPage) {
    // The page draws the device's video: H.264 through the browser's decoder, and JPEG pictures.
    // Headless Chromium takes its picture after a fixed wall time; a loaded machine's Chromium may
    // not have opened its socket by 2.5 s, so it gets 6.
    for (const std::string codec : {"h264", "jpeg"}) {
        const fs::path shot = fs::path(OBRISK_BIN_DIR).parent_path() / ("web-page-" + codec + ".png");
        fs::remove(shot);
        grants->asked.clear();
        const pid_t browser =
            launch("#device=S1&codec=" + codec, {"--timeout=6000", "--screenshot=" + shot.string()});
        serveUntil(
            browser, [&] { return fs::exists(shot) && !grants->asked.empty(); }, true);
        end(browser);
        ASSERT_TRUE(fs::exists(shot));
        EXPECT_GT(fs::file_size(shot), 2000u);
        EXPECT_EQ(grants->asked, std::vector<std::string>{"S1 view"});
    }
}

} // namespace
} // namespace obrisk
