#pragma once

// A testbed Android device named for the test, reached through the real debug bridge, with its
// Android web inspector and web tools on a loop of their own; at the end the inspector closes and
// the browser package stops.
//
//   BrowserRig rig{"TBWEB"};
//   rig.loop.run([&] { return rig.web.open("data:text/html,<title>First</title>"); });
//   ASSERT_TRUE(rig.answers(page.id));   // before the product's first session with the page

#include "AdbdBridge.h"
#include "AnsweringPage.h"
#include "DeviceManagement/AdbRoutes.h"
#include "Devices/Android/Controller/AndroidWebController.h"
#include "Devices/Android/Controller/AndroidWebInspector.h"
#include "Devices/Android/Controller/InspectorForwards.h"
#include "Devices/Android/Link/AndroidShell.h"
#include "Devices/Common/Tools.h"
#include "Devices/Stream/ControllerWork.h"
#include "Devices/Web/DevToolsSocket.h"
#include "Runtime/Paths.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace obrisk::testbed {

inline constexpr const char* socketsLine = "grep -a _devtools_remote /proc/net/unix 2>/dev/null || true";

struct BrowserRig {
    explicit BrowserRig(const std::string& name) : device(name + std::to_string(::getpid())) { }

    AdbdHarness device;
    PrivateFolder scratch{"browser"};
    Tools tools{ToolPaths({{"OBRISK_ADB", bridgeScript(device, scratch.path()).string()}}, scratch.path())};
    AdbRoutes routes;
    AndroidShell shell{device.token(), tools, routes};
    BridgeLoop loop;
    ControllerWork work;
    InspectorForwards forwards{scratch.path() / "forwards"}; // the app's record, kept to the test
    std::shared_ptr<AndroidWebInspector> inspector =
        AndroidWebInspector::make(loop.io.get_executor(), [this] {
            AndroidWebInspector::Device live =
                AndroidWebInspector::Device::live(shell, loop.io.get_executor());
            live.forwards = &forwards;
            return live;
        }());
    AndroidWebController web{
        work,
        [this](std::string line, Clock::Duration timeout) { return shell.run(std::move(line), timeout); },
        inspector};

    ~BrowserRig() {
        loop.run([this] { return inspector->close(); });
        device.adb({"-s", device.token(), "shell", "am force-stop com.android.chrome"});
    }
    std::string read(const AdbdHarness& on, const std::string& line) {
        return on.adb({"-s", on.token(), "shell", line}).out;
    }
    // Whether the page (an id from the web tools) answers through a forward of the test's own: its
    // renderer's inspector has started, which the product's short limits do not wait for.
    bool answers(const std::string& pageID) {
        const auto forwarded = device.adb({"-s", device.token(), "forward", "tcp:0",
                                           "localabstract:" + pageID.substr(0, pageID.find('/'))});
        const int port = std::atoi(forwarded.out.c_str());
        return forwarded.status == 0 && port > 0 &&
               obrisk::testing::pageAnswers(static_cast<std::uint16_t>(port), pageID);
    }
    std::vector<std::string> socketsOf(const AdbdHarness& on) {
        std::vector<std::string> names;
        for (const auto& socket : DevToolsSocket::parse(read(on, socketsLine))) {
            names.push_back(socket.name);
        }
        return names;
    }
};

} // namespace obrisk::testbed
