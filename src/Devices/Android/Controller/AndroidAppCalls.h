#pragma once

// The Android controller's app and app-data operations: listing (through the UI helper),
// installing, removing, launching with the launch check, stopping, opening links, granting and
// revoking permissions, and copying files into and out of an app's storage or anywhere the debug
// bridge may write. Each runs as one admitted call of the controller's work.
//
//   AndroidAppCalls apps{work, shell, helper};
//   co_await apps.install("build/App.apk");                   // adb install -r -t
//   co_await apps.launch("com.example", {"--ez", "demo", "true"});
//   co_await apps.pushFile("notes.txt", "com.example", "docs/notes.txt");
//   co_await apps.pullFile(std::nullopt, "/sdcard/Download/a.png", "a.png");
//
// Private storage is reached as the app itself (run-as, debuggable builds); otherwise the app's
// external files folder. A pull lands beside the local path and is renamed over a file or link
// there (never written through it); a folder there is refused. A push takes a file or a folder
// with its contents, following a link given for it. Package names pass the package-name check and
// go into lines unquoted; every other value is quoted. A stop asked for while a call waits ends the
// bridge or helper request it waits on, and the call with Cancelled (a push into private storage
// still removes its staging file).

#include "DeviceControl/Protocol/ControlDeviceTypes.h"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class AndroidHelper;
class AndroidShell;
class ControllerWork;

struct AndroidAppCalls {
    static constexpr auto appListLimit = std::chrono::seconds(20);
    static constexpr auto installLimit = std::chrono::seconds(300);
    static constexpr auto uninstallLimit = std::chrono::seconds(60);
    static constexpr auto shellLimit = std::chrono::seconds(30);
    static constexpr auto probeLimit = std::chrono::seconds(10);
    static constexpr auto transferLimit = std::chrono::seconds(300);
    static constexpr auto readLimit = std::chrono::seconds(120);
    static constexpr std::string_view stagingPrefix = "/data/local/tmp/obrisk-xfer-";

    ControllerWork& work;
    const AndroidShell& shell;
    AndroidHelper& helper;

    boost::asio::awaitable<std::vector<ControlApp>> listApps(std::stop_token stop = {});
    boost::asio::awaitable<void> install(std::filesystem::path package, std::stop_token stop = {});
    boost::asio::awaitable<void> uninstall(std::string app, std::stop_token stop = {});
    boost::asio::awaitable<void> launch(std::string app, std::vector<std::string> arguments,
                                        std::stop_token stop = {});
    boost::asio::awaitable<void> terminate(std::string app, std::stop_token stop = {});
    boost::asio::awaitable<void> openURL(std::string url, std::stop_token stop = {});

    boost::asio::awaitable<void> setPermission(std::string permission, std::string app, bool granted,
                                               std::stop_token stop = {});
    boost::asio::awaitable<void> pushFile(std::filesystem::path local, std::optional<std::string> app,
                                          std::string devicePath, std::stop_token stop = {});
    boost::asio::awaitable<void> pullFile(std::optional<std::string> app, std::string devicePath,
                                          std::filesystem::path local, std::stop_token stop = {});
    // Whether the app's private storage can be entered; never throws but Cancelled once `stop` is
    // asked for, admits nothing.
    boost::asio::awaitable<bool> canEnter(std::string app, std::stop_token stop = {});

    // Judges an activity start's output: a line beginning "Error" is ControlError notFound.
    static void checkStart(std::string_view output, std::string_view what);
    // Judges `am start -W` output: one "ok" status and one final "Complete", no unknown warning.
    static void checkLaunch(std::string_view output, std::string_view what);
    static std::string permissionName(std::string_view permission);
    // The staging file of one push into private storage.
    static std::string stagingFile();
    // "mkdir -p "$(dirname P)" && cat > P" for the device path P.
    static std::string writeScript(std::string_view devicePath);
};

} // namespace obrisk
