#pragma once

// The six web tools on an Android device: pages and their journals through the device's
// AndroidWebInspector, commands through each page's DevTools connection, and opening an address
// with the device's activity manager. Every call is admitted by the controller's ControllerWork.
//
//   AndroidWebController web(work, shellRunner, inspector);
//   co_await web.open("https://example.test/?q='x'");          // single-quoted for the device shell
//   auto read = co_await web.console(std::nullopt, cursor, 100);
//   auto value = co_await web.evaluate(pageId, "document.title", 5s);
//   ControlImage shot = co_await web.screenshot(pageId, ControlImageFormat::jpeg, 960, 0.5, false);

#include "DeviceControl/Protocol/ControlDeviceTypes.h"
#include "DeviceControl/Protocol/ControlWebTypes.h"
#include "Devices/Android/Controller/AndroidWebInspector.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Clock.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace obrisk {

class ControllerWork;

class AndroidWebController {
public:
    using ShellRunner =
        std::function<boost::asio::awaitable<std::string>(std::string line, Clock::Duration timeout)>;

    static constexpr std::string_view browserPackage = "com.android.chrome";
    static constexpr auto startLimit = std::chrono::seconds(30);
    static constexpr int openReads = 15;
    static constexpr auto openPause = std::chrono::milliseconds(400);

    AndroidWebController(ControllerWork& work, ShellRunner shell,
                         std::shared_ptr<AndroidWebInspector> inspector, Clock& clock = Clock::live());

    static const std::set<std::string, std::less<>>& supportedTools();

    boost::asio::awaitable<std::vector<ControlWebPage>> pages();
    boost::asio::awaitable<void> open(std::string url, CallContext context = {});
    boost::asio::awaitable<ControlWebRead<ControlWebConsoleEntry>>
    console(std::optional<std::string> page, std::optional<std::int64_t> after, std::int64_t limit);
    boost::asio::awaitable<ControlWebRead<ControlWebRequest>>
    network(std::optional<std::string> page, std::optional<std::int64_t> after, std::int64_t limit);
    // A cancelled call context ends a command to the page at once with Cancelled.
    boost::asio::awaitable<ControlWebValue> evaluate(std::optional<std::string> page, std::string expression,
                                                     Clock::Duration timeout, CallContext context = {});
    boost::asio::awaitable<ControlImage> screenshot(std::optional<std::string> page,
                                                    ControlImageFormat format, std::optional<int> maxEdge,
                                                    double quality, bool fullPage, CallContext context = {});

    // The two "am start" lines for `url`: to the browser package, and the browsable fallback.
    static std::string openLine(std::string_view url);
    static std::string fallbackLine(std::string_view url);

private:
    ControllerWork& work_;
    ShellRunner shell_;
    std::shared_ptr<AndroidWebInspector> inspector_;
    Clock& clock_;
};

} // namespace obrisk
