// The served page in a real headless Chromium: it loads under the server's content security
// policy, lists the devices it is offered, subscribes to the one its link names, and a screenshot
// shows it as a person would see it.
#include "App/Web/WebFrameSource.h"
#include "App/Web/WebHub.h"
#include "App/Web/WebServer.h"
#include "App/Web/WebViewer.h"
#include "Platform/Image/ImageDecoder.h"
#include "Runtime/ChildStrings.h"
#include "Runtime/Executors.h"
#include "Runtime/JSONValue.h"
#include "SpawnedChild.h"
#include "Support/OnPath.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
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
        ChildStrings argvTexts, envpTexts;
        for (auto& arg : args) {
            argvTexts.add(arg);
        }
        for (auto& entry : testing::chromiumEnvironment(profile)) {
            envpTexts.add(entry);
        }
        char* const* argv = argvTexts.terminated();
        char* const* envp = envpTexts.terminated();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
            ::execvpe("chromium", argv, envp);
            ::_exit(127);
        }
        return pid;
    }
    // Opens the page at `fragment` in Chromium through the DevTools protocol (page-probe.mjs) while
    // serving the sessions, and gives what the page reported.
    JSONValue probe(const std::string& fragment, std::vector<std::string> options) {
        const std::string node = testing::onPath("node");
        const std::string script = std::string(OBRISK_TESTS_DIR) + "/App/Web/node/page-probe.mjs";
        EXPECT_FALSE(node.empty());
        const fs::path output = profile.string() + "-probe.json";
        std::vector<std::string> args{node, script, server.link(port) + fragment};
        args.insert(args.end(), options.begin(), options.end());
        const pid_t child = ::fork();
        if (child == 0) {
            std::freopen(output.c_str(), "w", stdout);
            std::vector<char*> argv;
            for (auto& arg : args) {
                argv.push_back(arg.data());
            }
            argv.push_back(nullptr);
            ::execv(node.c_str(), argv.data());
            ::_exit(127);
        }
        // The probe keeps its own time limit (30 s unless it is told one); this waits a while longer
        // so that what it reports at its limit is read rather than cut off.
        if (!serveUntil(
                child, [] { return false; }, true, 150s)) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        std::ifstream file(output);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        fs::remove(output);
        try {
            return JSONValue::parse(text);
        } catch (const std::exception&) {
            ADD_FAILURE() << "the probe said: " << text;
            return JSONValue();
        }
    }

    // Serves the sessions until `done` or the browser ends; true when `done` held (when waiting for
    // the browser to exit, true when it did). A loaded machine's Chromium takes long to start.
    bool serveUntil(pid_t browser, const std::function<bool()>& done, bool waitForExit = false,
                    std::chrono::seconds limit = 90s) {
        const auto bound = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < bound) {
            main.poll();
            if (!waitForExit && done()) {
                return true;
            }
            int status = 0;
            if (::waitpid(browser, &status, WNOHANG) == browser) {
                // What the page sent just before it ended may still be on its way to this loop.
                for (int j = 0; j < (waitForExit ? 10 : 300) && !done(); ++j) {
                    main.poll();
                    std::this_thread::sleep_for(10ms);
                }
                return waitForExit || done();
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
    // The stream sends at most two frames ahead of the page's acknowledgements: the page painting
    // 40 frames of each codec (counted by the page itself) means it decoded and acknowledged them.
    // A loaded machine's Chromium is slow, so the probe waits up to a minute.
    for (const std::string codec : {"h264", "jpeg"}) {
        SCOPED_TRACE(codec);
        *devices->made = 0;
        const JSONValue seen = probe("#device=S1&codec=" + codec, {"--paints", "40", "--seconds", "60"});
        EXPECT_EQ(seen["codec"] ? *seen["codec"] : JSONValue(), JSONValue(codec)) << seen.encoded();
        EXPECT_GE(seen["paints"] ? seen["paints"]->asInt().value_or(0) : 0, 40) << seen.encoded();
        EXPECT_GE(devices->made->load(), 40);
    }
}

// A codec the link names is the one asked for, each one the viewer streams: H.264 too where this
// browser has no video decoder and would pick JPEG by itself.
TEST_F(WebPageTest, TheLinksCodecIsAskedForWhateverTheBrowserWouldPick) {
    const JSONValue seen =
        probe("#device=S1&codec=h264", {"--before", "delete window.VideoDecoder", "--script", "true",
                                        "--paints", "0", "--seconds", "60"});
    EXPECT_EQ(seen["phase"] ? *seen["phase"] : JSONValue(), JSONValue("live")) << seen.encoded();
    EXPECT_EQ(seen["codec"] ? *seen["codec"] : JSONValue(), JSONValue("h264")) << seen.encoded();
}

// The page as a new user opens it, with no codec named: it finds a way to decode this browser has
// (hardware, else software H.264, else JPEG), paints the device and says which way in its bar.
TEST_F(WebPageTest, TheDefaultPagePaintsTheDeviceAndSaysHowItDecodes) {
    const JSONValue seen = probe("#device=S1", {"--paints", "20", "--seconds", "60"});
    EXPECT_EQ(seen["phase"] ? *seen["phase"] : JSONValue(), JSONValue("live")) << seen.encoded();
    const auto decoder = seen["decoder"] && seen["decoder"]->asString() ? *seen["decoder"]->asString() : "";
    EXPECT_TRUE(decoder == "H.264, hardware decoding" || decoder == "H.264, software decoding") << decoder;
    EXPECT_GE(seen["paints"] ? seen["paints"]->asInt().value_or(0) : 0, 20) << seen.encoded();
}

TEST_F(WebPageTest, ScreenshotOfTheWatchingPage) {
    // The page draws the device's video as a person sees it: its three bands, red, green and blue
    // from the top, by default (H.264) and as JPEG pictures.
    for (const std::string codec : {"h264", "jpeg"}) {
        SCOPED_TRACE(codec);
        const fs::path shot = fs::path(OBRISK_BIN_DIR).parent_path() / ("web-page-" + codec + ".png");
        fs::remove(shot);
        grants->asked.clear();
        const JSONValue seen = probe(codec == "jpeg" ? "#device=S1&codec=jpeg" : "#device=S1",
                                     {"--paints", "10", "--seconds", "60", "--screenshot", shot});
        EXPECT_EQ(grants->asked, std::vector<std::string>{"S1 view"});
        EXPECT_EQ(seen["codec"] ? *seen["codec"] : JSONValue(), JSONValue(codec)) << seen.encoded();
        std::ifstream file(shot, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const auto image = ImageDecoder::decode(bytes);
        ASSERT_TRUE(image) << seen.encoded();
        // The phone sits in the middle of the 480 × 900 window; a quarter across it, each band.
        auto pixel = [&](double fx, double fy) {
            const auto x = static_cast<std::size_t>(fx * double(image->width));
            const auto y = static_cast<std::size_t>(fy * double(image->height));
            const std::uint8_t* p = &image->pixels[(y * image->width + x) * 4];
            return std::array<int, 3>{p[2], p[1], p[0]}; // red, green, blue
        };
        const std::array<int, 3> bands[] = {pixel(0.3, 0.2), pixel(0.3, 0.47), pixel(0.3, 0.75)};
        for (int band = 0; band < 3; ++band) {
            for (int channel = 0; channel < 3; ++channel) {
                if (channel == band) {
                    EXPECT_GT(bands[band][channel], 180) << "band " << band << " channel " << channel;
                } else {
                    EXPECT_LT(bands[band][channel], 80) << "band " << band << " channel " << channel;
                }
            }
        }
    }
}

} // namespace
} // namespace obrisk
