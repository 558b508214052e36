#pragma once

// The apps on one simulator and their data: the installed table, installs, launches (with
// arguments, an environment, a language and a region), terminations and opened URLs, and each app's
// files in its container, its preferences and its Home Screen quick actions. Each call is admitted
// through the controller's gate; a change of the app in front goes through the accessibility
// worker's app change.
//
//   SimApps apps(device, gate, tools, reader, input, clock);
//   co_await apps.launch("com.example.app", {"-flag"});
//   std::vector<ControlFileEntry> files = co_await apps.listFiles("com.example.app", "Documents");
//
// Calls may overlap; the apps keep no state of their own. The app calls that wait on the control
// tool or the simulator take the calling agent's stop: it ends the tool, or gives up the wait for the
// simulator's answer, with Cancelled. Moderately heavy: pulls Boost.Asio's awaitable.

#include "DeviceControl/Protocol/ControlArgs.h"
#include "DeviceControl/Protocol/ControlConditions.h"
#include "DeviceControl/Protocol/ControlDeviceTypes.h"
#include "Platform/Simulator/SimValue.h"
#include "Runtime/Clock.h"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace obrisk {

class ControllerGate;
class SimAgentInput;
class SimDevice;
class SimDeviceTools;
class SimInterfaceReader;

class SimApps {
public:
    SimApps(std::shared_ptr<SimDevice> device, ControllerGate& gate, const SimDeviceTools& tools,
            SimInterfaceReader& reader, SimAgentInput& input, Clock& clock);

    // --- Apps ---------------------------------------------------------------------------------------
    boost::asio::awaitable<std::vector<ControlApp>> listApps();
    // A .app built for the simulator; anything else is unsupported.
    boost::asio::awaitable<void> install(std::filesystem::path package, std::stop_token stop = {});
    boost::asio::awaitable<void> uninstall(std::string app, std::stop_token stop = {});
    // Fails unless the simulator confirms the launched process.
    boost::asio::awaitable<void> launch(std::string app, std::vector<std::string> arguments,
                                        std::stop_token stop = {});
    boost::asio::awaitable<void> launch(std::string app, ControlLaunchOptions options,
                                        std::stop_token stop = {});
    // An app that was not running counts as terminated.
    boost::asio::awaitable<void> terminate(std::string app, std::stop_token stop = {});
    // ControlError timedOut when the simulator has not opened it within 30 s.
    boost::asio::awaitable<void> openURL(std::string url, std::stop_token stop = {});

    // --- App data -----------------------------------------------------------------------------------
    // Paths are confined to the app's data container, or the simulator's data folder without an app.
    boost::asio::awaitable<std::vector<ControlFileEntry>> listFiles(std::optional<std::string> app,
                                                                    std::string path);
    boost::asio::awaitable<std::vector<ControlPreference>> preferences(std::string app);
    boost::asio::awaitable<void> setPreference(ControlPreference preference, std::string app);
    boost::asio::awaitable<std::vector<std::string>> shortcuts(std::string app);
    // Goes Home, holds the app's icon and taps the quick action in its menu.
    boost::asio::awaitable<void> runShortcut(std::string title, std::string app);
    boost::asio::awaitable<void> pushFile(std::filesystem::path local, std::optional<std::string> app,
                                          std::string devicePath);
    boost::asio::awaitable<void> pullFile(std::optional<std::string> app, std::string devicePath,
                                          std::filesystem::path local);

private:
    // The data container of `app`, else the simulator's data folder.
    boost::asio::awaitable<std::filesystem::path> fileRoot(std::optional<std::string> app);
    // The app's property from the simulator's table of installed apps.
    boost::asio::awaitable<SimValue::Dictionary> appProperties(std::string app);

    std::shared_ptr<SimDevice> device_;
    ControllerGate& gate_;
    const SimDeviceTools& tools_;
    SimInterfaceReader& reader_;
    SimAgentInput& input_;
    Clock& clock_;
};

} // namespace obrisk
