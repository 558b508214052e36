// The testbed Android device's browser through the real debug bridge: opening an address in the
// browser package starts a real headless Chromium, which the device lists as its DevTools socket and
// among its processes; the Android web inspector forwards it with adb, lists its pages and evaluates
// in them. The socket is the device's own, so another testbed device offers none, and stopping
// the package takes it away. The web-view app is a second Chromium, offered under its process id.

#include "BoundedWait.h"
#include "BrowserRig.h"
#include "Devices/Android/Controller/AndroidWebController.h"
#include "Runtime/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace obrisk::testbed {
namespace {

using namespace std::chrono_literals;

// What a forward's host end gives back for a DevTools version request within `wait`: the start of
// the answer, or nothing (a device without the socket gives none).
// What a forward at `port` answers to a version request: nothing when no answer came within `wait`,
// empty when the far end closed without one.
std::optional<std::string> versionThrough(int port, std::chrono::milliseconds wait) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::optional<std::string> answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        const std::string request = "GET /json/version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[512];
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(wait.count())) > 0) {
            ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            answer = got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
        }
    }
    ::close(fd);
    return answer;
}

TEST(AdbdBrowser, TheBrowserPackageIsARealChromiumOfTheDevicesOwn) {
    if (!std::filesystem::exists("/usr/bin/chromium")) {
        GTEST_SKIP() << "no Chromium here";
    }
    BrowserRig rig{"TBWEB"};
    AdbdHarness other{"TBWEB2" + std::to_string(::getpid())};
    EXPECT_TRUE(rig.socketsOf(rig.device).empty());

    // The first address starts the browser; the second, with the shell's quote and command
    // characters, opens in a new tab of the running one.
    rig.loop.run([&] { return rig.web.open("data:text/html,<title>First</title>"); });
    const std::string second = "data:text/html,<title>Second</title>It's;$(id)";
    rig.loop.run([&] { return rig.web.open(second); });
    EXPECT_EQ(rig.socketsOf(rig.device), std::vector<std::string>{"chrome_devtools_remote"});
    EXPECT_NE(rig.read(rig.device, "ps -o PID,NAME").find(" com.android.chrome\n"), std::string::npos);

    std::vector<ControlWebPage> pages;
    ASSERT_TRUE(obrisk::testing::eventually([&] {
        pages = rig.loop.run([&] { return rig.web.pages(); });
        return std::count_if(pages.begin(), pages.end(), [](const ControlWebPage& page) {
                   return page.title == "First" || page.title == "Second";
               }) == 2;
    })) <<
        [&] {
            std::string listed;
            for (const auto& page : pages) {
                listed += page.id + " " + page.title + " " + page.url + "\n";
            }
            return listed;
        }();
    auto opened = std::find_if(pages.begin(), pages.end(),
                               [](const ControlWebPage& page) { return page.title == "Second"; });
    ASSERT_NE(opened, pages.end());
    EXPECT_TRUE(opened->id.starts_with("chrome_devtools_remote/")) << opened->id;
    EXPECT_TRUE(opened->engine && opened->engine->starts_with("Chrome/"));
    const auto id = opened->id;
    ASSERT_TRUE(rig.answers(id));
    EXPECT_EQ(rig.loop.run([&] { return rig.web.evaluate(id, "location.href", 5s); }),
              (ControlWebValue{"string", second}));

    // Another testbed device has no browser of its own, and a forward to the name finds nothing there.
    EXPECT_TRUE(rig.socketsOf(other).empty());
    auto forwarded =
        other.adb({"-s", other.token(), "forward", "tcp:0", "localabstract:chrome_devtools_remote"});
    ASSERT_EQ(forwarded.status, 0) << forwarded.err;
    // The refusal reaches the host at once: the forward's connection closes without an answer.
    EXPECT_EQ(versionThrough(std::atoi(forwarded.out.c_str()), 20s), std::optional<std::string>(""));
    auto own = rig.device.adb(
        {"-s", rig.device.token(), "forward", "tcp:0", "localabstract:chrome_devtools_remote"});
    ASSERT_EQ(own.status, 0) << own.err;
    EXPECT_TRUE(versionThrough(std::atoi(own.out.c_str()), 30s).value_or("").starts_with("HTTP/1.1 200"));

    // Stopping the package ends the browser: its socket and its pages go.
    EXPECT_EQ(rig.device.adb({"-s", rig.device.token(), "shell", "am force-stop com.android.chrome"}).status,
              0);
    EXPECT_TRUE(rig.socketsOf(rig.device).empty());
    EXPECT_TRUE(rig.loop.run([&] { return rig.web.pages(); }).empty());
}

