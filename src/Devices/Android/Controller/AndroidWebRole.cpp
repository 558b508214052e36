#include "Devices/Android/Controller/AndroidWebRole.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Protocol/ControlWeb.h"
#include "Devices/Android/Controller/AndroidWebController.h"

namespace obrisk {

AndroidWebController& AndroidWebRole::tools() const {
    AndroidWebController* web = webController();
    if (!web) {
        throw ControlError::unsupported(ControlWeb::noPages(kind()));
    }
    return *web;
}

std::set<std::string, std::less<>> AndroidWebRole::supportedWebTools() const {
    return webController() ? AndroidWebController::supportedTools() : std::set<std::string, std::less<>>{};
}

// The page lists and the console and request reads poll nothing and send no command: each ends by
// itself. Opening waits for a page, and evaluating and capturing wait for the page's answer; those
// waits end with the call.
boost::asio::awaitable<std::vector<ControlWebPage>> AndroidWebRole::webPages(CallContext) {
    co_return co_await tools().pages();
}

boost::asio::awaitable<void> AndroidWebRole::webOpen(std::string url, CallContext context) {
    co_await tools().open(std::move(url), std::move(context));
}

boost::asio::awaitable<ControlWebRead<ControlWebConsoleEntry>>
AndroidWebRole::webConsole(std::optional<std::string> page, std::optional<std::int64_t> after,
                           std::int64_t limit, CallContext) {
    co_return co_await tools().console(std::move(page), after, limit);
}

boost::asio::awaitable<ControlWebRead<ControlWebRequest>>
AndroidWebRole::webNetwork(std::optional<std::string> page, std::optional<std::int64_t> after,
                           std::int64_t limit, CallContext) {
    co_return co_await tools().network(std::move(page), after, limit);
}

boost::asio::awaitable<ControlWebValue> AndroidWebRole::webEvaluate(std::optional<std::string> page,
                                                                    std::string expression,
                                                                    Clock::Duration timeout,
                                                                    CallContext context) {
    co_return co_await tools().evaluate(std::move(page), std::move(expression), timeout, std::move(context));
}

boost::asio::awaitable<ControlImage> AndroidWebRole::webScreenshot(std::optional<std::string> page,
                                                                   ControlImageFormat format,
                                                                   std::optional<std::int64_t> maxEdge,
                                                                   double quality, bool fullPage,
                                                                   CallContext context) {
    std::optional<int> edge;
    if (maxEdge) {
        edge = static_cast<int>(*maxEdge);
    }
    co_return co_await tools().screenshot(std::move(page), format, edge, quality, fullPage,
                                          std::move(context));
}

} // namespace obrisk
