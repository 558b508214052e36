// The iPhone controller's app calls over the real app service, whose device tool is a script that
// never ends: what a stop does to the call that waits on it.
#include "DeviceManagement/AppsService.h"
#include "DeviceManagement/ProcessRunner.h"
#include "Devices/iPhone/Controller/IPhoneController.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Paths.h"
#include "StoppedWhileWaiting.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace obrisk {
namespace {

using Awaitable = boost::asio::awaitable<void>;

// A stop asked for while an app call waits on the phone's device tool ends the tool and the call with
// Cancelled, on no clock.
TEST(IPhoneController, AStopEndsTheDeviceToolAnAppCallWaitsOn) {
    struct Case {
        const char* name;
        std::function<Awaitable(IPhoneController&, std::stop_token)> call;
    };
    const Case cases[] = {
        {"the app list",
         [](IPhoneController& c, std::stop_token stop) -> Awaitable {
             co_await c.listApps(std::move(stop));
         }},
        {"a launch",
         [](IPhoneController& c, std::stop_token stop) {
             return c.launch("com.example.notes", std::vector<std::string>{}, std::move(stop));
         }},
        {"a termination",
         [](IPhoneController& c, std::stop_token stop) {
             return c.terminate("com.example.notes", std::move(stop));
         }},
        {"a removal", [](IPhoneController& c,
                         std::stop_token stop) { return c.uninstall("com.example.notes", std::move(stop)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateFolder folder("iphone-apps");
        const std::filesystem::path waiting = folder.path() / "waiting";
        const std::filesystem::path tool = folder.path() / "xcrun";
        std::ofstream(tool) << "#!/bin/sh\ntouch '" << waiting.string() << "'\nexec sleep 300\n";
        std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
        auto service =
            std::make_shared<AppsService>(std::make_shared<SystemProcessRunner>(),
                                          ToolPaths({{"OBRISK_XCRUN", tool.string()}}, folder.path()));
        auto controller = std::make_shared<IPhoneController>(IPhoneController::Parts{
            .management = IPhoneManagement{.platform = ManagedPlatform::iPhone("00008101-000A1D2E3F4B001E"),
                                           .service = service}});
        controller->work().resume();
        EXPECT_THROW(
            testing::stoppedWhileWaiting(
                [&](std::stop_token stop) { return c.call(*controller, std::move(stop)); },
                [&] { return testing::eventually([&] { return std::filesystem::exists(waiting); }); }),
            Cancelled);
    }
}

} // namespace
} // namespace obrisk
