#pragma once

// The one way the Android controller and its companions run the debug bridge against one device:
// a command line for the device's shell, a bridge command with plain arguments, and a full-size
// screenshot. Values put into a shell line go through `quote` (package names through
// `checkPackage` instead), so nothing a person or agent passes can change what the line does.
//
//   AndroidShell shell("R58N123ABC");
//   std::string out = co_await shell.run("settings get system font_scale", 30s);
//   co_await shell.run("am start -a android.intent.action.VIEW -d " + AndroidShell::quote(url), 30s);
//   co_await shell.adb({"install", "-r", apkPath}, 300s);
//   BGRAImage screen = co_await shell.screenshot();
//   AndroidShell::checkPackage(name);     // ControlError notFound "<name> isn't an Android package name."
//
// Failures: a command that exits unsuccessfully is ControlError failed carrying its error output and
// standard output (trimmed); a bridge that is missing or cannot start is ControlError unavailable;
// an argument holding a NUL (which would cut the line short on its way) is refused, ControlError
// failed, before anything runs.
// A small value: copies share only the serial and the tool runner. Calls may run concurrently.

#include "DeviceManagement/AdbRoutes.h"
#include "Platform/Image/ImageCodec.h"
#include "Runtime/Clock.h"

#include <boost/asio/awaitable.hpp>

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class Tools;

class AndroidShell {
public:
    static constexpr auto screenshotLimit = std::chrono::seconds(15);
    // A full screen's PNG is a few megabytes; more than this is no screenshot.
    static constexpr std::int64_t screenshotBytes = std::int64_t{256} << 20;
    static constexpr std::string_view noScreenshotText = "The device returned no screenshot.";
    static constexpr std::string_view nulRefusalText = "A device command can't contain a NUL character.";

    explicit AndroidShell(std::string serial);
    AndroidShell(std::string serial, const Tools& tools, const AdbRoutes& routes = AdbRoutes::shared());

    const std::string& serial() const noexcept { return serial_; }
    const Tools& tools() const noexcept { return *tools_; }

    // Runs the line in the device's shell ("-s", serial, "shell", line: one argument, parsed by the
    // device); its standard output, invalid UTF-8 replaced. A stop ends the bridge at once, and the
    // run with Cancelled.
    boost::asio::awaitable<std::string> run(std::string line, Clock::Duration timeout,
                                            std::stop_token stop = {}) const;
    // Runs the bridge with "-s", serial and the arguments as they are; its standard output. A stop
    // ends the bridge at once, and the run with Cancelled.
    boost::asio::awaitable<std::string> adb(std::vector<std::string> arguments, Clock::Duration timeout,
                                            std::stop_token stop = {}) const;
    // The screen at full size through the bridge's raw screen capture (over the serial's current
    // route). Throws BackendFailure unavailable "The device returned no screenshot." when the bytes
    // are no picture; the process runner's own failure when the capture fails or overruns. A stop
    // ends the capture at once, and the call with Cancelled.
    boost::asio::awaitable<BGRAImage> screenshot(std::stop_token stop = {}) const;

    // The text as one word of a POSIX shell line: in single quotes, each single quote written as
    // '\'' (quote, backslash, quote, quote).
    static std::string quote(std::string_view text);
    // Refuses with ControlError notFound "<name> isn't an Android package name." unless the name
    // is two or more dot-separated pieces, each an ASCII letter followed by letters, digits or "_".
    static void checkPackage(std::string_view name);
    static bool isPackageName(std::string_view name) noexcept;

private:
    boost::asio::awaitable<std::string> runBridge(std::vector<std::string> arguments, Clock::Duration timeout,
                                                  std::stop_token stop = {}) const;

    std::string serial_;
    const Tools* tools_;
    const AdbRoutes* routes_;
};

} // namespace obrisk
