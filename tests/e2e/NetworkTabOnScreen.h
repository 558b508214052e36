#pragma once

// The window roads through the Network tab. The stand-in capture hub on the hub's own port (8989), as
// the studio's desktop entry starts it. A road that needs it holds the "capture-hub-port" lock
// (tests/e2e/CMakeLists.txt) within a run, and the port's machine lock beside other runs on this
// machine, so no two of them start a hub at once; a hub this machine already runs otherwise is left
// alone and the road is skipped.
//
//   CaptureHubOnItsPort hub;
//   if (hub.taken()) GTEST_SKIP() << ...;
//   ASSERT_TRUE(hub.started()) << hub.printed();
//   ... the network demo launched on the phone shown in the window ...
//   openTheDemosRequest(screen, scratch, pictures, "window-android-network");

#include "BoundedWait.h"
#include "ChildOutput.h"
#include "ControlPresses.h"
#include "MachineLock.h"
#include "SpawnedChild.h"
#include "XvfbScreen.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace obrisk::testing {

class CaptureHubOnItsPort {
public:
    static constexpr std::uint16_t port = 8989;

    CaptureHubOnItsPort() : lock_("capture-hub-" + std::to_string(port), MachineLock::Wait::yes) {
        if (portTaken(port)) {
            taken_ = true;
            return;
        }
        hub_ = std::make_unique<SpawnedChild>(
            "/usr/bin/python3",
            std::vector<std::string>{std::string(OBRISK_SOURCE_DIR) + "/testbed/skarvo/hub.py", "hub",
                                     std::to_string(port)},
            SpawnedChild::Options{.input = true, .output = true});
        started_ = readUntil(hub_->output(), printed_, "PORT " + std::to_string(port) + "\n",
                             std::chrono::seconds(30));
    }

    // Something else listened on the port before the hub could.
    bool taken() const { return taken_; }
    bool started() const { return started_; }
    const std::string& printed() const { return printed_; }

    // Whether something already listens on 127.0.0.1:`at` (a bind there is refused).
    static bool portTaken(std::uint16_t at) {
        const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(at);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool refused = ::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0;
        ::close(probe);
        return refused;
    }

private:
    MachineLock lock_;
    bool taken_ = false;
    bool started_ = false;
    std::string printed_;
    std::unique_ptr<SpawnedChild> hub_;
};

// With the network demo shown on the phone, a click on its "Send request" in the phone's picture; the
// request's row then shows in the Network tab right of the phone with its status, opens its detail with
// both header lists, and the detail's copy button puts a curl command for the same request on the
// clipboard. The list and the detail are photographed into `pictures` as `<name>-list.png` and
// `<name>-detail.png`.
inline void openTheDemosRequest(const XvfbScreen& screen, const std::filesystem::path& scratch,
                                const std::filesystem::path& pictures, const std::string& name) {
    using namespace std::chrono_literals;
    const AccessibilityTree& controls = screen.controls();
    // The phone's picture is read for its words, with the pointer resting outside the window (over a
    // word it hides letters). The button's white label on its tint is not read; it stands between the
    // app's line and its count.
    screen.move({10, 10});
    std::optional<ScreenPoint> count = screen.waitForWord("Requests sent", scratch, 60s);
    ASSERT_TRUE(count) << "the phone does not show the demo: " << screen.lastRead();
    std::optional<ScreenPoint> line = screen.findWord("Each tap", scratch);
    ASSERT_TRUE(line) << screen.lastRead();
    screen.click({count->x, (line->y + count->y) / 2});

    // A row is a button named by its request and its status (", no status" until the answer came).
    std::optional<Control> row = waitForSteady(
        controls,
        [](const Control& control) {
            return control.role == "push button" && control.name.starts_with("GET ") &&
                   control.name.ends_with("/hello?n=1, 200");
        },
        60s);
    ASSERT_TRUE(row) << "the request is not listed with its status:\n" << controls.lastRead();
    screen.photograph(pictures / (name + "-list.png"));

    // The detail: the method and the status, the address, and both header lists.
    screen.click(row->centre());
    std::optional<Control> url = controls.waitFor(showing("/hello?n=1", "text"), 30s);
    ASSERT_TRUE(url) << "no detail:\n" << controls.lastRead();
    EXPECT_EQ(url->text.rfind("http://127.0.0.1:", 0), 0u) << url->text;
    const ControlTree detail = controls.read();
    EXPECT_TRUE(detail.find(named("GET", "label")) && detail.find(named("200", "label")))
        << detail.described();
    EXPECT_TRUE(detail.find(named("Request headers", "label"))) << detail.described();
    EXPECT_TRUE(detail.find(named("Response headers", "label"))) << detail.described();
    EXPECT_TRUE(detail.find(showing("User-Agent NetworkDemo", "text"))) << detail.described();
    screen.photograph(pictures / (name + "-detail.png"));

    if (!screen.clipboardReadable()) {
        return;
    }
    ASSERT_TRUE(pressSteady(screen, named("Copy as cURL", "push button"), 30s, "detail's Copy as cURL"));
    std::string curl;
    EXPECT_TRUE(eventually(
        [&] { return (curl = screen.clipboard()).rfind("curl -X 'GET' --url 'http://", 0) == 0; }, 20s))
        << "the clipboard holds " << curl;
    EXPECT_NE(curl.find("/hello?n=1' -H "), std::string::npos) << curl;
}

} // namespace obrisk::testing