TEST(AdbdBrowser, TheWebViewAppIsASecondChromiumNamedByItsProcess) {
    if (!std::filesystem::exists("/usr/bin/chromium")) {
        GTEST_SKIP() << "no Chromium here";
    }
    BrowserRig rig{"TBVIEW"};
    AdbdHarness other{"TBVIEW2" + std::to_string(::getpid())};
    auto started = rig.device.adb(
        {"-s", rig.device.token(), "shell", "am start -n local.obrisk.testbed.webview/.MainActivity"});
    ASSERT_EQ(started.status, 0) << started.out << started.err;
    rig.loop.run([&] { return rig.web.open("data:text/html,<title>Tab</title>"); });
    const std::string pid =
        std::string(text::trim(rig.read(rig.device, "pidof local.obrisk.testbed.webview")));
    ASSERT_FALSE(pid.empty());
    const std::string socket = "webview_devtools_remote_" + pid;
    EXPECT_EQ(rig.socketsOf(rig.device), (std::vector<std::string>{"chrome_devtools_remote", socket}));
    // The inspector asks for the sockets' processes alone.
    EXPECT_EQ(rig.read(rig.device, "ps -o PID,NAME -p " + pid + ",1"),
              "PID NAME\n1 init\n" + pid + " local.obrisk.testbed.webview\n");

    // The browser's tab and the web view's own page, the web view named by its app's process.
    std::vector<ControlWebPage> pages;
    auto titled = [&](const std::string& title) {
        return std::find_if(pages.begin(), pages.end(),
                            [&](const ControlWebPage& page) { return page.title == title; });
    };
    ASSERT_TRUE(obrisk::testing::eventually([&] {
        pages = rig.loop.run([&] { return rig.web.pages(); });
        return titled("Tab") != pages.end() && titled("Shelf") != pages.end();
    })) << pages.size();
    EXPECT_EQ(titled("Tab")->kind, "page");
    EXPECT_EQ(titled("Shelf")->kind, "webview");
    EXPECT_EQ(titled("Shelf")->browser, "local.obrisk.testbed.webview");
    EXPECT_TRUE(titled("Shelf")->id.starts_with(socket + "/")) << titled("Shelf")->id;
    const auto id = titled("Shelf")->id;
    ASSERT_TRUE(rig.answers(id));
    EXPECT_EQ(
        rig.loop.run([&] { return rig.web.evaluate(id, "document.querySelector('h1').textContent", 5s); }),
        (ControlWebValue{"string", "Shelf"}));

    // Another device has no such web view, whichever process id is named.
    auto forwarded = other.adb({"-s", other.token(), "forward", "tcp:0", "localabstract:" + socket});
    ASSERT_EQ(forwarded.status, 0) << forwarded.err;
    EXPECT_EQ(versionThrough(std::atoi(forwarded.out.c_str()), 20s), std::optional<std::string>(""));

    // Stopping the app takes its socket away; the browser's stays.
    rig.read(rig.device, "am force-stop local.obrisk.testbed.webview");
    EXPECT_EQ(rig.socketsOf(rig.device), std::vector<std::string>{"chrome_devtools_remote"});
    pages = rig.loop.run([&] { return rig.web.pages(); });
    EXPECT_EQ(titled("Shelf"), pages.end());
}

} // namespace
} // namespace obrisk::testbed
