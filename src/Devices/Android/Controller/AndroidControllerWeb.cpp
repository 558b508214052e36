// The Android controller's web tools: each goes to the AndroidWebController over the device's
// inspector, which admits it through the controller's work.

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Android/Controller/AndroidController.h"
#include "Devices/Android/Controller/AndroidWebController.h"
#include "Devices/Android/Controller/AndroidWebInspector.h"

namespace obrisk {

AndroidController::~AndroidController() = default;

AndroidWebController& AndroidController::webTools() {
    if (!web_) {
        throw ControlError::unsupported(std::string(rawValue(kind())) + " has no web pages here.");
    }
    return *web_;
}

std::set<std::string, std::less<>> AndroidController::supportedWebTools() const {
    return web_ ? AndroidWebController::supportedTools() : std::set<std::string, std::less<>>{};
}

boost::asio::awaitable<std::vector<ControlWebPage>> AndroidController::webPages() {
    co_return co_await webTools().pages();
}

boost::asio::awaitable<void> AndroidController::webOpen(std::string url) {
    co_await webTools().open(std::move(url));
}

boost::asio::awaitable<ControlWebRead<ControlWebConsoleEntry>>
AndroidController::webConsole(std::optional<std::string> page, std::optional<std::int64_t> after,
                              std::int64_t limit) {
    co_return co_await webTools().console(std::move(page), after, limit);
}

boost::asio::awaitable<ControlWebRead<ControlWebRequest>>
AndroidController::webNetwork(std::optional<std::string> page, std::optional<std::int64_t> after,
                              std::int64_t limit) {
    co_return co_await webTools().network(std::move(page), after, limit);
}

boost::asio::awaitable<ControlWebValue> AndroidController::webEvaluate(std::optional<std::string> page,
                                                                       std::string expression,
                                                                       Clock::Duration timeout) {
    co_return co_await webTools().evaluate(std::move(page), std::move(expression), timeout);
}

boost::asio::awaitable<ControlImage> AndroidController::webScreenshot(std::optional<std::string> page,
                                                                      ControlImageFormat format,
                                                                      std::optional<std::int64_t> maxEdge,
                                                                      double quality, bool fullPage) {
    std::optional<int> edge;
    if (maxEdge) {
        edge = static_cast<int>(*maxEdge);
    }
    co_return co_await webTools().screenshot(std::move(page), format, edge, quality, fullPage);
}

} // namespace obrisk
