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

// The reads below poll nothing: each command to a page ends by its own time-out, so only opening
// has a wait for the call's cancellation to cut short.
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
                                                                    Clock::Duration timeout, CallContext) {
    co_return co_await tools().evaluate(std::move(page), std::move(expression), timeout);
}

boost::asio::awaitable<ControlImage> AndroidWebRole::webScreenshot(std::optional<std::string> page,
                                                                   ControlImageFormat format,
                                                                   std::optional<std::int64_t> maxEdge,
                                                                   double quality, bool fullPage,
                                                                   CallContext) {
    std::optional<int> edge;
    if (maxEdge) {
        edge = static_cast<int>(*maxEdge);
    }
    co_return co_await tools().screenshot(std::move(page), format, edge, quality, fullPage);
}

} // namespace obrisk
